/*
 * Builds simulator options that hold one device with the given serial.
 */
#include "logged_in.h"

namespace device_testing {

devsim::SimulatorOptions oneDevice(const std::string& serial) {
  devsim::DeviceSpec device;
  device.serial = serial;
  return {{device}};
}

}  // namespace device_testing
