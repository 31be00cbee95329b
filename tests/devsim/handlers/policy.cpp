// The device policy: login failure limits, session timeout, PIN lengths and
// option bits.
#include "handler_api.h"

namespace devsim {
namespace {

// Reads and changes the policy held by the device, without a call to the token. The setters work
// on the reference from device.policy(), so a later getTokenConfig reports what they stored. That
// reply carries four values as fields 1 to 4, the same numbering setBitOptions reads; the PIN
// lengths are not among them.
void getTokenConfig(DeviceState& device, const Request&, Reply& reply) {
  const DevicePolicy& policy = device.policy();
  ProtoWriter config;
  config.varint(1, policy.maxUserLoginFailures)
      .varint(2, policy.maxSOLoginFailures)
      .varint(3, policy.sessionTimeoutMinutes)
      .varint(4, policy.bitOptions);
  reply.rv(CKR_OK);
  reply.message(rep::kConfig, config);
}

void setMaxLoginFailCnt(DeviceState& device, const Request& request, Reply& reply) {
  const CK_ULONG user = request.ulong(req::kFlags);
  // The count travels in the kHandle field, which holds no object handle here.
  const uint32_t count = narrow(request.ulong(req::kHandle));
  if (user == CKU_USER) {
    device.policy().maxUserLoginFailures = count;
  } else if (user == CKU_SO) {
    device.policy().maxSOLoginFailures = count;
  } else {
    reply.rv(CKR_USER_TYPE_INVALID);
    return;
  }
  device.log("login failure limit changed");
  reply.rv(CKR_OK);
}

void setSessionTimeout(DeviceState& device, const Request& request, Reply& reply) {
  device.policy().sessionTimeoutMinutes = narrow(request.ulong(req::kHandle));
  device.log("session timeout changed");
  reply.rv(CKR_OK);
}

void setPasswordLengths(DeviceState& device, const Request& request, Reply& reply) {
  const uint32_t minimum = narrow(request.ulong(req::kHandle));
  const uint32_t maximum = narrow(request.ulong(req::kHandle2));
  // Checked before either is stored, so a refused pair leaves both limits as they were: 0 to 8 and
  // 9 to 8 fail, 8 to 8 passes.
  if (minimum == 0 || minimum > maximum) {
    reply.rv(CKR_ARGUMENTS_BAD);
    return;
  }
  device.policy().minPinLength = minimum;
  device.policy().maxPinLength = maximum;
  device.log("password lengths changed");
  reply.rv(CKR_OK);
}

// Merges: only the values the request carries change.
void setBitOptions(DeviceState& device, const Request& request, Reply& reply) {
  const Message config = request.sub(req::kConfig);
  DevicePolicy& policy = device.policy();
  // The order must match the tags, since tag 3 writes targets[2], the session timeout.
  uint32_t* targets[] = {&policy.maxUserLoginFailures, &policy.maxSOLoginFailures, &policy.sessionTimeoutMinutes,
                         &policy.bitOptions};
  for (uint32_t tag = 1; tag <= 4; ++tag) {
    const Field* field = config.find(tag, kVarint);
    // An absent tag leaves its value alone, while a tag present with 0 stores 0.
    if (field == nullptr) continue;
    if (field->varint > 0xFFFFFFFFu) throw BadRequest("policy value exceeds 32 bits");
    *targets[tag - 1] = static_cast<uint32_t>(field->varint);
  }
  device.log("options changed");
  reply.rv(CKR_OK);
}

const HandlerRegistrar registrar({
    {FN_GET_TOKEN_CONFIG, getTokenConfig, "FN_GET_TOKEN_CONFIG"},
    {FN_SET_MAX_LOGIN_FAIL_CNT, setMaxLoginFailCnt, "FN_SET_MAX_LOGIN_FAIL_CNT"},
    {FN_SET_SESSION_TIMEOUT, setSessionTimeout, "FN_SET_SESSION_TIMEOUT"},
    {FN_SET_PASSWORD_LENGTHS, setPasswordLengths, "FN_SET_PASSWORD_LENGTHS"},
    {FN_SET_BIT_OPTIONS, setBitOptions, "FN_SET_BIT_OPTIONS"},
});

}  // namespace
}  // namespace devsim
