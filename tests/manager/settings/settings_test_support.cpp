/*
 * Changes and reads a token's settings through the loaded module, and finds out what a device did
 * from the simulator's recorded requests or from logins with pkcs11-tool. The direct module calls
 * run between C_Initialize and C_Finalize, held by a scope object. Their failures are recorded
 * without stopping the helper, so the test goes on with whatever was returned.
 */
#include "settings_test_support.h"

#include <gtest/gtest.h>

#include "vexor/module_loader.h"

namespace settings_testing {

namespace {

// One bracket of the module, as every manager command makes.
struct CBracket {
  // Fails if the module is already initialised in this process, so brackets must not be nested.
  CBracket() { EXPECT_EQ(g_ptr->C_Initialize(nullptr), CKR_OK); }
  ~CBracket() { g_ptr->C_Finalize(nullptr); }
};

}  // namespace

std::vector<uint32_t> FunctionCodes(devsim::Simulator& simulator, const std::string& serial) {
  std::vector<uint32_t> codes;
  for (const devsim::Message& request : simulator.requests(serial)) codes.push_back(request.function());
  return codes;
}

std::vector<devsim::Message> RequestsOf(devsim::Simulator& simulator, const std::string& serial,
                                        const std::set<uint32_t>& codes) {
  std::vector<devsim::Message> found;
  for (const devsim::Message& request : simulator.requests(serial))
    if (codes.count(request.function())) found.push_back(request);
  return found;
}

tVEXORConfig ReadPolicy(CK_SLOT_ID slot) {
  CBracket bracket;
  tVEXORConfig config{};
  config.version = 1;
  config.size = sizeof config;
  EXPECT_EQ(gs_vexorFunctions.u32GetTokenConfig(slot, &config), CKR_OK);
  return config;
}

// Four separate calls: if one fails, the others are still made.
void WritePolicy(CK_SLOT_ID slot, uint8_t userLogins, uint8_t adminLogins, uint8_t timeout, uint16_t options) {
  CBracket bracket;
  EXPECT_EQ(gs_vexorFunctions.u32SetMaxLoginFailCnt(slot, CKU_USER, userLogins), CKR_OK);
  EXPECT_EQ(gs_vexorFunctions.u32SetMaxLoginFailCnt(slot, CKU_SO, adminLogins), CKR_OK);
  EXPECT_EQ(gs_vexorFunctions.u32SetSessionTimeout(slot, timeout), CKR_OK);
  EXPECT_EQ(gs_vexorFunctions.u32SetBitOptions(slot, options), CKR_OK);
}

void WritePasswordLengths(CK_SLOT_ID slot, uint8_t minimum, uint8_t maximum) {
  CBracket bracket;
  EXPECT_EQ(gs_vexorFunctions.u32SetPasswordLengths(slot, minimum, maximum), CKR_OK);
}

CK_TOKEN_INFO TokenInfo(CK_SLOT_ID slot) {
  CBracket bracket;
  CK_TOKEN_INFO token{};
  EXPECT_EQ(g_ptr->C_GetTokenInfo(slot, &token), CKR_OK);
  return token;
}

testing_support::ToolRun Pkcs11Tool(const std::string& arguments) {
  return testing_support::runTool("pkcs11-tool --module '" + testing_support::modulePath() + "' " + arguments);
}

bool UserLoginWorks(const std::string& pin) {
  return Pkcs11Tool("--login --pin '" + pin + "' --list-objects").status == 0;
}

bool AdminLoginWorks(const std::string& pin) {
  // PKCS #11 allows the SO login only with read-write sessions, hence --session-rw.
  return Pkcs11Tool("--session-rw --login --login-type so --so-pin '" + pin + "' --list-objects").status == 0;
}

void Toggle(wxCheckBox* box, bool ticked) {
  // SetValue sends no event in wxWidgets, so the handlers a real click would run need the event
  // made by hand below.
  box->SetValue(ticked);
  wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
  event.SetEventObject(box);
  event.SetInt(ticked ? 1 : 0);
  box->GetEventHandler()->ProcessEvent(event);
}

}  // namespace settings_testing
