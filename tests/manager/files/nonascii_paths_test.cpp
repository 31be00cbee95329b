// Paths outside ASCII through every command that reads or writes a file, in
// a UTF-8 locale as a user's desktop has it (the tests run under
// LANG=C.UTF-8; the program takes the locale itself at start), and where it
// matters in one that is not. Each command makes the right file or reads
// the right one, as OpenSSL and pkcs11-tool tell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <langinfo.h>
#include <wx/checkbox.h>
#include <wx/filepicker.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "files_test_support.h"
#include "generatekeypairdlg.h"
#include "gui_testing.h"
#include "mainwindow.h"
#include "objectidentitydlg.h"
#include "requestcertdlg.h"
#include "settingsdlg.h"
#include "signfiledlg.h"
#include "signing_rig.h"
#include "tools.h"
#include "update_server.h"
#include "verifyfiledlg.h"

namespace {

using namespace files_testing;
using gui_testing::Click;
using gui_testing::ReadFile;
using gui_testing::SendMenu;
using gui_testing::WriteFile;
using testing::HasSubstr;

constexpr long kInfoStyle = wxOK | wxCENTRE | wxICON_INFORMATION;
constexpr long kErrorStyle = wxOK | wxCENTRE | wxICON_EXCLAMATION;
constexpr long kQuestionStyle = wxYES_NO | wxCENTRE | wxICON_QUESTION;
const char kConfirmRestore[] =
    "Any data currently on the device but not present in the selected backup file will be lost. Continue?";

// "Übersicht-ключ-証明書": Latin, Cyrillic and Japanese letters.
const std::string kName =
    "\xc3\x9c"
    "bersicht-\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87-\xe8\xa8\xbc\xe6\x98\x8e\xe6\x9b\xb8";

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A command line's output; the test fails when it fails.
std::string Shell(const std::string& command) {
  const testing_support::ToolRun run = testing_support::runTool(command);
  EXPECT_EQ(run.status, 0) << command << "\n" << run.output;
  return run.output;
}

std::string UserPkcs11Tool(const std::string& arguments) {
  return Shell("pkcs11-tool --module " + Quoted(testing_support::modulePath()) + " --login --pin 123456 " + arguments);
}

std::function<void(CObjectIdentityDlg&)> Identity(const std::string& label, const std::string& id) {
  return [=](CObjectIdentityDlg& dialog) {
    dialog.m_objectLabelCtrl->SetValue(label);
    dialog.m_objectIdCtrl->SetValue(id);
    Click(&dialog, wxID_OK);
  };
}

std::function<void(CRequestCertDlg&)> Request(const char* commonName) {
  return [=](CRequestCertDlg& dialog) {
    dialog.m_cnCtrl->SetValue(commonName);
    dialog.m_orgCtrl->SetValue("Calderix");
    dialog.m_emailCtrl->SetValue("ops@example.com");
    Click(&dialog, wxID_OK);
  };
}

class NonAsciiPaths;

// A command of the table: it runs in the test and checks its file.
struct TCommand {
  const char* name;
  void (*run)(NonAsciiPaths&);
};

void PrintTo(const TCommand& command, std::ostream* out) { *out << command.name; }

class NonAsciiPaths : public CFilesTest, public testing::WithParamInterface<TCommand> {
 public:
  // A file of the working directory with the name outside ASCII.
  std::string Named(const std::string& suffix) const { return Work(kName + suffix); }
  void ExpectPasswordPrompt() {
    Dialogs().Password("Please enter the user password", "User password required", Simulator().userPin());
  }

  // Read: a certificate, onto the device byte for byte.
  static void ImportCertificate(NonAsciiPaths& test) {
    test.StartManager();
    const std::string certificate = test.Named(".pem");
    Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -subj /CN=Imported -days 30 -out " +
          Quoted(certificate));
    test.Dialogs()
        .Run<CObjectIdentityDlg>(Identity("imported", "c1"))
        .File(wxString::FromUTF8(certificate))
        .Message("Import completed.", "", kInfoStyle);
    SendMenu(&test.Window(), ID_IMPORT_CERT_MI);
    test.Settle();
    UserPkcs11Tool("--read-object --type cert --label imported --output-file on-device.der");
    Shell("openssl x509 -in " + Quoted(certificate) + " -outform DER -out in-file.der");
    EXPECT_EQ(ReadFile(test.Work("on-device.der")), ReadFile(test.Work("in-file.der")));
  }

  // Read: an RSA key; the device's public key is the file's.
  static void ImportKey(NonAsciiPaths& test) {
    test.StartManager();
    const std::string key = test.Named(".key");
    Shell("openssl genrsa -out " + Quoted(key) + " 2048");
    test.Dialogs()
        .File(wxString::FromUTF8(key))
        .Run<CObjectIdentityDlg>(Identity("imported", "k1"))
        .Password("Please enter the key file password (or leave empty if none set).", "Key password", "");
    test.ExpectPasswordPrompt();
    test.Dialogs().Message("Import completed.", "", kInfoStyle);
    SendMenu(&test.Window(), ID_IMPORT_PRIVATE_KEY);
    test.Settle();
    UserPkcs11Tool("--read-object --type pubkey --label imported --output-file on-device.der");
    EXPECT_EQ(Shell("openssl pkey -pubin -inform DER -in on-device.der"),
              Shell("openssl pkey -pubout -in " + Quoted(key)));
  }

  // Written, then read: a backup brings the objects back after a factory reset.
  static void BackupAndRestore(NonAsciiPaths& test) {
    test.StartManager();
    UserPkcs11Tool("--keypairgen --key-type EC:prime256v1 --label kept --id 01");
    const std::string before = UserPkcs11Tool("--list-objects");
    const std::string backup = test.Named(".qbk");
    test.Dialogs().File(wxString::FromUTF8(backup)).Message("Backup completed.", "", kInfoStyle);
    SendMenu(&test.Window(), ID_BACKUP_MI);
    test.Settle();
    EXPECT_FALSE(ReadFile(backup).empty());
    EXPECT_EQ(admin_testing::DirectFactoryReset(0), CKR_OK);
    test.Dialogs()
        .File(wxString::FromUTF8(backup))
        .Message(kConfirmRestore, "Confirm restore", kQuestionStyle, wxID_YES)
        .Message("Restore completed.", "", kInfoStyle);
    SendMenu(&test.Window(), ID_RESTORE_MI);
    test.Settle();
    EXPECT_EQ(admin_testing::ObjectLines(UserPkcs11Tool("--list-objects")), admin_testing::ObjectLines(before));
  }

  // Written: a CSR signed by a device key.
  static void CertificateRequest(NonAsciiPaths& test) {
    test.StartManager();
    UserPkcs11Tool("--keypairgen --key-type rsa:2048 --label devkey --id 6b31");  // "k1"
    const std::string request = test.Named(".csr");
    test.Dialogs()
        .Run<CRequestCertDlg>(Request("device.example.com"))
        .Text("Please enter the ID of the key pair to sign the CSR with", "Key pair ID", "k1");
    test.ExpectPasswordPrompt();
    test.Dialogs().File(wxString::FromUTF8(request));
    SendMenu(&test.Window(), ID_GENERATE_CSR_MI);
    test.Settle();
    EXPECT_THAT(Shell("openssl req -verify -noout -subject -in " + Quoted(request)),
                HasSubstr("subject=CN = device.example.com"));
  }

  // Written: the daemon request's software key, whose CSR the server got.
  static void DaemonKey(NonAsciiPaths& test) {
    test.StartManager();
    testing_support::UpdateServer server(
        {testing_support::jsonReply({{"commands", {{"error", false}, {"message", "Request received"}}}})});
    server.exportEnvironment();
    const std::string key = test.Named("-daemon.pem");
    test.Dialogs()
        .Run<CRequestCertDlg>(Request("daemon.example.com"))
        .File(wxString::FromUTF8(key))
        .Message("Certificate requested. Please check your email.", "", kInfoStyle);
    SendMenu(&test.Window(), ID_REQUEST_CERT_MI);
    test.Settle();
    ASSERT_EQ(server.requests().size(), 1u);
    WriteFile(test.Work("daemon.csr"), server.requests()[0].jsonBody()["csr"].get<std::string>());
    EXPECT_EQ(Shell("openssl req -in daemon.csr -noout -pubkey"), Shell("openssl pkey -pubout -in " + Quoted(key)));
  }

  // Written: the public key of an RSA key pair made on the device.
  static void RsaPublicKey(NonAsciiPaths& test) {
    test.StartManager();
    const std::string publicKey = test.Named(".pub.pem");
    test.Dialogs().Run<CGenerateKeyPairDlg>([](CGenerateKeyPairDlg& dialog) {
      dialog.m_keySizeSpin->SetValue(2048);
      dialog.m_keyLabelCtrl->SetValue("generated");
      dialog.m_keyIdCtrl->SetValue("g1");
      Click(&dialog, wxID_OK);
    });
    test.ExpectPasswordPrompt();
    test.Dialogs().File(wxString::FromUTF8(publicKey));
    SendMenu(&test.Window(), ID_GENERATE_KEYPAIR_MI);
    test.Settle();
    UserPkcs11Tool("--read-object --type pubkey --label generated --output-file on-device.der");
    EXPECT_EQ(Shell("openssl pkey -pubin -in " + Quoted(publicKey)),
              Shell("openssl pkey -pubin -inform DER -in on-device.der"));
  }

  // Read and written: a file signed on the device, detached and attached.
  static void Sign(NonAsciiPaths& test) {
    test.StartManager();
    ASSERT_NO_FATAL_FAILURE(test.MakeSigningKey());
    const std::string data = test.Named(".bin");
    WriteFile(data, std::string("\x00\x01 signed under a name outside ASCII\n", 36));
    test.OpenSignDialog([&](CSignfileDlg& dialog) {
      for (bool bDetached : {true, false}) {
        Tick(dialog.m_detachedCheckBox, bDetached);
        TypePath(dialog.m_sourcePicker, data);
        EXPECT_EQ(dialog.m_destinationPicker->GetPath(), wxString::FromUTF8(data + (bDetached ? ".p7s" : ".p7m")));
        test.Dialogs().Message("Successfully signed the file.", "Success", kInfoStyle);
        Click(dialog.m_signButton);
      }
      Click(&dialog, wxID_CLOSE);
    });
    EXPECT_TRUE(signing_testing::OpensslVerifies(data + ".p7s", data, true, true, test.CaFile()));
    EXPECT_TRUE(signing_testing::OpensslVerifies(data + ".p7m", "", false, true, test.CaFile()));
  }

  // Read: a detached signature, its data and a CA bundle, all three named
  // outside ASCII.
  static void Verify(NonAsciiPaths& test) {
    test.StartManager();
    signing_testing::CTestCa ca;
    ca.IssueSoftware("signer", "/CN=Software Signer", "5A");
    const std::string bundle = test.Named("-ca.pem");
    const std::string data = test.Named(".dat");
    std::filesystem::copy_file(test.Work("ca.pem"), bundle);
    WriteFile(data, "verified under names outside ASCII\n");
    Shell("openssl cms -sign -binary -md sha256 -signer signer.pem -inkey signer.key -outform DER -in " + Quoted(data) +
          " -out " + Quoted(data + ".p7s"));
    const std::string verified = signing_testing::VerifiedText(
        signing_testing::SignerBlock("Software Signer", "", "Signing Test CA", test.Work("signer.pem"), "5A"));
    test.OpenVerifyDialog([&](CVerifyfileDlg& dialog) {
      Tick(dialog.m_customCaCheckBox, true);
      TypePath(dialog.m_caPicker, bundle);
      TypePath(dialog.m_signaturePicker, data + ".p7s");
      EXPECT_EQ(dialog.m_signedFilePicker->GetPath(), wxString::FromUTF8(data));
      test.Dialogs().Message(wxString::FromUTF8(verified), "Signature Verified", kInfoStyle);
      Click(dialog.m_verifyButton);
      Click(&dialog, wxID_CLOSE);
    });
  }

  // Read and kept: the daemon's CA bundle, by the connection test and in the
  // module configuration that Save writes.
  static void CaBundle(NonAsciiPaths& test) {
    devsim::SimulatorOptions options;
    options.devices = {Device(kSerial)};
    options.tls.enabled = true;
    devsim::Simulator daemon(options);
    ASSERT_TRUE(test.StartApp());
    const std::string bundle = test.Named("-daemon-ca.pem");
    std::filesystem::copy_file(daemon.tlsCaFile(), bundle);
    test.OpenPreferences([&](CSettingsDlg& dialog) {
      Tick(dialog.m_networkedBox, true);
      dialog.m_addressText->SetValue("localhost");
      dialog.m_portText->SetValue(std::to_string(daemon.tlsPort()));
      TypePath(dialog.m_caFilePicker, bundle);
      test.Dialogs().Message("TLS Connection succeeded.", "Success", kInfoStyle);
      Click(dialog.m_testButton);
      Click(&dialog, wxID_OK);
    });
    const nlohmann::json saved = nlohmann::json::parse(ReadFile(test.Home() + "/.vexor/vexorconfig.json"));
    EXPECT_EQ(saved["transport"]["cacertbundle"], bundle);
    EXPECT_EQ(saved["transport"]["address"], "localhost");
  }

  // The same in a locale that is not UTF-8 (Latin-1; scripts/install-deps
  // makes it). A file's name is the bytes the file system has, the locale's
  // encoding of what the picker shows, and the module opens the bytes of
  // the stored name: the test and Save take those bytes. A name whose bytes
  // are UTF-8 is stored as it is and tested as it is; one whose bytes are not
  // ("\xfc" is Latin-1 for "u" with diaeresis) has no form in the JSON
  // file, and both say so, naming it.
  static void CaBundleInALatin1Locale(NonAsciiPaths& test) {
    devsim::SimulatorOptions options;
    options.devices = {Device(kSerial)};
    options.tls.enabled = true;
    devsim::Simulator daemon(options);
    setenv("LANG", "de_DE.ISO-8859-1", 1);
    ASSERT_TRUE(test.StartApp());
    setenv("LANG", "C.UTF-8", 1);
    ASSERT_STREQ(nl_langinfo(CODESET), "ISO-8859-1") << "the locale de_DE.ISO-8859-1 is missing";
    // The same name written in UTF-8 and in Latin-1: the picker shows the
    // first as "Gr" A-tilde one-quarter "n", the second as the word itself.
    const std::string storable = test.Work("Gr\xc3\xbcn-daemon-ca.pem");
    const std::string latin1 = test.Work("Gr\xfcn-daemon-ca.pem");
    std::filesystem::copy_file(daemon.tlsCaFile(), storable);
    std::filesystem::copy_file(daemon.tlsCaFile(), latin1);
    const wxString refused = wxString::Format(
        "The CA file \"%s\" cannot be stored in the module configuration: in the character encoding of the current "
        "locale its name is not UTF-8, the only form the configuration holds. Copy it to a name of ASCII characters "
        "and choose that.",
        wxString(latin1.c_str(), wxConvLibc));
    test.OpenPreferences([&](CSettingsDlg& dialog) {
      Tick(dialog.m_networkedBox, true);
      dialog.m_addressText->SetValue("localhost");
      dialog.m_portText->SetValue(std::to_string(daemon.tlsPort()));
      dialog.m_caFilePicker->GetTextCtrl()->SetValue(wxString(latin1.c_str(), wxConvLibc));
      test.Dialogs().Message(refused, "Error", kErrorStyle);
      Click(dialog.m_testButton);
      test.Dialogs().Message(refused, "Error", kErrorStyle);
      Click(&dialog, wxID_OK);
      EXPECT_TRUE(dialog.IsModal()) << "saved";

      dialog.m_caFilePicker->GetTextCtrl()->SetValue(wxString(storable.c_str(), wxConvLibc));
      test.Dialogs().Message("TLS Connection succeeded.", "Success", kInfoStyle);
      Click(dialog.m_testButton);
      Click(&dialog, wxID_OK);
    });
    const nlohmann::json saved = nlohmann::json::parse(ReadFile(test.Home() + "/.vexor/vexorconfig.json"));
    EXPECT_EQ(saved["transport"]["cacertbundle"], storable);
  }
};

const TCommand kCommands[] = {
    {"ImportCertificate", &NonAsciiPaths::ImportCertificate},
    {"ImportKey", &NonAsciiPaths::ImportKey},
    {"BackupAndRestore", &NonAsciiPaths::BackupAndRestore},
    {"CertificateRequest", &NonAsciiPaths::CertificateRequest},
    {"DaemonKey", &NonAsciiPaths::DaemonKey},
    {"RsaPublicKey", &NonAsciiPaths::RsaPublicKey},
    {"Sign", &NonAsciiPaths::Sign},
    {"Verify", &NonAsciiPaths::Verify},
    {"CaBundle", &NonAsciiPaths::CaBundle},
    {"CaBundleInALatin1Locale", &NonAsciiPaths::CaBundleInALatin1Locale},
};

TEST_P(NonAsciiPaths, MakeOrReadTheRightFile) {
  GetParam().run(*this);
  ExpectResponsive();
}

INSTANTIATE_TEST_SUITE_P(Commands, NonAsciiPaths, testing::ValuesIn(kCommands),
                         [](const testing::TestParamInfo<TCommand>& info) { return std::string(info.param.name); });

}  // namespace
