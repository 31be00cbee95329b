#pragma once
// What the shell's tests share beyond the GUI test support.
#include <p11-kit/pkcs11.h>
#include <wx/defs.h>

#include <string>
#include <vector>

#include "devsim_client.h"
#include "manager_fixture.h"

namespace shell_testing {

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// The preferences file with these values ("lastCheck" as local time
// YYYY-MM-DDTHH:MM:SS, `days` days before now; updatechk as given).
std::string Preferences(bool updateCheck, double days, const std::string& modulePath = "");

// The function codes of the requests a simulated device received since its
// logs were last cleared.
std::vector<uint32_t> FunctionCodes(devsim::Simulator& simulator, const std::string& serial);

// A device answer carrying only its result (field 1).
std::vector<uint8_t> ResultOnly(CK_RV rv);

// The styles of the manager's message boxes as wxMessageBox shows them.
inline constexpr long kErrorStyle = wxOK | wxCENTRE | wxICON_EXCLAMATION;
inline constexpr long kInfoStyle = wxOK | wxCENTRE | wxICON_INFORMATION;
inline constexpr long kQuestionStyle = wxYES_NO | wxCENTRE | wxICON_QUESTION;  // wxMessageBox adds the icon

}  // namespace shell_testing
