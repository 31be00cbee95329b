/*
 * Drives the device manager in its own process against simulated devices and checks the outcome by
 * other routes. A test starts the simulator and the manager, scripts the answers to the dialogs it
 * expects, triggers a command and then lets the event loop settle. The state of the device is then
 * read through the loaded module directly or through pkcs11-tool. Several helpers change state of
 * the whole process, namely environment variables, the module's initialisation and the real user
 * id, so their order and lifetime matter to everything else running in the test.
 */
#include "admin_test_support.h"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>
#include <wx/checkbox.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "mainwindow.h"
#include "tools.h"
#include "vexor/module_loader.h"

using gui_testing::PumpFor;
using gui_testing::PumpUntil;
using gui_testing::ReadFile;
using gui_testing::WriteFile;

namespace admin_testing {

void CAdminTest::SetUp() {
  CManagerTest::SetUp();
  // Written before Start, so that the manager finds the preferences when it comes up.
  WritePreferences(R"({"updatechk": false})");
}

void CAdminTest::Start(std::vector<devsim::DeviceSpec> devices) {
  StartSimulator(std::move(devices));
  // A fatal assertion in a helper leaves only the helper: the calling test goes on unless it
  // checks for the failure itself.
  ASSERT_TRUE(StartApp());
}

std::string CAdminTest::InstallBrowser() {
  const std::string bin = WorkDir() + "/browser";
  std::filesystem::create_directories(bin);
  const std::string opened = WorkDir() + "/opened-address.txt";
  // The script writes to a .part file and renames it. OpenedAddress waits only for the file to
  // exist, so a direct write could be read while still empty or half done.
  WriteFile(bin + "/xdg-open",
            "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened + ".part' && mv '" + opened + ".part' '" + opened + "'\n");
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  // Put in front of the old PATH, so xdg-open is found here first while other programs are still
  // found where they were.
  setenv("PATH", (bin + ":" + getenv("PATH")).c_str(), 1);
  return opened;
}

std::string CAdminTest::OpenedAddress(const std::string& file, int timeoutMs) {
  // Keeps the event loop running while waiting, since the manager lives in this process and would
  // otherwise stand still. A time-out is not reported here; the test sees it in the text it gets.
  PumpUntil([&] { return std::filesystem::exists(file); }, timeoutMs);
  return ReadFile(file);
}

void CAdminTest::Tick(wxCheckBox* box, bool checked) {
  // SetValue changes the box without sending an event, so the handlers would not notice. The event
  // is built by hand, and its integer is what IsChecked reads.
  box->SetValue(checked);
  wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
  event.SetEventObject(box);
  event.SetInt(checked ? 1 : 0);
  box->GetEventHandler()->ProcessEvent(event);
}

void CAdminTest::AnswerBox(std::function<void(wxMessageDialog&)> check, int answer) {
  // The handler runs later, when the dialog appears, so it captures copies: the arguments of
  // AnswerBox are gone by then.
  Dialogs().Run<wxMessageDialog>([check, answer](wxMessageDialog& box) {
    check(box);
    // The box is a native GTK dialog and is ended with a GTK response, not a wx id. Whatever is
    // neither wxID_YES nor wxID_NO is answered as OK.
    GtkResponseType response = GTK_RESPONSE_OK;
    if (answer == wxID_YES) response = GTK_RESPONSE_YES;
    if (answer == wxID_NO) response = GTK_RESPONSE_NO;
    gtk_dialog_response(GTK_DIALOG(box.GetHandle()), response);
  });
}

void CAdminTest::ExpectFirmwareHint() {
  Dialogs().Message(
      "A firmware upgrade is available for this device.\nYou can update the firmware by going to Help->Check for "
      "updates...",
      "Firmware update available", kErrorStyle);
}

void CAdminTest::Settle() {
  EXPECT_TRUE(PumpUntil([&] { return Dialogs().Remaining() == 0; }))
      << Dialogs().Remaining() << " dialogs did not come";
  // The last dialog counts as done before the manager has finished reacting to it; this gives the
  // code behind it time to run.
  PumpFor(100);
}

std::vector<uint32_t> CAdminTest::FunctionCodes(const std::string& serial) {
  std::vector<uint32_t> codes;
  for (const devsim::Message& request : Simulator().requests(serial)) codes.push_back(request.function());
  return codes;
}

std::vector<unsigned char> DirectBackup(CK_SLOT_ID slot, CK_RV& rv) {
  // Room for 512 KiB. The length goes in as this capacity and comes out as the size of the backup,
  // to which the blob is cut: a failed call gives an empty blob and the reason in rv.
  std::vector<unsigned char> blob(524288);
  unsigned long length = blob.size();
  g_ptr->C_Initialize(nullptr);
  rv = gs_vexorFunctions.u32BackupStorage(slot, blob.data(), &length);
  g_ptr->C_Finalize(nullptr);
  blob.resize(rv == CKR_OK ? length : 0);
  return blob;
}

// C_Finalize ends the module's use for the whole process, so this and the other direct calls must
// not run while the manager has sessions it still needs.
CK_RV DirectFactoryReset(CK_SLOT_ID slot) {
  g_ptr->C_Initialize(nullptr);
  const CK_RV rv = gs_vexorFunctions.u32FactoryReset(slot);
  g_ptr->C_Finalize(nullptr);
  return rv;
}

// Returns the code of the first step that fails, so a refused PIN can be told from success.
// Finalising closes the session and ends the login. The PIN is taken by value because C_Login
// wants a pointer to non-const data.
CK_RV DirectLogin(CK_SLOT_ID slot, CK_USER_TYPE user, std::string pin) {
  g_ptr->C_Initialize(nullptr);
  CK_SESSION_HANDLE session = 0;
  CK_RV rv = g_ptr->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
  if (rv == CKR_OK) rv = g_ptr->C_Login(session, user, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
  g_ptr->C_Finalize(nullptr);
  return rv;
}

CK_RV DirectSetOptions(CK_SLOT_ID slot, unsigned short options) {
  g_ptr->C_Initialize(nullptr);
  const CK_RV rv = gs_vexorFunctions.u32SetBitOptions(slot, options);
  g_ptr->C_Finalize(nullptr);
  return rv;
}

std::vector<std::string> ObjectLines(const std::string& listing) {
  std::vector<std::string> lines;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Using slot", 0) == 0) continue;
    // "Data object 17" and "Data object 23" both become "Data object", so listings from before and
    // after a restore can be compared. Equal lines are kept, so losing one of two similar objects
    // still shows.
    if (line.rfind("Data object ", 0) == 0) line = "Data object";  // its handle changes
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string Pkcs11Tool(const std::string& arguments) {
  // The arguments go into the command line as they are, so a caller has to quote values that
  // contain spaces. The output is returned even when the tool fails.
  const testing_support::ToolRun run =
      testing_support::runTool("pkcs11-tool --module '" + testing_support::modulePath() + "' " + arguments);
  EXPECT_EQ(run.status, 0) << "pkcs11-tool " << arguments << ":\n" << run.output;
  return run.output;
}

const char* SoftHsmModule() { return "/usr/lib/softhsm/libsofthsm2.so"; }

CSoftHsmToken::CSoftHsmToken(const std::string& directory, const std::string& label, const std::string& soPin,
                             const std::string& userPin)
    : m_tokenDir(directory + "/tokens"), m_config(directory + "/softhsm2.conf") {
  std::filesystem::create_directories(m_tokenDir);
  WriteFile(m_config, "directories.tokendir = " + m_tokenDir + "\nobjectstore.backend = file\nlog.level = ERROR\n");
  // Must be set before softhsm2-util runs, as the child process inherits it, and the configuration
  // file must already be there. The module loaded later in this process finds the same token
  // through it.
  setenv("SOFTHSM2_CONF", m_config.c_str(), 1);
  const testing_support::ToolRun init = testing_support::runTool("softhsm2-util --init-token --free --label '" + label +
                                                                 "' --so-pin " + soPin + " --pin " + userPin);
  EXPECT_EQ(init.status, 0) << init.output;
}

CSoftHsmToken::~CSoftHsmToken() { unsetenv("SOFTHSM2_CONF"); }

void CSoftHsmToken::AddDataObjects(int count, size_t size, const std::string& userPin) const {
  // RTLD_LOCAL keeps this module's C_ functions out of the global symbol scope, where they would
  // share names with those of other PKCS #11 modules.
  void* library = dlopen(SoftHsmModule(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
  CK_FUNCTION_LIST* p11 = nullptr;
  ASSERT_EQ(getFunctionList(&p11), CKR_OK);
  ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
  // The initialised token (SoftHSM2 lists a free one beside it).
  CK_ULONG listed = 0;
  EXPECT_EQ(p11->C_GetSlotList(CK_TRUE, nullptr, &listed), CKR_OK);
  // Sized by the first call, which only counts the slots; the second call fills it.
  std::vector<CK_SLOT_ID> slots(listed);
  EXPECT_EQ(p11->C_GetSlotList(CK_TRUE, slots.data(), &listed), CKR_OK);
  CK_SLOT_ID slot = 0;
  for (CK_SLOT_ID candidate : slots) {
    CK_TOKEN_INFO info;
    // The flag tells the token made by the constructor from the free one.
    if (p11->C_GetTokenInfo(candidate, &info) == CKR_OK && (info.flags & CKF_TOKEN_INITIALIZED)) slot = candidate;
  }
  CK_SESSION_HANDLE session = 0;
  EXPECT_EQ(p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
  std::string pin = userPin;
  // The objects are private, so creating them needs the user logged in, and a read-write session
  // because they are stored on the token.
  EXPECT_EQ(p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size()), CKR_OK);
  std::vector<unsigned char> value(size, 'x');
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_BBOOL yes = CK_TRUE;
  for (int i = 0; i < count; ++i) {
    // Labels run from chunk0 to count - 1, so each object can be told apart although the values
    // are all alike.
    std::string label = "chunk" + std::to_string(i);
    CK_ATTRIBUTE object[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                             {CKA_TOKEN, &yes, sizeof yes},
                             {CKA_PRIVATE, &yes, sizeof yes},
                             {CKA_LABEL, label.data(), label.size()},
                             {CKA_VALUE, value.data(), value.size()}};
    CK_OBJECT_HANDLE handle = 0;
    EXPECT_EQ(p11->C_CreateObject(session, object, sizeof object / sizeof object[0], &handle), CKR_OK);
  }
  // Finalised before unloading, so that the module can release what it holds while its code is
  // still mapped.
  p11->C_Finalize(nullptr);
  dlclose(library);
}

// A user id that no password database here has.
constexpr uid_t kUserWithoutEntry = 54321;

CWithoutPasswordEntry::CWithoutPasswordEntry(const std::string& home) : m_previous(getuid()) {
  EXPECT_EQ(geteuid(), 0u) << "only root can become a user without an entry";
  // The user reaches it through the test's own folder.
  std::filesystem::permissions(std::filesystem::path(home).parent_path(),
                               std::filesystem::perms::group_exec | std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  // lchown changes a symbolic link itself and not its target, so nothing outside the home
  // directory changes owner.
  EXPECT_EQ(lchown(home.c_str(), kUserWithoutEntry, kUserWithoutEntry), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
    EXPECT_EQ(lchown(entry.path().c_str(), kUserWithoutEntry, kUserWithoutEntry), 0);
  // Real user only: files are still reached as root, and root can come back.
  EXPECT_EQ(setresuid(kUserWithoutEntry, 0, 0), 0);
}

// Possible because the effective user stayed root. Only the process's user is put back; the files
// keep their new owner.
CWithoutPasswordEntry::~CWithoutPasswordEntry() { setresuid(m_previous, 0, 0); }

}  // namespace admin_testing
