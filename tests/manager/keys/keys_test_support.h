// What the tests of the key, certificate-request and import commands share:
// the artifacts folder, the module reached through the loader's function
// list, OpenSSL checks and the command-line clients.
#pragma once

#include <openssl/evp.h>
#include <p11-kit/pkcs11.h>
#include <wx/defs.h>
#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devsim_client.h"
#include "manager_fixture.h"

namespace keys_testing {

using Bytes = std::vector<unsigned char>;

inline constexpr long kErrorStyle = wxOK | wxCENTRE | wxICON_EXCLAMATION;
inline constexpr long kInfoStyle = wxOK | wxCENTRE | wxICON_INFORMATION;
inline constexpr long kSaveErrorStyle = wxOK | wxCENTRE | wxICON_ERROR;
// The toolkit's text validator refusing a field.
inline constexpr long kValidatorStyle = wxOK | wxICON_EXCLAMATION;

// Device function codes the tests look for in the simulator's request log.
inline constexpr uint32_t kFnGenerateKeyPair = 15;

// Where the screenshots and the files the commands saved are kept for a
// person to look at: <build>/gui-artifacts.
std::string ArtifactsDir();
// Copies a file the manager saved into the artifacts folder, mode kept.
void KeepArtifact(const std::string& path, const std::string& name);

// The manager on one initialised simulated device, its screenshots kept
// with the artifacts.
class CKeysTest : public gui_testing::CManagerTest {
 protected:
  static constexpr const char* kSerial = "DE5100000001";
  void SetUp() override;
  // The simulator and the manager; `config` replaces the module
  // configuration in the working directory first when not empty.
  void StartManager(const std::string& config = "");
  // Function codes of the requests the device received since the last
  // ClearRequests.
  std::vector<uint32_t> Requests();
  void ClearRequests();
  // Waits until every scripted dialog was used and they are gone.
  void Settle();
  // A file in the working directory.
  std::string Work(const std::string& name) const { return WorkDir() + "/" + name; }
};

// A folder nobody may write in, for as long as the object lives: mode 0555
// and, for root, the main thread without its capability to override file
// permissions (the commands save on the main thread).
class CUnwritableFolder {
 public:
  explicit CUnwritableFolder(const std::string& path);
  ~CUnwritableFolder();
  CUnwritableFolder(const CUnwritableFolder&) = delete;
  CUnwritableFolder& operator=(const CUnwritableFolder&) = delete;

 private:
  std::string m_path;
  bool m_capabilityDropped = false;
};

// A user session on the simulated device through the module the manager
// loaded (g_ptr): initialised for the object's life, finalised after.
class CDeviceSession {
 public:
  explicit CDeviceSession(const std::string& pin);
  ~CDeviceSession();
  CDeviceSession(const CDeviceSession&) = delete;
  CDeviceSession& operator=(const CDeviceSession&) = delete;

  CK_SESSION_HANDLE handle() const { return m_session; }
  // Objects of the class with that label (and ID, when given).
  std::vector<CK_OBJECT_HANDLE> Find(CK_OBJECT_CLASS objectClass, const std::string& label, const Bytes* id = nullptr);
  // One object of the class with that label; a test failure unless exactly one.
  CK_OBJECT_HANDLE One(CK_OBJECT_CLASS objectClass, const std::string& label);
  // An attribute's value, asked for its length first; empty when unreadable.
  Bytes Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
  bool Flag(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);

 private:
  CK_SESSION_HANDLE m_session = 0;
};

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The public key of a device EC key pair from CKA_EC_PARAMS and CKA_EC_POINT,
// built by OpenSSL.
Pkey EcPublicKey(CDeviceSession& device, CK_OBJECT_HANDLE publicKey);
// The curve's short name as OpenSSL knows it ("prime256v1", "secp256k1", ...).
std::string CurveName(EVP_PKEY* key);
void WritePublicKeyPem(EVP_PKEY* key, const std::string& path);

// A shell command line run with the module on the simulator (pkcs11-tool,
// p11tool, openssl, oathtool).
struct ToolResult {
  int status;
  std::string output;
};
ToolResult RunTool(const std::string& command);
// pkcs11-tool with the module, logged in with the PIN, followed by arguments.
std::string Pkcs11Tool(const std::string& pin, const std::string& arguments);
// A static text's label as written, without the line breaks its wrapping added.
std::string Unwrapped(const wxString& label);
// The module's path, for the OpenSSL engine.
std::string ModulePath();
// The hexadecimal text of bytes, as pkcs11-tool's --id takes it.
std::string Hex(const std::string& bytes);

}  // namespace keys_testing
