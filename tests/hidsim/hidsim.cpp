// The hidapi functions, served by the device simulator instead of hidraw.
// The simulator's socket is looked up in DEVSIM_SOCKET at every enumeration
// and open, because test processes set it after they have started.
#include <hidapi/hidapi.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "hidsim_counters.h"
#include "unix_socket.h"

using devsim::ipc::RecordReader;
using nlohmann::json;

namespace {

// Answers of the simulator to the two set-up lines should be immediate;
// a bound keeps a wedged simulator from hanging the test process.
constexpr int kSetupTimeoutMs = 10000;

// Decodes UTF-8 by the lead byte, which tells how many bytes follow. A byte that cannot lead, or a
// sequence cut off by the end of the string, becomes one '?' and decoding resumes at the next
// byte. Example: C3 A9 has one extra byte; C3 & 1F is 3, and 3 << 6 | 29 gives E9.
std::wstring widen(const std::string& utf8) {
  std::wstring out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + static_cast<size_t>(extra) >= utf8.size()) {
      out.push_back(L'?');
      ++i;
      continue;
    }
    uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]) & 0x3F);
    out.push_back(static_cast<wchar_t>(cp));
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

// Allocated with calloc because hid_free_enumeration releases the strings with std::free. The
// extra element stays zero and ends the string.
wchar_t* wideCopy(const std::string& utf8) {
  std::wstring w = widen(utf8);
  auto* out = static_cast<wchar_t*>(std::calloc(w.size() + 1, sizeof(wchar_t)));
  std::wmemcpy(out, w.c_str(), w.size());
  return out;
}

// Every hid_enumerate and hid_open_path of this process, whatever came of it.
std::atomic<unsigned long> g_enumerations{0};
std::atomic<unsigned long> g_openPaths{0};

// Holds failures that belong to no open device, shared by all threads. Clearing drops only the
// flag; the text stays until the next setGlobalError, and hid_error(nullptr) returns a pointer
// into it.
struct GlobalError {
  std::mutex mutex;
  std::wstring text;
  bool set = false;
} g_error;

void setGlobalError(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_error.mutex);
  g_error.text = widen(text);
  g_error.set = true;
}

void clearGlobalError() {
  std::lock_guard<std::mutex> lock(g_error.mutex);
  g_error.set = false;
}

// One request line to the simulator, one JSON line back. -1 fd on failure.
// What the simulator sent after the line (reports of an opened device) is
// left in `rest`.
bool askSimulator(const std::string& line, json& answer, int& fdOut, std::vector<uint8_t>& rest) {
  // On success the caller owns the descriptor: hid_enumerate closes it at once, hid_open_path
  // keeps it as the device's connection. Each failure leaves -1 here and a text in the global
  // error.
  fdOut = -1;
  const char* socketPath = std::getenv("DEVSIM_SOCKET");
  if (!socketPath || !*socketPath) {
    setGlobalError("DEVSIM_SOCKET is not set");
    return false;
  }
  int fd = devsim::ipc::connectUnix(socketPath);
  if (fd < 0) {
    setGlobalError(std::string("cannot reach the device simulator at ") + socketPath);
    return false;
  }
  std::string reply;
  if (!devsim::ipc::sendLine(fd, line) || !devsim::ipc::readLineBuffered(fd, reply, kSetupTimeoutMs, rest)) {
    ::close(fd);
    setGlobalError("the device simulator did not answer");
    return false;
  }
  try {
    answer = json::parse(reply);
  } catch (const std::exception& e) {
    ::close(fd);
    setGlobalError(std::string("bad answer from the device simulator: ") + e.what());
    return false;
  }
  fdOut = fd;
  return true;
}

// A missing or mistyped field makes the JSON access throw, so callers have to catch. calloc leaves
// `next` null, which makes a single entry a complete list.
hid_device_info* makeInfo(const json& d) {
  auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
  info->path = strdup(d.at("path").get<std::string>().c_str());
  info->vendor_id = d.at("vendorId").get<unsigned short>();
  info->product_id = d.at("productId").get<unsigned short>();
  info->serial_number = wideCopy(d.at("serial").get<std::string>());
  info->release_number = d.at("release").get<unsigned short>();
  info->manufacturer_string = wideCopy(d.at("manufacturer").get<std::string>());
  info->product_string = wideCopy(d.at("product").get<std::string>());
  info->usage_page = d.at("usagePage").get<unsigned short>();
  info->usage = d.at("usage").get<unsigned short>();
  info->interface_number = d.at("interfaceNumber").get<int>();
  info->bus_type = HID_API_BUS_USB;
  return info;
}

}  // namespace

// One open device, tied to one simulator connection. `gone` is never taken back: once the
// connection fails, reads and writes fail without touching the socket. `description` is kept from
// the open, and `info` is built from it on first use.
struct hid_device_ {
  int fd = -1;
  bool nonblocking = false;
  bool gone = false;  // the simulator dropped the connection: unplugged
  RecordReader reader;
  json description;
  hid_device_info* info = nullptr;
  std::wstring error;
  bool hasError = false;

  // Nothing resets hasError, so hid_error goes on giving the last failure even after later calls
  // on the device succeed.
  void fail(const char* text) {
    error = widen(text);
    hasError = true;
  }
};

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void) { return 0; }

int HID_API_EXPORT HID_API_CALL hid_exit(void) { return 0; }

// A zero vendor or product id matches every device. Null means either a failure or an empty
// result; hid_error(nullptr) tells them apart, since an empty result clears the global error.
struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
  ++g_enumerations;
  json answer;
  int fd;
  std::vector<uint8_t> rest;
  if (!askSimulator("enumerate", answer, fd, rest)) return nullptr;
  ::close(fd);
  hid_device_info* head = nullptr;
  // Points at the link to fill next, first `head` and then the `next` of the last entry, so the
  // list keeps the simulator's order without a special case for the first device.
  hid_device_info** tail = &head;
  try {
    for (const json& d : answer.at("devices")) {
      if (vendor_id && d.at("vendorId").get<unsigned short>() != vendor_id) continue;
      if (product_id && d.at("productId").get<unsigned short>() != product_id) continue;
      *tail = makeInfo(d);
      tail = &(*tail)->next;
    }
  } catch (const std::exception& e) {
    setGlobalError(std::string("bad device list from the device simulator: ") + e.what());
    // An entry is linked only after makeInfo has returned, so the list freed here holds complete
    // entries.
    hid_free_enumeration(head);
    return nullptr;
  }
  clearGlobalError();
  return head;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs) {
  while (devs) {
    // The link has to be read before its entry is freed.
    hid_device_info* next = devs->next;
    std::free(devs->path);
    std::free(devs->serial_number);
    std::free(devs->manufacturer_string);
    std::free(devs->product_string);
    std::free(devs);
    devs = next;
  }
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path) {
  ++g_openPaths;
  if (!path) {
    setGlobalError("null path");
    return nullptr;
  }
  json answer;
  int fd;
  std::vector<uint8_t> rest;
  if (!askSimulator(std::string("open ") + path, answer, fd, rest)) return nullptr;
  // An answer without an "ok" field counts as a refusal.
  if (!answer.value("ok", false)) {
    ::close(fd);
    setGlobalError(answer.value("error", std::string("cannot open device")));
    return nullptr;
  }
  auto* dev = new hid_device_;
  dev->fd = fd;
  // Reports may arrive together with the answer line. They have to reach the reader before its
  // first read from the socket, or they would be lost.
  dev->reader.feed(rest);
  dev->description = answer.at("device");
  clearGlobalError();
  return dev;
}

// Goes through hid_enumerate and hid_open_path, so both counters rise. Without a serial number any
// device with the ids will do, and if one fails to open the next match is tried.
HID_API_EXPORT hid_device* HID_API_CALL hid_open(unsigned short vendor_id, unsigned short product_id,
                                                 const wchar_t* serial_number) {
  hid_device_info* all = hid_enumerate(vendor_id, product_id);
  hid_device* dev = nullptr;
  for (hid_device_info* d = all; d && !dev; d = d->next) {
    if (serial_number && (!d->serial_number || std::wcscmp(serial_number, d->serial_number) != 0)) continue;
    dev = hid_open_path(d->path);
  }
  // Also replaces the more exact text of a failed enumeration, which returns null just as an empty
  // one does.
  if (!all) setGlobalError("device not found");
  hid_free_enumeration(all);
  return dev;
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char* data, size_t length) {
  if (!dev || !data) return -1;
  // After a failed send the device stays marked as gone, so the socket is not tried again.
  if (dev->gone || !devsim::ipc::sendRecord(dev->fd, data, length)) {
    dev->gone = true;
    dev->fail("hid_write: device disconnected");
    return -1;
  }
  return static_cast<int>(length);
}

// Returns the bytes copied, 0 when no report came in time and -1 once the device is gone.
int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
  if (!dev || !data) return -1;
  if (dev->gone) {
    dev->fail("hid_read_timeout: device disconnected");
    return -1;
  }
  std::vector<uint8_t> report;
  switch (dev->reader.read(dev->fd, milliseconds, report)) {
    case RecordReader::Status::Timeout: return 0;
    case RecordReader::Status::Closed:
      dev->gone = true;
      dev->fail("hid_read_timeout: device disconnected");
      return -1;
    case RecordReader::Status::Record: break;
  }
  // A report longer than the buffer is cut and the rest is lost, not kept for the next read: a
  // 64-byte report read into 10 bytes loses 54.
  size_t n = report.size() < length ? report.size() : length;
  std::memcpy(data, report.data(), n);
  return static_cast<int>(n);
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length) {
  // In hidapi -1 waits without limit and 0 only polls. A null device also passes -1 and is turned
  // down by hid_read_timeout.
  return hid_read_timeout(dev, data, length, dev && dev->nonblocking ? 0 : -1);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock) {
  if (!dev) return -1;
  // The flag matters to hid_read alone; hid_read_timeout goes by its own argument.
  dev->nonblocking = nonblock != 0;
  return 0;
}

// The simulated devices have no feature or input-report channel.
int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device* dev, const unsigned char*, size_t) {
  if (dev) dev->fail("feature reports are not supported");
  return -1;
}

int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device* dev, unsigned char*, size_t) {
  if (dev) dev->fail("feature reports are not supported");
  return -1;
}

int HID_API_EXPORT HID_API_CALL hid_get_input_report(hid_device* dev, unsigned char*, size_t) {
  if (dev) dev->fail("input report requests are not supported");
  return -1;
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev) {
  if (!dev) return;
  ::close(dev->fd);
  // The information belongs to the device, so callers of hid_get_device_info must not free it or
  // use it after the close.
  hid_free_enumeration(dev->info);
  delete dev;
}

namespace {
// As hidapi 0.13 (hidraw) does: the string of the open device's information
// (what the simulator said of the device at the path when it was opened),
// cut to maxlen - 1 characters; -1 with an error text for no buffer or no
// string.
int copyString(hid_device* dev, wchar_t* hid_device_info::*member, wchar_t* string, size_t maxlen) {
  if (!dev) return -1;
  if (!string || maxlen == 0) {
    dev->fail("Zero buffer/length");
    return -1;
  }
  const hid_device_info* info = hid_get_device_info(dev);
  // hid_get_device_info has already set the error text.
  if (!info) return -1;
  const wchar_t* value = info->*member;
  if (!value) {
    dev->fail("string is not available");
    return -1;
  }
  // wcsncpy writes no terminator when the value fills the buffer, so the last element is set by
  // hand: with maxlen 4, "ABCDEF" becomes "ABC".
  std::wcsncpy(string, value, maxlen);
  string[maxlen - 1] = L'\0';
  return 0;
}
}  // namespace

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen) {
  return copyString(dev, &hid_device_info::manufacturer_string, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
  return copyString(dev, &hid_device_info::product_string, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen) {
  return copyString(dev, &hid_device_info::serial_number, string, maxlen);
}

// Built once and then cached, so repeated calls return the same pointer. A description that cannot
// be used fails anew on each call.
struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info(hid_device* dev) {
  if (!dev) return nullptr;
  if (!dev->info) {
    try {
      dev->info = makeInfo(dev->description);
    } catch (const std::exception&) {
      dev->fail("no device information");
      return nullptr;
    }
  }
  return dev->info;
}

int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device* dev, int, wchar_t*, size_t) {
  if (dev) dev->fail("indexed strings are not supported");
  return -1;
}

// A null device selects the global error. The text returned belongs to the library side, and the
// next failure of the same kind may replace it.
HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* dev) {
  // Like hidapi 0.13: "Success" when nothing failed.
  if (dev) return dev->hasError ? dev->error.c_str() : L"Success";
  std::lock_guard<std::mutex> lock(g_error.mutex);
  return g_error.set ? g_error.text.c_str() : L"Success";
}

HID_API_EXPORT const struct hid_api_version* HID_API_CALL hid_version(void) {
  // Static, so the pointer returned stays valid for the life of the process.
  static const hid_api_version version{HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH};
  return &version;
}

HID_API_EXPORT const char* HID_API_CALL hid_version_str(void) { return HID_API_VERSION_STR; }

// The counters are never reset, so a caller that wants the cost of one step compares the values
// before and after it.
unsigned long HID_API_EXPORT HID_API_CALL hidsim_enumerations(void) { return g_enumerations.load(); }

unsigned long HID_API_EXPORT HID_API_CALL hidsim_open_paths(void) { return g_openPaths.load(); }

}  // extern "C"
