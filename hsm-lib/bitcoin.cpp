// Bitcoin key functions: one bitcoin signing key per token. The private key
// goes to the device once; afterwards only public keys and signatures for a
// key path come back.
#include <vector>

#include "context.h"
#include "output_buffer.h"
#include "request.h"

namespace {

// A longer path cannot fit a request of the exchange buffer: 4 bytes a word.
constexpr unsigned long kMaxPathWords = 512;

// The key path as it travels: each word big-endian, one after the other.
std::vector<unsigned char> encodePath(const unsigned int* path, unsigned long count) {
  // Reserving four bytes a word up front means that the loop never reallocates.
  std::vector<unsigned char> bytes;
  bytes.reserve(count * 4);
  for (unsigned long i = 0; i < count; ++i) {
    // Shifting the value instead of copying its memory gives the same order on any host:
    // 0x8000002C goes out as 80 00 00 2C, and a path of three words takes 12 bytes.
    const uint32_t word = path[i];
    bytes.push_back(static_cast<unsigned char>(word >> 24));
    bytes.push_back(static_cast<unsigned char>(word >> 16));
    bytes.push_back(static_cast<unsigned char>(word >> 8));
    bytes.push_back(static_cast<unsigned char>(word));
  }
  return bytes;
}

}  // namespace

// Takes up the session's search operation, of which PKCS#11 allows one at a time, so a caller has
// to finish its own search first. CKR_NO_BITCOIN_KEY means that the search worked and matched
// nothing; a search that failed returns its own code.
uint32_t CContext::u32HasBitcoinKey(unsigned long session, unsigned long* handle) {
  log(calder::LOG_TRACE, std::string("u32HasBitcoinKey"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;

  CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
  CK_KEY_TYPE keyType = CKK_EC;
  CK_BBOOL yes = CK_TRUE;
  // Single characters rather than a string literal, so that sizeof gives 3: a terminating zero
  // would count as a fourth byte of the label and the ID.
  unsigned char name[] = {'b', 't', 'c'};
  // An object has to match all six attributes, so another EC private key on the token is not taken
  // for this one.
  CK_ATTRIBUTE bitcoinKey[] = {
      {CKA_CLASS, &keyClass, sizeof keyClass}, {CKA_LABEL, name, sizeof name}, {CKA_ID, name, sizeof name},
      {CKA_TOKEN, &yes, sizeof yes},           {CKA_PRIVATE, &yes, sizeof yes}, {CKA_KEY_TYPE, &keyType, sizeof keyType},
  };
  CK_RV rv = C_FindObjectsInit(session, bitcoinKey, sizeof bitcoinKey / sizeof bitcoinKey[0]);
  if (rv != CKR_OK) return static_cast<uint32_t>(rv);

  CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
  CK_ULONG count = 0;
  rv = C_FindObjects(session, &found, 1, &count);
  // Ends the search before rv is looked at; after a failed C_FindObjects it would otherwise stay
  // open and stand in the way of the session's next search.
  C_FindObjectsFinal(session);
  if (rv != CKR_OK) return static_cast<uint32_t>(rv);
  if (count == 0) return CKR_NO_BITCOIN_KEY;
  // A null handle is allowed: u32ImportBitcoinKey only asks whether the key exists.
  if (handle != nullptr) *handle = found;
  return CKR_OK;
}

uint32_t CContext::u32ImportBitcoinKey(unsigned long session, const unsigned char* key, unsigned long length) {
  log(calder::LOG_TRACE, std::string("u32ImportBitcoinKey"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (key == nullptr || length == 0) return CKR_ARGUMENTS_BAD;

  // Only a clear "no such key" lets the import go on. A search that failed says nothing about the
  // key, so its code is returned and nothing is sent.
  const uint32_t present = u32HasBitcoinKey(session, nullptr);
  if (present == CKR_OK) return CKR_BITCOIN_KEY_EXISTS;
  if (present != CKR_NO_BITCOIN_KEY) return present;

  Request request(FN_IMPORT_BITCOIN_KEY);
  int slot;
  if (setupSessionAndSlot(request.command, session, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  DataStruct keyBytes;
  vSetEncodeBytes(request.command.data, keyBytes, key, length);
  execFunction(slot, request.command, request.response, true);
  return request.response.rv;
}

// outLength holds the capacity of out on entry and the length of the key on success; on an error
// it keeps the caller's value. A null out is refused, not taken as a question for the length.
uint32_t CContext::u32GetBitcoinPub(unsigned long session, unsigned int* path, unsigned long count,
                                    unsigned char* out, unsigned long* outLength) {
  log(calder::LOG_TRACE, std::string("u32GetBitcoinPub"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (path == nullptr || out == nullptr || outLength == nullptr || *outLength == 0) return CKR_ARGUMENTS_BAD;
  // 512 words make 2048 bytes; a path of 513 is refused before anything is encoded or sent.
  if (count > kMaxPathWords) return CKR_DATA_LEN_RANGE;

  Request request(FN_GET_BITCOIN_PUB);
  int slot;
  if (setupSessionAndSlot(request.command, session, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  const std::vector<unsigned char> pathBytes = encodePath(path, count);
  DataStruct pathRef;
  vSetEncodeBytes(request.command.data, pathRef, pathBytes.data(), pathBytes.size());
  // nanopb encodes an optional field only if its has_ flag is set, so without this line the
  // capacity would not travel.
  request.command.has_outLen = true;
  request.command.outLen = static_cast<uint32_t>(*outLength);
  TOutputBuffer publicKey;
  vSetOutput(request.response, publicKey, out, *outLength);
  execFunction(slot, request.command, request.response, false);
  if (request.response.rv != CKR_OK) return request.response.rv;
  // A success code alone is not enough: without this check an answer that carries no key would set
  // outLength from a buffer that was never filled.
  if (!publicKey.bReceived) return rvAnswerLacks(*this, slot, request.command, "the public key");
  *outLength = publicKey.ref.length;
  return CKR_OK;
}

// Runs the same exchange as u32GetBitcoinPub with a second input: the path goes in data and the
// hash in data2. signatureLength is capacity on entry and actual length on success.
uint32_t CContext::u32SignBitcoinHash(unsigned long session, const unsigned char* hash, unsigned long hashLength,
                                      unsigned int* path, unsigned long count, unsigned char* signature,
                                      unsigned long* signatureLength) {
  log(calder::LOG_TRACE, std::string("u32SignBitcoinHash"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (hash == nullptr || path == nullptr || signature == nullptr || signatureLength == nullptr || hashLength == 0 ||
      *signatureLength == 0)
    return CKR_ARGUMENTS_BAD;
  if (count > kMaxPathWords) return CKR_DATA_LEN_RANGE;

  Request request(FN_SIGN_BITCOIN_HASH);
  int slot;
  if (setupSessionAndSlot(request.command, session, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  const std::vector<unsigned char> pathBytes = encodePath(path, count);
  DataStruct pathRef, hashRef;
  vSetEncodeBytes(request.command.data, pathRef, pathBytes.data(), pathBytes.size());
  vSetEncodeBytes(request.command.data2, hashRef, hash, hashLength);
  request.command.has_outLen = true;
  request.command.outLen = static_cast<uint32_t>(*signatureLength);
  TOutputBuffer received;
  vSetOutput(request.response, received, signature, *signatureLength);
  execFunction(slot, request.command, request.response, false);
  // The device's own error comes first, so that a refused request is not reported as a missing
  // signature.
  if (request.response.rv != CKR_OK) return request.response.rv;
  if (!received.bReceived) return rvAnswerLacks(*this, slot, request.command, "the signature");
  *signatureLength = received.ref.length;
  return CKR_OK;
}
