// Token information and the device clock.
#include <ctime>

#include "handler_api.h"

namespace devsim {
namespace {

// PKCS#11 utcTime: "YYYYMMDDhhmmss00".
std::string utcTime(uint64_t secondsSince1970) {
  // gmtime_r keeps the result in UTC whatever the local time zone, and fills the caller's own
  // struct rather than a shared one.
  std::time_t t = static_cast<std::time_t>(secondsSince1970);
  std::tm parts{};
  gmtime_r(&t, &parts);
  // A four-digit year gives 14 digits and a terminator; the two fixed zeros make it 16 characters.
  // Second 0 becomes "1970010100000000".
  char text[17];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &parts);
  return std::string(text) + "00";
}

void getTokenInfo(DeviceState& device, const Request&, Reply& reply) {
  CK_TOKEN_INFO info{};
  CK_RV rv = device.p11().C_GetTokenInfo(device.slot(), &info);
  reply.rv(rv);
  // On failure the reply carries the return code alone, without a token info message.
  if (rv != CKR_OK) return;
  const DeviceIdentity& id = device.identity();
  const DevicePolicy& policy = device.policy();
  // The label and the counters are the token's; the device names itself.
  ProtoWriter t;
  // The label goes out by its array size because PKCS#11 pads it with blanks and does not
  // terminate it. Fields 16 and 17 split the release into high part and low byte: 0x0102 gives 1
  // and 2.
  t.bytes(1, info.label, sizeof info.label)
      .bytes(2, padded(id.manufacturer, 32))
      .bytes(3, padded(id.product, 16))
      .bytes(4, padded(id.serial, 16))
      .varint(5, narrow(info.flags))
      .varint(6, narrow(info.ulMaxSessionCount))
      .varint(7, narrow(info.ulSessionCount))
      .varint(8, narrow(info.ulMaxRwSessionCount))
      .varint(9, narrow(info.ulRwSessionCount))
      .varint(10, policy.maxPinLength)
      .varint(11, policy.minPinLength)
      .varint(12, narrow(info.ulTotalPublicMemory))
      .varint(13, narrow(info.ulFreePublicMemory))
      .varint(14, narrow(info.ulTotalPrivateMemory))
      .varint(15, narrow(info.ulFreePrivateMemory))
      .varint(16, id.release >> 8)
      .varint(17, id.release & 0xFF)
      .varint(18, device.firmwareMajor())
      .varint(19, device.firmwareMinor())
      .bytes(20, utcTime(device.now()));
  reply.message(rep::kTokenInfo, t);
}

void setDateTime(DeviceState& device, const Request& request, Reply& reply) {
  // The new time travels in the request's handle field, and utcTime later reads the device clock
  // as seconds since 1970.
  device.setTime(request.ulong(req::kHandle));
  reply.rv(CKR_OK);
}

const HandlerRegistrar registrar({
    {FN_GET_TOKEN_INFO, getTokenInfo, "FN_GET_TOKEN_INFO"},
    {FN_SET_DATE_TIME, setDateTime, "FN_SET_DATE_TIME"},
});

}  // namespace
}  // namespace devsim
