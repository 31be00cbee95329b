// Hostile files fed to every file dialog and picker of the manager whose
// file the manager reads: a named pipe, a directory, an unreadable file, a
// file that vanished between choosing and reading, one over the size limit
// of its kind, and a name that the locale cannot spell. Each ends in an
// error box that names the problem, and the window goes on handling events.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <wx/checkbox.h>
#include <wx/filepicker.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>

#include "files_test_support.h"
#include "gui_testing.h"
#include "mainwindow.h"
#include "objectidentitydlg.h"
#include "settingsdlg.h"
#include "signfiledlg.h"
#include "verifyfiledlg.h"

namespace {

using namespace files_testing;
using gui_testing::Click;
using gui_testing::SendMenu;
using gui_testing::WriteFile;

constexpr long kErrorStyle = wxOK | wxCENTRE | wxICON_EXCLAMATION;

enum class EDialog {
  ImportCertificate,  // Tools > Import X509 Certificate...: its file dialog
  ImportKey,          // Tools > Import a private key...: its file dialog
  Restore,            // Tools > Restore device...: its file dialog
  SignSource,         // the signing dialog's source picker
  VerifySignature,    // the verification dialog's signature picker
  VerifyData,         // ... its signed-file picker
  VerifyCa,           // ... its custom CA bundle picker
  PreferencesCa,      // the preferences' CA picker, by the connection test
  PreferencesModule,  // the preferences' module path, by Save
};

enum class EHostile { Fifo, Directory, Unreadable, Vanished, TooLarge, NameOutsideTheLocale };

struct TDialog {
  EDialog dialog;
  const char* name;
  const char* extension;
  uint64_t limit;              // the kind's size limit
  const char* tooLargeFormat;  // the box for a larger file, "%s" the path
};

const TDialog kDialogs[] = {
    {EDialog::ImportCertificate, "ImportCertificate", ".pem", 1 << 20,
     "The file \"%s\" is too large to be a certificate file (more than 1 MiB)."},
    {EDialog::ImportKey, "ImportKey", ".key", 1 << 20,
     "The file \"%s\" is too large to be a key file (more than 1 MiB)."},
    {EDialog::Restore, "Restore", ".qbk", 512 << 10,
     "The file \"%s\" is too large to be a device backup (more than 512 KiB)."},
    {EDialog::SignSource, "SignSource", ".bin", 1ull << 30,
     "The file \"%s\" is too large to be signed or verified here (more than 1 GiB)."},
    {EDialog::VerifySignature, "VerifySignature", ".p7m", 1ull << 30,
     "The file \"%s\" is too large to be a signature file (more than 1 GiB)."},
    {EDialog::VerifyData, "VerifyData", ".bin", 1ull << 30,
     "The file \"%s\" is too large to be signed or verified here (more than 1 GiB)."},
    {EDialog::VerifyCa, "VerifyCa", ".pem", 8 << 20,
     "The file \"%s\" is too large to be a CA certificate bundle (more than 8 MiB)."},
    {EDialog::PreferencesCa, "PreferencesCa", ".pem", 8 << 20,
     "The file \"%s\" is too large to be a CA certificate bundle (more than 8 MiB)."},
    // The dynamic linker maps a module; it is never read whole.
    {EDialog::PreferencesModule, "PreferencesModule", ".so", 1ull << 30, nullptr},
};

void PrintTo(const TDialog& dialog, std::ostream* out) { *out << dialog.name; }

const char* HostileName(EHostile hostile) {
  switch (hostile) {
    case EHostile::Fifo:
      return "Fifo";
    case EHostile::Directory:
      return "Directory";
    case EHostile::Unreadable:
      return "Unreadable";
    case EHostile::Vanished:
      return "Vanished";
    case EHostile::TooLarge:
      return "TooLarge";
    case EHostile::NameOutsideTheLocale:
      return "NameOutsideTheLocale";
  }
  return "";
}

std::string Format(const char* format, const std::string& path) {
  return std::string(wxString::Format(wxString::FromUTF8(format), wxString::FromUTF8(path)).utf8_str());
}

// The box each case ends in.
std::string ExpectedBox(const TDialog& dialog, EHostile hostile, const std::string& path) {
  // What the specified checks say first: a module that does not load, a
  // verification file that is not there.
  if (dialog.dialog == EDialog::PreferencesModule && hostile != EHostile::Fifo && hostile != EHostile::Directory)
    return "Failed to load the shared library.";
  if (hostile == EHostile::Vanished && dialog.dialog == EDialog::VerifyData)
    return "A detached signature requires the signed file to be specified.";
  if (hostile == EHostile::Vanished && dialog.dialog == EDialog::VerifyCa) return "CA bundle file is invalid.";
  switch (hostile) {
    case EHostile::Fifo:
      return Format("Unable to read \"%s\": it is a named pipe (FIFO), not a regular file.", path);
    case EHostile::Directory:
      return Format("Unable to read \"%s\": it is a directory, not a regular file.", path);
    case EHostile::Unreadable:
      return Format("Unable to open file \"%s\": Permission denied.", path);
    case EHostile::Vanished:
      return Format("Unable to open file \"%s\": No such file or directory.", path);
    case EHostile::TooLarge:
      return Format(dialog.tooLargeFormat, path);
    case EHostile::NameOutsideTheLocale:
      return Format(
          "The file name \"%s\" cannot be used: the character encoding of the current locale has no form for some "
          "of its characters.",
          path);
  }
  return "";
}

class HostileFiles : public CFilesTest, public testing::WithParamInterface<std::tuple<TDialog, EHostile>> {
 protected:
  void TearDown() override {
    CFilesTest::TearDown();
    setenv("LANG", "C.UTF-8", 1);
  }

  // The file of the case at `m_path`, made before the dialog is opened.
  void MakeHostileFile() {
    const TDialog& dialog = std::get<0>(GetParam());
    const std::string content = "-----BEGIN NOTHING-----\n";
    switch (std::get<1>(GetParam())) {
      case EHostile::Fifo:
        m_fifo = std::make_unique<CFifoWatchdog>(m_path);
        break;
      case EHostile::Directory:
        std::filesystem::create_directory(m_path);
        break;
      case EHostile::Unreadable:
        m_unreadable = std::make_unique<CUnreadableFile>(m_path, content);
        break;
      case EHostile::Vanished:
      case EHostile::NameOutsideTheLocale:
        WriteFile(m_path, content);
        break;
      case EHostile::TooLarge:
        MakeFileOfSize(m_path, dialog.limit + 1);
        break;
    }
  }
  bool bVanishes() const { return std::get<1>(GetParam()) == EHostile::Vanished; }
  // Between choosing and reading.
  void Vanish() {
    if (bVanishes()) std::filesystem::remove(m_path);
  }
  wxString Box() const {
    return wxString::FromUTF8(ExpectedBox(std::get<0>(GetParam()), std::get<1>(GetParam()), m_path));
  }
  // A command of the Tools menu whose file dialog is given the file.
  void ThroughFileDialog(int menu) {
    Dialogs()
        .File(wxString::FromUTF8(m_path), wxID_OK, nullptr, [this] { Vanish(); })
        .Message(Box(), "Error", kErrorStyle);
    SendMenu(&Window(), menu);
    Settle();
  }
  // The picker is given the file, then the button pressed.
  void ThroughPicker(wxFilePickerCtrl* picker, wxWindow* button) {
    TypePath(picker, m_path);
    Vanish();
    Dialogs().Message(Box(), "Error", kErrorStyle);
    Click(button);
  }

  std::string m_path;
  std::unique_ptr<CFifoWatchdog> m_fifo;
  std::unique_ptr<CUnreadableFile> m_unreadable;
};

TEST_P(HostileFiles, EndInABoxNamingTheProblem) {
  const TDialog& dialog = std::get<0>(GetParam());
  const EHostile hostile = std::get<1>(GetParam());
  if (hostile == EHostile::NameOutsideTheLocale) {
    // A user whose locale is plain ASCII ("C"): the program takes it at start.
    setenv("LANG", "C", 1);
    m_path = Work(std::string("\xc3\x9c"
                              "bersicht-") +
                  HostileName(hostile) + dialog.extension);
  } else {
    m_path = Work(std::string("hostile-") + HostileName(hostile) + dialog.extension);
  }
  StartManager();
  if (dialog.dialog == EDialog::SignSource) {
    ASSERT_NO_FATAL_FAILURE(MakeSigningKey());
  }
  // A signature file that is regular, and its detached data.
  WriteFile(Work("good.p7s"), "not checked before the data");
  WriteFile(Work("good.p7m"), "not checked before the CA bundle");
  MakeHostileFile();

  switch (dialog.dialog) {
    case EDialog::ImportCertificate:
      Dialogs().Run<CObjectIdentityDlg>([](CObjectIdentityDlg& identity) {
        identity.m_objectLabelCtrl->SetValue("hostile");
        identity.m_objectIdCtrl->SetValue("h1");
        Click(&identity, wxID_OK);
      });
      ThroughFileDialog(ID_IMPORT_CERT_MI);
      break;
    case EDialog::ImportKey:
      ThroughFileDialog(ID_IMPORT_PRIVATE_KEY);
      break;
    case EDialog::Restore:
      // Refused before the restore is confirmed.
      ThroughFileDialog(ID_RESTORE_MI);
      break;
    case EDialog::SignSource:
      OpenSignDialog([this](CSignfileDlg& sign) {
        ThroughPicker(sign.m_sourcePicker, sign.m_signButton);
        Click(&sign, wxID_CLOSE);
      });
      break;
    case EDialog::VerifySignature:
      OpenVerifyDialog([this](CVerifyfileDlg& verify) {
        ThroughPicker(verify.m_signaturePicker, verify.m_verifyButton);
        Click(&verify, wxID_CLOSE);
      });
      break;
    case EDialog::VerifyData:
      OpenVerifyDialog([this](CVerifyfileDlg& verify) {
        TypePath(verify.m_signaturePicker, Work("good.p7s"));
        EXPECT_TRUE(verify.m_detachedCheckBox->IsChecked());
        ThroughPicker(verify.m_signedFilePicker, verify.m_verifyButton);
        Click(&verify, wxID_CLOSE);
      });
      break;
    case EDialog::VerifyCa:
      OpenVerifyDialog([this](CVerifyfileDlg& verify) {
        Tick(verify.m_customCaCheckBox, true);
        TypePath(verify.m_signaturePicker, Work("good.p7m"));
        ThroughPicker(verify.m_caPicker, verify.m_verifyButton);
        Click(&verify, wxID_CLOSE);
      });
      break;
    case EDialog::PreferencesCa:
      OpenPreferences([this, hostile](CSettingsDlg& settings) {
        Tick(settings.m_networkedBox, true);
        settings.m_addressText->SetValue("localhost");
        settings.m_portText->SetValue("1");
        // The connection test takes the path as UTF-8; Save converts it
        // with the locale's encoding, as the module configuration keeps it.
        if (hostile == EHostile::NameOutsideTheLocale) {
          TypePath(settings.m_caFilePicker, m_path);
          Dialogs().Message(Box(), "Error", kErrorStyle);
          Click(&settings, wxID_OK);
        } else {
          ThroughPicker(settings.m_caFilePicker, settings.m_testButton);
        }
        EXPECT_TRUE(settings.IsModal());
        Click(&settings, wxID_CANCEL);
      });
      break;
    case EDialog::PreferencesModule:
      OpenPreferences([this](CSettingsDlg& settings) {
        Tick(settings.m_useExternalLibBox, true);
        settings.m_libPathText->SetValue(wxString::FromUTF8(m_path));
        Vanish();
        Dialogs().Message(Box(), "Error", kErrorStyle);
        Click(&settings, wxID_OK);
        EXPECT_TRUE(settings.IsModal());
        Click(&settings, wxID_CANCEL);
      });
      break;
  }
  if (m_fifo) {
    EXPECT_FALSE(m_fifo->bFired()) << "the manager waited for a writer of the pipe";
  }
  ExpectResponsive();
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFiles,
                         testing::Combine(testing::ValuesIn(kDialogs),
                                          testing::Values(EHostile::Fifo, EHostile::Directory, EHostile::Unreadable,
                                                          EHostile::Vanished, EHostile::TooLarge,
                                                          EHostile::NameOutsideTheLocale)),
                         [](const testing::TestParamInfo<std::tuple<TDialog, EHostile>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  HostileName(std::get<1>(info.param));
                         });

}  // namespace
