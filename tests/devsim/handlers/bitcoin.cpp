// The bitcoin key: one per token, a private EC key object labelled "btc"
// that the host's search finds, and the seed behind it, which never leaves
// the device. Public keys and signatures come from keys derived per path.
#include "bitcoin_keys.h"
#include "handler_api.h"

namespace devsim {
namespace {

constexpr CK_RV kNoBitcoinKey = 0x80000001;
constexpr CK_RV kBitcoinKeyExists = 0x80000002;
constexpr size_t kMinSeed = 16, kMaxSeed = 64;
constexpr size_t kMaxHash = 64;

const uint8_t kName[] = {'b', 't', 'c'};
const uint8_t kSecp256k1[] = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x0A};  // DER OID 1.3.132.0.10

// The host's session must be open and logged in as the user.
CK_RV checkUserSession(DeviceState& device, CK_SESSION_HANDLE session) {
  CK_SESSION_INFO info{};
  CK_RV rv = device.p11().C_GetSessionInfo(session, &info);
  if (rv != CKR_OK) return rv;
  if (info.state != CKS_RO_USER_FUNCTIONS && info.state != CKS_RW_USER_FUNCTIONS) return CKR_USER_NOT_LOGGED_IN;
  return CKR_OK;
}

// Searches in a session of the device's own, so that a search the host has
// open in its session is left alone. The user's login covers every session.
bool hasKeyObject(DeviceState& device) {
  CK_FUNCTION_LIST& p11 = device.p11();
  CK_SESSION_HANDLE own;
  if (p11.C_OpenSession(device.slot(), CKF_SERIAL_SESSION, nullptr, nullptr, &own) != CKR_OK) return false;
  CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
  CK_KEY_TYPE keyType = CKK_EC;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                         {CKA_KEY_TYPE, &keyType, sizeof keyType},
                         {CKA_LABEL, const_cast<uint8_t*>(kName), sizeof kName},
                         {CKA_ID, const_cast<uint8_t*>(kName), sizeof kName}};
  CK_OBJECT_HANDLE found;
  CK_ULONG count = 0;
  if (p11.C_FindObjectsInit(own, tmpl, sizeof tmpl / sizeof tmpl[0]) == CKR_OK) {
    p11.C_FindObjects(own, &found, 1, &count);
    p11.C_FindObjectsFinal(own);
  }
  p11.C_CloseSession(own);
  return count > 0;
}

// The key path: big-endian 32-bit words.
std::vector<uint8_t> keyPath(const Request& request) {
  std::vector<uint8_t> path = request.bytes(req::kData);
  if (path.size() % 4 != 0) throw BadRequest("key path of " + std::to_string(path.size()) + " bytes");
  return path;
}

// The private key of a path, or the rv that refuses it.
CK_RV derivedKey(DeviceState& device, const Request& request, std::vector<uint8_t>& key) {
  CK_RV rv = checkUserSession(device, request.session());
  if (rv != CKR_OK) return rv;
  const std::vector<uint8_t> path = keyPath(request);
  if (device.bitcoinSeed().empty() || !hasKeyObject(device)) return kNoBitcoinKey;
  key = bitcoin::privateKey(device.bitcoinSeed(), path);
  return CKR_OK;
}

void replyWithin(Reply& reply, const Request& request, const std::vector<uint8_t>& out) {
  if (out.size() > request.ulong(req::kOutLen)) {
    reply.rv(CKR_BUFFER_TOO_SMALL);
    return;
  }
  reply.rv(CKR_OK);
  reply.bytes(rep::kData, out);
}

void importBitcoinKey(DeviceState& device, const Request& request, Reply& reply) {
  const CK_SESSION_HANDLE session = request.session();
  std::vector<uint8_t> seed = request.bytes(req::kData);
  CK_RV rv = checkUserSession(device, session);
  if (rv != CKR_OK) return reply.rv(rv);
  if (seed.size() < kMinSeed || seed.size() > kMaxSeed) return reply.rv(CKR_KEY_SIZE_RANGE);
  if (hasKeyObject(device)) return reply.rv(kBitcoinKeyExists);

  std::vector<uint8_t> master = bitcoin::privateKey(seed, {});
  CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
  CK_KEY_TYPE keyType = CKK_EC;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_ATTRIBUTE tmpl[] = {
      {CKA_CLASS, &keyClass, sizeof keyClass},
      {CKA_KEY_TYPE, &keyType, sizeof keyType},
      {CKA_LABEL, const_cast<uint8_t*>(kName), sizeof kName},
      {CKA_ID, const_cast<uint8_t*>(kName), sizeof kName},
      {CKA_TOKEN, &yes, sizeof yes},
      {CKA_PRIVATE, &yes, sizeof yes},
      {CKA_SENSITIVE, &yes, sizeof yes},
      {CKA_EXTRACTABLE, &no, sizeof no},
      {CKA_SIGN, &yes, sizeof yes},
      {CKA_EC_PARAMS, const_cast<uint8_t*>(kSecp256k1), sizeof kSecp256k1},
      {CKA_VALUE, master.data(), master.size()},
  };
  CK_OBJECT_HANDLE object;
  rv = device.p11().C_CreateObject(session, tmpl, sizeof tmpl / sizeof tmpl[0], &object);
  if (rv == CKR_OK) {
    device.bitcoinSeed() = std::move(seed);
    device.log("bitcoin key imported");
  }
  reply.rv(rv);
}

void getBitcoinPub(DeviceState& device, const Request& request, Reply& reply) {
  std::vector<uint8_t> key;
  CK_RV rv = derivedKey(device, request, key);
  if (rv != CKR_OK) return reply.rv(rv);
  replyWithin(reply, request, bitcoin::publicKey(key));
}

void signBitcoinHash(DeviceState& device, const Request& request, Reply& reply) {
  const std::vector<uint8_t> hash = request.bytes(req::kData2);
  if (hash.empty() || hash.size() > kMaxHash) throw BadRequest("hash of " + std::to_string(hash.size()) + " bytes");
  std::vector<uint8_t> key;
  CK_RV rv = derivedKey(device, request, key);
  if (rv != CKR_OK) return reply.rv(rv);
  replyWithin(reply, request, bitcoin::sign(key, hash));
}

const HandlerRegistrar registrar({
    {FN_IMPORT_BITCOIN_KEY, importBitcoinKey, "FN_IMPORT_BITCOIN_KEY"},
    {FN_GET_BITCOIN_PUB, getBitcoinPub, "FN_GET_BITCOIN_PUB"},
    {FN_SIGN_BITCOIN_HASH, signBitcoinHash, "FN_SIGN_BITCOIN_HASH"},
});

}  // namespace
}  // namespace devsim
