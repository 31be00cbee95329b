#pragma once
// Support for the manager's GUI tests.
//
// Link a test program with vexor_gui_testing (vexor_gui_test() in
// tests/CMakeLists.txt does it, and links the hidapi stand-in first). Its
// main (gui_test_main.cpp) starts a virtual X server of its own, points HOME
// and the XDG directories at a temporary folder, sets LANG=C.UTF-8, creates
// the application object as the program does (wxApp::SetInstance with
// VEXORConfigApp, wxEntryStart), makes every wx assertion fail the test and
// runs the tests inside the main event loop, as the program runs its
// commands. ctest runs each test in a process of its own (the module reads
// its configuration once per process); under the sanitizers the leaks of
// fontconfig, D-Bus and GLib are suppressed (lsan.supp).
//
// The manager in a test (manager_fixture.h): derive from CManagerTest.
//   StartSimulator({Device("DE5100000001"), Device("DE5100000002")});
//   ASSERT_TRUE(StartApp());   // VEXORConfigApp::OnInit: log file, module, main window
//   EXPECT_THAT(PageText(), HasSubstr("Library Version: 2.10"));
// It runs in a temporary HOME and working directory; the working directory
// holds a "vexorconfig.json" (module log off), the module is the build's
// libvexor.so in the resources directory (the install prefix points at
// <build>/vexor-manager), and devsim::Simulator sets DEVSIM_SOCKET for the
// hidapi stand-in. WritePreferences() writes "vexor_manager.json" before the
// start; LogText() reads this run's log file; StopApp() (also run by
// TearDown) does what closing the main window does.
//
// Modal dialogs (dialog_script.h): every dialog the test expects is scripted
// in order on Dialogs(); any other fails the test. Each is shown for real and
// saved as a screenshot first.
//   Dialogs().Password("Please enter the user password", "User password required", "123456")
//            .Message("Vexor Login failed.", "Error", wxOK | wxCENTRE | wxICON_EXCLAMATION)
//            .Run<CInitializeDlg>([](CInitializeDlg& d) {
//               d.m_soPasswordCtrl->SetValue("12345678");
//               Click(&d, wxID_OK);   // its own handler runs; boxes it shows take the next steps
//             })
//            .File("/tmp/x/key.pem");
// Answers are wxID_OK, wxID_YES, wxID_NO, wxID_CANCEL (not wxYES). A Run<T>
// action must end its dialog (Click on OK or Cancel); a dialog still open
// afterwards fails the test and is cancelled. wxGTK's file dialog ignores
// its window name.
//
// The event loop (gui_pump.h): commands run at once with SendMenu(),
// Click() and Choose(); PumpUntil(condition) runs the loop (queued thread
// events, timers, idle time) until the condition holds, e.g. until a
// worker's event was handled.
//
// Screenshots (screenshots.h): every top-level window shown and every
// scripted dialog is saved under build/screenshots/ (VEXOR_SCREENSHOT_DIR or
// SetScreenshotDir() changes it) as "<Suite>.<Test>-<NN>-<label>.png";
// Screenshot(window, label) saves a window at any moment. Look at them.
//
// Other processes (x11_windows.h, in vexor_x11_testing without wx): the
// program itself runs on the same display; CX11Windows waits for its window
// by title and closes it as the close box does.
#include "dialog_script.h"
#include "gui_pump.h"
#include "manager_fixture.h"
#include "screenshots.h"
#include "x11_windows.h"
