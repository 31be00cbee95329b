// Worker jobs and the events they report with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <wx/filedlg.h>

#include <filesystem>
#include <regex>

#include "gui_testing.h"
#include "mainwindow.h"
#include "shell_test_support.h"
#include "update_server.h"
#include "workerthread.h"
#include "workertracker.h"

using gui_testing::CManagerTest;
using gui_testing::PumpFor;
using gui_testing::PumpUntil;
using gui_testing::ReadFile;
using gui_testing::Screenshot;
using gui_testing::WriteFile;
using shell_testing::kInfoStyle;
using testing::HasSubstr;
using testing_support::jsonReply;
using testing_support::UpdateServer;

namespace {

const char* const kPem =
    "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\n-----END PUBLIC "
    "KEY-----\n";
// Has the error icon, unlike shell_testing::kErrorStyle with its exclamation mark, so the two
// cannot stand in for each other.
const long kSaveErrorStyle = wxOK | wxICON_ERROR | wxCENTRE;

// Tests the window's side of background jobs in two ways: some tests run a real job, others queue
// the events a job would send, which allows any order and outcome without a thread.
class Workers : public CManagerTest {
 protected:
  void SetUp() override {
    CManagerTest::SetUp();
    StartSimulator({Device("DE5100000001")});
    // A fatal failure in SetUp() keeps the test body from running, so the tests can use Window()
    // without checking it.
    ASSERT_TRUE(StartApp());
  }
  // A job's final event as its thread queues it.
  void QueueWorkerEvent(TJobType job, long status, const std::string& text, const std::string* pem = nullptr) {
    // Allocated with new and not deleted here: wxQueueEvent() takes ownership, and the event must
    // not be touched after that call.
    auto* event = new wxThreadEvent(wxEVT_THREAD, ID_WORKER_EVENT);
    // As used in these tests, 0 reports progress, -1 success and -2 failure.
    event->SetExtraLong(status);
    event->SetInt(job);
    event->SetString(wxString::FromUTF8(text));
    // The payload is typed, and the receiver has to ask for the type that was stored: a string for
    // the PEM text, a CK_RV for a failed key pair.
    if (pem) event->SetPayload(*pem);
    // A failed key pair carries the toolbox's result, as its thread sends it.
    if (job == JOB_GENERATE_KEYPAIR && status == WORKER_FAILED) event->SetPayload<CK_RV>(CKR_FUNCTION_FAILED);
    wxQueueEvent(&Window(), event);
  }
  void QueueRpcEvent(long status, const std::string& text) {
    auto* event = new wxThreadEvent(wxEVT_THREAD, ID_RPC_WORKER_EVENT);
    event->SetExtraLong(status);
    event->SetString(text);
    wxQueueEvent(&Window(), event);
  }
  // Waits until every script step was used and the dialogs are closed.
  void Settle() {
    EXPECT_TRUE(PumpUntil([&] { return Dialogs().Remaining() == 0; }));
    PumpFor(200);
  }
  // The key-pair job as the RSA command starts it.
  void StartKeyPairJob(const std::string& password) {
    auto* worker = new CWorkerThread(&Window(), JOB_GENERATE_KEYPAIR);
    // An ASSERT in a helper leaves just the helper. The calling test goes on and would then fail
    // while waiting for its dialog.
    ASSERT_EQ(worker->Create(), wxTHREAD_NO_ERROR);
    // All the fields are set between Create() and Run(), because the thread may read them as soon
    // as it runs.
    worker->m_password = password;
    worker->m_label = "rsa1";
    worker->m_keyId = "01";
    worker->m_bits = 1024;
    worker->m_private = true;
    // Slot and serial are read from the window here, on the main thread, so the worker has no need
    // to ask the window for them.
    worker->m_slot = Window().GetSelectedSlotID();
    worker->m_serial = Window().SelectedSerial();
    ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
  }
};

TEST_F(Workers, AGeneratedKeyPairIsSavedAsPem) {
  const std::string path = WorkDir() + "/rsa1.pem";
  Dialogs().File(path, wxID_OK, [](wxFileDialog& chooser) {
    EXPECT_EQ(chooser.GetMessage(), "Save the public key PEM file");
    EXPECT_EQ(chooser.GetWildcard(), "PEM files (*.pem)|*.pem");
    EXPECT_TRUE(chooser.HasFlag(wxFD_SAVE) && chooser.HasFlag(wxFD_OVERWRITE_PROMPT));
  });
  StartKeyPairJob(Simulator().userPin());
  // Allows far more time than the other waits, as a real RSA key is generated. Both conditions are
  // needed: the chooser step is used up before the file is written.
  ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(path) && Dialogs().Remaining() == 0; }, 60000));
  FILE* file = fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  // Reading the file with OpenSSL proves that it is a complete public key and not just text
  // between PEM markers.
  EVP_PKEY* key = PEM_read_PUBKEY(file, nullptr, nullptr, nullptr);
  fclose(file);
  ASSERT_NE(key, nullptr) << ReadFile(path);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 1024);
  EVP_PKEY_free(key);
}

TEST_F(Workers, AFailedKeyPairShowsItsErrorAndTheWorkersLogLine) {
  Dialogs().Message("Vexor Login failed.", "", kInfoStyle);
  StartKeyPairJob("wrong-pin");
  Settle();
  EXPECT_EQ(CWorkerTracker::iWorkers(), 0);
  // Its log line carries the worker's thread id, not the main thread's.
  const std::string log = LogText();
  std::smatch start, login;
  ASSERT_TRUE(std::regex_search(log, start, std::regex(" T:([0-9]+) \\(M\\): Calderix Device Manager V3\\.2")));
  ASSERT_TRUE(std::regex_search(log, login, std::regex(" T:([0-9]+) \\(W\\): Login failed: 0xa0\n")));
  EXPECT_NE(login[1], start[1]);
}

TEST_F(Workers, ACancelledSaveWritesNothing) {
  const std::string pem = kPem;
  Dialogs().File("", wxID_CANCEL);
  QueueWorkerEvent(JOB_GENERATE_KEYPAIR, -1, "", &pem);
  Settle();
  // The one entry is the preferences file; a saved key or a leftover temporary file would make it
  // two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(WorkDir()), std::filesystem::directory_iterator()), 1);
}

TEST_F(Workers, ThePublicKeyIsSavedOrAnErrorShown) {
  const std::string pem = kPem;
  // A file that cannot be made (a folder has the name): error box and log record.
  const std::string taken = WorkDir() + "/taken";
  std::filesystem::create_directories(taken);
  Dialogs().File(taken).Message("Unable to save to file.", "Error", kSaveErrorStyle);
  QueueWorkerEvent(JOB_GENERATE_KEYPAIR, -1, "", &pem);
  Settle();
  EXPECT_THAT(LogText(), HasSubstr("(E): Cannot save pem in file '" + taken + "'.\n"));
  EXPECT_TRUE(std::filesystem::is_directory(taken));
  size_t files = 0;
  // Adds one for each regular file, which leaves out the folder "taken".
  for (const auto& entry : std::filesystem::directory_iterator(WorkDir())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);  // vexorconfig.json: no temporary file left

  // A save that works replaces a file that is there.
  const std::string existing = WorkDir() + "/key.pem";
  WriteFile(existing, "old key");
  Dialogs().File(existing);
  QueueWorkerEvent(JOB_GENERATE_KEYPAIR, -1, "", &pem);
  Settle();
  // The whole content is compared, so an appended key or a remainder of the old text would show.
  EXPECT_EQ(ReadFile(existing), kPem);
}

TEST_F(Workers, FirmwareUpdateProgressThenTheFinalEvent) {
  // Sets by hand the state that the final event has to undo: window and refresh button are both
  // disabled.
  Window().Enable(false);
  Window().m_refreshButton->Enable(false);
  QueueRpcEvent(0, "Writing block 1 of 2");
  ASSERT_TRUE(PumpUntil([&] { return PageText() == "Writing block 1 of 2"; }));
  Screenshot(&Window(), "firmware progress");
  QueueRpcEvent(0, "Writing block 2 of 2");
  ASSERT_TRUE(PumpUntil([&] { return PageText() == "Writing block 2 of 2"; }));
  // Progress events change the page text but must not release the window before the job has ended.
  EXPECT_FALSE(Window().IsEnabled());

  Dialogs().Message("Firmware updated to 2.4.", "", kInfoStyle);
  QueueRpcEvent(-1, "Firmware updated to 2.4.");
  Settle();
  EXPECT_TRUE(Window().IsEnabled());
  EXPECT_TRUE(Window().m_refreshButton->IsEnabled());
  EXPECT_EQ(PageText(), "");
}

TEST_F(Workers, TheUpdateCheckLeavesAnotherJobsProgressDialog) {
  // Put in place by hand, as a key pair job would have it. Being application modal, it disables
  // the main window, which the checks below rely on.
  Window().m_progressDialog = new wxProgressDialog("Progress dialog", "Please wait while the key pair is generated...",
                                                   100, &Window(), wxPD_APP_MODAL);
  QueueWorkerEvent(JOB_GENERATE_KEYPAIR, 0, "");  // progress: pulses it
  // The final event of a different job: it must neither close the dialog nor enable the window,
  // since the key pair job has not reported its end.
  QueueWorkerEvent(JOB_CHECK_TOOL_UPDATE, -2, "");
  PumpFor(300);
  EXPECT_NE(Window().m_progressDialog, nullptr);
  EXPECT_FALSE(Window().IsEnabled());  // held by the dialog

  Dialogs().Message("Failed to generate key pair", "", kInfoStyle);
  QueueWorkerEvent(JOB_GENERATE_KEYPAIR, -2, "Failed to generate key pair");
  Settle();
  // The job's own final event closes the dialog and clears the pointer, and with that the window
  // is enabled again.
  EXPECT_EQ(Window().m_progressDialog, nullptr);
  EXPECT_TRUE(Window().IsEnabled());
}

TEST_F(Workers, ACertificateRequestIsSentWithTheSelectedDevice) {
  UpdateServer server({jsonReply({{"commands", {{"error", false}, {"message", "Request received"}}}})});
  server.exportEnvironment();
  Dialogs().Message("Certificate requested. Please check your email.", "", kInfoStyle);
  Window().SendCertRequest("user@example.com", "-----BEGIN CERTIFICATE REQUEST-----\n...");
  // Checked before any event is handled: the dialog is there as soon as the call returns, while
  // the request runs in the background.
  EXPECT_NE(Window().m_progressDialog, nullptr);
  Settle();
  EXPECT_EQ(Window().m_progressDialog, nullptr);
  ASSERT_EQ(server.requests().size(), 1u);
  const nlohmann::json body = server.requests()[0].jsonBody();
  EXPECT_EQ(body["deviceSN"], "DE5100000001");
  EXPECT_EQ(body["email"], "user@example.com");
  // The line break in the text has to survive the way into JSON and back.
  EXPECT_EQ(body["csr"], "-----BEGIN CERTIFICATE REQUEST-----\n...");
}

// With error set to true the box shows the server's own message in place of the fixed
// confirmation, and the window must be usable again afterwards.
TEST_F(Workers, ARefusedCertificateRequestShowsTheServersMessage) {
  UpdateServer server({jsonReply({{"commands", {{"error", true}, {"message", "The CSR is not valid."}}}})});
  server.exportEnvironment();
  Dialogs().Message("The CSR is not valid.", "", kInfoStyle);
  Window().SendCertRequest("user@example.com", "csr");
  Settle();
  EXPECT_TRUE(Window().IsEnabled());
}

}  // namespace
