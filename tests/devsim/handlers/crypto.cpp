// Encryption, decryption, signing, verification and digests. The token keeps
// each session's multi-part operation; outputs honour the module's length
// queries and capacities (output_answer.h).
#include "handler_api.h"
#include "input_bytes.h"
#include "mechanism.h"
#include "output_answer.h"

namespace devsim {
namespace {


// Passes cipher, signature and digest requests to the token's PKCS#11 functions. An init handler
// decodes the mechanism and starts an operation on the request's session; the single-part, update
// and final handlers then work on that same session, so the order of requests is the host's to
// keep. Nothing is remembered here between requests. Handlers that return bytes wrap their token
// call in a lambda for answerWithOutput, while the rest put the CK_RV straight into the reply.
void encryptInit(DeviceState& device, const Request& request, Reply& reply) {
  DecodedMechanism mechanism(request);
  reply.rv(device.p11().C_EncryptInit(request.session(), mechanism.get(), request.ulong(req::kHandle)));
}

void decryptInit(DeviceState& device, const Request& request, Reply& reply) {
  // The mechanism is a named local, so the decoded object outlives the token call that uses its
  // pointer.
  DecodedMechanism mechanism(request);
  reply.rv(device.p11().C_DecryptInit(request.session(), mechanism.get(), request.ulong(req::kHandle)));
}

void encrypt(DeviceState& device, const Request& request, Reply& reply) {
  // Cipher input is built with false, while data to sign, verify or digest is built with true; a
  // new handler has to choose.
  InputBytes in(request, req::kData, false);
  // The lambda borrows the request and the input by reference, so both must outlive its use;
  // answerWithOutput supplies the buffer and the length.
  answerWithOutput(request, reply, [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
    return device.p11().C_Encrypt(request.session(), in.data(), in.size(), out, length);
  });
}

// For padded mechanisms a PKCS#11 length query may give an upper bound, as the padding is not yet
// removed: 32 bytes of ciphertext can be announced as 32 and yield 20.
void decrypt(DeviceState& device, const Request& request, Reply& reply) {
  InputBytes in(request, req::kData, false);
  answerWithOutput(request, reply, [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
    return device.p11().C_Decrypt(request.session(), in.data(), in.size(), out, length);
  });
}

// Output need not match input part by part: with AES-CBC, a first part of 20 bytes gives 16 and
// the token holds 4 for the next call.
void encryptUpdate(DeviceState& device, const Request& request, Reply& reply) {
  InputBytes in(request, req::kData, false);
  answerWithOutput(request, reply, [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
    return device.p11().C_EncryptUpdate(request.session(), in.data(), in.size(), out, length);
  });
}

void decryptUpdate(DeviceState& device, const Request& request, Reply& reply) {
  InputBytes in(request, req::kData, false);
  answerWithOutput(request, reply, [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
    return device.p11().C_DecryptUpdate(request.session(), in.data(), in.size(), out, length);
  });
}

void encryptFinal(DeviceState& device, const Request& request, Reply& reply) {
  answerWithOutput(request, reply, [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
    return device.p11().C_EncryptFinal(request.session(), out, length);
  });
}

// With a padded mechanism, bad padding shows up only here, after earlier parts may already have
// gone to the host.
void decryptFinal(DeviceState& device, const Request& request, Reply& reply) {
  answerWithOutput(request, reply, [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
    return device.p11().C_DecryptFinal(request.session(), out, length);
  });
}

void signInit(DeviceState& device, const Request& request, Reply& reply) {
  DecodedMechanism mechanism(request);
  reply.rv(device.p11().C_SignInit(request.session(), mechanism.get(), request.ulong(req::kHandle)));
}

void verifyInit(DeviceState& device, const Request& request, Reply& reply) {
  DecodedMechanism mechanism(request);
  reply.rv(device.p11().C_VerifyInit(request.session(), mechanism.get(), request.ulong(req::kHandle)));
}

void sign(DeviceState& device, const Request& request, Reply& reply) {
  InputBytes data(request, req::kData, true);
  answerWithOutput(request, reply, [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
    return device.p11().C_Sign(request.session(), data.data(), data.size(), out, length);
  });
}

void signUpdate(DeviceState& device, const Request& request, Reply& reply) {
  InputBytes part(request, req::kData, true);
  reply.rv(device.p11().C_SignUpdate(request.session(), part.data(), part.size()));
}

void signFinal(DeviceState& device, const Request& request, Reply& reply) {
  answerWithOutput(request, reply, [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
    return device.p11().C_SignFinal(request.session(), out, length);
  });
}

// The verdict is the CK_RV itself: a mismatch comes back as an error code such as
// CKR_SIGNATURE_INVALID, not as data.
void verify(DeviceState& device, const Request& request, Reply& reply) {
  InputBytes data(request, req::kData, true);
  InputBytes signature(request, req::kData2, true);
  reply.rv(device.p11().C_Verify(request.session(), data.data(), data.size(), signature.data(),
                                 signature.size()));
}

void verifyUpdate(DeviceState& device, const Request& request, Reply& reply) {
  InputBytes part(request, req::kData, true);
  reply.rv(device.p11().C_VerifyUpdate(request.session(), part.data(), part.size()));
}

void verifyFinal(DeviceState& device, const Request& request, Reply& reply) {
  // Here the signature is in kData, not in kData2 as in verify; no message data travels with it.
  InputBytes signature(request, req::kData, true);
  reply.rv(device.p11().C_VerifyFinal(request.session(), signature.data(), signature.size()));
}

void digestInit(DeviceState& device, const Request& request, Reply& reply) {
  DecodedMechanism mechanism(request);
  reply.rv(device.p11().C_DigestInit(request.session(), mechanism.get()));
}

void digestUpdate(DeviceState& device, const Request& request, Reply& reply) {
  InputBytes part(request, req::kData, true);
  reply.rv(device.p11().C_DigestUpdate(request.session(), part.data(), part.size()));
}

// Feeds a key's value into the running digest by handle, so the value itself is not in the
// request.
void digestKey(DeviceState& device, const Request& request, Reply& reply) {
  reply.rv(device.p11().C_DigestKey(request.session(), request.ulong(req::kHandle)));
}

void digestFinal(DeviceState& device, const Request& request, Reply& reply) {
  answerWithOutput(request, reply, [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
    return device.p11().C_DigestFinal(request.session(), out, length);
  });
}

// The handlers have internal linkage, so this table is how dispatch reaches them. It has no
// single-call digest: a hash takes digestInit, updates and digestFinal.
const HandlerRegistrar registrar({
    {FN_ENCRYPT_INIT, encryptInit, "FN_ENCRYPT_INIT"},
    {FN_ENCRYPT, encrypt, "FN_ENCRYPT"},
    {FN_DECRYPT_INIT, decryptInit, "FN_DECRYPT_INIT"},
    {FN_DECRYPT, decrypt, "FN_DECRYPT"},
    {FN_ENCRYPT_UPDATE, encryptUpdate, "FN_ENCRYPT_UPDATE"},
    {FN_DECRYPT_UPDATE, decryptUpdate, "FN_DECRYPT_UPDATE"},
    {FN_ENCRYPT_FINAL, encryptFinal, "FN_ENCRYPT_FINAL"},
    {FN_DECRYPT_FINAL, decryptFinal, "FN_DECRYPT_FINAL"},
    {FN_SIGN_INIT, signInit, "FN_SIGN_INIT"},
    {FN_SIGN, sign, "FN_SIGN"},
    {FN_VERIFY_INIT, verifyInit, "FN_VERIFY_INIT"},
    {FN_VERIFY, verify, "FN_VERIFY"},
    {FN_SIGN_UPDATE, signUpdate, "FN_SIGN_UPDATE"},
    {FN_VERIFY_UPDATE, verifyUpdate, "FN_VERIFY_UPDATE"},
    {FN_SIGN_FINAL, signFinal, "FN_SIGN_FINAL"},
    {FN_VERIFY_FINAL, verifyFinal, "FN_VERIFY_FINAL"},
    {FN_DIGEST_INIT, digestInit, "FN_DIGEST_INIT"},
    {FN_DIGEST_UPDATE, digestUpdate, "FN_DIGEST_UPDATE"},
    {FN_DIGEST_FINAL, digestFinal, "FN_DIGEST_FINAL"},
    {FN_DIGEST_KEY, digestKey, "FN_DIGEST_KEY"},
});

}  // namespace
}  // namespace devsim
