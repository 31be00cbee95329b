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

  // Creates a plugged device with a fresh token, at `path` when one is given
  // (a path that an unplugged device left), else at a file of its own in the
  // state directory, as a hidraw node is one: hosts lock a device by the
  // file, and simulators side by side share none. Throws when the name is
  // taken, or the path is a plugged device's.
  std::shared_ptr<Device> add(DeviceIdentity identity, const std::string& path = "");
  // Plugs a device (back) in, under `path` when one is given. Throws when
  // the path is another plugged device's.
  void plug(Device& device, const std::string& path = "");
  std::shared_ptr<Device> byName(const std::string& name) const;  // null when unknown
  // The plugged device at the path, else an unplugged one that was there
  // last; null when none.
  std::shared_ptr<Device> byPath(const std::string& path) const;
  std::vector<std::shared_ptr<Device>> all() const;  // in creation order
  const Pins& pins() const { return pins_; }
  void stopAll();

 private:
  // Throws when a plugged device other than `except` is at the path; the
  // caller holds mutex_.
  void checkPathFree(const std::string& path, const Device* except) const;
  // The empty file "<state dir>/hidraw<index>"; throws when it cannot be made.
  std::filesystem::path createNodeFile(size_t index) const;

  std::filesystem::path stateDir_;
  std::string softhsmLibrary_;
  Pins pins_;
  std::mutex addMutex_;  // one device set-up at a time keeps names unique
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Device>> devices_;
};

}  // namespace devsim
