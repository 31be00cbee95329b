// The bitcoin key functions on a logged-in session: presence, import, public
// keys per path and signatures that verify under them.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

#include "device_requests.h"
#include "p11.h"
#include "vexor_vendor.h"
#include "work_dir.h"

namespace {

using vendor_test::describe;
using vendor_test::device;
using vendor_test::pattern;
using vendor_test::requestsWith;

// Runs the bitcoin calls against a simulated device and checks both the return code and the
// requests that reached the simulator. The usual course of a test is to bring the device into the
// wanted state, clear the simulator's log, make the call under test, and then read back what was
// sent. The fixture supplies the simulator, an initialised module and a logged-in session, and
// starts without a bitcoin key, so tests that need one import the seed first. Signatures are
// checked independently of the module, through OpenSSL.
const std::string kSerial = "1F0000000009";
// Function codes as they appear in field 1 of a request: an import is described as "1=62 ...".
constexpr uint32_t kImport = 62, kGetPub = 63, kSign = 64;

// Lets a unique_ptr release the key on whichever path leaves the function.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// Whether signature is an ECDSA signature of hash under the compressed
// secp256k1 public key.
bool verifies(const std::vector<uint8_t>& publicKey, const std::vector<uint8_t>& hash,
              const std::vector<uint8_t>& signature) {
  // The parameters only point at the group name and key bytes, so publicKey must outlive the
  // fromdata call. The casts are there because the constructors take non-const pointers. A size of
  // 0 makes OpenSSL measure the string itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("secp256k1"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<uint8_t*>(publicKey.data()),
                                        publicKey.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY_CTX* fromData = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* raw = nullptr;
  // The && chain stops at the first failure, so a key that cannot be built, such as bytes that are
  // no curve point, ends as false just like a bad signature.
  const bool made = fromData && EVP_PKEY_fromdata_init(fromData) > 0 &&
                    EVP_PKEY_fromdata(fromData, &raw, EVP_PKEY_PUBLIC_KEY, params) > 0;
  EVP_PKEY_CTX_free(fromData);
  if (!made) return false;
  std::unique_ptr<EVP_PKEY, KeyFree> key(raw);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key.get(), nullptr);
  // EVP_PKEY_verify gives 1 for a match, 0 for a mismatch and a negative number for an error,
  // hence the comparison with 1. The hash goes in as the finished digest and is not hashed again.
  const bool ok = context && EVP_PKEY_verify_init(context) > 0 &&
                  EVP_PKEY_verify(context, signature.data(), signature.size(), hash.data(), hash.size()) == 1;
  EVP_PKEY_CTX_free(context);
  return ok;
}

// Members are built before SetUp runs, so their results can only be asserted there; a failed
// assertion in SetUp keeps the test body from running.
class Bitcoin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(init.rv(), CKR_OK);
    ASSERT_EQ(session.login(CKU_USER, sim.userPin()), CKR_OK);
  }

  // The path is taken by value because the call wants a non-const pointer. length goes in as the
  // room, 128, and comes back as the bytes written, to which the vector is trimmed. EXPECT is used
  // because ASSERT does not compile in a function that returns a value.
  std::vector<uint8_t> publicKey(std::vector<unsigned int> path) {
    std::vector<uint8_t> out(128);
    unsigned long length = out.size();
    EXPECT_EQ(u32GetBitcoinPub(session.handle(), path.data(), path.size(), out.data(), &length), CKR_OK);
    out.resize(length);
    return out;
  }

  // Works like publicKey; its 128 bytes of room reappear as "11=128" where a test describes the
  // signing request.
  std::vector<uint8_t> sign(const std::vector<uint8_t>& hash, std::vector<unsigned int> path) {
    std::vector<uint8_t> out(128);
    unsigned long length = out.size();
    EXPECT_EQ(u32SignBitcoinHash(session.handle(), hash.data(), hash.size(), path.data(), path.size(), out.data(),
                                 &length),
              CKR_OK);
    out.resize(length);
    return out;
  }

  // Declaration order matters: the simulator and the working directory exist before the module is
  // initialised and the session on slot 0 is opened, and destruction runs in reverse, closing the
  // session first.
  devsim::Simulator sim{{{device(kSerial)}}};
  testing_support::ScopedWorkDir dir;
  testing_support::Initialized init;
  testing_support::Session session{0};
  const std::vector<uint8_t> seed = pattern(32, 0x42);
};

TEST_F(Bitcoin, WithoutAKeyTheImportIsSent) {
  // A marker value: it must survive the failed search and be overwritten once a key is found.
  unsigned long handle = 0xDEAD;
  EXPECT_EQ(u32HasBitcoinKey(session.handle(), &handle), CKR_NO_BITCOIN_KEY);
  EXPECT_EQ(handle, 0xDEADu);
  // A null handle is allowed and turns the call into a plain presence test.
  EXPECT_EQ(u32HasBitcoinKey(session.handle(), nullptr), CKR_NO_BITCOIN_KEY);
  sim.clearLogs(kSerial);

  ASSERT_EQ(u32ImportBitcoinKey(session.handle(), seed.data(), seed.size()), CKR_OK);

  auto imports = requestsWith(sim, kSerial, kImport);
  ASSERT_EQ(imports.size(), 1u);
  // The session handle is masked because the request carries only its low 32 bits, while unsigned
  // long may have 64.
  EXPECT_EQ(describe(imports[0]), "1=62 2=" + std::to_string(session.handle() & 0xFFFFFFFF) + " 4=<32 bytes>");
  EXPECT_EQ(imports[0].bytes(4), seed);
  EXPECT_EQ(u32HasBitcoinKey(session.handle(), &handle), CKR_OK);
  EXPECT_NE(handle, 0xDEADu);
  EXPECT_EQ(u32HasBitcoinKey(session.handle(), nullptr), CKR_OK);
}

TEST_F(Bitcoin, WithAKeyTheImportIsRefusedWithoutTraffic) {
  ASSERT_EQ(u32ImportBitcoinKey(session.handle(), seed.data(), seed.size()), CKR_OK);
  sim.clearLogs(kSerial);
  // A different seed, so the refusal rests on a key being present and not on the same key being
  // offered twice.
  const auto other = pattern(32, 0x17);

  EXPECT_EQ(u32ImportBitcoinKey(session.handle(), other.data(), other.size()), CKR_BITCOIN_KEY_EXISTS);

  // The refusal comes from the library: its search reaches the device, but the import request is
  // never sent.
  EXPECT_TRUE(requestsWith(sim, kSerial, kImport).empty());
  EXPECT_FALSE(sim.requests(kSerial).empty()) << "the presence test searched";
}

// A private key of another type, labelled "btc", must neither count as a bitcoin key nor block the
// import that follows.
TEST_F(Bitcoin, AnRsaKeyIsNoBitcoinKey) {
  CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_ULONG bits = 2048;
  CK_BBOOL yes = CK_TRUE;
  unsigned char name[] = {'b', 't', 'c'};
  CK_ATTRIBUTE publicTemplate[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_TOKEN, &yes, sizeof yes}};
  CK_ATTRIBUTE privateTemplate[] = {{CKA_LABEL, name, sizeof name}, {CKA_ID, name, sizeof name},
                                    {CKA_TOKEN, &yes, sizeof yes}, {CKA_PRIVATE, &yes, sizeof yes}};
  CK_OBJECT_HANDLE publicKey, privateKey;
  // The counts 2 and 4 must match the lengths of the two templates above.
  ASSERT_EQ(C_GenerateKeyPair(session.handle(), &mechanism, publicTemplate, 2, privateTemplate, 4, &publicKey,
                              &privateKey),
            CKR_OK);

  EXPECT_EQ(u32HasBitcoinKey(session.handle(), nullptr), CKR_NO_BITCOIN_KEY);
  sim.clearLogs(kSerial);
  EXPECT_EQ(u32ImportBitcoinKey(session.handle(), seed.data(), seed.size()), CKR_OK);
  EXPECT_EQ(requestsWith(sim, kSerial, kImport).size(), 1u);
}

TEST_F(Bitcoin, PathTravelsBigEndianAndTheCallersArrayStays) {
  ASSERT_EQ(u32ImportBitcoinKey(session.handle(), seed.data(), seed.size()), CKR_OK);
  sim.clearLogs(kSerial);
  // Each element travels as four bytes, most significant first: 44 becomes 00 00 00 2C, and three
  // elements make the 12 bytes of field 4.
  unsigned int path[] = {44, 0, 1};
  // The room of 100 is what field 11 of the request must show.
  std::vector<uint8_t> out(100);
  unsigned long length = out.size();

  ASSERT_EQ(u32GetBitcoinPub(session.handle(), path, 3, out.data(), &length), CKR_OK);

  // The parameter is not const, so this proves the byte order is not changed in the caller's own
  // array.
  EXPECT_EQ(path[0], 44u);
  EXPECT_EQ(path[1], 0u);
  EXPECT_EQ(path[2], 1u);
  // A compressed point is one prefix byte and the 32-byte x coordinate.
  EXPECT_EQ(length, 33u) << "a compressed public key";
  auto requests = requestsWith(sim, kSerial, kGetPub);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(describe(requests[0]), "1=63 2=" + std::to_string(session.handle() & 0xFFFFFFFF) + " 4=<12 bytes> 11=100");
  EXPECT_EQ(requests[0].bytes(4), std::vector<uint8_t>({0, 0, 0, 0x2C, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(Bitcoin, SignatureVerifiesUnderThePublicKeyOfItsPath) {
  ASSERT_EQ(u32ImportBitcoinKey(session.handle(), seed.data(), seed.size()), CKR_OK);
  const std::vector<uint8_t> hash = pattern(32, 0x99);
  sim.clearLogs(kSerial);

  const std::vector<uint8_t> signature = sign(hash, {44, 0, 1});
  const std::vector<uint8_t> own = publicKey({44, 0, 1});
  const std::vector<uint8_t> other = publicKey({44, 0, 2});

  EXPECT_TRUE(verifies(own, hash, signature));
  // False alone could also mean that the key failed to load; the check above shows that the helper
  // accepts this signature under the right key.
  EXPECT_FALSE(verifies(other, hash, signature));
  EXPECT_NE(own, other);
  EXPECT_EQ(publicKey({44, 0, 1}), own) << "the same path gives the same key";
  auto requests = requestsWith(sim, kSerial, kSign);
  // The publicKey calls do not disturb this count, since they go out under kGetPub.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(describe(requests[0]),
            "1=64 2=" + std::to_string(session.handle() & 0xFFFFFFFF) + " 4=<12 bytes> 10=<32 bytes> 11=128");
  EXPECT_EQ(requests[0].bytes(10), hash);
}

TEST_F(Bitcoin, EmptyPathIsSentEmpty) {
  ASSERT_EQ(u32ImportBitcoinKey(session.handle(), seed.data(), seed.size()), CKR_OK);
  sim.clearLogs(kSerial);
  // Gives the call a non-null pointer with a count of 0; the 7 must not show up in the request.
  unsigned int unused = 7;
  std::vector<uint8_t> out(64);
  unsigned long length = out.size();

  ASSERT_EQ(u32GetBitcoinPub(session.handle(), &unused, 0, out.data(), &length), CKR_OK);

  auto requests = requestsWith(sim, kSerial, kGetPub);
  ASSERT_EQ(requests.size(), 1u);
  // Field 4 has to be present with no bytes in it, which differs from being left out.
  EXPECT_TRUE(requests[0].has(4));
  EXPECT_TRUE(requests[0].bytes(4).empty());
}

TEST_F(Bitcoin, KeyOperationsWithoutAKeyGiveTheDevicesAnswer) {
  unsigned int path[] = {1};
  std::vector<uint8_t> out(64);
  unsigned long length = out.size();

  EXPECT_EQ(u32GetBitcoinPub(session.handle(), path, 1, out.data(), &length), CKR_NO_BITCOIN_KEY);
  // The caller's capacity is still there after the failure, so the same variable can serve for
  // another attempt.
  EXPECT_EQ(length, 64u) << "output length kept on failure";
}

TEST_F(Bitcoin, ClosedSessionIsInvalidWithoutTraffic) {
  // With a key on the device, a missing key cannot be what makes the calls below fail.
  ASSERT_EQ(u32ImportBitcoinKey(session.handle(), seed.data(), seed.size()), CKR_OK);
  CK_SESSION_HANDLE other;
  // Opening and closing a second session yields a handle that was once valid, while the fixture's
  // session stays open and logged in. The log is cleared only afterwards, so the open and close
  // requests do not count.
  ASSERT_EQ(C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &other), CKR_OK);
  ASSERT_EQ(C_CloseSession(other), CKR_OK);
  sim.clearLogs(kSerial);
  unsigned int path[] = {44, 0, 1};
  std::vector<uint8_t> out(64);
  unsigned long length = out.size();
  const std::vector<uint8_t> hash = pattern(32, 1);

  EXPECT_EQ(u32GetBitcoinPub(other, path, 3, out.data(), &length), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(u32SignBitcoinHash(other, hash.data(), hash.size(), path, 3, out.data(), &length),
            CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(u32HasBitcoinKey(other, nullptr), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(u32ImportBitcoinKey(other, seed.data(), seed.size()), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(length, 64u);
  EXPECT_TRUE(sim.requests(kSerial).empty());
}

TEST_F(Bitcoin, ArgumentsAreCheckedWithoutTraffic) {
  sim.clearLogs(kSerial);
  const CK_SESSION_HANDLE s = session.handle();
  unsigned int path[] = {44, 0, 1};
  std::vector<uint8_t> out(64), hash = pattern(32, 1);
  // none stands for an output buffer of zero length, which is refused as a bad argument and not
  // answered with the size needed.
  unsigned long length = out.size(), none = 0;

  // Each call from here on has a single bad argument, so a refusal points to the check for that
  // one. No key has been imported, and the empty log at the end shows that not even a search for
  // one goes out.
  EXPECT_EQ(u32ImportBitcoinKey(s, nullptr, 32), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(u32ImportBitcoinKey(s, seed.data(), 0), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(u32GetBitcoinPub(s, nullptr, 3, out.data(), &length), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(u32GetBitcoinPub(s, path, 3, nullptr, &length), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(u32GetBitcoinPub(s, path, 3, out.data(), nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(u32GetBitcoinPub(s, path, 3, out.data(), &none), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(u32SignBitcoinHash(s, nullptr, 32, path, 3, out.data(), &length), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(u32SignBitcoinHash(s, hash.data(), 0, path, 3, out.data(), &length), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(u32SignBitcoinHash(s, hash.data(), 32, nullptr, 3, out.data(), &length), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(u32SignBitcoinHash(s, hash.data(), 32, path, 3, nullptr, &length), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(u32SignBitcoinHash(s, hash.data(), 32, path, 3, out.data(), nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(u32SignBitcoinHash(s, hash.data(), 32, path, 3, out.data(), &none), CKR_ARGUMENTS_BAD);
  EXPECT_TRUE(sim.requests(kSerial).empty());
}

// A path that cannot fit a request is refused before anything is made of it:
// the count is not trusted to size a copy.
TEST_F(Bitcoin, PathTooLongForARequestIsRefused) {
  sim.clearLogs(kSerial);
  unsigned int path[] = {1};
  std::vector<uint8_t> out(64), hash = pattern(32, 1);
  unsigned long length = out.size();
  // Four bytes per element would overflow unsigned long with this count, so a check made on the
  // multiplied size could be misled.
  const unsigned long huge = ~0ul / 2;

  // 513 elements would take 2052 bytes, but path holds only one, so the refusal must come before
  // the second element is read.
  EXPECT_EQ(u32GetBitcoinPub(session.handle(), path, 513, out.data(), &length), CKR_DATA_LEN_RANGE);
  EXPECT_EQ(u32GetBitcoinPub(session.handle(), path, huge, out.data(), &length), CKR_DATA_LEN_RANGE);
  EXPECT_EQ(u32SignBitcoinHash(session.handle(), hash.data(), 32, path, huge, out.data(), &length),
            CKR_DATA_LEN_RANGE);
  EXPECT_TRUE(sim.requests(kSerial).empty());
}

// Uses a plain TEST because the fixture would initialise the module. A device is still present, so
// its absence cannot explain the result, and session 1, which was never opened, shows that the
// initialisation check comes before the one on the handle.
TEST(BitcoinModule, NeedsAnInitialisedModule) {
  devsim::Simulator sim({{device(kSerial)}});
  testing_support::ScopedWorkDir dir;
  const auto seed = pattern(32, 1);
  unsigned int path[] = {1};
  std::vector<uint8_t> out(64);
  unsigned long length = out.size();

  EXPECT_EQ(u32HasBitcoinKey(1, nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(u32ImportBitcoinKey(1, seed.data(), seed.size()), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(u32GetBitcoinPub(1, path, 1, out.data(), &length), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(u32SignBitcoinHash(1, seed.data(), 32, path, 1, out.data(), &length), CKR_CRYPTOKI_NOT_INITIALIZED);
}

}  // namespace
