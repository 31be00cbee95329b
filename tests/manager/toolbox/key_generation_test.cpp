// RSA, EC and AES keys generated on the device, and device public keys read
// into mbed TLS.
#include <gtest/gtest.h>
#include <mbedtls/ecp.h>
#include <mbedtls/rsa.h>

#include <cstdio>

#include "cryptoutils/cryptoutils.h"
#include "device_objects.h"
#include "function_codes.h"
#include "token_rig.h"
#include "toolbox_files.h"
#include "toolbox_log.h"
#include "vexor/module_loader.h"

namespace {

using namespace toolbox_testing;

// Generates RSA, EC and AES keys through CCryptoUtils on the token that CTokenRig provides, then
// checks them from another side: attributes of the stored objects, pkcs11-tool and openssl output,
// or the key as mbed TLS loads it. Generation by slot and PIN comes first; a CSessionScope then
// opens the session in which the new objects are found by ID. CPk ties an mbed TLS key context to
// a scope, so a failed ASSERT, which returns early, still frees it. Checks on requests sent to the
// device read the simulator's log through requestsOf and run only when the rig is simulated.
struct CPk {
  CPk() { mbedtls_pk_init(&pk); }
  ~CPk() { mbedtls_pk_free(&pk); }
  mbedtls_pk_context pk;
};

// The requests with this function code in the simulated device's log.
std::vector<devsim::Message> requestsOf(const CTokenRig& rig, uint32_t function) {
  std::vector<devsim::Message> found;
  for (const devsim::Message& request : rig.requests())
    if (request.function() == function) found.push_back(request);
  return found;
}

TEST(KeyGeneration, RsaKeyPairComesBackAsPem) {
  CTokenRig rig;
  CCryptoUtils toolbox(nullptr, rig.serial());
  // The error text starts non-empty so that the check after the call proves success clears it.
  std::string err = "stale", pem;
  ASSERT_EQ(toolbox.rvGenerateKeyPair(err, rig.slot(), rig.userPin(), "rsa key", "rsa-01", 2048, true, false, pem),
            CKR_OK);
  EXPECT_EQ(err, "");
  // Searching backwards from position 0 can match only at index 0, so this is a starts-with test.
  EXPECT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u) << pem;
  // A C string terminator or buffer padding copied into the result would show up as a zero byte.
  EXPECT_EQ(pem.find('\0'), std::string::npos);
  writeFile("toolbox.pem", pem);

  // The same key as the device exports it (pkcs11-tool writes DER).
  testing_support::ToolRun exported =
      rig.pkcs11Tool(0, "--read-object --type pubkey --id " + hex(bytes("rsa-01")) + " -o device.der");
  ASSERT_EQ(exported.status, 0) << exported.output;
  // The DER export becomes PEM so that both can be compared as text; equality covers the key, its
  // encoding and the line breaks.
  ASSERT_EQ(openssl("pkey -pubin -inform DER -in device.der -out device.pem").status, 0);
  EXPECT_EQ(readFile("device.pem"), pem);
  testing_support::ToolRun text = openssl("pkey -pubin -in toolbox.pem -noout -text");
  EXPECT_NE(text.output.find("Public-Key: (2048 bit)"), std::string::npos) << text.output;

  // A second toolbox object does the reading, so the checks rest on the token's objects and not on
  // state left in the first one.
  CCryptoUtils reader(nullptr, rig.serial());
  CSessionScope scope(rig, reader);
  // Both halves of the pair carry the same ID, so only the class tells them apart.
  CK_OBJECT_HANDLE privateKey = findOne(scope.handle(), CKO_PRIVATE_KEY, "rsa-01");
  CK_OBJECT_HANDLE publicKey = findOne(scope.handle(), CKO_PUBLIC_KEY, "rsa-01");
  EXPECT_TRUE(boolAttribute(scope.handle(), privateKey, CKA_TOKEN));
  // The arguments true and false after the key size are expected back as CKA_PRIVATE true and
  // CKA_EXTRACTABLE false.
  EXPECT_TRUE(boolAttribute(scope.handle(), privateKey, CKA_PRIVATE));
  EXPECT_TRUE(boolAttribute(scope.handle(), privateKey, CKA_SENSITIVE));
  EXPECT_FALSE(boolAttribute(scope.handle(), privateKey, CKA_EXTRACTABLE));
  EXPECT_TRUE(boolAttribute(scope.handle(), privateKey, CKA_SIGN));
  EXPECT_TRUE(boolAttribute(scope.handle(), publicKey, CKA_TOKEN));
  EXPECT_FALSE(boolAttribute(scope.handle(), publicKey, CKA_PRIVATE));
  EXPECT_TRUE(boolAttribute(scope.handle(), publicKey, CKA_VERIFY));
  EXPECT_EQ(bytesAttribute(scope.handle(), publicKey, CKA_LABEL), bytes("rsa key"));

  // The modulus and exponent as the device holds them.
  std::vector<unsigned char> modulus, exponent;
  EXPECT_EQ(reader.rvLoadPubKey(err, scope.handle(), publicKey, modulus, exponent), CKR_OK);
  // 2048 bits are 256 bytes; a leading zero, as DER puts before a high first bit, would make it
  // 257.
  EXPECT_EQ(modulus.size(), 256u);
  // 65537 is 0x010001, so the big-endian value without padding is 1, 0, 1.
  EXPECT_EQ(exponent, (std::vector<unsigned char>{1, 0, 1}));
}

TEST(KeyGeneration, RsaFailuresNameTheirStage) {
  CTokenRig rig;
  CToolboxLog log;
  CCryptoUtils toolbox(&log, rig.serial());
  std::string err, pem = "untouched";
  EXPECT_EQ(toolbox.rvGenerateKeyPair(err, rig.slot(), "000000", "k", "1", 2048, true, false, pem), CKR_PIN_INCORRECT);
  EXPECT_EQ(err, "Vexor Login failed.");
  // A size the token refuses: its answer and the stage.
  log.clear();
  // The return value is kept because the expected log text below is built from it.
  CK_RV rv = toolbox.rvGenerateKeyPair(err, rig.slot(), rig.userPin(), "k", "1", 256, true, false, pem);
  EXPECT_NE(rv, CKR_OK);
  EXPECT_EQ(err, "Failed to generate key pair.");
  // Neither the failed login nor the failed generation may write the output.
  EXPECT_EQ(pem, "untouched");
  char expected[64];
  std::snprintf(expected, sizeof expected, "Failed to generate RSA key pair: %lx", rv);
  // The log was cleared after the login failure, so the one record belongs to the refused size.
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0], std::make_pair(30, std::string(expected)));
}

// One family and size to ask for, with the mbed TLS group that the loaded public key must report.
struct TCurveCase {
  EECCurve family;
  CK_ULONG bits;
  mbedtls_ecp_group_id curve;
};

TEST(KeyGeneration, EveryOfferedCurveAndItsPublicKey) {
  CTokenRig rig;
  CCryptoUtils toolbox(nullptr, rig.serial());
  // Size alone does not choose a curve: 256 bits gives SECP256R1, SECP256K1 or BP256R1 depending
  // on the family.
  const TCurveCase cases[] = {
      {EC_SEC_R1, 192, MBEDTLS_ECP_DP_SECP192R1},     {EC_SEC_R1, 224, MBEDTLS_ECP_DP_SECP224R1},
      {EC_SEC_R1, 256, MBEDTLS_ECP_DP_SECP256R1},     {EC_SEC_R1, 384, MBEDTLS_ECP_DP_SECP384R1},
      {EC_SEC_R1, 521, MBEDTLS_ECP_DP_SECP521R1},     {EC_SEC_K1, 192, MBEDTLS_ECP_DP_SECP192K1},
      {EC_SEC_K1, 224, MBEDTLS_ECP_DP_SECP224K1},     {EC_SEC_K1, 256, MBEDTLS_ECP_DP_SECP256K1},
      {EC_BRAINPOOL_R1, 256, MBEDTLS_ECP_DP_BP256R1}, {EC_BRAINPOOL_R1, 384, MBEDTLS_ECP_DP_BP384R1},
      {EC_BRAINPOOL_R1, 512, MBEDTLS_ECP_DP_BP512R1},
  };
  for (const TCurveCase& c : cases) {
    SCOPED_TRACE("family " + std::to_string(c.family) + ", " + std::to_string(c.bits) + " bits");
    // Family and size make the ID different for each row, so the lookup cannot meet a key left by
    // an earlier round.
    std::string id = "ec-" + std::to_string(c.family) + "-" + std::to_string(c.bits);
    std::string err, pem = "untouched";
    ASSERT_EQ(toolbox.rvGenerateECKeyPair(err, rig.slot(), rig.userPin(), "ec key", id, c.family, c.bits, true, false,
                                          true, pem),
              CKR_OK);
    // Unlike the RSA call, the EC call succeeds without writing the PEM argument; the public key
    // has to be read from the device.
    EXPECT_EQ(pem, "untouched");

    // The scope object is destroyed at the end of the round, before the next call that logs in by
    // slot and PIN.
    CSessionScope scope(rig, toolbox);
    CK_OBJECT_HANDLE privateKey = findOne(scope.handle(), CKO_PRIVATE_KEY, id);
    CK_OBJECT_HANDLE publicKey = findOne(scope.handle(), CKO_PUBLIC_KEY, id);
    EXPECT_FALSE(boolAttribute(scope.handle(), privateKey, CKA_PRIVATE));
    EXPECT_TRUE(boolAttribute(scope.handle(), privateKey, CKA_EXTRACTABLE));
    EXPECT_TRUE(boolAttribute(scope.handle(), privateKey, CKA_TOKEN));
    EXPECT_TRUE(boolAttribute(scope.handle(), publicKey, CKA_TOKEN));
    CPk key;
    ASSERT_EQ(toolbox.rvLoadPubKey(err, scope.handle(), publicKey, &key.pk), CKR_OK);
    // The type has to be settled first, since mbedtls_pk_ec gives a usable key pair only for an EC
    // context.
    ASSERT_EQ(mbedtls_pk_get_type(&key.pk), MBEDTLS_PK_ECKEY);
    mbedtls_ecp_keypair* ec = mbedtls_pk_ec(key.pk);
    EXPECT_EQ(ec->grp.id, c.curve);
    EXPECT_EQ(mbedtls_ecp_check_pubkey(&ec->grp, &ec->Q), 0);  // the point read is on the curve
  }
}

TEST(KeyGeneration, CurvesNotOfferedAreRefusedAfterTheLogin) {
  CTokenRig rig;
  CCryptoUtils toolbox(nullptr, rig.serial());
  // The first three sizes are offered, but for another family: 512 only for Brainpool, 521 only
  // for SEC R1, 384 for both of these. The check must therefore look at family and size together.
  const std::pair<int, CK_ULONG> cases[] = {{EC_SEC_R1, 512}, {EC_BRAINPOOL_R1, 521}, {EC_SEC_K1, 384}, {7, 256}};
  for (const auto& c : cases) {
    std::string err, pem;
    if (rig.simulated()) rig.clearRequests();
    // The table holds the family as int so that it can carry 7, and the cast passes it on
    // unchanged.
    EXPECT_EQ(toolbox.rvGenerateECKeyPair(err, rig.slot(), rig.userPin(), "ec", "x", static_cast<EECCurve>(c.first),
                                          c.second, true, true, false, pem),
              CKR_GENERAL_ERROR);
    // This refusal leaves no message, so a caller has only the return value to go by.
    EXPECT_EQ(err, "");
    if (rig.simulated()) {
      // One login and no generation request show that the curve is looked at between the two.
      EXPECT_EQ(requestsOf(rig, devsim::FN_LOGIN).size(), 1u);
      EXPECT_TRUE(requestsOf(rig, devsim::FN_GENERATE_KEY_PAIR).empty());
    }
  }
  // A wrong PIN is told before the curve is looked at.
  std::string err, pem;
  // Both the PIN and the curve are wrong here, so the result tells which check comes first.
  EXPECT_EQ(toolbox.rvGenerateECKeyPair(err, rig.slot(), "000000", "ec", "x", EC_SEC_R1, 512, true, true, false, pem),
            CKR_PIN_INCORRECT);
  EXPECT_EQ(err, "Vexor Login failed.");
}

TEST(KeyGeneration, MontgomeryCurvesSendTheirIdentifiers) {
  CTokenRig rig;
  CCryptoUtils toolbox(nullptr, rig.serial());
  const std::pair<EECCurve, std::vector<uint8_t>> cases[] = {
      {EC_CURVE25519, {0x06, 0x03, 0x2B, 0x65, 0x6E}},
      {EC_CURVE448, {0x06, 0x03, 0x2B, 0x65, 0x6F}},
  };
  for (const auto& c : cases) {
    if (rig.simulated()) rig.clearRequests();
    std::string err, pem;
    // Whatever the size; the token's own answer comes back (SoftHSM2 knows
    // these curves only for EdDSA and refuses them here).
    toolbox.rvGenerateECKeyPair(err, rig.slot(), rig.userPin(), "mont", "m", c.first, 1, true, true, false, pem);
    // Without the simulator there is no request log to inspect, and the token's answer is
    // deliberately not checked.
    if (!rig.simulated()) continue;
    std::vector<devsim::Message> generated = requestsOf(rig, devsim::FN_GENERATE_KEY_PAIR);
    ASSERT_EQ(generated.size(), 1u);
    // The curve parameters are expected as the first attribute of the request; at() throws if
    // there is none, which fails the test instead of reading past the end.
    devsim::Message params = generated[0].subs(devsim::req::kAttributes).at(0);
    EXPECT_EQ(params.u(1), CKA_EC_PARAMS);
    EXPECT_EQ(params.bytes(3), c.second);
  }
}

TEST(KeyGeneration, AesKeys) {
  CTokenRig rig;
  CCryptoUtils toolbox(nullptr, rig.serial());
  // The length is the bit count divided by 8, so 128 gives 16. The two flags are opposite within
  // each row and between rows, so swapped or ignored arguments are noticed.
  const struct {
    int bits;
    CK_ULONG length;
    bool isPrivate, extractable;
  } cases[] = {{128, 16, true, false}, {256, 32, false, true}};
  for (const auto& c : cases) {
    std::string id = "aes-" + std::to_string(c.bits);
    std::string err;
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(
        toolbox.rvGenerateKey(err, rig.slot(), &key, rig.userPin(), "aes key", id, c.bits, c.isPrivate, c.extractable),
        CKR_OK);
    EXPECT_EQ(err, "");
    EXPECT_NE(key, 0u);
    CSessionScope scope(rig, toolbox);
    // The stored object is found again by ID in this session; the handle returned by the call is
    // checked only for not being 0, the invalid handle.
    CK_OBJECT_HANDLE found = findOne(scope.handle(), CKO_SECRET_KEY, id);
    EXPECT_EQ(ulongAttribute(scope.handle(), found, CKA_KEY_TYPE), CKK_AES);
    EXPECT_EQ(ulongAttribute(scope.handle(), found, CKA_VALUE_LEN), c.length);
    EXPECT_EQ(boolAttribute(scope.handle(), found, CKA_PRIVATE), c.isPrivate);
    EXPECT_EQ(boolAttribute(scope.handle(), found, CKA_EXTRACTABLE), c.extractable);
    EXPECT_TRUE(boolAttribute(scope.handle(), found, CKA_TOKEN));
    EXPECT_TRUE(boolAttribute(scope.handle(), found, CKA_ENCRYPT));
    EXPECT_EQ(bytesAttribute(scope.handle(), found, CKA_LABEL), bytes("aes key"));
  }
  // An unusable size makes no module call at all.
  if (rig.simulated()) rig.clearRequests();
  std::string err;
  // Starting at 99 makes the later check for 0 prove that the failing call resets the handle.
  CK_OBJECT_HANDLE key = 99;
  // AES itself has a 192-bit size, but the toolbox refuses it.
  EXPECT_EQ(toolbox.rvGenerateKey(err, rig.slot(), &key, rig.userPin(), "aes", "x", 192, true, false),
            CKR_ARGUMENTS_BAD);
  EXPECT_EQ(err, "Failed to generate key - invalid key size.");
  EXPECT_EQ(key, 0u);
  if (rig.simulated()) {
    EXPECT_TRUE(rig.requests().empty());
  }
  // C_Initialize would report an already initialized module if the refused call had left it open;
  // the C_Finalize that follows undoes this probe.
  EXPECT_EQ(g_ptr->C_Initialize(nullptr), CKR_OK);  // and left the module alone
  g_ptr->C_Finalize(nullptr);
}

TEST(KeyGeneration, PublicKeysReadFromWhatTheDeviceHolds) {
  CTokenRig rig;
  CCryptoUtils toolbox(nullptr, rig.serial());
  CSessionScope scope(rig, toolbox);
  CK_KEY_TYPE ec = CKK_EC;
  // Writes the given parameters and point straight into a public key object, so malformed values
  // can reach rvLoadPubKey. Both vectors are taken by value and stay alive until the object is
  // created.
  auto ecKey = [&](std::vector<unsigned char> params, std::vector<unsigned char> point) {
    return createPublicKey(scope.handle(),
                           {{CKA_KEY_TYPE, &ec, sizeof ec},
                            {CKA_EC_PARAMS, params.data(), params.size()},
                            {CKA_EC_POINT, point.data(), point.size()}},
                           bytes("pub"));
  };
  // Builds a DER OCTET STRING with a single length byte, which holds for lengths below 128: 65
  // gives 0x04, 0x41 and then 65 fill bytes.
  auto octetString = [](size_t length, unsigned char fill) {
    std::vector<unsigned char> der{0x04, static_cast<unsigned char>(length)};
    der.insert(der.end(), length, fill);
    return der;
  };
  // The identifiers of Curve25519 and Curve448 map back to their groups.
  const std::pair<std::vector<unsigned char>, std::pair<size_t, mbedtls_ecp_group_id>> montgomery[] = {
      {{0x06, 0x03, 0x2B, 0x65, 0x6E}, {32, MBEDTLS_ECP_DP_CURVE25519}},
      {{0x06, 0x03, 0x2B, 0x65, 0x6F}, {56, MBEDTLS_ECP_DP_CURVE448}},
  };
  for (const auto& m : montgomery) {
    CK_OBJECT_HANDLE key = ecKey(m.first, octetString(m.second.first, 0x09));
    // Each round needs a fresh context, because mbed TLS refuses to set up one that already has a
    // key type.
    CPk pk;
    std::string err;
    ASSERT_EQ(toolbox.rvLoadPubKey(err, scope.handle(), key, &pk.pk), CKR_OK);
    EXPECT_EQ(mbedtls_pk_ec(pk.pk)->grp.id, m.second.second);
  }

  // Values that are not what they claim give 6, nothing read past their end.
  std::vector<unsigned char> p256Point = octetString(65, 0x00);
  // Index 2 is the first byte after the two-byte header. 0x04 there marks an uncompressed point,
  // whose 65 bytes are the marker and two 32-byte coordinates.
  p256Point[2] = 0x04;
  const std::vector<unsigned char> p256{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
  // Each row breaks either the parameters or the point and leaves the other in its usual form, so
  // the failure has one cause. Skipping two bytes of p256Point removes the OCTET STRING header and
  // leaves the bare point.
  const struct {
    const char* what;
    std::vector<unsigned char> params, point;
  } broken[] = {
      {"identifier longer than the value", {0x06, 0x08, 0x2A, 0x86, 0x48}, p256Point},
      {"value too short", {0x06, 0x01}, p256Point},
      {"not an identifier", {0x13, 0x05, 'P', '-', '2', '5', '6'}, p256Point},
      {"unknown curve", {0x06, 0x03, 0x2B, 0x65, 0x70}, p256Point},
      {"point not an OCTET STRING", p256, std::vector<unsigned char>(p256Point.begin() + 2, p256Point.end())},
      {"point not on the curve's encoding", p256, octetString(10, 0x04)},
  };
  for (const auto& b : broken) {
    SCOPED_TRACE(b.what);
    CK_OBJECT_HANDLE key = ecKey(b.params, b.point);
    CPk pk;
    std::string err;
    EXPECT_EQ(toolbox.rvLoadPubKey(err, scope.handle(), key, &pk.pk), CKR_FUNCTION_FAILED);
  }

  // A key that is no public key.
  CK_OBJECT_HANDLE secret = createSecretKey(scope.handle(), "s", bytes("s"));
  CPk pk;
  std::string err;
  // The secret key is a valid object of the wrong class, and the message tells this case from a
  // damaged value, which returns the same code.
  EXPECT_EQ(toolbox.rvLoadPubKey(err, scope.handle(), secret, &pk.pk), CKR_FUNCTION_FAILED);
  EXPECT_EQ(err, "Not a public key.");
}

TEST(KeyGeneration, KeyPairInTheCallersSession) {
  CTokenRig rig;
  CCryptoUtils toolbox(nullptr, rig.serial());
  CSessionScope scope(rig, toolbox);
  std::vector<unsigned char> id = bytes("ctx");
  CK_OBJECT_HANDLE privateKey = 0;
  CPk publicKey;
  std::string err;
  // This variant takes an open session instead of slot and PIN, and hands back the private key's
  // handle and the public key in mbed TLS form.
  ASSERT_EQ(toolbox.rvGenerateKeyPairCtx(scope.handle(), err, "ctx key", id.data(), id.size(), 1024, false, true,
                                         privateKey, &publicKey.pk),
            CKR_OK);
  // The handles are comparable because generation and search use the same session.
  EXPECT_EQ(findOne(scope.handle(), CKO_PRIVATE_KEY, "ctx"), privateKey);
  EXPECT_FALSE(boolAttribute(scope.handle(), privateKey, CKA_PRIVATE));
  EXPECT_TRUE(boolAttribute(scope.handle(), privateKey, CKA_EXTRACTABLE));
  // The bit length below means the RSA modulus only once the type is known to be RSA.
  ASSERT_EQ(mbedtls_pk_get_type(&publicKey.pk), MBEDTLS_PK_RSA);
  EXPECT_EQ(mbedtls_pk_get_bitlen(&publicKey.pk), 1024u);
}

}  // namespace
