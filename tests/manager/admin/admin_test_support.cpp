#include "admin_test_support.h"

#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>
#include <wx/msgdlg.h>

#include <filesystem>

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
  WritePreferences(R"({"updatechk": false})");
}

void CAdminTest::Start(std::vector<devsim::DeviceSpec> devices) {
  StartSimulator(std::move(devices));
  ASSERT_TRUE(StartApp());
}

std::string CAdminTest::InstallBrowser() {
  const std::string bin = WorkDir() + "/browser";
  std::filesystem::create_directories(bin);
  const std::string opened = WorkDir() + "/opened-address.txt";
  WriteFile(bin + "/xdg-open",
            "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened + ".part' && mv '" + opened + ".part' '" + opened + "'\n");
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  setenv("PATH", (bin + ":" + getenv("PATH")).c_str(), 1);
  return opened;
}

std::string CAdminTest::OpenedAddress(const std::string& file, int timeoutMs) {
  PumpUntil([&] { return std::filesystem::exists(file); }, timeoutMs);
  return ReadFile(file);
}

void CAdminTest::AnswerBox(std::function<void(wxMessageDialog&)> check, int answer) {
  Dialogs().Run<wxMessageDialog>([check, answer](wxMessageDialog& box) {
    check(box);
    GtkResponseType response = GTK_RESPONSE_OK;
    if (answer == wxID_YES) response = GTK_RESPONSE_YES;
    if (answer == wxID_NO) response = GTK_RESPONSE_NO;
    gtk_dialog_response(GTK_DIALOG(box.GetHandle()), response);
  });
}

void CAdminTest::Settle() {
  EXPECT_TRUE(PumpUntil([&] { return Dialogs().Remaining() == 0; }))
      << Dialogs().Remaining() << " dialogs did not come";
  PumpFor(100);
}

std::vector<uint32_t> CAdminTest::FunctionCodes(const std::string& serial) {
  std::vector<uint32_t> codes;
  for (const devsim::Message& request : Simulator().requests(serial)) codes.push_back(request.function());
  return codes;
}

std::vector<unsigned char> DirectBackup(CK_SLOT_ID slot, CK_RV& rv) {
  std::vector<unsigned char> blob(524288);
  unsigned long length = blob.size();
  g_ptr->C_Initialize(nullptr);
  rv = gs_vexorFunctions.u32BackupStorage(slot, blob.data(), &length);
  g_ptr->C_Finalize(nullptr);
  blob.resize(rv == CKR_OK ? length : 0);
  return blob;
}

CK_RV DirectFactoryReset(CK_SLOT_ID slot) {
  g_ptr->C_Initialize(nullptr);
  const CK_RV rv = gs_vexorFunctions.u32FactoryReset(slot);
  g_ptr->C_Finalize(nullptr);
  return rv;
}

CK_RV DirectSetOptions(CK_SLOT_ID slot, unsigned short options) {
  g_ptr->C_Initialize(nullptr);
  const CK_RV rv = gs_vexorFunctions.u32SetBitOptions(slot, options);
  g_ptr->C_Finalize(nullptr);
  return rv;
}

std::string Pkcs11Tool(const std::string& arguments) {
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
  setenv("SOFTHSM2_CONF", m_config.c_str(), 1);
  const testing_support::ToolRun init = testing_support::runTool("softhsm2-util --init-token --free --label '" + label +
                                                                 "' --so-pin " + soPin + " --pin " + userPin);
  EXPECT_EQ(init.status, 0) << init.output;
}

CSoftHsmToken::~CSoftHsmToken() { unsetenv("SOFTHSM2_CONF"); }

std::string CSoftHsmToken::Tool(const std::string& arguments) const {
  const testing_support::ToolRun run =
      testing_support::runTool(std::string("pkcs11-tool --module ") + SoftHsmModule() + " " + arguments);
  EXPECT_EQ(run.status, 0) << "pkcs11-tool " << arguments << ":\n" << run.output;
  return run.output;
}

// A user id that no password database here has.
constexpr uid_t kUserWithoutEntry = 54321;

CWithoutPasswordEntry::CWithoutPasswordEntry() : m_previous(getuid()) {
  EXPECT_EQ(geteuid(), 0u) << "only root can become a user without an entry";
  // Real user only: files are still reached as root, and root can come back.
  EXPECT_EQ(setresuid(kUserWithoutEntry, 0, 0), 0);
}

CWithoutPasswordEntry::~CWithoutPasswordEntry() { setresuid(m_previous, 0, 0); }

}  // namespace admin_testing
