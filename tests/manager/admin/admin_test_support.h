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

class wxCheckBox;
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
  std::string OpenedAddress(const std::string& file, int timeoutMs = 30000);

  // A check box set as the user sets it: its value, then its event.
  static void Tick(wxCheckBox* box, bool checked);

  // The next dialog is a message box that `check` looks at; it is then
  // answered (wxID_OK, wxID_YES, wxID_NO).
  void AnswerBox(std::function<void(wxMessageDialog&)> check, int answer);

  // The hint the device page's refresh gives for firmware older than 1.16.
  void ExpectFirmwareHint();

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
// A login in a read-write session.
CK_RV DirectLogin(CK_SLOT_ID slot, CK_USER_TYPE user, std::string pin);

// pkcs11-tool with libvexor on the simulated devices: its output, the test
// failing when it fails.
std::string Pkcs11Tool(const std::string& arguments);
// The lines of pkcs11-tool's object listing, sorted, without the object
// handles, which a restore may change: the objects as a set.
std::vector<std::string> ObjectLines(const std::string& listing);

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
  // Private data objects of that many bytes each, made through SoftHSM2's
  // module itself (pkcs11-tool writes at most 5000 bytes).
  void AddDataObjects(int count, size_t size, const std::string& userPin) const;

 private:
  std::string m_tokenDir;
  std::string m_config;
};

// While it lives, the process's real user has no entry in the password
// database, so code that asks for the user's home directory is given HOME (a
// temporary folder here) instead of root's. The effective user stays root;
// the home directory becomes that user's, as a home directory is.
class CWithoutPasswordEntry {
 public:
  explicit CWithoutPasswordEntry(const std::string& home);
  ~CWithoutPasswordEntry();
  CWithoutPasswordEntry(const CWithoutPasswordEntry&) = delete;
  CWithoutPasswordEntry& operator=(const CWithoutPasswordEntry&) = delete;

 private:
  uid_t m_previous;
};

}  // namespace admin_testing
