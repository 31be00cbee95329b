#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device_lock.h"
#include "device_room.h"
#include "log_target.h"
#include "transport.h"

struct hid_device_;
struct hid_device_info;

namespace calder {

// A hidapi device list, freed with hid_free_enumeration when the last holder
// lets it go.
using THidDeviceList = std::shared_ptr<hid_device_info>;

// One 64-byte FIDO U2FHID packet. The channel id is kept in host order here
// and turned big-endian only on the wire.
struct U2FHID_FRAME {
  uint32_t cid;
  union {
    uint8_t type;  // bit 7 set: initialisation frame
    struct {
      uint8_t cmd;
      uint8_t bcnth;
      uint8_t bcntl;
      uint8_t data[57];
    } init;
    struct {
      uint8_t seq;
      uint8_t data[59];
    } cont;
  };
};
static_assert(sizeof(U2FHID_FRAME) == 64, "a U2FHID frame is one 64-byte report");

// Results of the U2FHID frame operations.
enum { U2FHID_OK = 0, U2FHID_SEQUENCE = -4, U2FHID_TIMEOUT = -5, U2FHID_READ_ERROR = -127 };

// USB HID transport over hidapi. Speaks the HID report framing, or U2FHID
// vendor frames when the device answers the channel probe at Open.
class CHIDTransport : public CTransport {
 public:
  CHIDTransport();
  ~CHIDTransport() override;
  CHIDTransport(const CHIDTransport&) = delete;
  CHIDTransport& operator=(const CHIDTransport&) = delete;

  void Open() override;
  bool IsOpen() const override;
  void Close() override;
  void setTimeouts(int timeout, int second) override;
  int getTimeout() override;
  size_t Read(char* buffer, size_t length) override;
  using CTransport::Write;
  size_t Write(const char* data, size_t length) override;
  const char* getTypeName() override;

  virtual void setVidPid(unsigned short vid, unsigned short pid);
  virtual void setProductName(const char* name);
  virtual const std::string& getProductName();
  virtual void setSerialNumber(const char* serial);
  virtual const std::string& getSerialNumber();
  virtual unsigned short getReleaseNumber();
  virtual void setUsagePage(unsigned short page);
  virtual unsigned short getPid();
  virtual unsigned short getVid();

  bool HasPending() const override;
  void Reset() override;
  void vLetGo() override;
  bool bLockDevice(TDeadline deadline) override;
  void vUnlockDevice() override;
  bool DiscardUnsolicited() override;
  bool bSharedWithOtherPrograms() const override { return true; }
  COwedRecord* owedRecord() override;
  CDeviceRoom* room() override { return m_room.isOpen() ? &m_room : nullptr; }
  // In HID report framing a device that said nothing by the time-out is
  // kept open: its answer, when it comes, reaches this opening, and the
  // device's record has whoever exchanges next get past it. A U2FHID
  // channel is kept only after a C_OpenSession or a C_Login, whose late
  // answers matter after their call (a session that the channel's next
  // exchange closes, a login that is then the program's own); otherwise it
  // is given up, and a reopening gets a new one, which the old answer never
  // reaches.
  bool bInStepAfterSilence(uint32_t function) const override;
  uint64_t openingId() const override { return m_device != nullptr ? m_openingId : 0; }

  void setSkipsBrokenReplies(bool skips) override { m_skipsBrokenReplies = skips; }
  void setExchangeDeadline(TDeadline deadline) override { m_exchange.set(deadline); }
  void clearExchangeDeadline() override { m_exchange.clear(); }

  void setLogTarget(ILogTarget* log) { m_log = log; }

  // Whole replies received from the device so far (a read that ended at
  // its time-out with part of one does not count).
  unsigned long repliesReceived() const { return m_repliesReceived; }
  // Throws where the framing cannot carry a message of that length: such a
  // write sends nothing.
  void vCheckMessageLength(size_t length) const;
  // Takes up to `length` queued bytes without reading the device.
  size_t takeQueued(char* buffer, size_t length);
  // DiscardUnsolicited's part that keeps the queue: what the device sent
  // meanwhile (on a shared device, other programs' answers) is dropped.
  bool bDropDeviceInput();

  // Serial numbers of the attached devices, ascending, without duplicates,
  // null-terminated; malloc'd for vFreeDeviceList. Null after an error.
  static char** pListDeviceSerials(unsigned short vid, unsigned short pid);
  static void vFreeDeviceList(char** list);

  // The attached devices (0 in either id: any), as hidapi lists them.
  static THidDeviceList listDevices(unsigned short vid, unsigned short pid);
  // The serial numbers of a list that pListDeviceSerials gives for it.
  static std::set<std::string> serialsOf(const hid_device_info* devices, unsigned short vid);
  // The next Open takes its device from this list instead of listing the
  // devices itself, unless the device at the listed path is not the one
  // listed (by its serial number); later opens (reconnects) list them again,
  // since a device that comes back may do so under another path.
  void useDeviceList(THidDeviceList devices) { m_deviceList = std::move(devices); }

  // U2FHID framing.
  int InitU2FChannel();
  void sendU2FHIDFrame(U2FHID_FRAME* frame);
  int receiveU2FHIDFrame(U2FHID_FRAME* frame, int timeout);
  size_t WriteU2FHIDMsg(const char* data, size_t length);
  int ReadU2FHIDMsg(unsigned char* buffer, size_t length, unsigned char* command, int timeout);

  int rawWrite(void* device, const unsigned char* data, size_t length) const;
  // One input report: those the channel probe read first (see
  // m_probeReports), then the device's.
  int iReadReport(unsigned char* buffer, size_t length, int timeout);
  int rawRead(void* device, unsigned char* buffer, size_t length, int timeout) const;

  // Largest messages the two framings can carry.
  static constexpr size_t kMaxReportMessage = 0xFFFFFF;
  static constexpr size_t kMaxU2FMessage = 57 + 128 * 59;

 private:
  // Opens the device that the filters select in the list C_Initialize made,
  // if it is still at its listed path: false (and nothing open) when the
  // path fails or the device there has another serial number.
  bool bOpenListed(const hid_device_info* devices);
  const hid_device_info* findDevice(const hid_device_info* devices);
  // The product name of the device found becomes the name filter of later
  // opens.
  void vTakeProductName(const hid_device_info* found);
  // What follows a successful hid_open_path: the report sizes and the
  // U2FHID channel probe.
  void vFinishOpen();
  // Within an exchange, the device about to be opened is locked first:
  // opening talks to it (the channel probe). Throws when another program
  // kept it past the exchange's deadline.
  void vLockBeforeOpening(const hid_device_info* found);
  // The lock and the room of the device found: false when there is no lock.
  bool bFindLockAndRoom(const hid_device_info* found);
  size_t WriteReports(const char* data, size_t length);
  void ReadReports(TDeadline deadline);
  // One U2FHID message of the transport's channel, read by the deadline.
  int readU2FMessage(unsigned char* buffer, size_t length, unsigned char* command, TDeadline deadline);
  // The reply to a request: a vendor-command message (or an ERROR frame).
  int readVendorReply(unsigned char* buffer, size_t length, TDeadline deadline);
  // The same, where a device busy with another channel's request has not
  // taken the exchange's request: it is sent again, a short pause later,
  // until the device takes it or the deadline passes.
  int readVendorReplyTakenBy(unsigned char* buffer, size_t length, TDeadline deadline);
  int readFrame(U2FHID_FRAME* frame, int timeout);
  [[noreturn]] void throwHidError(const char* fallback) const;
  void logLine(int level, const char* text) const;

  ILogTarget* m_log = nullptr;
  uint32_t m_u2fChannel = 0xFFFFFFFF;
  hid_device_* m_device = nullptr;
  unsigned short m_vid = 0;
  unsigned short m_pid = 0;
  size_t m_outputReportSize = 0;
  size_t m_inputReportSize = 0;
  int m_readTimeout = 4000;
  std::deque<unsigned char> m_received;
  std::string m_productName;
  std::string m_serial;
  unsigned short m_usagePage = 0;
  unsigned short m_releaseNumber = 0;
  size_t m_missing = 0;  // bytes of the current reply not yet received
  unsigned long m_repliesReceived = 0;
  uint64_t m_openingId = 0;
  bool m_lastReadTimedOut = false;
  CExchangeDeadline m_exchange;
  THidDeviceList m_deviceList;  // for the next Open only
  CDeviceLock m_deviceLock;
  CDeviceRoom m_room;
  std::string m_roomProblem;  // why the device has no room, when it has none
  // Owed answers of this transport's own U2FHID channel.
  CPrivateOwedRecord m_channelOwed;
  bool m_skipsBrokenReplies = false;
  // Reports that came during the channel probe of Open and were not its
  // answer: on a device in HID report framing, an answer that it still owed,
  // which the next exchange gets past (owed_answers.h) instead of losing.
  std::deque<std::vector<unsigned char>> m_probeReports;
  static constexpr size_t kMaxProbeReports = 256;
  bool m_lockWanted = false;  // within an exchange: bLockDevice until vUnlockDevice
  TDeadline m_lockDeadline{};
  // The request written last and not yet answered, sent again when a
  // U2FHID device is busy with another channel's.
  std::vector<unsigned char> m_request;
};

// True when the wide string, converted to the locale's multibyte form, equals
// the (non-empty) text.
bool matchWString(const std::string& text, wchar_t* wide);

// Case-insensitive variant used for serial numbers.
bool matchWStringNoCase(const std::string& text, wchar_t* wide);

}  // namespace calder
