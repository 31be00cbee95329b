// Sessions, login and PINs: each code maps onto the PKCS#11 call it names.
#include "handler_api.h"

namespace devsim {
namespace {

// Opens and closes sessions and handles login and PINs by passing each request to one PKCS#11 call
// on the device's slot or on the request's session. The vector-to-pointer step here gives null for
// an empty PIN; otherwise the pointer is into the vector, so callers keep PINs in named locals
// until the call returns. openSession answers with the handle that later requests on that session
// must carry.
CK_UTF8CHAR* utf8(std::vector<uint8_t>& bytes) { return bytes.empty() ? nullptr : bytes.data(); }

void initToken(DeviceState& device, const Request& request, Reply& reply) {
  std::vector<uint8_t> soPin = request.bytes(req::kData);
  std::vector<uint8_t> label = request.bytes(req::kData2);
  // The label is the blank-padded 32-byte PKCS#11 field, never a C string.
  if (label.size() != 32) throw BadRequest("token label of " + std::to_string(label.size()) + " bytes");
  // The token is addressed by slot, as C_InitToken takes no session. label.data() needs no null
  // case because the size is known to be 32.
  CK_RV rv = device.p11().C_InitToken(device.slot(), utf8(soPin), soPin.size(), label.data());
  if (rv == CKR_OK) device.log("token initialised");
  reply.rv(rv);
}

void openSession(DeviceState& device, const Request& request, Reply& reply) {
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  // No notification callback is registered, hence the two nulls; the session flags are the host's
  // own.
  CK_RV rv = device.p11().C_OpenSession(device.slot(), request.ulong(req::kFlags), nullptr, nullptr, &session);
  reply.rv(rv);
  if (rv == CKR_OK) reply.ulong(rep::kHandle, session);
}

void closeSession(DeviceState& device, const Request& request, Reply& reply) {
  reply.rv(device.p11().C_CloseSession(request.session()));
}

void closeAllSessions(DeviceState& device, const Request&, Reply& reply) {
  reply.rv(device.p11().C_CloseAllSessions(device.slot()));
}

void login(DeviceState& device, const Request& request, Reply& reply) {
  std::vector<uint8_t> pin = request.bytes(req::kData);
  // kFlags holds the user type here, the same field that holds the session flags in openSession.
  CK_RV rv = device.p11().C_Login(request.session(), request.ulong(req::kFlags), utf8(pin), pin.size());
  // Only this code is logged; other failures, such as a locked PIN, are just returned.
  if (rv == CKR_PIN_INCORRECT) device.log("wrong PIN");
  reply.rv(rv);
}

void getSessionInfo(DeviceState& device, const Request& request, Reply& reply) {
  CK_SESSION_INFO info{};
  CK_RV rv = device.p11().C_GetSessionInfo(request.session(), &info);
  reply.rv(rv);
  if (rv != CKR_OK) return;
  ProtoWriter sessionInfo;
  // The slot ID is left out: the three fields are state, flags and device error.
  sessionInfo.varint(1, narrow(info.state)).varint(2, narrow(info.flags)).varint(3, narrow(info.ulDeviceError));
  reply.message(rep::kSessionInfo, sessionInfo);
}

void initPin(DeviceState& device, const Request& request, Reply& reply) {
  std::vector<uint8_t> pin = request.bytes(req::kData);
  reply.rv(device.p11().C_InitPIN(request.session(), utf8(pin), pin.size()));
}

void logout(DeviceState& device, const Request& request, Reply& reply) {
  reply.rv(device.p11().C_Logout(request.session()));
}

void setPin(DeviceState& device, const Request& request, Reply& reply) {
  std::vector<uint8_t> oldPin = request.bytes(req::kData);
  std::vector<uint8_t> newPin = request.bytes(req::kData2);
  reply.rv(device.p11().C_SetPIN(request.session(), utf8(oldPin), oldPin.size(), utf8(newPin), newPin.size()));
}

const HandlerRegistrar registrar({
    {FN_INIT_TOKEN, initToken, "FN_INIT_TOKEN"},
    {FN_OPEN_SESSION, openSession, "FN_OPEN_SESSION"},
    {FN_CLOSE_SESSION, closeSession, "FN_CLOSE_SESSION"},
    {FN_CLOSE_ALL_SESSIONS, closeAllSessions, "FN_CLOSE_ALL_SESSIONS"},
    {FN_LOGIN, login, "FN_LOGIN"},
    {FN_GET_SESSION_INFO, getSessionInfo, "FN_GET_SESSION_INFO"},
    {FN_INIT_PIN, initPin, "FN_INIT_PIN"},
    {FN_LOGOUT, logout, "FN_LOGOUT"},
    {FN_SET_PIN, setPin, "FN_SET_PIN"},
});

}  // namespace
}  // namespace devsim
