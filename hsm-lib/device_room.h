#pragma once

// What the programs on this machine share about one device beside its lock:
// the answers it still owes (for USB in HID report framing, whose answers
// reach every program), which process holds which of its sessions, and
// which process made its login, so that the sessions (and the login) of a
// process that ended without closing them (killed, crashed) are closed by
// the next program, and their login ends with them.
//
// One file per device in the lock folder, opened as shared_file.h says. It
// needs no more trust than the device: a USB device's room may be written
// by those who may use the device and nobody else (its node's owner, group
// and mode; a room that grants more, or is owned by another, is refused);
// a networked daemon's, whose users are not known here, by one user alone.
// The owed answers are read and written only by the holder of the device's
// lock; the rest under the file's own lock, which is taken briefly, never
// waited for long, and never held while waiting for anything else.
#include <sys/types.h>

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

// Who may write a device's room: those who may use the device.
struct TRoomAccess {
  bool bEveryone = true;  // a daemon, or a device without a node to go by
  mode_t mode = 0666;     // the node's read and write bits
  uid_t owner = 0;        // the node's owner
  gid_t group = 0;        // the node's group
};
// The access of the device at the path: its node's, where the path is one.
TRoomAccess tRoomAccessOf(const std::string& path);

class CDeviceRoom : public COwedRecord {
 public:
  CDeviceRoom() = default;
  ~CDeviceRoom() override { vClose(); }
  CDeviceRoom(const CDeviceRoom&) = delete;
  CDeviceRoom& operator=(const CDeviceRoom&) = delete;

  // The room in the lock folder under this name. False, with `problem`,
  // when no usable file can be had there.
  bool bOpen(const std::string& name, const TRoomAccess& access, ILogTarget* log, std::string& problem);
  void vClose();
  bool isOpen() const { return m_fd >= 0; }
  const std::string& name() const { return m_name; }
  const TRoomAccess& access() const { return m_access; }

  // Owed answers; the caller holds the device's lock.
  bool bLoad(std::vector<TOwedAnswer>& entries) override;
  bool bStore(const std::vector<TOwedAnswer>& entries) override;

  // This process holds the device session now (the device just opened it:
  // any record of that handle under another process is stale).
  void vNoteSession(uint32_t handle);
  // A closed session, whoever held it.
  void vForgetSession(uint32_t handle);
  // Whether a process that is not gone holds the session.
  bool bHeldByLiveProcess(uint32_t handle);
  // Takes the records of sessions whose process is gone out of the room:
  // the caller closes them.
  std::vector<TSessionHeld> takeSessionsOfEndedProcesses();
  // Puts records back (a close that got no answer), unless the handle was
  // given out again meanwhile.
  void vPutBack(const std::vector<TSessionHeld>& sessions);

  // This process made the device's login (its C_Login succeeded); a logout,
  // whoever's, ended it.
  void vNoteLoginMaker();
  void vForgetLoginMaker();
  // Whether the process that made the login is gone (and nobody logged out
  // since): its login is then nobody's.
  bool bLoginMakerGone();
  // Whether another process that is alive made the login: it is then not
  // this program's to end.
  bool bLoginMadeByAnotherLiveProcess();

  // Name of the room of a USB device (as the lock file's, by serial number
  // and path) and of a networked daemon (by address and port, and the user:
  // each user's programs keep their own).
  static std::string usbRoomName(const std::string& path, const std::string& serial);
  static std::string daemonRoomName(const std::string& address, int port);

  static constexpr size_t kMaxOwed = 16;
  static constexpr size_t kMaxSessions = 512;

 private:
  // Read-modify-write of the shared parts, under the file's lock; not done
  // (logged) when the lock is not had within a second.
  template <class TChange>
  bool bChangeShared(TChange change);
  bool bReadSessions(std::vector<TSessionHeld>& sessions);
  bool bWriteSessions(const std::vector<TSessionHeld>& sessions);
  bool bPrepare(bool bMade);  // a new or damaged file gets an empty layout
  // The process that made the login, where one other than this one did
  // and nobody logged out since.
  bool bLoginMaker(TProcessId& maker);
  void vLogFailure(const char* what);

  int m_fd = -1;
  std::string m_name;
  std::string m_path;
  TRoomAccess m_access;
  ILogTarget* m_log = nullptr;
};

}  // namespace calder
