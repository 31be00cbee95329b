// A device that sends its answer to C_EncryptInit (or C_DecryptInit) twice,
// the copy 50 ms later, while it takes 100 ms over each update and final
// step: the copy comes while the module waits for the next answer. Answers
// name no request, so a copy cannot always be told apart; but an output that
// the mechanism cannot give for the bytes passed can. Every call then either
// fails or gives what is right: the caller never holds a ciphertext that
// does not decrypt, or a plaintext cut short, with every call answering
// CKR_OK.
#include <gtest/gtest.h>

#include "device_keys.h"
#include "logged_in.h"
#include "openssl_check.h"
#include "vexor.pb.h"

namespace {

using namespace device_testing;

const Bytes kAesKey(16, 0x6B);
const Bytes kIv(16, 0x1D);

struct StrayCase {
  const char* name;
  bool encrypt;
  bool singlePart;  // one C_Encrypt or C_Decrypt, else an update and a final step
  size_t plainSize;
};

class StrayInitAnswer : public ::testing::TestWithParam<StrayCase> {};

TEST_P(StrayInitAnswer, EveryCallFailsOrTheResultIsRight) {
  const StrayCase& c = GetParam();
  LoggedIn device;
  CK_OBJECT_HANDLE key = createSecretKey(device.h(), CKK_AES, kAesKey);
  Bytes iv = kIv;
  CK_MECHANISM cbcPad{CKM_AES_CBC_PAD, iv.data(), iv.size()};
  Bytes plain(c.plainSize);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i);
  const Bytes ciphertext = encryptWith("AES-128-CBC", kAesKey, kIv, plain, true);
  Bytes input = c.encrypt ? plain : ciphertext;
  const Bytes& expected = c.encrypt ? ciphertext : plain;

  device.sim.delayFunction(kSerial, c.encrypt ? FN_ENCRYPT_UPDATE : FN_DECRYPT_UPDATE, 100);
  device.sim.delayFunction(kSerial, c.encrypt ? FN_ENCRYPT_FINAL : FN_DECRYPT_FINAL, 100);
  device.sim.injectFaultInto(kSerial, c.encrypt ? FN_ENCRYPT_INIT : FN_DECRYPT_INIT, devsim::Fault::AnswerTwiceApart,
                             1, 50);
  ASSERT_EQ(c.encrypt ? C_EncryptInit(device.h(), &cbcPad, key) : C_DecryptInit(device.h(), &cbcPad, key), CKR_OK);

  Bytes out(input.size() + 16);
  CK_ULONG length = out.size();
  CK_ULONG written = 0;
  CK_RV rv;
  if (c.singlePart) {
    rv = c.encrypt ? C_Encrypt(device.h(), input.data(), input.size(), out.data(), &length)
                   : C_Decrypt(device.h(), input.data(), input.size(), out.data(), &length);
    written = length;
  } else {
    rv = c.encrypt ? C_EncryptUpdate(device.h(), input.data(), input.size(), out.data(), &length)
                   : C_DecryptUpdate(device.h(), input.data(), input.size(), out.data(), &length);
    written = length;
    if (rv == CKR_OK) {
      length = out.size() - written;
      rv = c.encrypt ? C_EncryptFinal(device.h(), out.data() + written, &length)
                     : C_DecryptFinal(device.h(), out.data() + written, &length);
      written += length;
    }
  }
  device.sim.waitUntilIdle(kSerial);
  if (rv == CKR_OK) {
    out.resize(written);
    EXPECT_EQ(out, expected) << "every call answered CKR_OK";
  }
}

INSTANTIATE_TEST_SUITE_P(Crypto, StrayInitAnswer,
                         ::testing::Values(StrayCase{"EncryptInParts", true, false, 32},
                                           StrayCase{"DecryptInParts", false, false, 40},
                                           StrayCase{"EncryptBeyondOneRequest", true, true, 3000},
                                           StrayCase{"DecryptBeyondOneRequest", false, true, 3000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
