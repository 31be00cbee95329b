// Changing objects, their sizes and copies.
#include "attributes.h"
#include "handler_api.h"

namespace devsim {
namespace {

// Changes, measures and copies existing objects through one token call each, with the object named
// by kHandle and the session by the request. The token decides whether a change is allowed, and
// its CK_RV is passed on unchanged.
void setAttributeValue(DeviceState& device, const Request& request, Reply& reply) {
  AttributeTemplate tmpl = decodeValueTemplate(request, req::kAttributes);
  reply.rv(device.p11().C_SetAttributeValue(request.session(), request.ulong(req::kHandle), tmpl.data(), tmpl.size()));
}

void getObjectSize(DeviceState& device, const Request& request, Reply& reply) {
  CK_ULONG size = 0;
  CK_RV rv = device.p11().C_GetObjectSize(request.session(), request.ulong(req::kHandle), &size);
  reply.rv(rv);
  // A size is sent only on success; otherwise the initial 0 would look like an answer.
  if (rv == CKR_OK) reply.ulong(rep::kLength, size);
}

void copyObject(DeviceState& device, const Request& request, Reply& reply) {
  // The template lists only what should differ in the copy, such as CKA_TOKEN; other attributes
  // come from the source object.
  AttributeTemplate tmpl = decodeValueTemplate(request, req::kAttributes);
  CK_OBJECT_HANDLE copy = CK_INVALID_HANDLE;
  // An empty template is still a template: the token wants a pointer.
  CK_ATTRIBUTE none{};
  CK_RV rv = device.p11().C_CopyObject(request.session(), request.ulong(req::kHandle),
                                       tmpl.size() ? tmpl.data() : &none, tmpl.size(), &copy);
  reply.rv(rv);
  if (rv == CKR_OK) reply.ulong(rep::kHandle, copy);
}

const HandlerRegistrar registrar({
    {FN_SET_ATTRIBUTE_VALUE, setAttributeValue, "FN_SET_ATTRIBUTE_VALUE"},
    {FN_GET_OBJECT_SIZE, getObjectSize, "FN_GET_OBJECT_SIZE"},
    {FN_COPY_OBJECT, copyObject, "FN_COPY_OBJECT"},
});

}  // namespace
}  // namespace devsim
