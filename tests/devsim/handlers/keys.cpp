// Key generation, key pairs, wrapping, unwrapping and derivation on the token.
// New handles go back narrowed to 32 bits.
#include "attributes.h"
#include "handler_api.h"
#include "input_bytes.h"
#include "mechanism.h"
#include "output_answer.h"

namespace devsim {
namespace {

// Creates keys on the token from a decoded mechanism and attribute templates, and answers with
// handles rather than key values. Generation, unwrapping and derivation share the last step here,
// which adds the handle only on CKR_OK; a key pair needs two handles and repeats that rule itself.
// Wrapping is the exception: it returns bytes, through answerWithOutput.
void answerNewKey(Reply& reply, CK_RV rv, CK_OBJECT_HANDLE key) {
  reply.rv(rv);
  if (rv == CKR_OK) reply.ulong(rep::kHandle, key);
}

void generateKey(DeviceState& device, const Request& request, Reply& reply) {
  DecodedMechanism mechanism(request);
  AttributeTemplate tmpl = decodeValueTemplate(request, req::kAttributes);
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  CK_RV rv = device.p11().C_GenerateKey(request.session(), mechanism.get(), tmpl.data(), tmpl.size(), &key);
  answerNewKey(reply, rv, key);
}

void generateKeyPair(DeviceState& device, const Request& request, Reply& reply) {
  DecodedMechanism mechanism(request);
  // kAttributes describes the public key and kAttributes2 the private one; swapped, each key would
  // get the other's attributes.
  AttributeTemplate publicTemplate = decodeValueTemplate(request, req::kAttributes);
  AttributeTemplate privateTemplate = decodeValueTemplate(request, req::kAttributes2);
  CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE, privateKey = CK_INVALID_HANDLE;
  CK_RV rv = device.p11().C_GenerateKeyPair(request.session(), mechanism.get(), publicTemplate.data(),
                                            publicTemplate.size(), privateTemplate.data(), privateTemplate.size(),
                                            &publicKey, &privateKey);
  reply.rv(rv);
  if (rv != CKR_OK) return;
  reply.ulong(rep::kHandle, publicKey);
  reply.ulong(rep::kHandle2, privateKey);
}

// Field 6 is the key to wrap, field 12 the wrapping key.
void wrapKey(DeviceState& device, const Request& request, Reply& reply) {
  DecodedMechanism mechanism(request);
  const CK_OBJECT_HANDLE key = request.ulong(req::kHandle);
  const CK_OBJECT_HANDLE wrappingKey = request.ulong(req::kHandle2);
  answerWithOutput(request, reply, [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
    // C_WrapKey takes the wrapping key before the key to wrap, the reverse of the request's
    // fields. Both handles have the same type, so the compiler would not notice a swap.
    return device.p11().C_WrapKey(request.session(), mechanism.get(), wrappingKey, key, out, length);
  });
}

void unwrapKey(DeviceState& device, const Request& request, Reply& reply) {
  DecodedMechanism mechanism(request);
  InputBytes wrapped(request, req::kData, true);
  AttributeTemplate tmpl = decodeValueTemplate(request, req::kAttributes);
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  // kHandle names the unwrapping key here, whereas in wrapKey it names the key to wrap.
  CK_RV rv = device.p11().C_UnwrapKey(request.session(), mechanism.get(), request.ulong(req::kHandle), wrapped.data(),
                                      wrapped.size(), tmpl.data(), tmpl.size(), &key);
  answerNewKey(reply, rv, key);
}

// kHandle is the base key; the token derives from it without its value passing through the
// request.
void deriveKey(DeviceState& device, const Request& request, Reply& reply) {
  DecodedMechanism mechanism(request);
  AttributeTemplate tmpl = decodeValueTemplate(request, req::kAttributes);
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  CK_RV rv = device.p11().C_DeriveKey(request.session(), mechanism.get(), request.ulong(req::kHandle), tmpl.data(),
                                      tmpl.size(), &key);
  answerNewKey(reply, rv, key);
}

// A new code needs a row here, as its handler cannot be named outside this file.
const HandlerRegistrar registrar({
    {FN_GENERATE_KEY, generateKey, "FN_GENERATE_KEY"},
    {FN_GENERATE_KEY_PAIR, generateKeyPair, "FN_GENERATE_KEY_PAIR"},
    {FN_WRAP_KEY, wrapKey, "FN_WRAP_KEY"},
    {FN_UNWRAP_KEY, unwrapKey, "FN_UNWRAP_KEY"},
    {FN_DERIVE_KEY, deriveKey, "FN_DERIVE_KEY"},
});

}  // namespace
}  // namespace devsim
