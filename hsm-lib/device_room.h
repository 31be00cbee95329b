#pragma once

// What the programs on this machine share about one device beside its lock:
// the answers it still owes (for USB in HID report framing, whose answers
// reach every program) and which process holds which of its sessions, so
// that the sessions of a process that ended without closing them (killed,
// crashed) are closed by the next program, and their login ends with them.
//
// One file per device in the lock folder, which every user can write; made
// for every user, opened as shared_file.h says. The owed answers are read
// and written only by the holder of the device's lock; the sessions under
// the file's own lock, taken briefly and never while waiting for anything.
#include <cstdint>
#include <string>
#include <vector>

#include "log_target.h"
#include "owed_record.h"
#include "process_identity.h"

namespace calder {

struct TSessionHeld {
  TProcessId owner;
  uint32_t handle = 0;  // the device's session handle
};

class CDeviceRoom : public COwedRecord {
 public:
  CDeviceRoom() = default;
  ~CDeviceRoom() override { vClose(); }
  CDeviceRoom(const CDeviceRoom&) = delete;
  CDeviceRoom& operator=(const CDeviceRoom&) = delete;

  // The room in the lock folder under this name. False, with `problem`,
  // when no usable file can be had there.
  bool bOpen(const std::string& name, ILogTarget* log, std::string& problem);
  void vClose();
  bool isOpen() const { return m_fd >= 0; }
  const std::string& path() const { return m_path; }

  // Owed answers; the caller holds the device's lock.
  bool bLoad(std::vector<TOwedAnswer>& entries) override;
  bool bStore(const std::vector<TOwedAnswer>& entries) override;

  // This process holds the device session now (the device just opened it:
  // any record of that handle under another process is stale).
  void vNoteSession(uint32_t handle);
  // A closed session, whoever held it.
  void vForgetSession(uint32_t handle);
  // Takes the records of sessions whose process is gone out of the room:
  // the caller closes them.
  std::vector<TSessionHeld> takeSessionsOfEndedProcesses();
  // Puts records back (a close that got no answer), unless the handle was
  // given out again meanwhile.
  void vPutBack(const std::vector<TSessionHeld>& sessions);

  // Name of the room of a USB device (as the lock file's, by serial number
  // and path) and of a networked daemon (by address and port).
  static std::string usbRoomName(const std::string& path, const std::string& serial);
  static std::string daemonRoomName(const std::string& address, int port);

  static constexpr size_t kMaxOwed = 16;
  static constexpr size_t kMaxSessions = 512;

 private:
  // Read-modify-write of the sessions, under the file's lock.
  template <class TChange>
  void vChangeSessions(TChange change);
  bool bReadSessions(std::vector<TSessionHeld>& sessions);
  bool bWriteSessions(const std::vector<TSessionHeld>& sessions);
  bool bPrepare();  // a new or damaged file gets an empty layout
  void vLogFailure(const char* what);

  int m_fd = -1;
  std::string m_path;
  ILogTarget* m_log = nullptr;
};

}  // namespace calder
