/*
 * Supports GUI tests that drive the manager against a simulated device and then check the outcome
 * independently. A test starts simulator and manager through the fixture, lets the scripted
 * dialogs run out, and then looks at the request codes the simulator logged, at the token's
 * objects through a PKCS#11 session, or at the output of a command-line tool. The session calls
 * through g_ptr, so the manager must have loaded its module before one is opened. Public keys read
 * from the token are rebuilt as OpenSSL keys, which can be written out for those tools.
 */
#include "keys_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "file_permissions.h"
#include "gui_testing.h"
#include "tools.h"
#include "vexor/module_loader.h"

namespace keys_testing {

std::string ArtifactsDir() {
  const std::string dir = VEXOR_GUI_ARTIFACTS_DIR;
  std::filesystem::create_directories(dir);
  return dir;
}

void KeepArtifact(const std::string& path, const std::string& name) {
  const std::string target = ArtifactsDir() + "/" + name;
  std::error_code error;
  std::filesystem::copy_file(path, target, std::filesystem::copy_options::overwrite_existing, error);
  ASSERT_FALSE(error) << "cannot keep " << path << ": " << error.message();
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  // The mask drops the file type and keeps the permission bits: 0100600 becomes 0600, so a file
  // saved as private stays private in the copy.
  chmod(target.c_str(), status.st_mode & 07777);
}

void CKeysTest::SetUp() {
  CManagerTest::SetUp();
  gui_testing::SetScreenshotDir(ArtifactsDir());
}

void CKeysTest::StartManager(const std::string& config) {
  if (!config.empty()) gui_testing::WriteFile(Work("vexorconfig.json"), config);
  StartSimulator({Device(kSerial)});
  ASSERT_TRUE(StartApp());
  // Clearing comes last so that Requests() does not report the traffic of the manager's own start.
  ClearRequests();
}

std::vector<uint32_t> CKeysTest::Requests() {
  std::vector<uint32_t> codes;
  for (const devsim::Message& request : Simulator().requests(kSerial)) codes.push_back(request.function());
  return codes;
}

void CKeysTest::ClearRequests() { Simulator().clearLogs(kSerial); }

void CKeysTest::Settle() {
  EXPECT_TRUE(gui_testing::PumpUntil([&] { return Dialogs().Remaining() == 0; }, 60000));
  gui_testing::PumpFor(200);
}

CUnwritableFolder::CUnwritableFolder(const std::string& path) : m_path(path) {
  std::filesystem::create_directories(path);
  chmod(path.c_str(), 0555);
  // Mode bits do not stop a root process that holds CAP_DAC_OVERRIDE, so 0555 alone would still
  // let it write here.
  if (geteuid() == 0) {
    m_capabilityDropped = gui_testing::bSetPermissionOverride(false);
    EXPECT_TRUE(m_capabilityDropped) << "cannot drop CAP_DAC_OVERRIDE";
  }
  const std::string probe = path + "/probe";
  // Proves the folder refuses new files. Without this check, a test expecting a save error could
  // fail for a reason that has nothing to do with the manager.
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  EXPECT_LT(fd, 0) << path << " is writable";
  if (fd >= 0) {
    close(fd);
    unlink(probe.c_str());
  }
}

CUnwritableFolder::~CUnwritableFolder() {
  // Given back only if the constructor took it away. The folder itself stays on disk, with mode
  // 0755 whatever it had before.
  if (m_capabilityDropped) gui_testing::bSetPermissionOverride(true);
  chmod(m_path.c_str(), 0755);
}

CDeviceSession::CDeviceSession(const std::string& pin) {
  // The calls build on each other: initialise, open a session on slot 0, log in. A module that is
  // already initialised does not answer CKR_OK, so two of these objects must not overlap. EXPECT
  // is used because gtest's ASSERT macros cannot be used in a constructor.
  EXPECT_EQ(g_ptr->C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(g_ptr->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &m_session), CKR_OK);
  std::string copy = pin;
  EXPECT_EQ(g_ptr->C_Login(m_session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(copy.data()), copy.size()), CKR_OK);
}

CDeviceSession::~CDeviceSession() {
  g_ptr->C_CloseSession(m_session);
  g_ptr->C_Finalize(nullptr);
}

std::vector<CK_OBJECT_HANDLE> CDeviceSession::Find(CK_OBJECT_CLASS objectClass, const std::string& label,
                                                   const Bytes* id) {
  // CK_ATTRIBUTE takes non-const pointers, hence the copies; they must outlive C_FindObjectsInit,
  // which reads the query through them.
  std::string labelCopy = label;
  Bytes idCopy = id ? *id : Bytes();
  std::vector<CK_ATTRIBUTE> query = {{CKA_CLASS, &objectClass, sizeof objectClass},
                                     {CKA_LABEL, labelCopy.data(), labelCopy.size()}};
  if (id) query.push_back({CKA_ID, idCopy.data(), idCopy.size()});
  // At most 64 handles come back. If the search fails, count stays 0 and the result is empty.
  std::vector<CK_OBJECT_HANDLE> found(64);
  CK_ULONG count = 0;
  EXPECT_EQ(g_ptr->C_FindObjectsInit(m_session, query.data(), query.size()), CKR_OK);
  EXPECT_EQ(g_ptr->C_FindObjects(m_session, found.data(), found.size(), &count), CKR_OK);
  // Ends the search, since a session can have only one active and the next Find would otherwise be
  // refused.
  g_ptr->C_FindObjectsFinal(m_session);
  found.resize(count);
  return found;
}

CK_OBJECT_HANDLE CDeviceSession::One(CK_OBJECT_CLASS objectClass, const std::string& label) {
  const std::vector<CK_OBJECT_HANDLE> found = Find(objectClass, label);
  EXPECT_EQ(found.size(), 1u) << "objects of class " << objectClass << " labelled " << label;
  return found.empty() ? CK_INVALID_HANDLE : found[0];
}

Bytes CDeviceSession::Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  // With a null pValue the first call only reports the length; the second fills a buffer of that
  // size.
  CK_ATTRIBUTE attribute{type, nullptr, 0};
  if (g_ptr->C_GetAttributeValue(m_session, object, &attribute, 1) != CKR_OK ||
      attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION)
    return {};
  Bytes value(attribute.ulValueLen);
  attribute.pValue = value.data();
  if (g_ptr->C_GetAttributeValue(m_session, object, &attribute, 1) != CKR_OK) return {};
  // The second call sets the length again, so the result is cut to what was really written.
  value.resize(attribute.ulValueLen);
  return value;
}

bool CDeviceSession::Flag(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  const Bytes value = Attribute(object, type);
  EXPECT_EQ(value.size(), 1u) << "attribute 0x" << std::hex << type;
  // An unreadable attribute gives false, but the size check above has already recorded a failure,
  // so it cannot pass for a real CK_FALSE.
  return !value.empty() && value[0] != 0;
}

Pkey EcPublicKey(CDeviceSession& device, CK_OBJECT_HANDLE publicKey) {
  const Bytes params = device.Attribute(publicKey, CKA_EC_PARAMS);
  const Bytes pointDer = device.Attribute(publicKey, CKA_EC_POINT);
  // CKA_EC_PARAMS names the curve by its OID; CKA_EC_POINT wraps the point
  // in an OCTET STRING.
  const unsigned char* p = params.data();
  // d2i functions move the pointer past what they parsed, so they get p and not the vector's own
  // data pointer.
  ASN1_OBJECT* oid = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(params.size()));
  if (!oid) return nullptr;
  // The short name belongs to OpenSSL's object table, so it remains valid after oid is freed.
  const char* curve = OBJ_nid2sn(OBJ_obj2nid(oid));
  ASN1_OBJECT_free(oid);
  p = pointDer.data();
  ASN1_OCTET_STRING* point = d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<long>(pointDer.size()));
  if (!point || !curve) return nullptr;

  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, curve, 0);
  OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, ASN1_STRING_get0_data(point),
                                   static_cast<size_t>(ASN1_STRING_length(point)));
  // The builder holds only pointers to the pushed values until this call copies them, so point and
  // curve must live at least this long.
  OSSL_PARAM* fields = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata_init(context) != 1 || EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, fields) != 1)
    key = nullptr;
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(fields);
  OSSL_PARAM_BLD_free(build);
  ASN1_OCTET_STRING_free(point);
  return Pkey(key);
}

std::string CurveName(EVP_PKEY* key) {
  // Starts empty, so a key without a group name gives an empty string.
  char name[80] = "";
  size_t length = 0;
  EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &length);
  return name;
}

void WritePublicKeyPem(EVP_PKEY* key, const std::string& path) {
  FILE* file = fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr) << path;
  EXPECT_EQ(PEM_write_PUBKEY(file, key), 1);
  fclose(file);
}

ToolResult RunTool(const std::string& command) {
  const testing_support::ToolRun run = testing_support::runTool(command);
  return {run.status, run.output};
}

std::string Pkcs11Tool(const std::string& pin, const std::string& arguments) {
  // Only builds the text for RunTool. Arguments go in as given, so a value with blanks needs its
  // own shell quotes.
  return "pkcs11-tool --module " + ModulePath() + " --login --pin " + pin + " " + arguments;
}

std::string Unwrapped(const wxString& label) {
  wxString text = label;
  text.Replace("\n", " ");
  return text.utf8_string();
}

std::string ModulePath() { return testing_support::modulePath(); }

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes. 0xAB gives
  // digits[10] and digits[11], "ab".
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

}  // namespace keys_testing
