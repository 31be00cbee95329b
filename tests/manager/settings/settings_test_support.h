#pragma once
// What the device settings and object browser tests share beyond the GUI
// test support: the simulator's request log by function code, the device
// policy and objects through libvexor (the module the manager loaded), and
// pkcs11-tool on the simulated devices.
#include <p11-kit/pkcs11.h>
#include <wx/checkbox.h>
#include <wx/defs.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "devsim_client.h"
#include "tools.h"
#include "vexor_vendor.h"

namespace settings_testing {

// Function codes of the device protocol.
inline constexpr uint32_t kGetTokenConfig = 53;
inline constexpr uint32_t kSetMaxLoginFailCnt = 54;
inline constexpr uint32_t kSetSessionTimeout = 55;
inline constexpr uint32_t kSetPasswordLengths = 56;
inline constexpr uint32_t kFactoryReset = 57;
inline constexpr uint32_t kSetBitOptions = 61;
// Every code that writes the policy.
inline const std::set<uint32_t> kPolicySetters = {kSetMaxLoginFailCnt, kSetSessionTimeout, kSetPasswordLengths,
                                                  kSetBitOptions};

// The styles of the manager's message boxes as wxMessageBox shows them.
inline constexpr long kErrorStyle = wxOK | wxCENTRE | wxICON_EXCLAMATION;
inline constexpr long kInfoStyle = wxOK | wxCENTRE | wxICON_INFORMATION;
inline constexpr long kQuestionStyle = wxYES_NO | wxCENTRE | wxICON_QUESTION;

// The function codes a device received since its logs were last cleared.
std::vector<uint32_t> FunctionCodes(devsim::Simulator& simulator, const std::string& serial);
// Those of its requests whose code is one of `codes`, in order.
std::vector<devsim::Message> RequestsOf(devsim::Simulator& simulator, const std::string& serial,
                                        const std::set<uint32_t>& codes);

// The device policy of a slot, read and written through the loaded module's
// vendor table, each call in a bracket of its own.
tVEXORConfig ReadPolicy(CK_SLOT_ID slot);
void WritePolicy(CK_SLOT_ID slot, uint8_t userLogins, uint8_t adminLogins, uint8_t timeout, uint16_t options);
void WritePasswordLengths(CK_SLOT_ID slot, uint8_t minimum, uint8_t maximum);
// C_GetTokenInfo of a slot through the loaded module.
CK_TOKEN_INFO TokenInfo(CK_SLOT_ID slot);

// pkcs11-tool on the module the tests built, with these arguments.
testing_support::ToolRun Pkcs11Tool(const std::string& arguments);
// True when a user login with this PIN succeeds (pkcs11-tool lists the objects).
bool UserLoginWorks(const std::string& pin);
// True when an admin (SO) login with this PIN succeeds.
bool AdminLoginWorks(const std::string& pin);

// A check box clicked by the user: its state changes and its handler runs.
void Toggle(wxCheckBox* box, bool ticked);

}  // namespace settings_testing
