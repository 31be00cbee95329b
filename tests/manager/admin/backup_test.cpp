// Backup of a device's storage to a ".qbk" file and its restore.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <filesystem>
#include <regex>

#include "admin_test_support.h"
#include "mainwindow.h"
#include "vexor/module_loader.h"

using admin_testing::CAdminTest;
using admin_testing::kErrorStyle;
using admin_testing::kInfoStyle;
using admin_testing::kQuestionStyle;
using gui_testing::Click;
using gui_testing::ReadFile;
using gui_testing::Screenshot;
using gui_testing::SendMenu;
using gui_testing::WriteFile;
using testing::HasSubstr;
using testing::Not;

namespace {

// Drives the backup and restore menu commands against simulated devices and checks the message
// boxes, the file on disk, the log and the requests that reached the device. A test starts the
// application, queues the answers to the dialogs a command will open, sends the menu command and
// settles before it looks at results. The queue must be filled first, because the command opens
// its dialogs as soon as it runs. The blob travels from the device to the file and back, and
// helpers that bypass the window give an independent view of the device.
const char* const kSerial = "BA0000000001";
// RestoreFrom answers this question with Yes and the declined restore answers it with No, so both
// have to match the same wording.
const char* const kConfirmRestore =
    "Any data currently on the device but not present in the selected backup file will be lost. Continue?";

class Backup : public CAdminTest {
 protected:
  // Only composes the path. Tests that need an older or an unusable backup there write the file
  // themselves first.
  std::string BackupPath(const std::string& name = "device.qbk") { return WorkDir() + "/" + name; }
  // A backup through the menu into path, as the user makes it.
  void BackupTo(const std::string& path) {
    Dialogs().File(path).Message("Backup completed.", "", kInfoStyle);
    SendMenu(&Window(), ID_BACKUP_MI);
    Settle();
  }
  // A restore through the menu from path, confirmed.
  void RestoreFrom(const std::string& path, const std::string& result, long style) {
    // The three answers stand in the order the command asks: the file, the confirmation, then the
    // result. A restore that is refused before the confirmation cannot use this helper and queues
    // its own dialogs.
    Dialogs()
        .File(path)
        .Message(kConfirmRestore, "Confirm restore", kQuestionStyle, wxID_YES)
        .Message(result, style == kErrorStyle ? "Error" : "", style);
    SendMenu(&Window(), ID_RESTORE_MI);
    Settle();
  }
};

TEST_F(Backup, BackupFactoryResetAndRestoreBringTheObjectsBack) {
  devsim::DeviceSpec device = Device(kSerial);
  device.label = "Treasury";
  Start({device});
  const std::string pins = "--login --pin " + Simulator().userPin();
  // The key pair and the data object are made outside the window, so the backup has contents that
  // the factory reset removes and the restore must bring back.
  admin_testing::Pkcs11Tool(pins + " --keypairgen --key-type EC:prime256v1 --label signer --id 01");
  WriteFile(WorkDir() + "/note.txt", "kept in the backup");
  admin_testing::Pkcs11Tool(pins + " --write-object " + WorkDir() + "/note.txt --type data --label note");
  const std::string before = admin_testing::Pkcs11Tool(pins + " --list-objects");
  // Without these two checks the comparison at the end could pass on two listings that both lack
  // the objects.
  ASSERT_THAT(before, HasSubstr("label:      signer"));
  ASSERT_THAT(before, HasSubstr("'note'"));

  // The save dialog proposes the dated name.
  const std::string path = BackupPath();
  Dialogs()
      .File(path, wxID_OK,
            [](wxFileDialog& chooser) {
              // The whole name must match: four digits, then five groups of two, as in
              // hsm-backup-2024-03-05-14-07-09.qbk.
              EXPECT_TRUE(std::regex_match(std::string(chooser.GetFilename().utf8_str()),
                                           std::regex(R"(hsm-backup-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.qbk)")))
                  << chooser.GetFilename();
              EXPECT_EQ(chooser.GetWildcard(), "Backup files (*.qbk)|*.qbk");
              EXPECT_EQ(chooser.GetMessage(), "Save the device backup file");
              EXPECT_TRUE(chooser.HasFlag(wxFD_OVERWRITE_PROMPT));
            })
      .Message("Backup completed.", "", kInfoStyle);
  SendMenu(&Window(), ID_BACKUP_MI);
  Settle();

  // The file is the blob itself: a second backup made directly is the same.
  const std::string written = ReadFile(path);
  // Starts as an error, so the check below passes only if the helper reports success itself.
  CK_RV rv = CKR_GENERAL_ERROR;
  const std::vector<unsigned char> direct = admin_testing::DirectBackup(Window().GetSelectedSlotID(), rv);
  ASSERT_EQ(rv, CKR_OK);
  EXPECT_EQ(written.size(), direct.size());
  // Compared as a plain condition, so a mismatch prints the short message and not two binary
  // blobs.
  EXPECT_TRUE(written == std::string(direct.begin(), direct.end())) << "the file is not the device's blob";

  // The reset goes round the window, which therefore needs the refresh before its page can show
  // the new state.
  ASSERT_EQ(admin_testing::DirectFactoryReset(Window().GetSelectedSlotID()), CKR_OK);
  Click(Window().m_refreshButton);
  EXPECT_THAT(PageText(), HasSubstr("Initialized:\nNo"));

  RestoreFrom(path, "Restore completed.", kInfoStyle);
  EXPECT_THAT(LogText(), HasSubstr("(M): Backup " + path + " restored."));

  Click(Window().m_refreshButton);
  EXPECT_THAT(PageText(), HasSubstr("Initialized:\nYes"));
  EXPECT_THAT(PageText(), HasSubstr("Label:\nTreasury"));
  Screenshot(&Window(), "restored");
  // Both PINs work again and the objects are back.
  EXPECT_EQ(admin_testing::ObjectLines(admin_testing::Pkcs11Tool(pins + " --list-objects")),
            admin_testing::ObjectLines(before));
  // The listing above already logged in with the user PIN. This login covers the admin PIN.
  EXPECT_EQ(admin_testing::DirectLogin(Window().GetSelectedSlotID(), CKU_SO, Simulator().soPin()), CKR_OK);
}

TEST_F(Backup, TheButtonNotPressedWhileTheDeviceWantsIt) {
  Start({Device(kSerial)});
  ASSERT_EQ(admin_testing::DirectSetOptions(Window().GetSelectedSlotID(), 0x1), CKR_OK);
  Simulator().setButton(kSerial, false);
  // No file dialog is queued: the backup reads the blob from the device before it asks where to
  // save it, so a refusal ends the command earlier.
  Dialogs().Message("Backup failed, button was not pressed.", "Error", kErrorStyle);
  SendMenu(&Window(), ID_BACKUP_MI);
  Settle();
  EXPECT_THAT(LogText(), HasSubstr("(E): Backup failed, 0x1b"));

  const std::string path = BackupPath();
  // The text is no real blob, which does not matter here: the missing press is what gets reported.
  WriteFile(path, "an older backup");
  RestoreFrom(path, "Restore failed, button was not pressed.", kErrorStyle);
  EXPECT_THAT(LogText(), HasSubstr("(M): Restore of " + path + " failed: Restore failed, button was not pressed."));
}

// Backup and restore need firmware 1.5 or later and the maker's module; they
// stop before the module is touched.
TEST_F(Backup, OldFirmwareStopsBothBeforeAnyDeviceRequest) {
  devsim::DeviceSpec old = Device(kSerial);
  old.firmwareMajor = 1;
  old.firmwareMinor = 3;
  // Announced before Start, because the hint belongs to the start with old firmware and not to the
  // two commands tested below.
  ExpectFirmwareHint();
  Start({old});
  Settle();
  // The start itself may talk to the device. Clearing here makes the empty list at the end speak
  // for the two commands alone.
  Simulator().clearLogs(kSerial);
  const char* const required = "A firmware update is required - please update the device firmware and try again.";
  for (int command : {ID_BACKUP_MI, ID_RESTORE_MI}) {
    // For the restore too this is the only dialog, so the firmware is checked before a file is
    // chosen.
    Dialogs().Message(required, "Error", kErrorStyle);
    SendMenu(&Window(), command);
    Settle();
  }
  EXPECT_TRUE(FunctionCodes(kSerial).empty());
}

TEST_F(Backup, NoDeviceListed) {
  Start({});
  for (int command : {ID_BACKUP_MI, ID_RESTORE_MI}) {
    Dialogs().Message("No device selected", "Error", kErrorStyle);
    SendMenu(&Window(), command);
    Settle();
  }
}

// A device whose storage is larger than the 512 KiB a backup file may hold:
// the module refuses the piece that does not fit.
TEST_F(Backup, AStorageOverTheBackupSizeFails) {
  admin_testing::CSoftHsmToken token(WorkDir() + "/prepared", "Large", "12345678", "123456");
  // Six objects of 102400 bytes make 614400 bytes, over the limit of 524288 by their contents
  // alone. Five would make 512000 and stay below it.
  token.AddDataObjects(6, 100 * 1024, "123456");
  devsim::DeviceSpec device = Device(kSerial);
  // The prepared token becomes the simulated device's storage, so it has to be filled before the
  // start.
  device.tokenDir = token.tokenDir();
  Start({device});
  Dialogs().Message("Backup failed, error code: 0x6", "Error", kErrorStyle);
  SendMenu(&Window(), ID_BACKUP_MI);
  Settle();
  EXPECT_THAT(LogText(), HasSubstr("(E): Backup failed, 0x6"));
}

TEST_F(Backup, AFileOverTheBackupSizeIsNotRestored) {
  Start({Device(kSerial)});
  const std::string path = BackupPath();
  // One byte more than 512 * 1024 = 524288, the smallest size that is refused.
  WriteFile(path, std::string(524289, 'q'));
  Simulator().clearLogs(kSerial);
  // Refused before the restore is confirmed.
  Dialogs().File(path).Message("The file \"" + path + "\" is too large to be a device backup (more than 512 KiB).",
                               "Error", kErrorStyle);
  SendMenu(&Window(), ID_RESTORE_MI);
  Settle();
  EXPECT_TRUE(FunctionCodes(kSerial).empty()) << "no module call at all";
}

TEST_F(Backup, ARestoreTheDeviceRefuses) {
  Start({Device(kSerial)});
  const std::string path = BackupPath();
  WriteFile(path, std::string(3000, 'z'));  // not a backup of this device: its digest does not match
  // At 3000 bytes the file passes the size check, so the user is asked and the refusal comes from
  // the device.
  RestoreFrom(path, "Restore failed, error code: 0x20", kErrorStyle);
  EXPECT_THAT(LogText(), HasSubstr("(M): Restore of " + path + " failed: Restore failed, error code: 0x20"));
}

TEST_F(Backup, DeclinedOrCancelledCommandsMakeNoDeviceRequest) {
  Start({Device(kSerial)});
  const std::string path = BackupPath();
  WriteFile(path, "an older backup");
  Simulator().clearLogs(kSerial);
  Dialogs().File(path, wxID_CANCEL);
  SendMenu(&Window(), ID_RESTORE_MI);
  // The first restore stopped at the file dialog; this one goes a step further and stops at the
  // question.
  Dialogs().File(path).Message(kConfirmRestore, "Confirm restore", kQuestionStyle, wxID_NO);
  SendMenu(&Window(), ID_RESTORE_MI);
  Settle();
  EXPECT_TRUE(FunctionCodes(kSerial).empty());

  // A cancelled save drops the blob, and the module is finalised: the next
  // backup works.
  Dialogs().File(path, wxID_CANCEL);
  SendMenu(&Window(), ID_BACKUP_MI);
  Settle();
  EXPECT_EQ(ReadFile(path), "an older backup");
  BackupTo(path);
  EXPECT_NE(ReadFile(path), "an older backup");
}

// A file size limit in force from the save dialog's answer until the next
// message box comes: the backup's write fails, nothing else does.
class CFileSizeLimitUntilNextDialog : public wxModalDialogHook {
 public:
  CFileSizeLimitUntilNextDialog() {
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error the program can handle.
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_before);
    Register();
  }
  ~CFileSizeLimitUntilNextDialog() override {
    // The limit is put back here as well, in case no message box came to lift it.
    Unregister();
    setrlimit(RLIMIT_FSIZE, &m_before);
  }
  void Limit() {
    // Starts from the old values so that the hard limit stays as it was; a process may raise its
    // soft limit again only up to that.
    rlimit small = m_before;
    small.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &small);
  }

 protected:
  int Enter(wxDialog* dialog) override {
    // The toolkit calls this before a dialog is shown. The result wxID_NONE lets the dialog go on
    // as usual, to the hooks registered earlier too.
    if (dynamic_cast<wxMessageDialog*>(dialog)) setrlimit(RLIMIT_FSIZE, &m_before);
    return wxID_NONE;
  }
  void Exit(wxDialog*) override {}

 private:
  rlimit m_before;
};

TEST_F(Backup, AFailedWriteKeepsTheOlderBackup) {
  Start({Device(kSerial)});
  const std::string path = BackupPath();
  WriteFile(path, "an older backup");
  {
    // The queued answer holds a reference to this object, so it must outlive the command. The
    // block ends it before the files are examined.
    CFileSizeLimitUntilNextDialog limit;
    Dialogs()
        .File(path, wxID_OK, [&](wxFileDialog&) { limit.Limit(); })
        .Message("Backup failed - cannot write to file.", "Error", kErrorStyle);
    SendMenu(&Window(), ID_BACKUP_MI);
    Settle();
  }
  EXPECT_EQ(ReadFile(path), "an older backup");
  size_t files = 0;
  // Each regular file adds one and folders add nothing; a leftover temporary file would make it
  // three.
  for (const auto& entry : std::filesystem::directory_iterator(WorkDir())) files += entry.is_regular_file();
  EXPECT_EQ(files, 2u) << "vexorconfig.json and the backup: no temporary file left";
}

TEST_F(Backup, AnotherMakersModuleHasNoBackup) {
  admin_testing::CSoftHsmToken token(WorkDir() + "/softhsm", "Other", "12345678", "123456");
  // Written before the start, so the application comes up with the other maker's module. The
  // simulated device is still present, so the refusals are due to the module.
  WritePreferences(std::string(R"({"updatechk": false, "pkcs11_lib": ")") + admin_testing::SoftHsmModule() + "\"}");
  Start({Device(kSerial)});
  ASSERT_EQ(gs_vexorFunctions.flag, 0);
  for (int command : {ID_BACKUP_MI, ID_RESTORE_MI, ID_LOGS_MI, ID_BACKUP_DOMAIN_MI}) {
    Dialogs().Message(admin_testing::kNotOurDevice, "Error", kErrorStyle);
    SendMenu(&Window(), command);
    Settle();
  }
}

}  // namespace
