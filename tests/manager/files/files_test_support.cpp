/*
 * Sets up files that are awkward to read and drives the manager's dialogs over them. The dialog
 * helpers queue what the test will do in a dialog before sending the menu command that opens it,
 * then let the window settle. The two file guards act for as long as they live: one runs a thread
 * beside the test, the other changes the rights of the calling thread.
 */
#include "files_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/filepicker.h>
#include <wx/textctrl.h>

#include <chrono>
#include <filesystem>

#include "file_permissions.h"
#include "gui_testing.h"
#include "mainwindow.h"
#include "settingsdlg.h"
#include "signfiledlg.h"
#include "signing_rig.h"
#include "verifyfiledlg.h"

using gui_testing::PumpUntil;
using gui_testing::SendMenu;

namespace files_testing {

namespace {

// Long enough for any machine to have opened the pipe if it ever would
// without waiting; the test fails if the watchdog has to step in.
constexpr std::chrono::seconds kWatchdogDelay(60);

}  // namespace

CFifoWatchdog::CFifoWatchdog(const std::string& path) : m_path(path) {
  EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << "cannot make the pipe " << path;
  m_thread = std::thread([this] {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate also covers a stop requested before this thread begins to wait, so that
    // notification is not lost.
    if (m_stop.wait_for(lock, kWatchdogDelay, [this] { return m_stopped; })) return;
    // Opens only when a reader is waiting on the other end.
    const int fd = open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
    // With O_NONBLOCK, opening a pipe that has no reader fails at once, so m_fired is set only if
    // a reader was there.
    if (fd >= 0) {
      m_fired = true;
      close(fd);
    }
  });
}

// Destroying a std::thread that is still joinable ends the process, so the stop and join happen
// here too.
CFifoWatchdog::~CFifoWatchdog() { bFired(); }

bool CFifoWatchdog::bFired() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
  }
  m_stop.notify_all();
  // A second call, such as the destructor's after the test's own, finds nothing to join. Joining
  // before the read makes the result final.
  if (m_thread.joinable()) m_thread.join();
  return m_fired;
}

CUnreadableFile::CUnreadableFile(const std::string& path, const std::string& content) {
  gui_testing::WriteFile(path, content);
  chmod(path.c_str(), 0);
  // Root passes mode 000 through its capabilities, so the mode alone would not stop it.
  if (geteuid() == 0) {
    m_capabilitiesDropped = gui_testing::bSetPermissionOverride(false, true);
    EXPECT_TRUE(m_capabilitiesDropped) << "cannot drop CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH";
  }
  const int fd = open(path.c_str(), O_RDONLY);
  EXPECT_LT(fd, 0) << path << " is readable";
  if (fd >= 0) close(fd);
}

CUnreadableFile::~CUnreadableFile() {
  if (m_capabilitiesDropped) gui_testing::bSetPermissionOverride(true, true);
}

void MakeFileOfSize(const std::string& path, uint64_t size) {
  gui_testing::WriteFile(path, "");
  std::filesystem::resize_file(path, size);
}

void TypePath(wxFilePickerCtrl* picker, const std::string& path) {
  // SetValue, unlike ChangeValue, sends the text event by which the picker updates its path.
  picker->GetTextCtrl()->SetValue(wxString::FromUTF8(path));
  EXPECT_EQ(picker->GetPath(), wxString::FromUTF8(path));
}

void CFilesTest::StartManager() { Start({Device(kSerial)}); }

void CFilesTest::ExpectResponsive() {
  bool bRan = false;
  Window().CallAfter([&bRan] { bRan = true; });
  EXPECT_TRUE(PumpUntil([&bRan] { return bRan; })) << "the main window handles no events";
  EXPECT_TRUE(Window().IsEnabled());
  EXPECT_EQ(Dialogs().Remaining(), 0u);
}

void CFilesTest::OpenPreferences(std::function<void(CSettingsDlg&)> act) {
  Dialogs().Run<CSettingsDlg>(std::move(act));
  admin_testing::CWithoutPasswordEntry user(Home());
  SendMenu(&Window(), wxID_PREFERENCES);
  Settle();
}

void CFilesTest::MakeSigningKey() {
  signing_testing::CTestCa ca;
  const std::string publicKey = signing_testing::MakeDeviceKey(0, "01", "signer");
  ca.Issue(publicKey, "/CN=Files Signer/O=Calderix Tests", "0F11E5", Work("signer.pem"));
  // Same ID and label as the key, which pairs the two.
  signing_testing::PutCertificate(0, "01", "signer", Work("signer.pem"));
}

void CFilesTest::OpenSignDialog(std::function<void(CSignfileDlg&)> act) {
  Dialogs()
      .Password("Please enter the user password", "User password required", Simulator().userPin())
      .Run<CSignfileDlg>(std::move(act));
  SendMenu(&Window(), ID_SIGN_FILE_MI);
  Settle();
}

void CFilesTest::OpenVerifyDialog(std::function<void(CVerifyfileDlg&)> act) {
  Dialogs().Run<CVerifyfileDlg>(std::move(act));
  SendMenu(&Window(), ID_VERIFY_FILE_MI);
  Settle();
}

}  // namespace files_testing
