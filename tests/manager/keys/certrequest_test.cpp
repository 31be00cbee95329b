// Certificate requests from the Tools menu, end to end: a CSR signed by a
// device key, and the networked daemon's request with a software key sent
// to the loopback update server. Checked with OpenSSL.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/textdlg.h>

#include <cstdlib>
#include <filesystem>

#include "gui_testing.h"
#include "keys_test_support.h"
#include "mainwindow.h"
#include "pulsingprogress.h"
#include "requestcertdlg.h"
#include "update_server.h"

using gui_testing::Click;
using gui_testing::PumpFor;
using gui_testing::PumpUntil;
using gui_testing::ReadFile;
using gui_testing::SendMenu;
using gui_testing::WriteFile;
using keys_testing::kErrorStyle;
using keys_testing::kInfoStyle;
using keys_testing::kSaveErrorStyle;
using keys_testing::RunTool;
using testing::HasSubstr;
using testing::Not;
using testing_support::jsonReply;
using testing_support::UpdateServer;

namespace {

struct Subject {
  const char* cn = "device.example.com";
  const char* org = "Calderix";
  const char* email = "ops@example.com";
  const char* orgUnit = "";
  const char* locality = "";
};

// Fills the request dialog and presses OK; the key-usage boxes as given
// (digital signature, certificate signing, non-repudiation).
std::function<void(CRequestCertDlg&)> FillRequest(Subject subject, int keyUsage = 0) {
  // Captures copies, because the function runs later, when the dialog opens inside the menu
  // command. The usage is a bit mask: 1, 2 and 4 tick the boxes in the order named above, so 7
  // ticks all three and 5 the first and the last.
  return [=](CRequestCertDlg& dialog) {
    dialog.m_cnCtrl->SetValue(subject.cn);
    dialog.m_orgCtrl->SetValue(subject.org);
    dialog.m_emailCtrl->SetValue(subject.email);
    static_cast<wxTextCtrl*>(dialog.FindWindow(10005))->SetValue(wxString::FromUTF8(subject.orgUnit));
    static_cast<wxTextCtrl*>(dialog.FindWindow(10007))->SetValue(wxString::FromUTF8(subject.locality));
    dialog.m_digitalSignatureCheck->SetValue(keyUsage & 1);
    dialog.m_certSigningCheck->SetValue(keyUsage & 2);
    dialog.m_nonRepudiationCheck->SetValue(keyUsage & 4);
    Click(&dialog, wxID_OK);
  };
}

// Steps shared by the CSR and daemon tests: making a key on the simulated device, scripting the
// CSR command's dialogs, and listing what a command left in the working folder.
class CertificateRequests : public keys_testing::CKeysTest {
 protected:
  // A key pair made on the device by pkcs11-tool, with an ID of letters.
  void MakeDeviceKey(const std::string& keyType, const std::string& id) {
    // pkcs11-tool takes the ID as hex digits while the program's prompt takes the letters, hence
    // Hex(). The simulator has to be running, as it supplies the PIN.
    const auto made = RunTool(keys_testing::Pkcs11Tool(
        Simulator().userPin(), "--keypairgen --key-type " + keyType + " --label devkey --id " + keys_testing::Hex(id)));
    // Ends only this helper; the tests wrap the call in ASSERT_NO_FATAL_FAILURE so that they stop
    // as well.
    ASSERT_EQ(made.status, 0) << made.output;
  }
  // The CSR command up to its save dialog.
  void CsrSteps(Subject subject, int keyUsage, const std::string& keyId, bool askPassword = true) {
    // Only queues the steps. The caller adds what follows, a save dialog or an error box, and then
    // sends the menu command that uses them up in this order.
    Dialogs()
        .Run<CRequestCertDlg>([=](CRequestCertDlg& dialog) {
          EXPECT_EQ(dialog.GetTitle(), "Certificate details");
          EXPECT_EQ(dialog.m_introText->GetLabel(), "Please provide the details for the certificate request.");
          EXPECT_EQ(dialog.m_emailNote->GetLabel(), "");
          EXPECT_TRUE(dialog.m_keyUsageBox->IsShown());
          FillRequest(subject, keyUsage)(dialog);
        })
        .Text("Please enter the ID of the key pair to sign the CSR with", "Key pair ID", keyId);
    // Asked once, then kept for the device.
    if (askPassword)
      Dialogs().Password("Please enter the user password", "User password required", Simulator().userPin());
  }
  // Posts the command to the event loop and returns at once, for a test that has to act while the
  // command is still running. wxQueueEvent takes over the event, so it is not deleted here.
  void QueueMenu(int id) {
    auto* event = new wxCommandEvent(wxEVT_MENU, id);
    event->SetEventObject(&Window());
    wxQueueEvent(Window().GetEventHandler(), event);
  }
  // Files in the working directory other than the module configuration.
  std::vector<std::string> SavedFiles() {
    // Folders are listed as well, which is why "locked" turns up in the expectations. The order is
    // the directory's own and not sorted.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(WorkDir()))
      if (entry.path().filename() != "vexorconfig.json") names.push_back(entry.path().filename());
    return names;
  }
};

// One key type and one choice of usage boxes; keyUsage holds the bits that FillRequest takes. The
// name becomes part of the test's name and of the kept file's name.
struct CsrCase {
  const char* name;
  const char* keyType;
  int keyUsage;
  const char* usageText;  // what OpenSSL prints of the key-usage extension; empty: none
};

class DeviceKeyCsrs : public CertificateRequests, public testing::WithParamInterface<CsrCase> {};

// Makes a key on the device, lets the program sign a request with it and has OpenSSL judge the
// file. The check uses the public key inside the request, so it passes only if the signature was
// made with the matching private key.
TEST_P(DeviceKeyCsrs, VerifyWithTheSubjectAndUsageAsked) {
  const CsrCase& c = GetParam();
  StartManager();
  ASSERT_NO_FATAL_FAILURE(MakeDeviceKey(c.keyType, "k1"));
  const std::string path = Work("request.csr");
  Subject subject;
  // The optional parts are filled in here so that their place in the subject is checked too.
  subject.orgUnit = "Lab";
  subject.locality = "Munich";
  CsrSteps(subject, c.keyUsage, "k1");
  Dialogs().File(path, wxID_OK, [](wxFileDialog& chooser) {
    EXPECT_EQ(chooser.GetMessage(), "Save the key CSR file");
    EXPECT_EQ(chooser.GetWildcard(), "CSR files (*.csr)|*.csr");
    EXPECT_TRUE(chooser.HasFlag(wxFD_SAVE) && chooser.HasFlag(wxFD_OVERWRITE_PROMPT));
  });
  // The steps have to be scripted by now, as the command opens its dialogs from within this call.
  SendMenu(&Window(), ID_GENERATE_CSR_MI);
  Settle();

  // RFC2253 prints the subject from its last part to its first: CN stands at the end of the
  // expected text but comes first in the request.
  const auto verified = RunTool("openssl req -verify -in request.csr -noout -text -nameopt RFC2253");
  ASSERT_EQ(verified.status, 0) << verified.output;
  EXPECT_THAT(verified.output, HasSubstr("verify OK"));
  EXPECT_THAT(verified.output,
              HasSubstr("Subject: emailAddress=ops@example.com,OU=Lab,L=Munich,O=Calderix,C=US,CN=device.example.com"));
  // With no box ticked the extension has to be left out altogether, so not even its heading may be
  // printed.
  if (*c.usageText)
    EXPECT_THAT(verified.output, HasSubstr(c.usageText));
  else
    EXPECT_THAT(verified.output, Not(HasSubstr("Key Usage")));
  keys_testing::KeepArtifact(path, std::string("device-key-") + c.name + ".csr");
}

// RSA and EC keys, with no usage, one usage and all three. OpenSSL lists usages in the order of
// the extension's bits, so Non Repudiation comes before Certificate Sign although the dialog mask
// has them the other way round.
INSTANTIATE_TEST_SUITE_P(
    Keys, DeviceKeyCsrs,
    testing::Values(CsrCase{"RsaNoUsage", "rsa:2048", 0, ""},
                    CsrCase{"RsaAllUsages", "rsa:2048", 7, "Digital Signature, Non Repudiation, Certificate Sign"},
                    CsrCase{"EcAllUsages", "EC:prime256v1", 7, "Digital Signature, Non Repudiation, Certificate Sign"},
                    CsrCase{"EcSigningOnly", "EC:prime256v1", 1, "Digital Signature"}),
    [](const testing::TestParamInfo<CsrCase>& info) { return info.param.name; });

// No key is made, so no ID can match. The steps show where the search happens: after the password,
// and before a save dialog, for which nothing is scripted.
TEST_F(CertificateRequests, AnUnknownKeyPairIdIsReported) {
  StartManager();
  CsrSteps(Subject(), 0, "nokey");
  Dialogs().Message("Failed to generate certificate signing request: No private key found with the supplied ID.",
                    "Error", kErrorStyle);
  SendMenu(&Window(), ID_GENERATE_CSR_MI);
  Settle();
}

// Fails the save in two ways, first by a folder that refuses new files and then by a write that
// breaks off, and checks after both what is left on the disk.
TEST_F(CertificateRequests, ACsrThatCannotBeSavedLeavesNoFile) {
  StartManager();
  ASSERT_NO_FATAL_FAILURE(MakeDeviceKey("EC:prime256v1", "k1"));
  // A folder without write permission.
  const std::string locked = Work("locked/request.csr");
  {
    // The command has to run inside this block, while the folder object exists.
    keys_testing::CUnwritableFolder folder(Work("locked"));
    CsrSteps(Subject(), 0, "k1");
    Dialogs().File(locked).Message("Unable to save to file.", "Error", kSaveErrorStyle);
    SendMenu(&Window(), ID_GENERATE_CSR_MI);
    Settle();
  }
  EXPECT_THAT(LogText(), HasSubstr("(E): Cannot save csr in file '" + locked + "'.\n"));
  EXPECT_TRUE(std::filesystem::is_empty(Work("locked")));

  // A write failing midway (the file size limit): the file there before stays.
  const std::string existing = Work("request.csr");
  // A marker of 11 bytes, written before the limit is set; finding it unchanged at the end proves
  // that the failed save did not touch the target.
  WriteFile(existing, "old request");
  // Going over the file size limit raises SIGXFSZ, which by default ends the process. Ignored, it
  // lets the write fail with an error that the program can report.
  signal(SIGXFSZ, SIG_IGN);
  rlimit before;
  getrlimit(RLIMIT_FSIZE, &before);
  // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be put
  // back without privileges.
  rlimit small = before;
  small.rlim_cur = 64;
  // The password was given in the first half and is kept for the device; a scripted password step
  // would be left over and fail the test.
  CsrSteps(Subject(), 0, "k1", false);
  // Limited from the file's choice until the error box comes (and before its
  // screenshot is written).
  Dialogs()
      .File(existing, wxID_OK, [&](wxFileDialog&) { setrlimit(RLIMIT_FSIZE, &small); })
      .Message("Unable to save to file.", "Error", kSaveErrorStyle);
  // Queued rather than sent, so that the pump below can watch the steps run out and the limit can
  // be lifted as soon as none remain.
  QueueMenu(ID_GENERATE_CSR_MI);
  EXPECT_TRUE(PumpUntil([&] { return Dialogs().Remaining() == 0; }));
  // Lifted before Settle(), since the limit holds for the whole process and would also cut off
  // other files it writes, such as screenshots and the log.
  setrlimit(RLIMIT_FSIZE, &before);
  Settle();
  EXPECT_EQ(ReadFile(existing), "old request");
  EXPECT_THAT(SavedFiles(), testing::UnorderedElementsAre("request.csr", "locked"));  // no temporary file left
}

// Follows one request from the dialog to the loopback server: the progress dialog while the answer
// is held back, the key file's permissions, the JSON body received, and finally whether the
// request belongs to the saved key.
TEST_F(CertificateRequests, TheDaemonRequestSendsTheCsrOfTheSavedKey) {
  StartManager();
  testing_support::ScriptedReply reply = jsonReply({{"commands", {{"error", false}, {"message", "Request received"}}}});
  reply.held = true;  // until the test has seen the progress dialog move
  UpdateServer server({reply});
  server.exportEnvironment();
  const std::string keyFile = Work("daemon-key.pem");
  Dialogs()
      .Run<CRequestCertDlg>([](CRequestCertDlg& dialog) {
        EXPECT_EQ(dialog.GetTitle(), "Request Vexor Daemon Certificate");
        EXPECT_FALSE(dialog.m_keyUsageBox->IsShown());
        EXPECT_EQ(dialog.m_introText->GetLabel(),
                  "Generate a key and request a TLS certificate to use with the Vexor Network Daemon");
        FillRequest(Subject{"daemon.example.com", "Calderix", "ops@example.com"})(dialog);
      })
      .File(keyFile, wxID_OK,
            [](wxFileDialog& chooser) {
              EXPECT_EQ(chooser.GetMessage(), "Save the key PEM file");
              EXPECT_EQ(chooser.GetWildcard(), "PEM files (*.pem)|*.pem");
            })
      .Message("Certificate requested. Please check your email.", "", kInfoStyle);
  SendMenu(&Window(), ID_REQUEST_CERT_MI);

  // The command has returned although the server has not answered, so the submission goes on in
  // the background with the progress dialog up and the main window disabled.
  auto* progress = dynamic_cast<CPulsingProgressDialog*>(Window().m_progressDialog);
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->GetMessage(), "Please wait while the certificate request is submitted...");
  EXPECT_FALSE(Window().IsEnabled());
  const int pulses = progress->Pulses();
  // Counts from the pulses seen so far; three more show that the event loop keeps running during
  // the wait.
  EXPECT_TRUE(PumpUntil([&] { return progress->Pulses() - pulses >= 3; }, 30000));
  EXPECT_EQ(Window().m_progressDialog, progress) << "up until the server answers";
  // The answer can arrive only from here on, so the scripted message box comes after the checks of
  // the progress dialog.
  server.releaseHeldReply();
  Settle();
  EXPECT_EQ(Window().m_progressDialog, nullptr);

  // The key is the owner's alone from its creation on.
  struct stat status {};
  ASSERT_EQ(stat(keyFile.c_str(), &status), 0);
  // The mask drops the file type bits, which st_mode holds as well.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // Asserted, because the next line reads element 0.
  ASSERT_EQ(server.requests().size(), 1u);
  const nlohmann::json body = server.requests()[0].jsonBody();
  EXPECT_EQ(body["deviceSN"], kSerial);
  EXPECT_EQ(body["email"], "ops@example.com");
  // SetUp made WorkDir() the current directory, so the openssl commands below can name the file
  // without a path.
  WriteFile(Work("daemon.csr"), body["csr"].get<std::string>());
  const auto verified = RunTool("openssl req -verify -in daemon.csr -noout -subject -nameopt RFC2253");
  ASSERT_EQ(verified.status, 0) << verified.output;
  EXPECT_THAT(verified.output, HasSubstr("subject=emailAddress=ops@example.com,O=Calderix,C=US,CN=daemon.example.com"));
  // The CSR the server got is the one of the saved key.
  const auto requestKey = RunTool("openssl req -in daemon.csr -noout -pubkey");
  const auto savedKey = RunTool("openssl pkey -in daemon-key.pem -pubout");
  // Checked before the comparison, so that two failed commands with equal output cannot pass as
  // equal keys.
  ASSERT_EQ(savedKey.status, 0) << savedKey.output;
  EXPECT_EQ(requestKey.output, savedKey.output);
  keys_testing::KeepArtifact(keyFile, "daemon-key.pem");
  keys_testing::KeepArtifact(Work("daemon.csr"), "daemon.csr");
}

// Breaks off the daemon command at three points and checks that nothing was sent. A certificate
// for a key that was never stored would be of no use, so the key file has to be written before the
// request goes out.
TEST_F(CertificateRequests, NoDaemonRequestWithoutItsKeyFile) {
  StartManager();
  // The reply is a success, so a request sent by mistake would be answered and show up in
  // requests() instead of failing on the connection.
  UpdateServer server({jsonReply({{"commands", {{"error", false}, {"message", "Request received"}}}})});
  server.exportEnvironment();
  const Subject subject{"daemon.example.com", "Calderix", "ops@example.com"};
  // Cancelled in the dialog, then at the key file.
  Dialogs().Run<CRequestCertDlg>([](CRequestCertDlg& dialog) { Click(&dialog, wxID_CANCEL); });
  SendMenu(&Window(), ID_REQUEST_CERT_MI);
  // Accepts the details this time and cancels at the file chooser, whose path is therefore empty.
  Dialogs().Run<CRequestCertDlg>(FillRequest(subject)).File("", wxID_CANCEL);
  SendMenu(&Window(), ID_REQUEST_CERT_MI);
  // A key file that cannot be written.
  const std::string locked = Work("locked/key.pem");
  {
    keys_testing::CUnwritableFolder folder(Work("locked"));
    Dialogs()
        .Run<CRequestCertDlg>(FillRequest(subject))
        .File(locked)
        .Message("Unable to save to file.", "Error", kSaveErrorStyle);
    SendMenu(&Window(), ID_REQUEST_CERT_MI);
    Settle();
  }
  EXPECT_THAT(LogText(), HasSubstr("(E): Cannot save pem in file '" + locked + "'.\n"));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(std::filesystem::is_empty(Work("locked")));
  // Just the folder made above: neither the cancelled runs nor the failed one left a key behind.
  EXPECT_THAT(SavedFiles(), testing::ElementsAre("locked"));
  EXPECT_THAT(Requests(), testing::IsEmpty());
}

// Cancels one dialog later in each run: the details, then the key ID, then the password. No error
// box is scripted, so one appearing would fail the test.
TEST_F(CertificateRequests, EveryCancelOfTheCsrCommandEndsQuietly) {
  StartManager();
  Dialogs().Run<CRequestCertDlg>([](CRequestCertDlg& dialog) { Click(&dialog, wxID_CANCEL); });
  SendMenu(&Window(), ID_GENERATE_CSR_MI);
  Dialogs()
      .Run<CRequestCertDlg>(FillRequest(Subject()))
      .Text("Please enter the ID of the key pair to sign the CSR with", "Key pair ID", "", wxID_CANCEL);
  SendMenu(&Window(), ID_GENERATE_CSR_MI);
  // No key "k1" exists on the device, but the password is asked before the key is looked for, so
  // cancelling here ends the command without an error.
  Dialogs()
      .Run<CRequestCertDlg>(FillRequest(Subject()))
      .Text("Please enter the ID of the key pair to sign the CSR with", "Key pair ID", "k1")
      .Password("Please enter the user password", "User password required", "", wxID_CANCEL);
  SendMenu(&Window(), ID_GENERATE_CSR_MI);
  Settle();
  EXPECT_THAT(Requests(), testing::IsEmpty());
  EXPECT_TRUE(SavedFiles().empty());
}

// Tries a space and then an empty entry. Both are refused with a box of their own while the prompt
// stays open, which IsModal() shows.
TEST_F(CertificateRequests, TheKeyPairIdPromptTakesLettersAndDigitsOnly) {
  StartManager();
  Dialogs()
      .Run<CRequestCertDlg>(FillRequest(Subject()))
      .Run<wxTextEntryDialog>([](wxTextEntryDialog& prompt) {
        // The boxes caused by these clicks take the two Message steps scripted after this one, in
        // the order of the clicks.
        prompt.SetValue("k 1");
        Click(&prompt, wxID_OK);
        EXPECT_TRUE(prompt.IsModal());
        prompt.SetValue("");
        Click(&prompt, wxID_OK);
        EXPECT_TRUE(prompt.IsModal());
        Click(&prompt, wxID_CANCEL);
      })
      .Message("'k 1' contains invalid character(s)", "Validation conflict", keys_testing::kValidatorStyle)
      .Message("Required information entry is empty.", "Validation conflict", keys_testing::kValidatorStyle);
  SendMenu(&Window(), ID_GENERATE_CSR_MI);
  Settle();
}

// Loads a module that is not the program's own and expects the daemon command to refuse. No
// request dialog is scripted, so the refusal has to come before the details are asked.
TEST_F(CertificateRequests, AnotherMakersModuleCannotRequestTheDaemonCertificate) {
  // SoftHSM with one token of its own, loaded as the module of the preferences.
  const std::string tokens = Work("tokens");
  std::filesystem::create_directories(tokens);
  WriteFile(Work("softhsm2.conf"), "directories.tokendir = " + tokens + "\nobjectstore.backend = file\n");
  // Set in this process, so that both the softhsm2-util child and the module loaded later find the
  // same token folder.
  setenv("SOFTHSM2_CONF", Work("softhsm2.conf").c_str(), 1);
  const auto made = RunTool("softhsm2-util --init-token --free --label other --pin 1234 --so-pin 12345678");
  ASSERT_EQ(made.status, 0) << made.output;
  // Written before StartApp, because the program chooses its module during start-up.
  WritePreferences("{\"pkcs11_lib\": \"/usr/lib/softhsm/libsofthsm2.so\", \"updatechk\": false}");
  StartSimulator({Device(kSerial)});
  ASSERT_TRUE(StartApp());
  // With no slot the command could fail for lack of a device; this makes sure the foreign token
  // was found, so the message is about its maker.
  ASSERT_FALSE(Window().m_slots.empty());
  Dialogs().Message("Function not available - not an Calderix device.", "Error", kErrorStyle);
  SendMenu(&Window(), ID_REQUEST_CERT_MI);
  Settle();
  unsetenv("SOFTHSM2_CONF");
}

}  // namespace
