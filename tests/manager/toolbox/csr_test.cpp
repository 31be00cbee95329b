// Certificate signing requests: signed by a device key, or made with a
// software key.
#include <gtest/gtest.h>

#include <cstdio>

#include "cryptoutils/cryptoutils.h"
#include "device_objects.h"
#include "openssl_checks.h"
#include "token_rig.h"
#include "toolbox_files.h"
#include "toolbox_log.h"
#include "vexor/module_loader.h"

namespace {

using namespace toolbox_testing;

const char kSubject[] = "CN=device.example,O=Calderix,C=US";

CK_RV deviceCsr(CCryptoUtils& toolbox, const CTokenRig& rig, const std::string& id, std::string& err, std::string& csr,
                TKeyExtensions usage = 0) {
  std::vector<unsigned char> idBytes = bytes(id);
  return toolbox.rvGenerateCSRHSMWithExistingKey(rig.slot(), kSubject, idBytes.data(), idBytes.size(), rig.userPin(),
                                                 err, csr, usage);
}

// Under the old rule (r‖s exactly twice the length of the public X without
// leading zeros) about half of all P-521 keys could never sign a request.
TEST(Csr, EveryP521KeySignsItsRequest) {
  CTokenRig rig;
  CCryptoUtils toolbox(nullptr, rig.serial());
  for (int i = 0; i < 6; ++i) {
    std::string id = "p521-" + std::to_string(i), err, pem, csr;
    ASSERT_EQ(
        toolbox.rvGenerateECKeyPair(err, rig.slot(), rig.userPin(), "p521", id, EC_SEC_R1, 521, true, true, false, pem),
        CKR_OK);
    ASSERT_EQ(deviceCsr(toolbox, rig, id, err, csr), CKR_OK) << err;
    writeFile("request.pem", csr);
    EXPECT_TRUE(requestVerifies("request.pem"));
  }
}

TEST(Csr, RequestsNeedBothHalvesOfTheKeyPair) {
  CTokenRig rig;
  CCryptoUtils toolbox(nullptr, rig.serial());
  std::string err, pem, csr = "stale";
  EXPECT_EQ(deviceCsr(toolbox, rig, "nothing", err, csr), CKR_FUNCTION_FAILED);
  EXPECT_EQ(err, "No private key found with the supplied ID.");
  EXPECT_EQ(csr, "");

  ASSERT_EQ(toolbox.rvGenerateECKeyPair(err, rig.slot(), rig.userPin(), "half", "half", EC_SEC_R1, 256, true, true,
                                        false, pem),
            CKR_OK);
  {
    CSessionScope scope(rig, toolbox);
    ASSERT_EQ(toolbox.rvDeleteObjects(scope.session, CKO_PUBLIC_KEY, bytes("half")), CKR_OK);
  }
  EXPECT_EQ(deviceCsr(toolbox, rig, "half", err, csr), CKR_FUNCTION_FAILED);
  EXPECT_EQ(err, "No public key found with the supplied ID.");
  EXPECT_EQ(csr, "");

  err.clear();
  EXPECT_EQ(toolbox.rvGenerateCSRHSMWithExistingKey(rig.slot(), kSubject, nullptr, 0, "000000", err, csr, 0),
            CKR_PIN_INCORRECT);
  EXPECT_EQ(err, "Vexor Login failed.");
}

TEST(Csr, ASubjectTheWriterRefusesFailsTheRequest) {
  CTokenRig rig;
  CToolboxLog log;
  CCryptoUtils toolbox(&log, rig.serial());
  std::string err, pem, csr;
  ASSERT_EQ(
      toolbox.rvGenerateECKeyPair(err, rig.slot(), rig.userPin(), "k", "k", EC_SEC_R1, 256, true, true, false, pem),
      CKR_OK);
  std::vector<unsigned char> id = bytes("k");
  EXPECT_EQ(toolbox.rvGenerateCSRHSMWithExistingKey(rig.slot(), "NOTANAME=x", id.data(), id.size(), rig.userPin(), err,
                                                    csr, 0),
            CKR_FUNCTION_FAILED);
  EXPECT_EQ(err, "Failed to sign the CSR.");
  EXPECT_EQ(csr, "");
  ASSERT_EQ(log.records().size(), 2u);
  EXPECT_EQ(log.records()[0].first, 40);
  EXPECT_EQ(log.records()[0].second.rfind("Failed to set csr subject name: -", 0), 0u) << log.records()[0].second;
  EXPECT_EQ(log.records()[1].first, 40);
  EXPECT_NE(log.records()[1].second.find("X509"), std::string::npos) << log.records()[1].second;  // the library's text
}

TEST(Csr, AnEcSignatureOfTheWrongLengthFailsTheRequest) {
  CTokenRig rig;
  if (!rig.simulated()) GTEST_SKIP() << "answers written by the test need the simulator";
  CToolboxLog log;
  CCryptoUtils toolbox(&log, rig.serial());
  std::string err, pem;
  ASSERT_EQ(
      toolbox.rvGenerateECKeyPair(err, rig.slot(), rig.userPin(), "k", "k", EC_SEC_R1, 256, true, true, false, pem),
      CKR_OK);
  CSessionScope scope(rig, toolbox);
  CK_OBJECT_HANDLE privateKey = findOne(scope.handle(), CKO_PRIVATE_KEY, "k");
  CK_OBJECT_HANDLE publicKey = findOne(scope.handle(), CKO_PUBLIC_KEY, "k");
  mbedtls_pk_context key;
  mbedtls_pk_init(&key);
  ASSERT_EQ(toolbox.rvLoadPubKey(err, scope.handle(), publicKey, &key), CKR_OK);
  // The device answers C_SignInit, then a signature one byte short of r‖s.
  devsim::ProtoWriter signInit, sign;
  signInit.varint(1, CKR_OK);
  sign.varint(1, CKR_OK).bytes(3, std::vector<uint8_t>(63, 0x11)).varint(4, 63);
  rig.simulator().answerNextWith(rig.deviceName(), {signInit.data(), sign.data()});
  std::string csr = "untouched";
  EXPECT_NE(toolbox.iSignCSRHSM(scope.session, &key, privateKey, kSubject, csr, 0), 0);
  EXPECT_EQ(csr, "untouched");
  // The key context is the caller's own again: it writes its public key as before.
  unsigned char der[512];
  EXPECT_GT(mbedtls_pk_write_pubkey_der(&key, der, sizeof der), 0);
  mbedtls_pk_free(&key);
}

TEST(Csr, ANewDeviceKeyPairWithItsRequest) {
  CTokenRig rig;
  CCryptoUtils toolbox(nullptr, rig.serial());
  std::vector<unsigned char> id = bytes("fresh");
  std::string err, unused, csr;
  ASSERT_EQ(toolbox.rvGenerateCSRHSM(rig.slot(), 2048, kSubject, "fresh key", id.data(), id.size(), rig.userPin(), err,
                                     unused, csr),
            CKR_OK)
      << err;
  writeFile("request.pem", csr);
  EXPECT_TRUE(requestVerifies("request.pem"));
  EXPECT_EQ(requestPublicKey("request.pem"), devicePublicKey(rig, 0, "fresh"));
  EXPECT_EQ(requestText("request.pem").find("Key Usage"), std::string::npos);
  CSessionScope scope(rig, toolbox);
  CK_OBJECT_HANDLE privateKey = findOne(scope.handle(), CKO_PRIVATE_KEY, "fresh");
  EXPECT_TRUE(boolAttribute(scope.handle(), privateKey, CKA_PRIVATE));
  EXPECT_FALSE(boolAttribute(scope.handle(), privateKey, CKA_EXTRACTABLE));
}

TEST(Csr, RawRsaSignaturesVerifyOnTheDevice) {
  CTokenRig rig;
  CCryptoUtils toolbox(nullptr, rig.serial());
  std::string err, pem;
  ASSERT_EQ(toolbox.rvGenerateKeyPair(err, rig.slot(), rig.userPin(), "raw", "raw", 2048, true, false, pem), CKR_OK);
  CSessionScope scope(rig, toolbox);
  CK_OBJECT_HANDLE privateKey = findOne(scope.handle(), CKO_PRIVATE_KEY, "raw");
  CK_OBJECT_HANDLE publicKey = findOne(scope.handle(), CKO_PUBLIC_KEY, "raw");
  std::vector<unsigned char> data = bytes("some digest info");
  unsigned char signature[512];
  CK_ULONG length = sizeof signature;
  ASSERT_EQ(toolbox.rvSignHSM(scope.handle(), privateKey, data.data(), data.size(), signature, &length), CKR_OK);
  EXPECT_EQ(length, 256u);
  CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(g_ptr->C_VerifyInit(scope.handle(), &mechanism, publicKey), CKR_OK);
  EXPECT_EQ(g_ptr->C_Verify(scope.handle(), data.data(), data.size(), signature, length), CKR_OK);
  EXPECT_EQ(toolbox.rvSignHSM(scope.handle(), privateKey, nullptr, 0, signature, &length), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(toolbox.rvSignHSM(scope.handle(), privateKey, data.data(), data.size(), signature, nullptr),
            CKR_ARGUMENTS_BAD);
}

TEST(Csr, SoftwareKeysMakeFreshRequests) {
  CTokenRig rig;  // the working directory; no module call
  CToolboxLog log;
  CCryptoUtils toolbox(&log, rig.serial());
  std::string csr, key;
  ASSERT_TRUE(toolbox.bGenerateCSR("CN=daemon.example,O=Calderix,C=US,emailAddress=ops@example.org", csr, key));
  writeFile("request.pem", csr);
  writeFile("key.pem", key);
  EXPECT_TRUE(requestVerifies("request.pem"));
  EXPECT_EQ(key.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(openssl("rsa -check -noout -in key.pem").status, 0);
  std::string modulus = openssl("req -noout -modulus -in request.pem").output;
  EXPECT_EQ(modulus, openssl("rsa -noout -modulus -in key.pem").output);
  EXPECT_NE(openssl("rsa -noout -text -in key.pem").output.find("Private-Key: (2048 bit"), std::string::npos);
  EXPECT_NE(requestText("request.pem").find("CN = daemon.example"), std::string::npos);

  std::string secondCsr, secondKey;
  ASSERT_TRUE(toolbox.bGenerateCSR("CN=daemon.example", secondCsr, secondKey));
  EXPECT_NE(secondKey, key);
  EXPECT_NE(secondCsr, csr);

  EXPECT_FALSE(toolbox.bGenerateCSR("NOTANAME=x", csr, key));
  EXPECT_EQ(csr, "");
  EXPECT_EQ(key, "");
  ASSERT_GE(log.records().size(), 2u);
  EXPECT_EQ(log.records()[0].second.rfind("Failed to set csr subject name: ", 0), 0u);
}

TEST(Csr, RequestsFromAKeyFile) {
  CTokenRig rig;
  CCryptoUtils toolbox(nullptr, rig.serial());
  // AES-encrypted PKCS#8, which mbed TLS cannot decrypt itself.
  ASSERT_EQ(openssl("genrsa -aes256 -passout pass:secret -out key.pem 2048").status, 0);
  ASSERT_NE(readFile("key.pem").find("ENCRYPTED PRIVATE KEY"), std::string::npos);
  std::string csr;
  ASSERT_TRUE(toolbox.bGenerateCSRFromPEMKey("CN=from a file", csr, readFile("key.pem"), "secret"));
  writeFile("request.pem", csr);
  EXPECT_TRUE(requestVerifies("request.pem"));
  EXPECT_EQ(openssl("req -noout -modulus -in request.pem").output,
            openssl("rsa -noout -modulus -passin pass:secret -in key.pem").output);
  EXPECT_FALSE(toolbox.bGenerateCSRFromPEMKey("CN=x", csr, readFile("key.pem"), "wrong"));
  EXPECT_FALSE(toolbox.bGenerateCSRFromPEMKey("CN=x", csr, "not a key", ""));
}

}  // namespace
