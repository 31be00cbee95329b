// A signature to verify that is longer than any the device makes (512
// bytes, a 4096-bit RSA block), where the request with the data cannot carry
// it (the exchange buffer holds 2048 bytes): its length is wrong for any
// mechanism, and the answer says so, CKR_SIGNATURE_LEN_RANGE (as SoftHSM2
// answers one of the wrong length), whatever the data, however the data
// would travel, and whether or not the signature alone fits one request; the
// operation ends, on the device too, and the next C_VerifyInit works.
#include <gtest/gtest.h>

#include "device_keys.h"
#include "logged_in.h"
#include "openssl_check.h"
#include "vexor.pb.h"

namespace {

using namespace device_testing;

const Bytes kMacKey = bytesOf("0123456789abcdef0123456789abcdef");
// No request carries it; one carries it alone, not with the data.
constexpr size_t kBeyondAnyRequest = 2100;
constexpr size_t kFitsAlone = 1990;
constexpr size_t kFitsAloneJust = 2030;

Bytes pattern(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 5 + 3);
  return data;
}

enum class Key { Mac, Rsa, Ec };

struct OversizedCase {
  const char* name;
  CK_MECHANISM_TYPE mechanism;
  Key key;
  size_t dataSize;
  size_t signatureSize;
  bool multipart;  // C_VerifyUpdate and C_VerifyFinal, else C_Verify
};

class OversizedSignature : public ::testing::TestWithParam<OversizedCase> {};

TEST_P(OversizedSignature, IsOutOfRangeAndEndsTheOperation) {
  const OversizedCase& c = GetParam();
  LoggedIn device;
  KeyPair pair;
  if (c.key == Key::Mac) {
    pair.publicKey = pair.privateKey = createSecretKey(device.h(), CKK_GENERIC_SECRET, kMacKey);
  } else {
    pair = c.key == Key::Rsa ? generateRsaPair(device.h(), 1024) : generateEcPair(device.h(), kP256);
  }
  CK_MECHANISM mechanism{c.mechanism, nullptr, 0};
  Bytes data = pattern(c.dataSize), signature(c.signatureSize, 0x5A);
  ASSERT_EQ(C_VerifyInit(device.h(), &mechanism, pair.publicKey), CKR_OK);
  device.clearRequests();
  if (c.multipart) {
    ASSERT_EQ(C_VerifyUpdate(device.h(), data.data(), data.size()), CKR_OK);
    EXPECT_EQ(C_VerifyFinal(device.h(), signature.data(), signature.size()), CKR_SIGNATURE_LEN_RANGE);
  } else {
    EXPECT_EQ(C_Verify(device.h(), data.data(), data.size(), signature.data(), signature.size()),
              CKR_SIGNATURE_LEN_RANGE);
    EXPECT_TRUE(device.requests(FN_VERIFY_UPDATE).empty()) << "the data does not travel for nothing";
  }
  // Ended: on the device too, so that nothing answers as if it still ran.
  EXPECT_EQ(C_VerifyFinal(device.h(), signature.data(), 32), CKR_OPERATION_NOT_INITIALIZED);

  // The next operation starts and verifies.
  Bytes good(512);
  CK_ULONG length = good.size();
  ASSERT_EQ(C_SignInit(device.h(), &mechanism, pair.privateKey), CKR_OK);
  ASSERT_EQ(C_Sign(device.h(), data.data(), data.size(), good.data(), &length), CKR_OK);
  good.resize(length);
  ASSERT_EQ(C_VerifyInit(device.h(), &mechanism, pair.publicKey), CKR_OK);
  EXPECT_EQ(C_Verify(device.h(), data.data(), data.size(), good.data(), good.size()), CKR_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Crypto, OversizedSignature,
    ::testing::Values(
        OversizedCase{"HmacSmallData", CKM_SHA256_HMAC, Key::Mac, 100, kBeyondAnyRequest, false},
        OversizedCase{"HmacLargeData", CKM_SHA256_HMAC, Key::Mac, 3000, kBeyondAnyRequest, false},
        OversizedCase{"HmacFinal", CKM_SHA256_HMAC, Key::Mac, 3000, kBeyondAnyRequest, true},
        OversizedCase{"Sha256RsaPkcsSmallData", CKM_SHA256_RSA_PKCS, Key::Rsa, 100, kBeyondAnyRequest, false},
        OversizedCase{"Sha256RsaPkcsFinal", CKM_SHA256_RSA_PKCS, Key::Rsa, 100, kBeyondAnyRequest, true},
        OversizedCase{"EcdsaRawDigest", CKM_ECDSA, Key::Ec, 32, kBeyondAnyRequest, false},
        // Mechanisms without parts: the data cannot go ahead of the signature.
        OversizedCase{"RsaPkcsSignatureFitsAlone", CKM_RSA_PKCS, Key::Rsa, 100, kFitsAlone, false},
        OversizedCase{"RsaPkcsSignatureJustFitsAlone", CKM_RSA_PKCS, Key::Rsa, 32, kFitsAloneJust, false},
        OversizedCase{"EcdsaSignatureJustFitsAlone", CKM_ECDSA, Key::Ec, 32, kFitsAloneJust, false},
        // With parts: the data would go ahead for nothing.
        OversizedCase{"HmacSignatureFitsAlone", CKM_SHA256_HMAC, Key::Mac, 3000, kFitsAlone, false},
        OversizedCase{"Sha256RsaPkcsSignatureFitsAlone", CKM_SHA256_RSA_PKCS, Key::Rsa, 100, kFitsAlone, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
