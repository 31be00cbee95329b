// A signature to verify that no request to the device can carry (the
// exchange buffer holds 2048 bytes): its length is wrong for any mechanism,
// and the answer says so, CKR_SIGNATURE_LEN_RANGE (as SoftHSM2 answers one of
// the wrong length), whatever the data and however the data would travel;
// the operation ends, on the device too, and the next C_VerifyInit works.
#include <gtest/gtest.h>

#include "device_keys.h"
#include "logged_in.h"
#include "openssl_check.h"
#include "vexor.pb.h"

namespace {

using namespace device_testing;

const Bytes kMacKey = bytesOf("0123456789abcdef0123456789abcdef");
constexpr size_t kOversized = 2100;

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
  Bytes data = pattern(c.dataSize), signature(kOversized, 0x5A);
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
    ::testing::Values(OversizedCase{"HmacSmallData", CKM_SHA256_HMAC, Key::Mac, 100, false},
                      OversizedCase{"HmacLargeData", CKM_SHA256_HMAC, Key::Mac, 3000, false},
                      OversizedCase{"HmacFinal", CKM_SHA256_HMAC, Key::Mac, 3000, true},
                      OversizedCase{"Sha256RsaPkcsSmallData", CKM_SHA256_RSA_PKCS, Key::Rsa, 100, false},
                      OversizedCase{"Sha256RsaPkcsFinal", CKM_SHA256_RSA_PKCS, Key::Rsa, 100, true},
                      OversizedCase{"EcdsaRawDigest", CKM_ECDSA, Key::Ec, 32, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
