// Certificates and RSA keys from files onto the device, certificates back out,
// and RSA encryption with device keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "cryptoutils/cryptoutils.h"
#include "device_objects.h"
#include "token_rig.h"
#include "toolbox_files.h"
#include "toolbox_log.h"
#include "vexor/module_loader.h"

namespace {

using namespace toolbox_testing;

void makeCertificate(const std::string& name, const std::string& commonName) {
  ASSERT_EQ(openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + name + ".key -out " +
                    name + ".pem -days 2 -subj '/CN=" + commonName + "'")
                .status,
            0);
  ASSERT_EQ(openssl("x509 -in " + name + ".pem -outform DER -out " + name + ".der").status, 0);
}

TEST(Import, TheFirstCertificateOfAFile) {
  CTokenRig rig;
  CToolboxLog log;
  CCryptoUtils toolbox(&log, rig.serial());
  makeCertificate("first", "First Certificate");
  makeCertificate("second", "Second Certificate");
  writeFile("both.pem", readFile("first.pem") + readFile("second.pem"));
  std::vector<unsigned char> id = bytes("cert/1");
  std::string err;
  // No user PIN: a certificate is a public object.
  ASSERT_EQ(toolbox.rvImportCert(err, rig.slot(), "my cert", id.data(), id.size(), rig.file("both.pem")), CKR_OK)
      << err;
  ASSERT_FALSE(log.records().empty());
  EXPECT_EQ(log.records()[0],
            std::make_pair(30, "Importing certificate from " + rig.file("both.pem") + " to id cert/1"));

  CSessionScope scope(rig, toolbox);
  CK_OBJECT_HANDLE certificate = findOne(scope.handle(), CKO_CERTIFICATE, "cert/1");
  std::vector<unsigned char> der = bytes(readFile("first.der"));
  EXPECT_EQ(bytesAttribute(scope.handle(), certificate, CKA_VALUE), der);
  std::vector<unsigned char> subject = bytesAttribute(scope.handle(), certificate, CKA_SUBJECT);
  EXPECT_FALSE(subject.empty());
  EXPECT_NE(std::search(der.begin(), der.end(), subject.begin(), subject.end()), der.end());
  EXPECT_EQ(bytesAttribute(scope.handle(), certificate, CKA_LABEL), bytes("my cert"));
  EXPECT_EQ(ulongAttribute(scope.handle(), certificate, CKA_CERTIFICATE_TYPE), CKC_X_509);
  EXPECT_TRUE(boolAttribute(scope.handle(), certificate, CKA_TOKEN));
  EXPECT_FALSE(boolAttribute(scope.handle(), certificate, CKA_PRIVATE));

  // Back out as PEM.
  std::string pem = "untouched";
  EXPECT_EQ(toolbox.rvExportCert(err, scope.session, id.data(), id.size(), pem), CKR_OK);
  EXPECT_EQ(pem, readFile("first.pem"));
  std::vector<unsigned char> unknown = bytes("no such id");
  pem = "untouched";
  log.clear();
  EXPECT_EQ(toolbox.rvExportCert(err, scope.session, unknown.data(), unknown.size(), pem), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(pem, "untouched");
  EXPECT_EQ(log.records().back(), std::make_pair(30, std::string("Certificate not found")));
}

TEST(Import, CertificateFilesThatDoNotParseWhole) {
  CTokenRig rig;
  CToolboxLog log;
  CCryptoUtils toolbox(&log, rig.serial());
  makeCertificate("first", "First");
  std::string good = readFile("first.pem");
  std::string damaged = good;
  damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
  writeFile("damaged-second.pem", good + damaged);
  writeFile("empty.pem", "");
  std::vector<unsigned char> id = bytes("c");
  for (const char* name : {"damaged-second.pem", "empty.pem", "missing.pem"}) {
    SCOPED_TRACE(name);
    log.clear();
    std::string err;
    EXPECT_EQ(toolbox.rvImportCert(err, rig.slot(), "c", id.data(), id.size(), rig.file(name)), CKR_FUNCTION_FAILED);
    EXPECT_EQ(err, "Failed to read PEM file.");
    ASSERT_EQ(log.records().size(), 2u);
    EXPECT_EQ(log.records()[1].first, 40);
  }
  // A DER file holds one certificate.
  std::string err;
  EXPECT_EQ(toolbox.rvImportCert(err, rig.slot(), "c", id.data(), id.size(), rig.file("first.der")), CKR_OK);
  CSessionScope scope(rig, toolbox);
  EXPECT_EQ(findAll(scope.handle(), CKO_CERTIFICATE, "c").size(), 1u);
}

struct TKeyFileCase {
  const char* name;
  const char* convert;   // openssl arguments that write the key file from key.pem
  const char* password;  // the key file's
};

TEST(Import, RsaKeyFiles) {
  CTokenRig rig;
  CToolboxLog log;
  CCryptoUtils toolbox(&log, rig.serial());
  ASSERT_EQ(openssl("genrsa -out key.pem 2048").status, 0);
  const TKeyFileCase cases[] = {
      {"pkcs1", "rsa -in key.pem -traditional -out pkcs1.pem", ""},
      {"pkcs8", "pkcs8 -topk8 -nocrypt -in key.pem -out pkcs8.pem", ""},
      {"pkcs8-3des", "pkcs8 -topk8 -v2 des3 -passout pass:s3cret -in key.pem -out pkcs8-3des.pem", "s3cret"},
      {"pkcs8-aes", "pkcs8 -topk8 -v2 aes-256-cbc -passout pass:s3cret -in key.pem -out pkcs8-aes.pem", "s3cret"},
      {"legacy-aes", "rsa -aes256 -traditional -passout pass:s3cret -in key.pem -out legacy-aes.pem", "s3cret"},
  };
  std::string modulus = openssl("rsa -noout -modulus -in key.pem").output;
  for (const TKeyFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(openssl(c.convert).status, 0);
    std::string file = rig.file(std::string(c.name) + ".pem");
    std::string err;
    log.clear();
    ASSERT_EQ(toolbox.rvImportPrivateKey(err, c.password, rig.userPin(), rig.slot(), "imported", c.name, file), CKR_OK)
        << err;
    EXPECT_EQ(log.records(),
              (std::vector<TLogRecord>{{30, "Importing private key from " + file + " to id " + c.name}}));
    CSessionScope scope(rig, toolbox);
    CK_OBJECT_HANDLE privateKey = findOne(scope.handle(), CKO_PRIVATE_KEY, c.name);
    CK_OBJECT_HANDLE publicKey = findOne(scope.handle(), CKO_PUBLIC_KEY, c.name);
    EXPECT_TRUE(boolAttribute(scope.handle(), privateKey, CKA_PRIVATE));
    EXPECT_TRUE(boolAttribute(scope.handle(), privateKey, CKA_SENSITIVE));
    EXPECT_FALSE(boolAttribute(scope.handle(), privateKey, CKA_EXTRACTABLE));
    EXPECT_TRUE(boolAttribute(scope.handle(), privateKey, CKA_TOKEN));
    EXPECT_FALSE(boolAttribute(scope.handle(), publicKey, CKA_PRIVATE));
    EXPECT_EQ(bytesAttribute(scope.handle(), publicKey, CKA_LABEL), bytes("imported"));
    std::string deviceModulus = hex(bytesAttribute(scope.handle(), publicKey, CKA_MODULUS));
    for (char& digit : deviceModulus) digit = static_cast<char>(std::toupper(static_cast<unsigned char>(digit)));
    EXPECT_EQ("Modulus=" + deviceModulus + "\n", modulus);
  }

  // Encrypted files with a wrong or no password.
  const std::pair<const char*, const char*> refused[] = {
      {"pkcs8-aes", "wrong"}, {"pkcs8-3des", "wrong"}, {"legacy-aes", "wrong"}, {"pkcs8-aes", ""}};
  for (const auto& r : refused) {
    SCOPED_TRACE(std::string(r.first) + " with '" + r.second + "'");
    log.clear();
    std::string err;
    EXPECT_EQ(toolbox.rvImportPrivateKey(err, r.second, rig.userPin(), rig.slot(), "x", "refused",
                                         rig.file(std::string(r.first) + ".pem")),
              CKR_FUNCTION_FAILED);
    EXPECT_EQ(err, "Failed to read key from file.");
    ASSERT_EQ(log.records().size(), 2u);
    EXPECT_EQ(log.records()[1].first, 40);
    EXPECT_FALSE(log.records()[1].second.empty());  // the crypto library's text
  }
  CSessionScope scope(rig, toolbox);
  EXPECT_TRUE(findAll(scope.handle(), CKO_PRIVATE_KEY, "refused").empty());
}

TEST(Import, KeysOtherThanRsaAreRefusedBeforeAnyModuleCall) {
  CTokenRig rig;
  CCryptoUtils toolbox(nullptr, rig.serial());
  ASSERT_EQ(openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem").status, 0);
  if (rig.simulated()) rig.clearRequests();
  std::string err;
  EXPECT_EQ(toolbox.rvImportPrivateKey(err, "", rig.userPin(), rig.slot(), "ec", "ec", rig.file("ec.pem")),
            CKR_FUNCTION_FAILED);
  EXPECT_EQ(err, "Only RSA keys can be imported.");
  if (rig.simulated()) {
    EXPECT_TRUE(rig.requests().empty());
  }
  EXPECT_EQ(g_ptr->C_Initialize(nullptr), CKR_OK);
  g_ptr->C_Finalize(nullptr);

  EXPECT_EQ(toolbox.rvImportPrivateKey(err, "", rig.userPin(), rig.slot(), "x", "x", rig.file("missing.pem")),
            CKR_FUNCTION_FAILED);
  EXPECT_EQ(err, "Failed to read key from file.");
}

TEST(Import, RsaEncryptionWithDeviceKeys) {
  CTokenRig rig;
  CCryptoUtils toolbox(nullptr, rig.serial());
  std::string err, pem;
  ASSERT_EQ(toolbox.rvGenerateKeyPair(err, rig.slot(), rig.userPin(), "enc", "enc", 2048, true, false, pem), CKR_OK);
  CSessionScope scope(rig, toolbox);
  CK_OBJECT_HANDLE publicKey = findOne(scope.handle(), CKO_PUBLIC_KEY, "enc");
  CK_OBJECT_HANDLE privateKey = findOne(scope.handle(), CKO_PRIVATE_KEY, "enc");
  std::vector<unsigned char> message = bytes("a secret for the device");
  for (CK_MECHANISM_TYPE mechanism : {CKM_RSA_PKCS, CKM_RSA_PKCS_OAEP}) {
    SCOPED_TRACE(mechanism);
    std::vector<unsigned char> encrypted, decrypted;
    ASSERT_EQ(toolbox.rvRSAEncrypt(mechanism, scope.handle(), publicKey, message, encrypted), CKR_OK);
    EXPECT_EQ(encrypted.size(), 256u);
    ASSERT_EQ(toolbox.rvRSADecrypt(mechanism, scope.handle(), privateKey, encrypted, decrypted), CKR_OK);
    EXPECT_EQ(decrypted, message);
  }
  std::vector<unsigned char> output;
  EXPECT_NE(toolbox.rvRSAEncrypt(CKM_RSA_PKCS, scope.handle(), privateKey + 1000, message, output), CKR_OK);
}

}  // namespace
