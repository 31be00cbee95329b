#pragma once
// What the tests of the manager's administration commands share: the
// manager on simulated devices, a stand-in browser, the boxes' styles, the
// module called directly, and SoftHSM2 as another maker's module.
#include <p11-kit/pkcs11.h>
#include <sys/types.h>
#include <wx/defs.h>

#include <functional>
#include <string>
#include <vector>

#include "gui_testing.h"

class wxMessageDialog;

namespace admin_testing {

// The styles of the manager's message boxes as wxMessageBox shows them.
inline constexpr long kErrorStyle = wxOK | wxCENTRE | wxICON_EXCLAMATION;
inline constexpr long kStopStyle = wxOK | wxCENTRE | wxICON_ERROR;
inline constexpr long kInfoStyle = wxOK | wxCENTRE | wxICON_INFORMATION;
inline constexpr long kQuestionStyle = wxYES_NO | wxCENTRE | wxICON_QUESTION;  // wxMessageBox adds the icon

inline constexpr const char* kNotOurDevice = "Function not available - not an Calderix device.";

// The manager's tests here: preferences that switch the start-up update
// check off (it would take the update server's first reply).
class CAdminTest : public gui_testing::CManagerTest {
 protected:
  void SetUp() override;

  // The simulator with these devices, then the manager.
  void Start(std::vector<devsim::DeviceSpec> devices);

  // A stand-in browser first in PATH: the file it writes the address it was
  // given into (it does not exist before).
  std::string InstallBrowser();
  // What the browser was given, once it was; empty after the time-out.
  std::string OpenedAddress(const std::string& file, int timeoutMs = 10000);

  // The next dialog is a message box that `check` looks at; it is then
  // answered (wxID_OK, wxID_YES, wxID_NO).
  void AnswerBox(std::function<void(wxMessageDialog&)> check, int answer);

  // Runs the event loop until every scripted dialog came and went.
  void Settle();

  // The device commands' function codes since the device's logs were cleared.
  std::vector<uint32_t> FunctionCodes(const std::string& serial);
};

// Calls through the loaded module itself (g_ptr and the vendor table),
// inside their own C_Initialize and C_Finalize.
std::vector<unsigned char> DirectBackup(CK_SLOT_ID slot, CK_RV& rv);
CK_RV DirectFactoryReset(CK_SLOT_ID slot);
CK_RV DirectSetOptions(CK_SLOT_ID slot, unsigned short options);

// pkcs11-tool with libvexor on the simulated devices: its output, the test
// failing when it fails.
std::string Pkcs11Tool(const std::string& arguments);

// SoftHSM2's module, another maker's module.
const char* SoftHsmModule();

// A SoftHSM2 configuration of its own (SOFTHSM2_CONF points at it while the
// object lives) with one token initialised with these PINs.
class CSoftHsmToken {
 public:
  CSoftHsmToken(const std::string& directory, const std::string& label, const std::string& soPin,
                const std::string& userPin);
  ~CSoftHsmToken();
  const std::string& tokenDir() const { return m_tokenDir; }
  // pkcs11-tool with SoftHSM2's module on this token.
  std::string Tool(const std::string& arguments) const;

 private:
  std::string m_tokenDir;
  std::string m_config;
};

// While it lives, the process's real user has no entry in the password
// database, so code that asks for the user's home directory is given HOME (a
// temporary folder here) instead of root's. The effective user stays root.
class CWithoutPasswordEntry {
 public:
  CWithoutPasswordEntry();
  ~CWithoutPasswordEntry();
  CWithoutPasswordEntry(const CWithoutPasswordEntry&) = delete;
  CWithoutPasswordEntry& operator=(const CWithoutPasswordEntry&) = delete;

 private:
  uid_t m_previous;
};

}  // namespace admin_testing
