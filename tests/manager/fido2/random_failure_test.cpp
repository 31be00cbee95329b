// A toolbox that cannot seed the manager's random generator: the commands
// that make the process's first toolbox show the failure in an error box and
// go on working once the system's entropy is back.
//
// This program stands in for the getrandom system call that mbed TLS makes,
// and refuses it while a test asks.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>

#include "fido2settings.h"
#include "fido_key.h"
#include "fidosim.h"
#include "gui_testing.h"
#include "mainwindow.h"
#include "verifyfiledlg.h"

namespace {

std::atomic<bool> g_bRefuseGetrandom{false};

}  // namespace

extern "C" long syscall(long number, ...) {
  va_list args;
  va_start(args, number);
  long a[6];
  for (long& argument : a) argument = va_arg(args, long);
  va_end(args);
  if (number == SYS_getrandom && g_bRefuseGetrandom) {
    errno = EIO;
    return -1;
  }
  using TSyscall = long (*)(long, ...);
  static const TSyscall real = reinterpret_cast<TSyscall>(dlsym(RTLD_NEXT, "syscall"));
  return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

namespace {

using namespace gui_testing;

const long kErrorStyle = wxOK | wxCENTRE | wxICON_EXCLAMATION;

class RandomFailure : public CManagerTest {
 protected:
  void SetUp() override {
    CManagerTest::SetUp();
    ASSERT_EQ(fidosim_control("clear"), 0);
    ASSERT_EQ(fidosim_control("keys=1"), 0);
    StartSimulator({});
    ASSERT_TRUE(StartApp());
  }
  void TearDown() override {
    g_bRefuseGetrandom = false;
    CManagerTest::TearDown();
  }
};

TEST_F(RandomFailure, Fido2CommandShowsItThenWorks) {
  Dialogs()
      .Run<CFIDO2SettingsDlg>([](CFIDO2SettingsDlg& dialog) {
        g_bRefuseGetrandom = true;
        Click(&dialog, 10015);
        g_bRefuseGetrandom = false;
        Click(&dialog, 10015);
        Click(&dialog, wxID_OK);
      })
      .Password("Please enter the Authenticator PIN", "Authenticator PIN required", "1234")
      .Message("Failed to initialize rnd.", "Error", kErrorStyle)
      .Password("Please enter the Authenticator PIN", "Authenticator PIN required", "1234")
      .Message("PIN set successful", "", wxOK | wxCENTRE | wxICON_INFORMATION);
  SendMenu(&Window(), ID_FIDO_MI);
  EXPECT_EQ(fidosim_counters().opens, 1u);  // not contacted by the failed try
  EXPECT_EQ(fidosim_testing::provePin("1234"), FIDO_OK);
}

TEST_F(RandomFailure, VerifyCommandShowsIt) {
  Dialogs()
      .Run<CVerifyfileDlg>([](CVerifyfileDlg& dialog) {
        dialog.m_signaturePicker->SetPath("/nonexistent/signature.p7m");
        dialog.DoUpdateGUIOnSourceFileChanged();
        g_bRefuseGetrandom = true;
        Click(dialog.m_verifyButton);
        g_bRefuseGetrandom = false;
        Click(&dialog, wxID_CLOSE);
      })
      .Message("Failed to initialize rnd.", "Error", kErrorStyle);
  SendMenu(&Window(), ID_VERIFY_FILE_MI);
}

}  // namespace
