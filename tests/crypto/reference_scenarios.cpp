/*
 * Runs fixed sequences of PKCS#11 calls through the function list and session of a Token and
 * writes one transcript line for each call. Nothing is judged here: a failing call becomes a line
 * like any other and the sequence goes on, so a transcript also shows what state a failure left
 * behind. Keys and data are fixed, except for generated key pairs, whose bytes stay out of the
 * transcript, so runs can be compared line by line. Callers reach the sequences through the table
 * that scenarios() returns.
 */
#include "reference_scenarios.h"

#include <cstdint>
#include <cstdio>

namespace reference {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Output bytes as their first eight in hex and a 64-bit FNV-1a hash of all
// of them: short lines that tell outputs apart.
std::string fingerprint(const CK_BYTE* bytes, size_t size) {
  // FNV-1a mixes each byte in before it multiplies, and relies on the product wrapping at 64 bits.
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  std::string text;
  char two[3];
  for (size_t i = 0; i < size && i < 8; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    text += two;
  }
  char tail[24];
  std::snprintf(tail, sizeof tail, "..%016llx", static_cast<unsigned long long>(hash));
  return text + tail;
}

// The length is written even when the call fails, because a refusal may report the size it needs:
// "C_Digest into 31: 0x150, 32 bytes" for CKR_BUFFER_TOO_SMALL. Output is fingerprinted only after
// CKR_OK, since a failed call leaves nothing meaningful in the buffer.
void note(Transcript& transcript, const std::string& what, CK_RV rv, CK_ULONG length = 0,
          const CK_BYTE* out = nullptr) {
  char line[96];
  std::snprintf(line, sizeof line, "%s: 0x%lx, %lu bytes", what.c_str(), rv, length);
  transcript.push_back(line +
                       (rv == CKR_OK && out != nullptr && length > 0 ? " " + fingerprint(out, length) : std::string()));
}

// Makes a session object that may encrypt, decrypt, sign and verify, so one template serves AES
// and HMAC keys. If creation fails the handle stays CK_INVALID_HANDLE, and the calls that follow
// record their own errors.
CK_OBJECT_HANDLE secretKey(const Token& t, Transcript& out, CK_KEY_TYPE keyType, Bytes value) {
  CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                         {CKA_KEY_TYPE, &keyType, sizeof keyType},
                         {CKA_TOKEN, &no, 1},
                         {CKA_ENCRYPT, &yes, 1},
                         {CKA_DECRYPT, &yes, 1},
                         {CKA_SIGN, &yes, 1},
                         {CKA_VERIFY, &yes, 1},
                         {CKA_VALUE, value.data(), value.size()}};
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  note(out, "C_CreateObject", t.p->C_CreateObject(t.h, tmpl, sizeof tmpl / sizeof tmpl[0], &key));
  return key;
}

Bytes pattern(size_t size) {
  Bytes data(size);
  // i * 17 alone would repeat every 256 bytes; i / 239 shifts the pattern. Byte 256 is 4352 + 1,
  // which is 1 in eight bits, where byte 0 is 0. A chunk sent twice or out of place therefore
  // changes the output.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 17 + i / 239);
  return data;
}

void digestOneByteShort(const Token& t, Transcript& out) {
  CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
  Bytes data = pattern(5000), digest(64);
  note(out, "C_DigestInit", t.p->C_DigestInit(t.h, &sha256));
  // SHA-256 gives 32 bytes, so the first round is one short and the second fits. There is no new
  // C_DigestInit between them: the second line shows whether the refusal kept the operation.
  for (CK_ULONG room : {31, 32}) {
    CK_ULONG length = room;
    // The call has a statement of its own because length must be read after it, and C++ does not
    // fix the order in which arguments are evaluated.
    const CK_RV rv = t.p->C_Digest(t.h, data.data(), data.size(), digest.data(), &length);
    note(out, "C_Digest into " + std::to_string(room), rv, length, digest.data());
  }
  CK_ULONG length = 32;
  // Asks whether the operation is over once C_Digest has delivered.
  note(out, "C_DigestFinal", t.p->C_DigestFinal(t.h, digest.data(), &length));
}

void signFinalOneByteShort(const Token& t, Transcript& out) {
  CK_OBJECT_HANDLE key = secretKey(t, out, CKK_GENERIC_SECRET, bytesOf("0123456789abcdef0123456789abcdef"));
  CK_MECHANISM hmac{CKM_SHA256_HMAC, nullptr, 0};
  Bytes data = pattern(3000), mac(64);
  note(out, "C_SignInit", t.p->C_SignInit(t.h, &hmac, key));
  note(out, "C_SignUpdate", t.p->C_SignUpdate(t.h, data.data(), data.size()));
  // One byte short, then enough, then once more: the third round shows whether the successful
  // C_SignFinal ended the operation.
  for (CK_ULONG room : {31, 32, 32}) {
    CK_ULONG length = room;
    const CK_RV rv = t.p->C_SignFinal(t.h, mac.data(), &length);
    note(out, "C_SignFinal into " + std::to_string(room), rv, length, mac.data());
  }
}

void oversizedSignature(const Token& t, Transcript& out) {
  CK_OBJECT_HANDLE key = secretKey(t, out, CKK_GENERIC_SECRET, bytesOf("0123456789abcdef0123456789abcdef"));
  CK_MECHANISM hmac{CKM_SHA256_HMAC, nullptr, 0};
  // Far longer than the 32 bytes of an HMAC-SHA256, so the length is wrong whatever the data.
  Bytes signature(2100, 0x33);
  for (size_t size : {100, 3000}) {
    Bytes data = pattern(size);
    note(out, "C_VerifyInit", t.p->C_VerifyInit(t.h, &hmac, key));
    note(out, "C_Verify of " + std::to_string(size),
         t.p->C_Verify(t.h, data.data(), data.size(), signature.data(), signature.size()));
    // A probe with a signature of the right length: its result tells whether C_Verify ended the
    // operation. Should it still run, this call ends it, and the next C_VerifyInit starts afresh.
    note(out, "C_VerifyFinal", t.p->C_VerifyFinal(t.h, signature.data(), 32));
    note(out, "C_VerifyInit", t.p->C_VerifyInit(t.h, &hmac, key));
    note(out, "C_VerifyUpdate", t.p->C_VerifyUpdate(t.h, data.data(), data.size()));
    note(out, "C_VerifyFinal oversized", t.p->C_VerifyFinal(t.h, signature.data(), signature.size()));
    note(out, "C_VerifyFinal", t.p->C_VerifyFinal(t.h, signature.data(), 32));
  }
}

// Mechanisms without parts, whose data cannot go ahead of a signature that
// fits one request alone but not with the data.
void oversizedSignatureWithoutParts(const Token& t, Transcript& out) {
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_BYTE p256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
  CK_ULONG bits = 1024;
  CK_BYTE exponent[] = {1, 0, 1};
  CK_ATTRIBUTE ecPublic[] = {{CKA_TOKEN, &no, 1}, {CKA_VERIFY, &yes, 1}, {CKA_EC_PARAMS, p256, sizeof p256}};
  CK_ATTRIBUTE rsaPublic[] = {{CKA_TOKEN, &no, 1},
                              {CKA_VERIFY, &yes, 1},
                              {CKA_MODULUS_BITS, &bits, sizeof bits},
                              {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent}};
  CK_ATTRIBUTE privateKey[] = {{CKA_TOKEN, &no, 1}, {CKA_SIGN, &yes, 1}};
  // publicCount has to match the length of the template beside it, since the pointer no longer
  // carries it. The data suits each mechanism: 32 bytes as a digest for ECDSA, and 100 within the
  // 117 that a 1024-bit RSA key can pad.
  struct {
    CK_MECHANISM_TYPE pairs, mechanism;
    CK_ATTRIBUTE* publicKey;
    CK_ULONG publicCount;
    size_t data;
  } const kinds[] = {{CKM_EC_KEY_PAIR_GEN, CKM_ECDSA, ecPublic, 3, 32},
                     {CKM_RSA_PKCS_KEY_PAIR_GEN, CKM_RSA_PKCS, rsaPublic, 4, 100}};
  for (const auto& kind : kinds) {
    CK_MECHANISM generate{kind.pairs, nullptr, 0}, mechanism{kind.mechanism, nullptr, 0};
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE, secret = CK_INVALID_HANDLE;
    note(out, "C_GenerateKeyPair",
         t.p->C_GenerateKeyPair(t.h, &generate, kind.publicKey, kind.publicCount, privateKey, 2, &publicKey, &secret));
    Bytes data = pattern(kind.data);
    // The right lengths would be 64 bytes for P-256 and 128 for the RSA key, so both sizes are out
    // of range for both kinds.
    for (size_t size : {1990, 2030}) {
      Bytes signature(size, 0x44);
      note(out, "C_VerifyInit", t.p->C_VerifyInit(t.h, &mechanism, publicKey));
      note(out, "C_Verify with " + std::to_string(size),
           t.p->C_Verify(t.h, data.data(), data.size(), signature.data(), signature.size()));
      note(out, "C_VerifyFinal", t.p->C_VerifyFinal(t.h, signature.data(), 64));
    }
  }
}

void paddedAroundOneAnswer(const Token& t, Transcript& out) {
  Bytes iv(16, 0x0F);
  CK_OBJECT_HANDLE key = secretKey(t, out, CKK_AES, bytesOf("0123456789abcdef"));
  CK_MECHANISM cbcPad{CKM_AES_CBC_PAD, iv.data(), iv.size()};
  // Padding rounds up to the next multiple of 16 and adds a full block to a multiple: 2028 to 2031
  // give 2032 bytes, 2032 to 2040 give 2048. The loop crosses that step one byte at a time.
  for (size_t size = 2028; size <= 2040; ++size) {
    // Padding adds at most 16 bytes, so size + 16 holds the longest ciphertext.
    Bytes plain = pattern(size), cipher(size + 16), back(size + 16);
    note(out, "C_EncryptInit", t.p->C_EncryptInit(t.h, &cbcPad, key));
    CK_ULONG length = 0;
    note(out, "C_Encrypt query of " + std::to_string(size),
         t.p->C_Encrypt(t.h, plain.data(), plain.size(), nullptr, &length), length);
    // The length from the query is the room offered here, so a query that answered too little
    // shows up as a refusal.
    CK_RV rv = t.p->C_Encrypt(t.h, plain.data(), plain.size(), cipher.data(), &length);
    note(out, "C_Encrypt of " + std::to_string(size), rv, length, cipher.data());
    note(out, "C_DecryptInit", t.p->C_DecryptInit(t.h, &cbcPad, key));
    CK_ULONG plainLength = back.size();
    rv = t.p->C_Decrypt(t.h, cipher.data(), length, back.data(), &plainLength);
    note(out, "C_Decrypt", rv, plainLength, back.data());
  }
}

void heldBackUpdate(const Token& t, Transcript& out) {
  CK_OBJECT_HANDLE key = secretKey(t, out, CKK_AES, bytesOf("0123456789abcdef"));
  CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
  Bytes plain = pattern(2048), cipher(4096);
  note(out, "C_EncryptInit", t.p->C_EncryptInit(t.h, &ecb, key));
  CK_ULONG written = 0;
  // 15 bytes are less than a block, so nothing can come out yet. The next 2033 complete 2048
  // bytes, or 128 blocks, and that update may return 15 bytes more than it was given.
  for (size_t part : {15, 2033}) {
    CK_ULONG length = cipher.size() - written;
    const CK_RV rv =
        t.p->C_EncryptUpdate(t.h, plain.data() + (part == 15 ? 0 : 15), part, cipher.data() + written, &length);
    note(out, "C_EncryptUpdate of " + std::to_string(part), rv, length, cipher.data() + written);
    // Only a successful update moves the write position; the length after a refusal is not output.
    written += rv == CKR_OK ? length : 0;
  }
  CK_ULONG length = cipher.size() - written;
  const CK_RV rv = t.p->C_EncryptFinal(t.h, cipher.data() + written, &length);
  note(out, "C_EncryptFinal", rv, length, cipher.data() + written);
}

}  // namespace

// Built on the first call and kept, so the reference stays valid. A new scenario needs its
// function above and an entry here.
const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = {{"DigestOneByteShort", digestOneByteShort},
                                            {"SignFinalOneByteShort", signFinalOneByteShort},
                                            {"OversizedSignature", oversizedSignature},
                                            {"OversizedSignatureWithoutParts", oversizedSignatureWithoutParts},
                                            {"PaddedAroundOneAnswer", paddedAroundOneAnswer},
                                            {"HeldBackUpdate", heldBackUpdate}};
  return all;
}

}  // namespace reference
