// Key derivation on the device: ECDH1 against an OpenSSL peer, and the
// encrypt-data derivations whose parameters hold pointers and therefore
// travel with their data.
#include <gtest/gtest.h>

#include <cstring>

#include "crafted_answer.h"
#include "device_keys.h"
#include "logged_in.h"
#include "openssl_check.h"

namespace {

using namespace device_testing;

// Derives secrets on the simulated device through C_DeriveKey and compares the values read back
// with what OpenSSL computes from the same inputs. The derive helper makes the call and checks its
// return code; the tests then look into the recorded request to see how the mechanism parameter
// went over the wire. Recorded requests are cleared after the base key exists, so the first match
// belongs to the derivation. The remaining tests cover parameters refused before anything is sent
// and an answer that reports success without a handle.
const Bytes kBaseKey = {0x60, 0x3D, 0xEB, 0x10, 0x15, 0xCA, 0x71, 0xBE, 0x2B, 0x73, 0xAE, 0xF0, 0x85, 0x7D, 0x77, 0x81};

// Asks for a session key that is neither sensitive nor unextractable, since the tests read
// CKA_VALUE back to compare it. A wrong return code is recorded without stopping the test, and the
// handle comes back as C_DeriveKey left it, starting from CK_INVALID_HANDLE.
CK_OBJECT_HANDLE derive(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE base,
                        CK_KEY_TYPE keyType, CK_ULONG length, CK_RV expected = CKR_OK) {
  CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &keyClass, sizeof keyClass}, {CKA_KEY_TYPE, &keyType, sizeof keyType},
                         {CKA_VALUE_LEN, &length, sizeof length},   {CKA_TOKEN, &no, 1},
                         {CKA_SENSITIVE, &no, 1},                   {CKA_EXTRACTABLE, &yes, 1}};
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  EXPECT_EQ(C_DeriveKey(session, mechanism, base, tmpl, 6, &key), expected);
  return key;
}

// Copies the eight bytes out in host order, because the offset in a byte vector need not be
// aligned for a uint64_t. There is no bounds check: the caller must first know that offset + 8
// fits.
uint64_t wordAt(const Bytes& bytes, size_t offset) {
  uint64_t word;
  std::memcpy(&word, bytes.data() + offset, sizeof word);
  return word;
}

TEST(Ecdh, TheDerivedSecretIsTheOneOpenSslComputes) {
  LoggedIn device;
  KeyPair pair = generateEcPair(device.h(), kP256);
  Pkey devicePublic = ecPublicKey(device.h(), pair.publicKey);
  ASSERT_TRUE(devicePublic);
  EcdhPeer peer = ecdhPeer(devicePublic.get());
  // An uncompressed P-256 point is one format byte and two 32-byte coordinates: 1 + 32 + 32 = 65.
  ASSERT_EQ(peer.publicPoint.size(), 65u);

  // With CKD_NULL no derivation function runs over the shared secret, so the result is the bare
  // 32-byte x coordinate, which is why 32 bytes are asked for below.
  CK_ECDH1_DERIVE_PARAMS params{CKD_NULL, 0, nullptr, peer.publicPoint.size(), peer.publicPoint.data()};
  CK_MECHANISM mechanism{CKM_ECDH1_DERIVE, &params, sizeof params};
  device.clearRequests();
  CK_OBJECT_HANDLE secret = derive(device.h(), &mechanism, pair.privateKey, CKK_GENERIC_SECRET, 32);
  EXPECT_EQ(attribute(device.h(), secret, CKA_VALUE), ecdhSecret(peer.key.get(), devicePublic.get()));

  devsim::Message sent = device.requests(49).at(0);
  EXPECT_EQ(sent.u(6), pair.privateKey);
  // The ECDH parameters travel field by field in a submessage. The absent field 3 of the
  // mechanism, checked last, is where the encrypt-data test finds its raw structure; sent that
  // way, this one would carry host pointers.
  devsim::Message ecdh1 = sent.sub(3).sub(5);
  EXPECT_EQ(ecdh1.u(1), CKD_NULL);
  EXPECT_EQ(ecdh1.bytes(3), peer.publicPoint);
  EXPECT_FALSE(ecdh1.has(2));
  EXPECT_FALSE(sent.sub(3).has(3));
}

TEST(EncryptDataDerivation, EcbStringDataTravelsWithTheParameter) {
  LoggedIn device;
  CK_OBJECT_HANDLE base = createSecretKey(device.h(), CKK_AES, kBaseKey);
  Bytes data(32);
  // Each byte differs (0xA0 up to 0xBF), so a shifted or repeated copy would show. The 32 bytes
  // make two AES blocks, as long as the key asked for.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
  CK_KEY_DERIVATION_STRING_DATA params{data.data(), data.size()};
  CK_MECHANISM mechanism{CKM_AES_ECB_ENCRYPT_DATA, &params, sizeof params};
  device.clearRequests();
  CK_OBJECT_HANDLE derived = derive(device.h(), &mechanism, base, CKK_AES, 32);
  EXPECT_EQ(attribute(device.h(), derived, CKA_VALUE), encryptWith("AES-128-ECB", kBaseKey, {}, data, false));

  Bytes carried = device.requests(49).at(0).sub(3).bytes(3);
  ASSERT_EQ(carried.size(), sizeof params + data.size());
  // The pointer slot holds the data's offset within the carried bytes instead of an address. With
  // 8-byte pointers and lengths the structure takes 16 bytes, so the slot reads 16, the length 32,
  // and the whole is 48 bytes.
  EXPECT_EQ(wordAt(carried, offsetof(CK_KEY_DERIVATION_STRING_DATA, pData)), sizeof params);
  EXPECT_EQ(wordAt(carried, offsetof(CK_KEY_DERIVATION_STRING_DATA, ulLen)), data.size());
  EXPECT_EQ(Bytes(carried.begin() + sizeof params, carried.end()), data);
}

TEST(EncryptDataDerivation, CbcParametersTravelWithTheirData) {
  LoggedIn device;
  CK_OBJECT_HANDLE base = createSecretKey(device.h(), CKK_AES, kBaseKey);
  Bytes data(32, 0x5C);
  CK_AES_CBC_ENCRYPT_DATA_PARAMS params{};
  // The IV runs 15, 14, down to 0, so one that is lost or reversed changes the derived value.
  for (int i = 0; i < 16; ++i) params.iv[i] = static_cast<CK_BYTE>(15 - i);
  params.pData = data.data();
  params.length = data.size();
  CK_MECHANISM mechanism{CKM_AES_CBC_ENCRYPT_DATA, &params, sizeof params};
  CK_OBJECT_HANDLE derived = derive(device.h(), &mechanism, base, CKK_AES, 32);
  Bytes iv(params.iv, params.iv + 16);
  EXPECT_EQ(attribute(device.h(), derived, CKA_VALUE), encryptWith("AES-128-CBC", kBaseKey, iv, data, false));
}

TEST(PointerParameters, WithoutACarriedFormAreRefusedWithoutTraffic) {
  LoggedIn device;
  // A password-based derivation: its parameter structure points to the salt
  // and the password. Its content does not matter here.
  CK_BYTE params[72] = {};
  CK_MECHANISM mechanism{CKM_PKCS5_PBKD2, &params, sizeof params};
  CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &keyClass, sizeof keyClass}};
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  EXPECT_EQ(C_GenerateKey(device.h(), &mechanism, tmpl, 1, &key), CKR_MECHANISM_PARAM_INVALID);

  // The length is a whole AES block, which leaves the null pointer as the only reason to refuse.
  CK_KEY_DERIVATION_STRING_DATA hanging{nullptr, 16};
  CK_MECHANISM hangingMechanism{CKM_AES_ECB_ENCRYPT_DATA, &hanging, sizeof hanging};
  // Handle 1 names no key made here; the refusal has to come before the base key matters.
  derive(device.h(), &hangingMechanism, 1, CKK_AES, 16, CKR_MECHANISM_PARAM_INVALID);
  // Nothing is cleared beforehand, so this also relies on LoggedIn handing over an empty request
  // record.
  EXPECT_TRUE(device.requests().empty());
}

TEST(Derive, ASuccessWithoutAHandleLeavesItInvalid) {
  LoggedIn device;
  CK_OBJECT_HANDLE base = createSecretKey(device.h(), CKK_AES, kBaseKey);
  Bytes data(16, 1);
  CK_KEY_DERIVATION_STRING_DATA params{data.data(), data.size()};
  CK_MECHANISM mechanism{CKM_AES_ECB_ENCRYPT_DATA, &params, sizeof params};
  // Must follow createSecretKey, whose own request would otherwise use up the crafted answer.
  answerNextWith(device, CKR_OK);
  EXPECT_EQ(derive(device.h(), &mechanism, base, CKK_AES, 16, CKR_DEVICE_ERROR), CK_INVALID_HANDLE);
}

}  // namespace
