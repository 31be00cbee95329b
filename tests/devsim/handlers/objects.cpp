// Objects: create, read, search and destroy. Handles are the token's, narrowed to 32 bits.
#include <cstring>
#include <optional>

#include "attributes.h"
#include "carried_array.h"
#include "handler_api.h"

namespace devsim {
namespace {

// Larger than any value a reply to the module's 2048-byte buffer can carry.
constexpr size_t kReadAtOnce = 2048;

std::optional<CK_ULONG> ulongValue(const CK_ATTRIBUTE& attribute) {
  if (attribute.pValue == nullptr || attribute.ulValueLen != sizeof(CK_ULONG)) return std::nullopt;
  CK_ULONG value;
  std::memcpy(&value, attribute.pValue, sizeof value);
  return value;
}

// The token refuses HMAC keys under 20 bytes, which a device takes (one-time
// code secrets are usually 10 bytes). HMAC pads a short key with zeros, so a
// generic secret stored zero-padded to 20 bytes gives the same MACs.
void padShortGenericSecret(AttributeTemplate& tmpl) {
  constexpr size_t kShortestHmacKey = 20;
  std::optional<CK_ULONG> objectClass, keyType;
  std::optional<size_t> value;
  for (size_t i = 0; i < tmpl.entries().size(); ++i) {
    const CK_ATTRIBUTE& a = tmpl.entries()[i];
    if (a.type == CKA_CLASS) objectClass = ulongValue(a);
    if (a.type == CKA_KEY_TYPE) keyType = ulongValue(a);
    if (a.type == CKA_VALUE && a.pValue != nullptr) value = i;
  }
  if (objectClass != CKO_SECRET_KEY || keyType != CKK_GENERIC_SECRET || !value) return;
  const CK_ATTRIBUTE& secret = tmpl.entries()[*value];
  if (secret.ulValueLen >= kShortestHmacKey) return;
  const auto* bytes = static_cast<const uint8_t*>(secret.pValue);
  std::vector<uint8_t> padded(bytes, bytes + secret.ulValueLen);
  padded.resize(kShortestHmacKey, 0);
  tmpl.replaceValue(*value, std::move(padded));
}

void createObject(DeviceState& device, const Request& request, Reply& reply) {
  AttributeTemplate tmpl = decodeValueTemplate(request, req::kAttributes);
  padShortGenericSecret(tmpl);
  CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
  CK_RV rv = device.p11().C_CreateObject(request.session(), tmpl.data(), tmpl.size(), &object);
  reply.rv(rv);
  if (rv == CKR_OK) reply.ulong(rep::kHandle, object);
}

void destroyObject(DeviceState& device, const Request& request, Reply& reply) {
  reply.rv(device.p11().C_DestroyObject(request.session(), request.ulong(req::kHandle)));
}

void findObjectsInit(DeviceState& device, const Request& request, Reply& reply) {
  AttributeTemplate tmpl = decodeTemplate(request, req::kAttributes);
  reply.rv(device.p11().C_FindObjectsInit(request.session(), tmpl.data(), tmpl.size()));
}

// The found handles travel as consecutive 32-bit little-endian numbers.
void findObjects(DeviceState& device, const Request& request, Reply& reply) {
  CK_ULONG max = request.ulong(req::kOutLen);
  if (max > 500) max = 500;  // keeps the reply within the module's 2048-byte buffer
  std::vector<CK_OBJECT_HANDLE> found(max ? max : 1);
  CK_ULONG count = 0;
  CK_RV rv = device.p11().C_FindObjects(request.session(), found.data(), max, &count);
  reply.rv(rv);
  if (rv != CKR_OK) return;
  std::vector<uint8_t> out;
  for (CK_ULONG i = 0; i < count; ++i) {
    uint32_t h = narrow(found[i]);
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(h >> (8 * b)));
  }
  reply.bytes(rep::kData, out);
}

void findObjectsFinal(DeviceState& device, const Request& request, Reply& reply) {
  reply.rv(device.p11().C_FindObjectsFinal(request.session()));
}

// Each requested type is read on its own, so that one sensitive or unknown
// attribute does not hide the others: it travels with length 0xFFFFFFFF and
// its CK_RV becomes the answer's.
void getAttributeValue(DeviceState& device, const Request& request, Reply& reply) {
  CK_SESSION_HANDLE session = request.session();
  CK_OBJECT_HANDLE object = request.ulong(req::kHandle);
  std::vector<ProtoWriter> attributes;
  CK_RV result = CKR_OK;
  for (const Message& wanted : request.subs(req::kAttributes)) {
    CK_ATTRIBUTE attribute{Request(wanted).ulong(1), nullptr, 0};
    std::vector<uint8_t> value;
    CK_RV rv;
    if (attribute.type & CKF_ARRAY_ATTRIBUTE) {
      // The nested values travel with the records (carried_array.h).
      rv = readCarriedArray(device.p11(), session, object, attribute.type, value);
      attribute.pValue = value.data();
      attribute.ulValueLen = value.size();
    } else {
      // One token call for what fits a reply anyway; a larger value is
      // measured first and read in a second call.
      value.resize(kReadAtOnce);
      attribute.pValue = value.data();
      attribute.ulValueLen = value.size();
      rv = device.p11().C_GetAttributeValue(session, object, &attribute, 1);
      if (rv == CKR_BUFFER_TOO_SMALL) {
        attribute.pValue = nullptr;
        attribute.ulValueLen = 0;
        rv = device.p11().C_GetAttributeValue(session, object, &attribute, 1);
      }
    }
    if (rv == CKR_OK && attribute.pValue == nullptr && attribute.ulValueLen != CK_UNAVAILABLE_INFORMATION) {
      value.resize(attribute.ulValueLen ? attribute.ulValueLen : 1);
      attribute.pValue = value.data();
      rv = device.p11().C_GetAttributeValue(session, object, &attribute, 1);
    }
    if (rv != CKR_OK && rv != CKR_ATTRIBUTE_SENSITIVE && rv != CKR_ATTRIBUTE_TYPE_INVALID) {
      reply.rv(rv);  // the object or session itself is wrong
      return;
    }
    if (rv != CKR_OK) {
      attribute.pValue = nullptr;
      attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      if (result == CKR_OK) result = rv;
    }
    attributes.push_back(encodeAttribute(attribute));
  }
  reply.rv(result);
  for (const ProtoWriter& a : attributes) reply.message(rep::kAttributes, a);
}

const HandlerRegistrar registrar({
    {FN_GET_ATTRIBUTE_VALUE, getAttributeValue, "FN_GET_ATTRIBUTE_VALUE"},
    {FN_CREATE_OBJECT, createObject, "FN_CREATE_OBJECT"},
    {FN_DESTROY_OBJECT, destroyObject, "FN_DESTROY_OBJECT"},
    {FN_FIND_OBJECTS_INIT, findObjectsInit, "FN_FIND_OBJECTS_INIT"},
    {FN_FIND_OBJECTS, findObjects, "FN_FIND_OBJECTS"},
    {FN_FIND_OBJECTS_FINAL, findObjectsFinal, "FN_FIND_OBJECTS_FINAL"},
});

}  // namespace
}  // namespace devsim
