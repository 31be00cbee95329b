// The preferences: the module in use, the update check, and the networked
// daemon's transport settings with a TLS connection test.
//
// The transport settings live in ".vexor" in the user's home directory as
// the password database names it; every test opens the dialog as a user
// without an entry there, whose home directory is HOME, a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "admin_test_support.h"
#include "mainwindow.h"
#include "settingsdlg.h"
#include "test_certificates.h"
#include "tools.h"
#include "vexor/module_loader.h"

using admin_testing::CAdminTest;
using admin_testing::CWithoutPasswordEntry;
using admin_testing::kErrorStyle;
using admin_testing::kInfoStyle;
using gui_testing::Click;
using gui_testing::ReadFile;
using gui_testing::Screenshot;
using gui_testing::SendMenu;
using gui_testing::WriteFile;
using nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// Drives the preferences dialog and checks what it stores, which module is in use afterwards and
// what the connection test reports. Two files are involved: the manager's own preferences, with
// the module path and the update switch, and the module's configuration under the home directory,
// with the transport settings. A test prepares these files, starts the application, opens the
// dialog with a function that fills it in and ends it, then reads the files again. Whether the
// backup command works or is refused tells which maker's module is loaded. The last test covers
// the dialog's logging alone, without the application.
const char* const kSerial = "9EF000000001";

class Preferences : public CAdminTest {
 protected:
  void SetUp() override {
    // The skip returns from here, so the base class's preparation does not run and gtest leaves
    // out the test's body.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as a user without a password entry";
    CAdminTest::SetUp();
  }
  std::string LibConfigPath() const { return Home() + "/.vexor/vexorconfig.json"; }
  // Read afresh on each call. A missing or broken file makes the parser throw, which fails the
  // test.
  json LibConfig() const { return json::parse(ReadFile(LibConfigPath())); }
  json ManagerPreferences() const { return json::parse(ReadPreferences()); }
  // The preferences command with the dialog driven by `act`, which must end it.
  void OpenPreferences(std::function<void(CSettingsDlg&)> act) {
    Dialogs().Run<CSettingsDlg>(std::move(act));
    // Lives until the command has settled, because the dialog looks up the home directory both
    // when it reads the settings and when it saves them. It ends with this function, so later
    // steps run as the ordinary user.
    CWithoutPasswordEntry user(Home());
    SendMenu(&Window(), wxID_PREFERENCES);
    Settle();
  }
  // What the backup command says: whether the maker's module is in use.
  void ExpectBackupRefused() {
    Dialogs().Message(admin_testing::kNotOurDevice, "Error", kErrorStyle);
    SendMenu(&Window(), ID_BACKUP_MI);
    Settle();
  }
  void ExpectBackupWorks() {
    Dialogs().File(WorkDir() + "/check.qbk").Message("Backup completed.", "", kInfoStyle);
    SendMenu(&Window(), ID_BACKUP_MI);
    Settle();
    EXPECT_TRUE(std::filesystem::exists(WorkDir() + "/check.qbk"));
  }
};

TEST_F(Preferences, AnotherMakersModuleIsLoadedListedAndSaved) {
  // Made before the start, so the other module has a token to show once it is loaded.
  admin_testing::CSoftHsmToken token(WorkDir() + "/softhsm", "Other", "12345678", "123456");
  Start({Device(kSerial)});
  OpenPreferences([](CSettingsDlg& dialog) {
    EXPECT_FALSE(dialog.m_useExternalLibBox->IsChecked());
    EXPECT_FALSE(dialog.m_libPathText->IsEnabled());
    // The tick has to come before the path, as the path field is disabled until then.
    Tick(dialog.m_useExternalLibBox, true);
    EXPECT_TRUE(dialog.m_libPathText->IsEnabled());
    EXPECT_TRUE(dialog.m_browseButton->IsEnabled());
    dialog.m_libPathText->SetValue(admin_testing::SoftHsmModule());
    Click(&dialog, wxID_OK);
  });
  EXPECT_EQ(ManagerPreferences()["pkcs11_lib"], admin_testing::SoftHsmModule());
  EXPECT_THAT(PageText(), HasSubstr("Label:\nOther"));
  // The page is rebuilt from the new module: its token is listed and the simulated device, still
  // present, is gone.
  EXPECT_THAT(PageText(), testing::Not(HasSubstr(kSerial)));
  EXPECT_EQ(gs_vexorFunctions.flag, 0);
  ExpectBackupRefused();
  EXPECT_THAT(LogText(), HasSubstr("Library manufacturer: SoftHSM"));
}

TEST_F(Preferences, APathThatDoesNotLoadKeepsTheModuleInUse) {
  Start({Device(kSerial)});
  // Kept as text, so the comparison at the end notices a rewrite that changes only the layout.
  const std::string preferences = ReadPreferences();
  OpenPreferences([&](CSettingsDlg& dialog) {
    Tick(dialog.m_useExternalLibBox, true);
    dialog.m_libPathText->SetValue(WorkDir() + "/no-such-module.so");
    // Queued from inside the dialog, just before the click on OK that tries to load the path.
    Dialogs().Message("Failed to load the shared library.", "Error", kErrorStyle);
    Click(&dialog, wxID_OK);
    EXPECT_TRUE(dialog.IsModal()) << "the dialog stays open";
    // The failed OK did not end the dialog, so it must be closed here or the command would not
    // return.
    Click(&dialog, wxID_CANCEL);
  });
  EXPECT_EQ(ReadPreferences(), preferences);
  EXPECT_EQ(gs_vexorFunctions.flag, VEXOR_VENDOR_FLAG_ALL);
  ExpectBackupWorks();
}

// The dialog's trial load works, the main window's load of the same path
// then fails: the path is not stored, the update switch the dialog changed is.
TEST_F(Preferences, AFailedReloadKeepsTheUpdateSwitch) {
  Start({Device(kSerial)});
  const std::string copy = WorkDir() + "/libvexor-copy.so";
  // A copy has a path of its own and can be deleted without touching the module under test.
  std::filesystem::copy_file(testing_support::modulePath(), copy);
  OpenPreferences([&](CSettingsDlg& dialog) {
    EXPECT_FALSE(dialog.m_updateCheckBox->IsChecked());
    dialog.m_updateCheckBox->SetValue(true);
    Tick(dialog.m_useExternalLibBox, true);
    dialog.m_libPathText->SetValue(copy);
    // The dialog loads the copy once as a trial here, while the file still exists.
    Click(&dialog, wxID_OK);
    std::filesystem::remove(copy);  // gone before the main window loads it
  });
  EXPECT_EQ(ManagerPreferences()["updatechk"], true);
  // Indexing a JSON object by a key it lacks yields null, so this holds for a missing path and for
  // one stored as null.
  EXPECT_EQ(ManagerPreferences()["pkcs11_lib"], nullptr);
  EXPECT_THAT(LogText(), HasSubstr("(W): Failed to load shared library"));
  EXPECT_EQ(gs_vexorFunctions.flag, VEXOR_VENDOR_FLAG_ALL) << "the module that was in use stays";
  ExpectBackupWorks();
}

TEST_F(Preferences, AnEmptiedPathSearchesAndIsSavedEmpty) {
  admin_testing::CSoftHsmToken token(WorkDir() + "/softhsm", "Other", "12345678", "123456");
  // The stored path is what makes the dialog open with the box ticked and the field filled, the
  // starting point for clearing it.
  WritePreferences(std::string(R"({"updatechk": false, "pkcs11_lib": ")") + admin_testing::SoftHsmModule() + "\"}");
  Start({Device(kSerial)});
  ASSERT_EQ(gs_vexorFunctions.flag, 0);
  OpenPreferences([](CSettingsDlg& dialog) {
    EXPECT_TRUE(dialog.m_useExternalLibBox->IsChecked());
    EXPECT_EQ(dialog.m_libPathText->GetValue(), admin_testing::SoftHsmModule());
    Tick(dialog.m_useExternalLibBox, false);
    EXPECT_FALSE(dialog.m_libPathText->IsEnabled());
    Click(&dialog, wxID_OK);
  });
  EXPECT_EQ(ManagerPreferences()["pkcs11_lib"], nullptr);
  // With no path given the module is found by the search, which brings back the maker's own with
  // its extra functions.
  EXPECT_EQ(gs_vexorFunctions.flag, VEXOR_VENDOR_FLAG_ALL);
  EXPECT_THAT(PageText(), HasSubstr(kSerial));
}

TEST_F(Preferences, AnUnchangedPathNeitherReloadsNorRefreshes) {
  Start({Device(kSerial)});
  const std::string preferences = ReadPreferences();
  // Done after the start, so a request found later can only come from a reload or refresh.
  Simulator().clearLogs(kSerial);
  OpenPreferences([](CSettingsDlg& dialog) { Click(&dialog, wxID_OK); });
  EXPECT_TRUE(FunctionCodes(kSerial).empty()) << "no refresh";
  EXPECT_EQ(ReadPreferences(), preferences) << "nothing marked modified, nothing saved";
}

TEST_F(Preferences, TransportKeysAreWrittenAndTheOthersKept) {
  // Looked up outside the switched user, so this is the real home directory. Its file is recorded
  // here and compared at the end, to show that the test wrote only to the temporary one.
  const std::string realHome = getpwuid(getuid())->pw_dir;
  const std::string realFile = realHome + "/.vexor/vexorconfig.json";
  const bool realExisted = std::filesystem::exists(realFile);
  const std::string realContent = ReadFile(realFile);
  std::filesystem::create_directories(Home() + "/.vexor");
  // Holds keys the dialog has no field for, among them "vid" inside the transport object it edits.
  // They must survive both saves.
  WriteFile(LibConfigPath(), R"({"logging": {"enabled": true, "level": 20},
    "timeouts": {"generateKey": 90000},
    "transport": {"vid": 1155, "address": "old.example", "port": 1, "cacertbundle": "/old/ca.pem"}})");
  Start({Device(kSerial)});
  // Not a certificate: saving stores the path without asking that the file be valid.
  WriteFile(WorkDir() + "/ca.pem", "a CA file");
  OpenPreferences([&](CSettingsDlg& dialog) {
    EXPECT_TRUE(dialog.m_networkedBox->IsChecked());
    EXPECT_EQ(dialog.m_addressText->GetValue(), "old.example");
    EXPECT_EQ(dialog.m_portText->GetValue(), "1");
    EXPECT_EQ(dialog.m_caFilePicker->GetPath(), "/old/ca.pem");
    EXPECT_TRUE(dialog.m_testButton->IsEnabled());
    dialog.m_addressText->SetValue("daemon.example");
    // Stored as the number 8443: the leading zero is dropped and the value is not kept as text.
    dialog.m_portText->SetValue("08443");
    dialog.m_caFilePicker->SetPath(WorkDir() + "/ca.pem");
    Click(&dialog, wxID_OK);
  });
  // Comparing the whole document shows lost or added keys as well as wrong values. The order of
  // the keys does not matter to it.
  EXPECT_EQ(LibConfig(), json::parse(R"({"logging": {"enabled": true, "level": 20},
    "timeouts": {"generateKey": 90000},
    "transport": {"vid": 1155, "address": "daemon.example", "port": 8443, "cacertbundle": ")" +
                                     WorkDir() + R"(/ca.pem"}})"));

  // Switched off, the daemon's settings leave the transport object; the rest
  // stays, the USB filter in it too.
  OpenPreferences([&](CSettingsDlg& dialog) {
    Tick(dialog.m_networkedBox, false);
    EXPECT_FALSE(dialog.m_addressText->IsEnabled());
    dialog.m_portText->SetValue("");  // a disabled field is not validated
    Click(&dialog, wxID_OK);
  });
  // The address, the port and the CA path are gone, while "vid" keeps the transport object alive.
  EXPECT_EQ(LibConfig(), json::parse(R"({"logging": {"enabled": true, "level": 20},
    "timeouts": {"generateKey": 90000}, "transport": {"vid": 1155}})"));
  EXPECT_EQ(std::filesystem::exists(realFile), realExisted) << "the real home directory was written";
  EXPECT_EQ(ReadFile(realFile), realContent) << "the real home directory was written";
}

TEST_F(Preferences, AnEmptyPortIsRefusedByItsValidator) {
  Start({Device(kSerial)});
  OpenPreferences([&](CSettingsDlg& dialog) {
    EXPECT_FALSE(dialog.m_networkedBox->IsChecked()) << "no transport settings yet";
    EXPECT_EQ(dialog.m_portText->GetValue(), "");
    // The tick enables the port field, and only then does its validator count. The same empty port
    // passes while the box is off.
    Tick(dialog.m_networkedBox, true);
    dialog.m_addressText->SetValue("daemon.example");
    // The text and the caption are the toolkit's own validation message, not the application's.
    Dialogs().Message("Required information entry is empty.", "Validation conflict", wxOK | wxICON_EXCLAMATION);
    Click(&dialog, wxID_OK);
    EXPECT_TRUE(dialog.IsModal());
    Click(&dialog, wxID_CANCEL);
  });
  // The validator stops OK before anything is saved, so the file is not even created.
  EXPECT_FALSE(std::filesystem::exists(LibConfigPath()));
}

TEST_F(Preferences, AConfigurationThatCannotBeSavedKeepsTheDialogOpen) {
  // A file with the folder's name makes the save fail for root too, which missing permissions
  // would not.
  WriteFile(Home() + "/.vexor", "a file where the folder should be");
  Start({Device(kSerial)});
  OpenPreferences([&](CSettingsDlg& dialog) {
    dialog.m_updateCheckBox->SetValue(true);
    Dialogs().Message("Failed to save library config.", "Error", kErrorStyle);
    Click(&dialog, wxID_OK);
    EXPECT_TRUE(dialog.IsModal());
    Click(&dialog, wxID_CANCEL);
  });
  EXPECT_EQ(ReadFile(Home() + "/.vexor"), "a file where the folder should be");
}

// A module configuration that cannot be parsed is replaced only when the
// user agrees: No leaves it as it is and says that nothing was saved.
TEST_F(Preferences, AnUnparsableConfigurationIsReplacedOnlyWhenTheUserAgrees) {
  std::filesystem::create_directories(Home() + "/.vexor");
  // Cut off inside the transport object, so the parser cannot accept it.
  const std::string broken = R"({"transport": {"vid": 1155, "pid": )";
  WriteFile(LibConfigPath(), broken);
  Start({Device(kSerial)});
  const std::string question = "The module configuration file \"" + LibConfigPath() +
                               "\" cannot be read. Saving replaces it with a new file that holds only these "
                               "settings.\n\nReplace it?";
  OpenPreferences([&](CSettingsDlg& dialog) {
    // One click on OK brings both boxes: the question, answered No, and the notice that follows.
    Dialogs()
        .Message(question, "Replace configuration file", admin_testing::kQuestionStyle, wxID_NO)
        .Message("Nothing was saved: the module configuration file is left as it is.", "", kInfoStyle);
    Click(&dialog, wxID_OK);
    EXPECT_TRUE(dialog.IsModal());
    EXPECT_EQ(ReadFile(LibConfigPath()), broken);
    // The second OK asks again, so the earlier No was not remembered.
    Dialogs().Message(question, "Replace configuration file", admin_testing::kQuestionStyle, wxID_YES);
    Click(&dialog, wxID_OK);
  });
  // The box for the daemon was off, so there is nothing to store and the new file is an empty
  // object. The "vid" of the broken text is not carried over.
  EXPECT_EQ(LibConfig(), json::object());
}

// The connection test against the simulator's networked daemon, with its CA
// and with a CA that did not issue the daemon's certificate.
TEST_F(Preferences, TheConnectionTest) {
  // The device belongs to a simulator of its own with TLS switched on, which is why only the
  // application is started below and not the fixture's usual devices.
  devsim::SimulatorOptions options;
  options.devices = {Device(kSerial)};
  options.tls.enabled = true;
  devsim::Simulator daemon(options);
  ASSERT_TRUE(StartApp());
  testing_support::TestCertificates otherCa(WorkDir() + "/other-ca");

  OpenPreferences([&](CSettingsDlg& dialog) {
    Tick(dialog.m_networkedBox, true);
    dialog.m_addressText->SetValue("localhost");
    dialog.m_portText->SetValue(std::to_string(daemon.tlsPort()));
    dialog.m_caFilePicker->SetPath(daemon.tlsCaFile());
    gui_testing::PumpFor(500);  // the check box's tick is drawn in steps
    Screenshot(&dialog, "daemon-rows");
    Dialogs().Message("TLS Connection succeeded.", "Success", kInfoStyle);
    Click(dialog.m_testButton);

    dialog.m_caFilePicker->SetPath(otherCa.caFile());
    // Only the start of the text is compared, as the reason after it comes from the certificate
    // check.
    AnswerBox(
        [](wxMessageDialog& box) {
          EXPECT_THAT(std::string(box.GetMessage().utf8_str()),
                      StartsWith("TLS Connection failed: Certificate verification failed: "));
          EXPECT_EQ(box.GetCaption(), "Error");
        },
        wxID_OK);
    Click(dialog.m_testButton);

    // Nothing listens there: the connection's own failure.
    dialog.m_portText->SetValue("1");
    // The right CA is put back so that the unreachable port is the only cause left for a failure.
    dialog.m_caFilePicker->SetPath(daemon.tlsCaFile());
    AnswerBox(
        [](wxMessageDialog& box) {
          EXPECT_THAT(std::string(box.GetMessage().utf8_str()), StartsWith("TLS Connection failed: Last error was: "));
        },
        wxID_OK);
    Click(dialog.m_testButton);

    // Without a CA file the focus goes to the picker, and nothing is shown.
    dialog.m_caFilePicker->SetPath("");
    // No answer is queued for this click, matching the rule that a missing CA file opens no box.
    Click(dialog.m_testButton);
    Click(&dialog, wxID_CANCEL);
  });
  // The port is left out of the expected text because it differs from run to run.
  EXPECT_THAT(LogText(), HasSubstr("(I): Connecting to localhost:"));
}

// The toolkit's log records while it lives.
class CRecordedLog : public wxLog {
 public:
  // SetActiveTarget returns the target that was active, which is kept to be put back.
  CRecordedLog() : m_previous(wxLog::SetActiveTarget(this)) {}
  // The toolkit would otherwise go on logging to an object that no longer exists.
  ~CRecordedLog() override { wxLog::SetActiveTarget(m_previous); }
  std::vector<std::pair<wxLogLevel, std::string>> m_records;

 protected:
  // Takes the record with its level and plain text, before the toolkit adds a time or a prefix.
  void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) override {
    m_records.emplace_back(level, std::string(message.utf8_str()));
  }

 private:
  wxLog* m_previous;
};

TEST(SettingsDialogLog, RemembersEveryLevelAndLogsFromInformationUp) {
  CRecordedLog recorded;
  CSettingsDlg dialog;  // its log side alone, without a window
  // Level 20 is remembered as the last message but missing from the records compared below.
  dialog.log(20, std::string("debug line"));
  EXPECT_EQ(dialog.m_lastLogMessage, "debug line");
  // A finished string is taken as it is: its percent signs are not read as a format. The call with
  // arguments below does format, so "%s %d%%" becomes "percent 5%".
  dialog.log(30, std::string("100% done %s"));
  EXPECT_EQ(dialog.m_lastLogMessage, "100% done %s");
  dialog.log(40, "%s %d%%", "percent", 5);
  EXPECT_EQ(dialog.m_lastLogMessage, "percent 5%");
  // A level between the named ones is recorded as information, although the lower 40 is a warning.
  dialog.log(45, "%s", "between");
  // A format that yields no characters is replaced by the message checked next, which is recorded
  // at this call's level, an error.
  dialog.log(50, "%s", "");
  EXPECT_EQ(dialog.m_lastLogMessage, "log printbuf too small.");
  using Record = std::pair<wxLogLevel, std::string>;
  // Four records from five calls, in the order they were made; the missing one is the debug line.
  EXPECT_EQ(recorded.m_records, (std::vector<Record>{{wxLOG_Info, "100% done %s"},
                                                     {wxLOG_Warning, "percent 5%"},
                                                     {wxLOG_Info, "between"},
                                                     {wxLOG_Error, "log printbuf too small."}}));
}

}  // namespace
