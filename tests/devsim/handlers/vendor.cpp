// Vendor functions of the device.
#include "handler_api.h"

namespace devsim {
namespace {

// Erases the token and the policy, but only while the button is pressed.
void factoryReset(DeviceState& device, const Request&, Reply& reply) {
  if (!device.buttonPressed()) {
    reply.rv(CKR_ACTION_PROHIBITED);
    return;
  }
  device.factoryReset();
  reply.rv(CKR_OK);
}

const HandlerRegistrar registrar({
    {FN_FACTORY_RESET, factoryReset, "FN_FACTORY_RESET"},
});

}  // namespace
}  // namespace devsim
