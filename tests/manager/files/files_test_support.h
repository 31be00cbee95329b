#pragma once
// What the tests of the files the manager reads and writes share: the
// manager on one simulated device, hostile files, and the dialogs of the
// commands that read files, driven as a user drives them.
#include <wx/defs.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "admin_test_support.h"

class CSettingsDlg;
class CSignfileDlg;
class CVerifyfileDlg;
class wxFilePickerCtrl;

namespace files_testing {

inline constexpr const char* kSerial = "DE5100000001";

// A named pipe that nobody writes to. Should the manager open it for reading
// and wait for a writer, the watchdog opens it for writing after a generous
// while (which ends that wait) and remembers that it had to: a hung command
// fails the test instead of hanging it.
class CFifoWatchdog {
 public:
  explicit CFifoWatchdog(const std::string& path);
  ~CFifoWatchdog();
  CFifoWatchdog(const CFifoWatchdog&) = delete;
  CFifoWatchdog& operator=(const CFifoWatchdog&) = delete;
  // Stops watching; true when the watchdog had to unblock a reader.
  bool bFired();

 private:
  std::string m_path;
  std::mutex m_mutex;
  std::condition_variable m_stop;
  bool m_stopped = false;
  std::atomic<bool> m_fired{false};
  std::thread m_thread;
};

// A file that the calling thread cannot read while the object lives: mode
// 000 and, for root, the thread without the capabilities that override file
// permissions (the manager reads on the main thread, where the tests run).
class CUnreadableFile {
 public:
  CUnreadableFile(const std::string& path, const std::string& content);
  ~CUnreadableFile();
  CUnreadableFile(const CUnreadableFile&) = delete;
  CUnreadableFile& operator=(const CUnreadableFile&) = delete;

 private:
  bool m_capabilitiesDropped = false;
};

// A sparse file of that many bytes.
void MakeFileOfSize(const std::string& path, uint64_t size);

// A path typed into a picker's text field, as a user types it (UTF-8).
void TypePath(wxFilePickerCtrl* picker, const std::string& path);

// The manager on one initialised simulated device, the start-up update check
// off; files are made in the working directory.
class CFilesTest : public admin_testing::CAdminTest {
 protected:
  void StartManager();
  std::string Work(const std::string& name) const { return WorkDir() + "/" + name; }
  // The main window still handles events: a call queued on it runs, and no
  // modal dialog is left open.
  void ExpectResponsive();
  // The preferences dialog from the Tools menu, `act` running in it, with the
  // module configuration written under the test's HOME.
  void OpenPreferences(std::function<void(CSettingsDlg&)> act);
  // The signing dialog from the Tools menu on a device that holds a key and a
  // certificate under the ID 01 (made first by the test: MakeSigningKey).
  void OpenSignDialog(std::function<void(CSignfileDlg&)> act);
  void MakeSigningKey();
  void OpenVerifyDialog(std::function<void(CVerifyfileDlg&)> act);
  // The test CA's certificate file (from MakeSigningKey).
  std::string CaFile() const { return Work("ca.pem"); }
};

}  // namespace files_testing
