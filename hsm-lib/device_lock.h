#pragma once

#include <string>

#include "deadline.h"
#include "log_target.h"

namespace calder {

// The lock that every program using one USB device shares. Every program
// that has the device open receives every answer it sends (hidraw hands each
// input report to every open file), and the answers name no request: two
// programs' exchanges must not interleave. Held around each exchange (and
// by a raw port from a write to the read of its answer, at most the port's
// time-out): `flock` on the device node where its path is a file (a hidraw
// node; libfido2 locks it too), else on a lock file named by the device's
// serial number and path in a folder every user can write.
class CDeviceLock {
 public:
  CDeviceLock() = default;
  ~CDeviceLock() { vClose(); }
  CDeviceLock(const CDeviceLock&) = delete;
  CDeviceLock& operator=(const CDeviceLock&) = delete;

  // Makes this the lock of the device at the path. False, logged, when there
  // is neither a node nor a usable lock file to lock (one that another user
  // put there as a named pipe, a link, a directory or a file only they can
  // open): then the device is not used, and a later exchange tries again.
  bool bOpen(const std::string& path, const std::string& serial, ILogTarget* log);
  // Releases a lock still held before closing: a forked child may share the
  // open file, and with it the lock, which would otherwise outlast this
  // descriptor.
  void vClose();
  // In a forked child, the lock its parent opened: the descriptor is closed
  // without unlocking. flock belongs to the open file, which the parent
  // shares: unlocking would end a lock that the parent holds.
  void vLetGo();
  bool bOpenFor(const std::string& path) const { return m_fd >= 0 && m_path == path; }
  bool isOpen() const { return m_fd >= 0; }

  // Waits for the lock, until the deadline: false when another program held
  // it all the while, or when there is no lock.
  bool bLock(TDeadline deadline);
  void vUnlock();

  // The lock file of a device whose path is no file: in `folder`, named by
  // the serial number (only its letters and digits) and a hash of the path,
  // so that devices that share a serial number do not share a lock.
  static std::string lockFileName(const std::string& folder, const std::string& path, const std::string& serial);
  // "vexor-<serial>-<hash of the path>": the stem of every file that the
  // programs share about the device (its lock file, its room).
  static std::string deviceFileStem(const std::string& path, const std::string& serial);
  // /run/lock where it exists, else the temporary folder.
  static std::string lockFolder();

 private:
  int m_fd = -1;
  bool m_held = false;
  std::string m_path;
  ILogTarget* m_log = nullptr;
};

}  // namespace calder
