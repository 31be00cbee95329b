// The simulated devices, by control name and by HID path.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device.h"

namespace devsim {

class DeviceRegistry {
 public:
  DeviceRegistry(std::filesystem::path stateDir, std::string softhsmLibrary, Pins pins);

  // Creates a plugged device with a fresh token. Throws when the name is taken.
  std::shared_ptr<Device> add(DeviceIdentity identity);
  std::shared_ptr<Device> byName(const std::string& name) const;  // null when unknown
  std::shared_ptr<Device> byPath(const std::string& path) const;
  std::vector<std::shared_ptr<Device>> all() const;  // in creation order
  const Pins& pins() const { return pins_; }
  void stopAll();

 private:
  std::filesystem::path stateDir_;
  std::string softhsmLibrary_;
  Pins pins_;
  std::mutex addMutex_;  // one device set-up at a time keeps names unique
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Device>> devices_;
};

}  // namespace devsim
