#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "deadline.h"
#include "owed_record.h"

namespace calder {

class CDeviceRoom;

// One device connection: one request written, one reply read. Not safe for
// concurrent use; the context serialises exchanges when asked to.
class CTransport {
 public:
  virtual ~CTransport() {}
  virtual void Open() {}
  virtual bool IsOpen() const = 0;
  virtual void Close() {}
  virtual void setTimeouts(int /*timeout*/, int /*second*/) {}
  virtual int getTimeout() = 0;
  virtual size_t Read(char* buffer, size_t length) = 0;
  virtual size_t Write(const std::string& data) { return Write(data.data(), data.size()); }
  virtual size_t Write(const char* data, size_t length) = 0;
  virtual const char* getTypeName() = 0;

  // True while bytes of a reply are queued or still due. The context checks
  // it after each exchange: leftovers would be taken for the next answer.
  virtual bool HasPending() const { return false; }
  // True when more came right behind the reply just read: only where replies
  // carry no length (TLS, a reply is one record), so that a reply sent twice,
  // or begun, abandoned and sent again whole, shows as a second record. The
  // framings with a length see a restart themselves.
  virtual bool HasFurtherInput() const { return false; }
  // Closes the connection and drops whatever was queued, so that the next
  // exchange starts on a clean reopen.
  virtual void Reset() { Close(); }

  // Drops input that came while no request was outstanding (a reply sent
  // twice, the tail of an abandoned one, on a shared device other programs'
  // answers), so that it is never read as the next answer. True when there
  // was some. May close the connection.
  virtual bool DiscardUnsolicited() { return false; }
  // Whether other programs' answers reach this connection too (USB), so
  // that input between exchanges is routine rather than a fault.
  virtual bool bSharedWithOtherPrograms() const { return false; }

  // Each exchange holds the device's lock, which every program that uses the
  // device shares, so that two programs' exchanges never interleave. False
  // when it was not had by the deadline. Only where programs share the
  // device's stream (USB); a network connection is one program's own.
  virtual bool bLockDevice(TDeadline /*deadline*/) { return true; }
  virtual void vUnlockDevice() {}

  // Where the answers that the device still owes this connection are kept
  // (owed_answers.h): for USB in HID report framing the device's room, which
  // every program shares; otherwise a record of the connection's own. Null
  // where nothing is kept.
  virtual COwedRecord* owedRecord() { return nullptr; }
  // The device's room (device_room.h), once the transport knows its device;
  // null before, or when none can be had.
  virtual CDeviceRoom* room() { return nullptr; }
  // Whether the connection stays as it is after the request with this
  // function code got nothing at all by its time-out: the answer, when it
  // comes, comes whole on it, and the next exchange gets past what is owed
  // there. Otherwise the transport is reset.
  virtual bool bInStepAfterSilence(uint32_t /*function*/) const { return false; }
  // This opening of the device or connection: a number of its own, drawn
  // at each open (0 while closed).
  virtual uint64_t openingId() const { return 0; }
  // While getting past owed answers, replies begun before this exchange (a
  // continuation without its first report) are skipped instead of failing
  // the read.
  virtual void setSkipsBrokenReplies(bool /*skips*/) {}

  // While set, every wait of the transport (connect, handshake, each read
  // and write) ends by this moment instead of after its own time-out.
  virtual void setExchangeDeadline(TDeadline /*deadline*/) {}
  virtual void clearExchangeDeadline() {}

  // Lets go of a connection that another process made, in a forked child
  // whose parent goes on using it: its descriptors are closed (never shut
  // down, unlocked or written on), its memory freed, and nothing reaches the
  // device or the daemon. The transport is not used again.
  virtual void vLetGo() {}
};

}  // namespace calder
