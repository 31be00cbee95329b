// Reading and changing objects: attribute values, object size and copies.
// Integer attributes go back as 32-bit numbers, booleans as bools, array
// attributes in their carried form (carried_array.h), values the token does
// not reveal as length 0xFFFFFFFF.
#include <deque>

#include "attributes.h"
#include "carried_array.h"
#include "handler_api.h"

namespace devsim {
namespace {

// Attributes the module can take in one answer.
constexpr size_t kMaxAnswerAttributes = 40;

// The values of an array attribute: the nested lengths first, then the
// nested values where they are revealed.
CK_RV readArray(DeviceState& device, const Request& request, CK_ATTRIBUTE& entry, std::deque<std::vector<uint8_t>>& store,
                std::vector<CK_ATTRIBUTE>& nested) {
  nested.assign(entry.ulValueLen / sizeof(CK_ATTRIBUTE), CK_ATTRIBUTE{0, nullptr, 0});
  CK_ATTRIBUTE query{entry.type, nested.data(), nested.size() * sizeof(CK_ATTRIBUTE)};
  CK_RV rv = device.p11().C_GetAttributeValue(request.session(), request.ulong(req::kHandle), &query, 1);
  if (rv != CKR_OK) return rv;
  for (CK_ATTRIBUTE& inner : nested) {
    if (inner.ulValueLen == CK_UNAVAILABLE_INFORMATION || inner.ulValueLen == 0) continue;
    store.emplace_back(inner.ulValueLen);
    inner.pValue = store.back().data();
  }
  return device.p11().C_GetAttributeValue(request.session(), request.ulong(req::kHandle), &query, 1);
}

void getAttributeValue(DeviceState& device, const Request& request, Reply& reply) {
  const CK_OBJECT_HANDLE object = request.ulong(req::kHandle);
  std::vector<CK_ATTRIBUTE> entries;
  for (const Message& a : request.subs(req::kAttributes)) entries.push_back({Request(a).ulong(1), nullptr, 0});
  if (entries.size() > kMaxAnswerAttributes) throw BadRequest("more attributes than one answer carries");

  // Sizes first; then every value the token reveals.
  CK_RV rv = entries.empty() ? CKR_OK
                             : device.p11().C_GetAttributeValue(request.session(), object, entries.data(), entries.size());
  if (rv != CKR_OK && rv != CKR_ATTRIBUTE_SENSITIVE && rv != CKR_ATTRIBUTE_TYPE_INVALID) {
    reply.rv(rv);
    return;
  }
  std::deque<std::vector<uint8_t>> store;
  std::deque<std::vector<CK_ATTRIBUTE>> arrays;
  for (size_t i = 0; i < entries.size(); ++i) {
    CK_ATTRIBUTE& entry = entries[i];
    if (entry.ulValueLen == CK_UNAVAILABLE_INFORMATION) continue;
    if (entry.type & CKF_ARRAY_ATTRIBUTE) {
      arrays.emplace_back();
      CK_RV arrayRv = readArray(device, request, entry, store, arrays.back());
      if (arrayRv != CKR_OK) {
        entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        if (rv == CKR_OK) rv = arrayRv;
        continue;
      }
      store.push_back(carriedArray(arrays.back().data(), arrays.back().size()));
      entry.pValue = store.back().data();
      entry.ulValueLen = store.back().size();
      continue;
    }
    store.emplace_back(entry.ulValueLen);
    entry.pValue = store.back().data();
    CK_RV valueRv = device.p11().C_GetAttributeValue(request.session(), object, &entry, 1);
    if (valueRv != CKR_OK) {
      entry.pValue = nullptr;
      entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      if (rv == CKR_OK) rv = valueRv;
    }
  }
  reply.rv(rv);
  for (const CK_ATTRIBUTE& entry : entries) reply.message(rep::kAttributes, encodeAttribute(entry));
}

void setAttributeValue(DeviceState& device, const Request& request, Reply& reply) {
  AttributeTemplate tmpl = decodeTemplate(request, req::kAttributes);
  reply.rv(device.p11().C_SetAttributeValue(request.session(), request.ulong(req::kHandle), tmpl.data(), tmpl.size()));
}

void getObjectSize(DeviceState& device, const Request& request, Reply& reply) {
  CK_ULONG size = 0;
  CK_RV rv = device.p11().C_GetObjectSize(request.session(), request.ulong(req::kHandle), &size);
  reply.rv(rv);
  if (rv == CKR_OK) reply.ulong(rep::kLength, size);
}

void copyObject(DeviceState& device, const Request& request, Reply& reply) {
  AttributeTemplate tmpl = decodeTemplate(request, req::kAttributes);
  CK_OBJECT_HANDLE copy = CK_INVALID_HANDLE;
  CK_RV rv = device.p11().C_CopyObject(request.session(), request.ulong(req::kHandle), tmpl.data(), tmpl.size(), &copy);
  reply.rv(rv);
  if (rv == CKR_OK) reply.ulong(rep::kHandle, copy);
}

const HandlerRegistrar registrar({
    {FN_GET_ATTRIBUTE_VALUE, getAttributeValue, "FN_GET_ATTRIBUTE_VALUE"},
    {FN_SET_ATTRIBUTE_VALUE, setAttributeValue, "FN_SET_ATTRIBUTE_VALUE"},
    {FN_GET_OBJECT_SIZE, getObjectSize, "FN_GET_OBJECT_SIZE"},
    {FN_COPY_OBJECT, copyObject, "FN_COPY_OBJECT"},
});

}  // namespace
}  // namespace devsim
