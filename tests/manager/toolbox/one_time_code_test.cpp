// HMAC with a device key and the HOTP codes built on it, for the 2FA secrets
// the manager stores on the device.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "cryptoutils/cryptoutils.h"
#include "device_objects.h"
#include "token_rig.h"
#include "toolbox_files.h"
#include "vexor/module_loader.h"

namespace {

using namespace toolbox_testing;

// A 2FA key as the enrolment stores it: label "2fa", the user's ID.
CK_OBJECT_HANDLE enrol(CCryptoUtils& toolbox, ManagedSession& session, const std::vector<unsigned char>& secret,
                       const std::string& id = "otp") {
  CK_OBJECT_HANDLE key = 0;
  // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
  // returns a handle. If the import fails, the test goes on with whatever the key variable holds,
  // 0 unless the call wrote to it.
  EXPECT_EQ(toolbox.rvImportKey(session, "2fa", id, secret, CKK_GENERIC_SECRET, true, &key), CKR_OK);
  return key;
}

TEST(OneTimeCodes, TheRfc4226Vectors) {
  CTokenRig rig;
  CCryptoUtils toolbox(nullptr, rig.serial());
  CSessionScope scope(rig, toolbox);
  CK_OBJECT_HANDLE key = enrol(toolbox, scope.session, bytes("12345678901234567890"));
  // The handle from the import must be the one a search by ID finds in the same session.
  EXPECT_EQ(findOne(scope.handle(), CKO_SECRET_KEY, "otp"), key);
  EXPECT_EQ(bytesAttribute(scope.handle(), key, CKA_LABEL), bytes("2fa"));
  EXPECT_EQ(ulongAttribute(scope.handle(), key, CKA_KEY_TYPE), CKK_GENERIC_SECRET);
  EXPECT_TRUE(boolAttribute(scope.handle(), key, CKA_TOKEN));
  EXPECT_TRUE(boolAttribute(scope.handle(), key, CKA_PRIVATE));
  EXPECT_TRUE(boolAttribute(scope.handle(), key, CKA_SENSITIVE));
  EXPECT_FALSE(boolAttribute(scope.handle(), key, CKA_EXTRACTABLE));

  // The position in the array is the counter, so the entry at index 0 belongs to counter 0.
  const char* expected[] = {"755224", "287082", "359152", "969429", "338314",
                            "254676", "287922", "162583", "399871", "520489"};
  for (uint64_t counter = 0; counter < 10; ++counter) {
    std::string code;
    ASSERT_EQ(toolbox.rvHOTP(scope.session, CKM_SHA_1_HMAC, key, 6, counter, code), CKR_OK);
    EXPECT_EQ(code, expected[counter]) << "counter " << counter;
  }
  // Other lengths, leading zeros kept (counter 4 truncates to 1640338314).
  const struct {
    CK_ULONG digits;
    uint64_t counter;
    const char* code;
  } lengths[] = {{1, 0, "4"}, {7, 4, "0338314"}, {8, 0, "84755224"}};
  // The code is the truncated number modulo a power of ten, padded to the length: 1640338314 with
  // 7 digits leaves 338314, written as 0338314. The codes 4 and 84755224 are endings of the same
  // number for counter 0.
  for (const auto& l : lengths) {
    std::string code;
    ASSERT_EQ(toolbox.rvHOTP(scope.session, CKM_SHA_1_HMAC, key, l.digits, l.counter, code), CKR_OK);
    EXPECT_EQ(code, l.code);
  }
  // 0 and 9 lie just outside the accepted lengths, whose ends 1 and 8 were used above.
  for (CK_ULONG digits : {0ul, 9ul}) {
    std::string code = "untouched";
    EXPECT_EQ(toolbox.rvHOTP(scope.session, CKM_SHA_1_HMAC, key, digits, 1, code), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(code, "untouched");
  }
}

TEST(OneTimeCodes, AShortSecretAgreesWithOathtool) {
  CTokenRig rig;
  CCryptoUtils toolbox(nullptr, rig.serial());
  // A usual TOTP secret: 10 bytes, typed as base32.
  std::vector<unsigned char> secret(10);
  // The secret is new on each run, so the expected codes come from oathtool and not from a table.
  RAND_bytes(secret.data(), static_cast<int>(secret.size()));
  writeFile("secret", std::string(secret.begin(), secret.end()));
  // Without -w0 the output would end in a line break, which would get into the oathtool command
  // below. Ten bytes are 80 bits, so the text is 16 characters without padding.
  testing_support::ToolRun encoded = testing_support::runTool("base32 -w0 secret");
  ASSERT_EQ(encoded.status, 0);
  unsigned char decoded[64];
  // The result is the number of decoded bytes; the buffer is larger than needed, so only the first
  // 10 are compared.
  ASSERT_EQ(base32_decode(encoded.output.c_str(), decoded, sizeof decoded), 10);
  ASSERT_EQ(std::vector<unsigned char>(decoded, decoded + 10), secret);

  CSessionScope scope(rig, toolbox);
  CK_OBJECT_HANDLE key = enrol(toolbox, scope.session, secret);
  for (uint64_t counter : {0ull, 1ull, 59ull, 56789012ull}) {
    std::string code = "untouched";
    // The return value is kept because the expected one depends on whether the token is simulated.
    CK_RV rv = toolbox.rvHOTP(scope.session, CKM_SHA_1_HMAC, key, 6, counter, code);
    if (!rig.simulated()) {
      // SoftHSM2 refuses HMAC keys under 20 bytes; its answer comes through.
      EXPECT_EQ(rv, CKR_KEY_SIZE_RANGE);
      EXPECT_EQ(code, "untouched");
      continue;
    }
    ASSERT_EQ(rv, CKR_OK);
    testing_support::ToolRun oath =
        testing_support::runTool("oathtool -b --hotp -c " + std::to_string(counter) + " " + encoded.output);
    ASSERT_EQ(oath.status, 0) << oath.output;
    // oathtool ends its output with a line break, which is added to the code before comparing.
    EXPECT_EQ(code + "\n", oath.output) << "counter " << counter;
  }
}

TEST(OneTimeCodes, MacsAndTheirFailures) {
  CTokenRig rig;
  CCryptoUtils toolbox(nullptr, rig.serial());
  CSessionScope scope(rig, toolbox);
  std::vector<unsigned char> secret(32, 0x3C);
  CK_OBJECT_HANDLE key = enrol(toolbox, scope.session, secret);
  std::vector<unsigned char> data = bytes("what the device authenticates"), mac;
  ASSERT_EQ(toolbox.rvHMAC(scope.session, CKM_SHA256_HMAC, key, data, mac), CKR_OK);
  unsigned char expected[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // OpenSSL computes the same MAC in software from the plain secret, as an independent reference.
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), data.data(), data.size(), expected, &length);
  // The length is compared too: 32 bytes for SHA-256.
  EXPECT_EQ(mac, std::vector<unsigned char>(expected, expected + length));

  // A MAC too short for the truncation: no code.
  std::string code = "untouched";
  // Truncation takes four bytes from an offset of up to 15, so it can reach index 18; an MD5 MAC
  // has only 16 bytes.
  EXPECT_EQ(toolbox.rvHOTP(scope.session, CKM_MD5_HMAC, key, 6, 1, code), CKR_FUNCTION_FAILED);
  EXPECT_EQ(code, "untouched");

  // The module's answer when it cannot sign: the MAC emptied, the code untouched.
  mac = {1, 2, 3};
  // Adding 1000 to a real handle gives one that should belong to no object, so signing cannot
  // start.
  EXPECT_NE(toolbox.rvHMAC(scope.session, CKM_SHA256_HMAC, key + 1000, data, mac), CKR_OK);
  EXPECT_NE(toolbox.rvHOTP(scope.session, CKM_SHA_1_HMAC, key + 1000, 6, 1, code), CKR_OK);
  EXPECT_EQ(code, "untouched");
}

}  // namespace
