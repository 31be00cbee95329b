#include "hid_transport.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <set>
#include <vector>

#include "cf_version.h"
#include "exceptions.h"
#include "random_bytes.h"
#include "vexor.pb.h"

namespace calder {

namespace {

// Report ids stand in byte 0 of a report and packet types in byte 1. The same type value can mean
// different things by direction and layout, so requests and replies have their own constants.
constexpr unsigned char kOutputReportId = 0x01;
constexpr unsigned char kInputReportId = 0x02;
constexpr unsigned char kFirstRequestPacket = 0x03;
constexpr unsigned char kContinuationV2 = 0x02;
constexpr unsigned char kContinuationV1 = 0x01;
constexpr unsigned char kFirstReplyPacket = 0x00;
constexpr unsigned char kContinuationReply = 0x01;
constexpr int kHidWriteLength = 63;  // report id and 62 bytes

// Header and data together fill the 63 bytes written: 5 + 58 for a first packet, 3 + 60 for
// version 2 and 2 + 61 for version 1. Replies fill 64 bytes: 5 + 59 and 2 + 62. A changed header
// size must change its data size too.
constexpr size_t kFirstRequestData = 58;
constexpr size_t kV2ContinuationData = 60;
constexpr size_t kV1ContinuationData = 61;
constexpr size_t kFirstReplyData = 59;
constexpr size_t kContinuationReplyData = 62;

const char* const kManufacturer = "Calderix";

// The locale's multibyte form of a wide string, at most 255 bytes, as the
// device strings are compared. False when the conversion fails.
bool narrow(const wchar_t* wide, std::string& out) {
  if (wide == nullptr) return false;
  char buffer[256];
  size_t n = std::wcstombs(buffer, wide, sizeof buffer);
  if (n == static_cast<size_t>(-1)) return false;
  // A full buffer means that wcstombs wrote no terminator; the text is cut to 255 bytes and copied
  // by length.
  if (n >= sizeof buffer) n = sizeof buffer - 1;
  out.assign(buffer, n);
  return true;
}

bool hasUsableSerial(const hid_device_info* entry) {
  return entry->serial_number != nullptr && entry->serial_number[0] != L'\0' && entry->manufacturer_string != nullptr;
}

// The running system's CoreFoundation version selects the layout: 1672.9 gives version 1
// continuations, 1673.0 and later give version 2.
bool useVersion2Continuation() { return std::floor(coreFoundationVersionNumber()) >= 1673.0; }

}  // namespace

// Exact, case-sensitive comparison. An empty text matches nothing, so callers must test for an
// unset filter themselves.
bool matchWString(const std::string& text, wchar_t* wide) {
  std::string converted;
  if (wide == nullptr || text.empty() || !narrow(wide, converted)) return false;
  return converted == text;
}

bool matchWStringNoCase(const std::string& text, wchar_t* wide) {
  std::string converted;
  if (wide == nullptr || text.empty() || !narrow(wide, converted)) return false;
  // The sizes are compared first, which keeps std::equal from reading past the end of the
  // converted text. The casts matter because toupper is undefined for negative char values.
  return converted.size() == text.size() && std::equal(text.begin(), text.end(), converted.begin(), [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
         });
}

CHIDTransport::CHIDTransport() { hid_init(); }

CHIDTransport::~CHIDTransport() {
  if (m_device != nullptr) hid_close(m_device);
}

// hidapi takes 0 as "any", so without a vendor id the list holds the HID devices of all vendors
// and callers filter by manufacturer. Entries belong to the returned list and must not be used
// once it is gone.
THidDeviceList CHIDTransport::listDevices(unsigned short vid, unsigned short pid) {
  return THidDeviceList(hid_enumerate(vid, pid), hid_free_enumeration);
}

// The set sorts the serials and merges duplicates: a device listed once per interface yields one
// serial.
std::set<std::string> CHIDTransport::serialsOf(const hid_device_info* devices, unsigned short vid) {
  std::set<std::string> serials;
  for (const hid_device_info* entry = devices; entry != nullptr; entry = entry->next) {
    if (!hasUsableSerial(entry)) continue;
    if (vid == 0 && !matchWString(kManufacturer, entry->manufacturer_string)) continue;
    std::string serial;
    if (narrow(entry->serial_number, serial)) serials.insert(serial);
  }
  return serials;
}

// The caller owns the result and releases it with vFreeDeviceList. No devices gives an array
// holding just the null terminator, whereas a null result means that the enumeration failed.
char** CHIDTransport::pListDeviceSerials(unsigned short vid, unsigned short pid) {
  try {
    const std::set<std::string> serials = serialsOf(listDevices(vid, pid).get(), vid);
    // One slot more than there are serials, all zeroed: three serials take four slots. The list is
    // thus null-terminated at every stage, and a half-filled one can be freed when strdup fails.
    char** list = static_cast<char**>(std::calloc(serials.size() + 1, sizeof(char*)));
    if (list == nullptr) throw std::bad_alloc();
    size_t i = 0;
    for (const std::string& serial : serials) {
      list[i] = strdup(serial.c_str());
      if (list[i] == nullptr) {
        vFreeDeviceList(list);
        throw std::bad_alloc();
      }
      ++i;
    }
    return list;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Exception while enumerating HID devices. (%s)", e.what());
    return nullptr;
  }
}

void CHIDTransport::vFreeDeviceList(char** list) {
  if (list == nullptr) return;
  for (char** entry = list; *entry != nullptr; ++entry) std::free(*entry);
  std::free(list);
}

void CHIDTransport::Open() {
  Close();
  // The list C_Initialize made serves the first open, as long as the device
  // at the listed path is still the one listed: one unplugged since may be
  // back under another path, and another device may have taken its path
  // (hidraw numbers are reused). Otherwise, and for every reconnect, the
  // devices are listed again.
  if (m_deviceList) {
    const THidDeviceList listed = std::move(m_deviceList);
    if (bOpenListed(listed.get())) return;
  }
  const THidDeviceList devices = listDevices(m_vid, m_pid);
  if (!devices) throw IOException("Device not detected", -1);
  const hid_device_info* found = findDevice(devices.get());
  if (found == nullptr || found->path == nullptr) throw IOException("Device not detected", -1);
  vLockBeforeOpening(found);
  vTakeProductName(found);
  if (m_log != nullptr) m_log->log(LOG_DEBUG, "Opening device %s", found->path);
  m_device = hid_open_path(found->path);
  if (m_device == nullptr) throw IOException("Unable to connect to device", -1);
  vFinishOpen();
}

bool CHIDTransport::bOpenListed(const hid_device_info* devices) {
  const hid_device_info* found = findDevice(devices);
  if (found == nullptr || found->path == nullptr) return false;
  vLockBeforeOpening(found);
  if (m_log != nullptr) m_log->log(LOG_DEBUG, "Opening device %s", found->path);
  m_device = hid_open_path(found->path);
  if (m_device == nullptr) {
    if (m_log != nullptr) m_log->log(LOG_WARN, "listed device %s is gone; listing the devices again", found->path);
    return false;
  }
  wchar_t serial[256];
  if (hid_get_serial_number_string(m_device, serial, sizeof serial / sizeof serial[0]) != 0 ||
      std::wcscmp(serial, found->serial_number) != 0) {
    if (m_log != nullptr) m_log->log(LOG_WARN, "another device is at %s now; listing the devices again", found->path);
    Close();
    return false;
  }
  vTakeProductName(found);
  vFinishOpen();
  return true;
}

// The device that the filters select among the listed ones; null for none.
const hid_device_info* CHIDTransport::findDevice(const hid_device_info* devices) {
  const hid_device_info* found = nullptr;
  for (const hid_device_info* entry = devices; entry != nullptr && found == nullptr; entry = entry->next) {
    if (!hasUsableSerial(entry)) continue;
    if (m_vid == 0 && !matchWString(kManufacturer, entry->manufacturer_string)) continue;
    if (m_usagePage != 0 && entry->usage_page != m_usagePage) continue;
    // The loop ends at the first match, so after a successful search this is the release number of
    // the device found.
    m_releaseNumber = entry->release_number;
    if (m_vid != 0 && (entry->vendor_id != m_vid || entry->product_id != m_pid)) continue;
    bool matches;
    // A product name must match exactly, and a serial, if set, must match as well, ignoring case.
    // Without a name the serial alone decides.
    if (!m_productName.empty()) {
      matches = matchWString(m_productName, entry->product_string) &&
                (m_serial.empty() || matchWStringNoCase(m_serial, entry->serial_number));
    } else if (!m_serial.empty()) {
      matches = matchWStringNoCase(m_serial, entry->serial_number);
    } else {
      matches = m_vid != 0;  // no filter at all matches nothing
    }
    if (matches) found = entry;
  }
  return found;
}

// The name taken here becomes a filter: after a first open by vendor and product id alone, a later
// findDevice also demands this product name. A missing or unconvertible name leaves the earlier
// one in place.
void CHIDTransport::vTakeProductName(const hid_device_info* found) {
  std::string product;
  if (found->product_string != nullptr && narrow(found->product_string, product)) m_productName = product;
}

void CHIDTransport::vFinishOpen() {
  m_outputReportSize = 64;
  m_inputReportSize = 64;
  m_u2fChannel = 0xFFFFFFFF;
  m_channelOwed.vClear();  // a new channel owes nothing
  m_probeReports.clear();
  m_openingId = u64NewOpeningId();
  InitU2FChannel();
  if (m_u2fChannel != 0xFFFFFFFF) m_probeReports.clear();
}

bool CHIDTransport::bFindLockAndRoom(const hid_device_info* found) {
  std::string serial;
  narrow(found->serial_number, serial);
  if (!m_deviceLock.bOpen(found->path, serial, m_log)) return false;
  // Without a room the device's owed answers are unknown: in HID report
  // framing no exchange may run (owedRecord), in U2FHID only the sessions
  // of ended programs go unclosed.
  if (!m_room.bOpen(CDeviceRoom::usbRoomName(found->path, serial), tRoomAccessOf(found->path), m_log, m_roomProblem) &&
      m_log != nullptr)
    m_log->log(LOG_ERROR, "no room for the device at %s (%s)", found->path, m_roomProblem.c_str());
  return true;
}

void CHIDTransport::vLockBeforeOpening(const hid_device_info* found) {
  if (!m_lockWanted || m_deviceLock.bOpenFor(found->path)) return;
  if (!bFindLockAndRoom(found)) throw IOException("the device has no lock", -1);
  if (!m_deviceLock.bLock(m_lockDeadline)) throw IOException("the device stayed in use by another program", -1);
}

bool CHIDTransport::bLockDevice(TDeadline deadline) {
  m_lockWanted = true;
  m_lockDeadline = deadline;
  if (!m_deviceLock.isOpen()) {
    // The lock is the device's: find where it is. Open takes the device
    // from the same list.
    if (!m_deviceList) m_deviceList = listDevices(m_vid, m_pid);
    const hid_device_info* found = m_deviceList ? findDevice(m_deviceList.get()) : nullptr;
    // No device: the open that follows says so.
    if (found == nullptr || found->path == nullptr) return true;
    if (!bFindLockAndRoom(found)) return false;
  }
  return m_deviceLock.bLock(deadline);
}

void CHIDTransport::vUnlockDevice() {
  m_lockWanted = false;
  m_request.clear();
  m_deviceLock.vUnlock();
}

namespace {

// A record that cannot be read: the exchange that needs it fails.
class CUnknownOwedRecord : public COwedRecord {
 public:
  bool bLoad(std::vector<TOwedAnswer>&) override { return false; }
  bool bStore(const std::vector<TOwedAnswer>&) override { return false; }
};

}  // namespace

COwedRecord* CHIDTransport::owedRecord() {
  if (m_u2fChannel != 0xFFFFFFFF) return &m_channelOwed;
  static CUnknownOwedRecord unknown;
  return m_room.isOpen() ? static_cast<COwedRecord*>(&m_room) : &unknown;
}

bool CHIDTransport::IsOpen() const { return m_device != nullptr; }

bool CHIDTransport::bInStepAfterSilence(uint32_t function) const {
  if (m_device == nullptr) return false;
  if (m_u2fChannel == 0xFFFFFFFF) return true;
  return m_lastReadTimedOut && (function == FN_OPEN_SESSION || function == FN_LOGIN);
}

void CHIDTransport::Close() {
  m_probeReports.clear();
  if (m_device != nullptr) {
    hid_close(m_device);
    m_device = nullptr;
  }
}

// True while bytes wait for the caller or an announced reply is short. takeAnswer treats either as
// no answer.
bool CHIDTransport::HasPending() const { return !m_received.empty() || m_missing > 0; }

void CHIDTransport::Reset() {
  Close();
  m_received.clear();
  m_missing = 0;
  // The device may be elsewhere when it is opened again: its lock and room
  // are found anew (closing the file releases a lock still held).
  m_deviceLock.vClose();
  m_room.vClose();
}

void CHIDTransport::vLetGo() {
  // hidraw's close is the descriptor's alone: the device hears nothing, and
  // the parent's opening of it stays as it is.
  if (m_device != nullptr) hid_close(m_device);
  m_device = nullptr;
  m_received.clear();
  m_missing = 0;
  m_request.clear();
  m_deviceList.reset();
  m_lockWanted = false;
  m_deviceLock.vLetGo();
  m_room.vClose();  // holds no lock between its own short uses
}

// The second time-out is ignored. The first bounds reads here and, through getTimeout, the whole
// exchange in txRxData.
void CHIDTransport::setTimeouts(int timeout, int) { m_readTimeout = timeout; }
int CHIDTransport::getTimeout() { return m_readTimeout; }
const char* CHIDTransport::getTypeName() { return "HID"; }

void CHIDTransport::setVidPid(unsigned short vid, unsigned short pid) {
  m_vid = vid;
  m_pid = pid;
}
// Null clears the filter, as an empty string does.
void CHIDTransport::setProductName(const char* name) { m_productName = name ? name : ""; }
const std::string& CHIDTransport::getProductName() { return m_productName; }
void CHIDTransport::setSerialNumber(const char* serial) { m_serial = serial ? serial : ""; }
const std::string& CHIDTransport::getSerialNumber() { return m_serial; }
unsigned short CHIDTransport::getReleaseNumber() { return m_releaseNumber; }
void CHIDTransport::setUsagePage(unsigned short page) { m_usagePage = page; }
unsigned short CHIDTransport::getPid() { return m_pid; }
unsigned short CHIDTransport::getVid() { return m_vid; }

// Does not return. hidapi's own text is preferred, and the fallback serves when there is no open
// device or no text.
void CHIDTransport::throwHidError(const char* fallback) const {
  const wchar_t* text = m_device != nullptr ? hid_error(m_device) : nullptr;
  if (text != nullptr) throw IOException(text, -1);
  throw IOException(fallback, -1);
}

void CHIDTransport::logLine(int level, const char* text) const {
  if (m_log != nullptr) m_log->log(level, std::string(text));
}

size_t CHIDTransport::Write(const char* data, size_t length) {
  if (m_device == nullptr) throw IOException("Null handle", -1);
  if (m_u2fChannel != 0xFFFFFFFF) {
    m_request.assign(data, data + length);
    return WriteU2FHIDMsg(data, length);
  }
  return WriteReports(data, length);
}

// HID report framing, host to device: output reports of id 1, each written as
// 63 bytes. First packet: type 3 and the 24-bit little-endian total; then
// continuation packets in the layout the host selects.
size_t CHIDTransport::WriteReports(const char* data, size_t length) {
  vCheckMessageLength(length);
  if (length == 0) return 0;
  const bool version2 = useVersion2Continuation();
  std::vector<unsigned char> packet(m_outputReportSize + 1);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  size_t sent = 0;
  while (sent < length) {
    std::fill(packet.begin(), packet.end(), 0);
    packet[0] = kOutputReportId;
    size_t n;
    if (sent == 0) {
      packet[1] = kFirstRequestPacket;
      packet[2] = length & 0xFF;
      packet[3] = (length >> 8) & 0xFF;
      packet[4] = (length >> 16) & 0xFF;
      n = std::min(length, kFirstRequestData);
      std::memcpy(&packet[5], bytes, n);
    } else if (version2) {
      logLine(LOG_TRACE, "mac os 10.15.1 bl v2 protocol");
      n = std::min(length - sent, kV2ContinuationData);
      packet[1] = kContinuationV2;
      packet[2] = static_cast<unsigned char>(n);
      std::memcpy(&packet[3], bytes + sent, n);
    } else {
      logLine(LOG_TRACE, "mac os 10.15.1 bl v1 protocol");
      n = std::min(length - sent, kV1ContinuationData);
      packet[1] = kContinuationV1;
      std::memcpy(&packet[2], bytes + sent, n);
    }
    if (hid_write(m_device, packet.data(), kHidWriteLength) != kHidWriteLength) throwHidError("HID write failed.");
    sent += n;
  }
  return length;
}

size_t CHIDTransport::Read(char* buffer, size_t length) {
  if (m_received.size() < length) {
    if (m_device == nullptr) throw IOException("Null handle", -1);
    const TDeadline deadline = m_exchange.forOperation(m_readTimeout);
    if (m_u2fChannel != 0xFFFFFFFF) {
      // The whole message is queued, whatever the caller asked for, so that
      // nothing of it is lost or left in the device's pipe.
      std::vector<unsigned char> message(kMaxU2FMessage);
      int result = readVendorReplyTakenBy(message.data(), message.size(), deadline);
      m_lastReadTimedOut = result == U2FHID_TIMEOUT;  // not the device's connection failing
      if (result > 0) {
        m_received.insert(m_received.end(), message.begin(), message.begin() + result);
        ++m_repliesReceived;
      } else if (result != U2FHID_TIMEOUT && m_log != nullptr) {
        m_log->log(LOG_INFO, "hid transport received error %d", result);
      }
    } else {
      ReadReports(deadline);
    }
  }
  return takeQueued(buffer, length);
}

// HID report framing, device to host: input reports of id 2. Reads until the
// message is complete, a read times out or the deadline passes; only the
// bytes each read returned are looked at.
void CHIDTransport::ReadReports(TDeadline deadline) {
  std::vector<unsigned char> report(m_inputReportSize + 1);
  bool haveTotal = false;
  size_t total = 0;
  size_t received = 0;
  const size_t replyBegin = m_received.size();
  for (;;) {
    int result = iReadReport(report.data(), m_inputReportSize, iRemainingMs(deadline));
    if (result < 0) throwHidError("null");
    if (result == 0) break;
    const size_t got = static_cast<size_t>(result);
    if (report[0] != kInputReportId) throw IOException("Invalid HID report id received", -1);
    if (got < 2) throw IOException("Invalid HID packet id received", -1);
    if (report[1] == kFirstReplyPacket) {
      if (got < 5) throw IOException("Short HID report received", -1);
      if (haveTotal) {
        // The device began its reply again: what came of the first attempt
        // would otherwise be glued in front of the new one.
        logLine(LOG_WARN, "HID reply restarted before it was complete; the unfinished one was dropped");
        m_received.resize(replyBegin);
      }
      total = report[2] | (report[3] << 8) | (report[4] << 16);
      haveTotal = true;
      size_t n = std::min({total, kFirstReplyData, got - 5});
      m_received.insert(m_received.end(), report.begin() + 5, report.begin() + 5 + n);
      received = n;
    } else if (report[1] == kContinuationReply) {
      if (!haveTotal && m_skipsBrokenReplies) continue;  // the tail of a reply begun before
      if (!haveTotal) throw IOException("Invalid HID packet received (out of order)", -1);
      size_t n = std::min({total - received, kContinuationReplyData, got - 2});
      m_received.insert(m_received.end(), report.begin() + 2, report.begin() + 2 + n);
      received += n;
    } else {
      throw IOException("Invalid HID packet id received", -1);
    }
    m_missing = total - received;
    if (received >= total) {
      ++m_repliesReceived;
      break;
    }
    if (bPassed(deadline)) {
      logLine(LOG_ERROR, "HID reply not complete by the exchange deadline");
      break;
    }
  }
}

void CHIDTransport::vCheckMessageLength(size_t length) const {
  if (m_u2fChannel != 0xFFFFFFFF && length > kMaxU2FMessage)
    throw IOException("Message too long for U2FHID framing", -1);
  if (m_u2fChannel == 0xFFFFFFFF && length > kMaxReportMessage)
    throw IOException("Message too long for HID framing", -1);
}

size_t CHIDTransport::takeQueued(char* buffer, size_t length) {
  const size_t n = std::min(m_received.size(), length);
  std::copy_n(m_received.begin(), n, buffer);
  m_received.erase(m_received.begin(), m_received.begin() + n);
  return n;
}

bool CHIDTransport::DiscardUnsolicited() {
  bool dropped = !m_received.empty();
  m_received.clear();
  return bDropDeviceInput() || dropped;
}

bool CHIDTransport::bDropDeviceInput() {
  bool dropped = m_missing > 0;
  m_missing = 0;
  if (m_device == nullptr) return dropped;
  // Reads that do not wait, until nothing more is waiting; a device that
  // never stops sending fails the exchange at its deadline.
  const TDeadline deadline = m_exchange.forOperation(m_readTimeout);
  unsigned char report[65];
  size_t reports = 0;
  for (;;) {
    const int result = iReadReport(report, 64, 0);
    if (result < 0) throwHidError("null");
    if (result == 0) break;
    ++reports;
    if (bPassed(deadline)) throw IOException("The device keeps sending without a request", -1);
  }
  if (reports > 0 && m_log != nullptr)
    m_log->log(LOG_INFO, "%zu reports from the device before the request were dropped", reports);
  return dropped || reports > 0;
}

int CHIDTransport::iReadReport(unsigned char* buffer, size_t length, int timeout) {
  if (!m_probeReports.empty()) {
    const std::vector<unsigned char> report = std::move(m_probeReports.front());
    m_probeReports.pop_front();
    const size_t n = std::min(report.size(), length);
    std::copy_n(report.begin(), n, buffer);
    return static_cast<int>(n);
  }
  return hid_read_timeout(m_device, buffer, length, timeout);
}

// The handle must be a hid_device. hidapi's result is passed on unchanged: the number of bytes
// written, or -1 on failure.
int CHIDTransport::rawWrite(void* device, const unsigned char* data, size_t length) const {
  return hid_write(static_cast<hid_device*>(device), data, length);
}

// As with rawWrite, but 0 means that the time-out, in milliseconds, ran out without a report; a
// negative time-out waits without limit.
int CHIDTransport::rawRead(void* device, unsigned char* buffer, size_t length, int timeout) const {
  return hid_read_timeout(static_cast<hid_device*>(device), buffer, length, timeout);
}

}  // namespace calder
