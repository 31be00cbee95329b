/*
 * Holds the devices in a vector whose index also names each device's directory and node file.
 * Slots are never erased, so an index is never used twice. Adding a device reserves a null slot,
 * builds the device without mutex_, then fills the slot, which is why every walk over the vector
 * skips nulls. Where both locks are needed, addMutex_ is taken before mutex_.
 */
#include "device_registry.h"

#include <fstream>
#include <stdexcept>

namespace devsim {

DeviceRegistry::DeviceRegistry(std::filesystem::path stateDir, std::string softhsmLibrary, Pins pins)
    : stateDir_(std::move(stateDir)), softhsmLibrary_(std::move(softhsmLibrary)), pins_(std::move(pins)) {}

// Unplugged devices do not block a path, and `except` lets a device return under its own.
void DeviceRegistry::checkPathFree(const std::string& path, const Device* except) const {
  for (const auto& d : devices_)
    if (d && d.get() != except && d->plugged() && d->path() == path)
      throw std::runtime_error("path taken by device " + d->name() + ": " + path);
}

std::shared_ptr<Device> DeviceRegistry::add(DeviceIdentity identity, const std::string& path) {
  if (identity.name.empty()) identity.name = identity.serial;
  if (identity.name.empty()) throw std::runtime_error("a device needs a serial or a name");
  // Held until the device is in its slot: a reserved slot has no name yet, so a second add of the
  // same name would pass the check below.
  std::lock_guard<std::mutex> adding(addMutex_);
  size_t index;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& d : devices_)
      if (d && d->name() == identity.name) throw std::runtime_error("device name taken: " + identity.name);
    if (!path.empty()) checkPathFree(path, nullptr);
    index = devices_.size();
    devices_.push_back(nullptr);  // reserves the index while the token is set up
  }
  // Directories and paths go by index: serials may hold any character.
  std::string id = "dev" + std::to_string(index);
  std::shared_ptr<Device> device;
  std::filesystem::path node;
  try {
    // `node` stays empty when the caller gave a path, so the cleanup below removes only a file
    // made here.
    if (path.empty()) node = createNodeFile(index);
    auto dir = stateDir_ / "devices" / id;
    device = std::make_shared<Device>(std::move(identity), path.empty() ? node.string() : path, dir.string(),
                                      softhsmLibrary_, pins_);
  } catch (...) {
    // The error_code overload keeps a failed removal from throwing in place of the original
    // exception.
    std::error_code ignored;
    if (!node.empty()) std::filesystem::remove(node, ignored);
    std::lock_guard<std::mutex> lock(mutex_);
    devices_[index] = nullptr;
    throw;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  devices_[index] = device;
  return device;
}

std::filesystem::path DeviceRegistry::createNodeFile(size_t index) const {
  const std::filesystem::path node = std::filesystem::absolute(stateDir_ / ("hidraw" + std::to_string(index)));
  // Append mode creates a missing file without truncating an existing one.
  if (!std::ofstream(node, std::ios::app)) throw std::runtime_error("cannot create " + node.string());
  return node;
}

std::shared_ptr<Device> DeviceRegistry::byName(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& d : devices_)
    if (d && d->name() == name) return d;
  return nullptr;
}

void DeviceRegistry::plug(Device& device, const std::string& path) {
  // One lock spans check and plug, so two calls cannot both claim a path.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!path.empty()) checkPathFree(path, &device);
  device.plug(path);
}

std::shared_ptr<Device> DeviceRegistry::byPath(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Device> last;
  for (const auto& d : devices_) {
    if (!d || d->path() != path) continue;
    if (d->plugged()) return d;
    // Keeps looking, since a later slot may hold a plugged device at this path; among unplugged
    // ones the highest index wins.
    last = d;
  }
  return last;
}

std::vector<std::shared_ptr<Device>> DeviceRegistry::all() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::shared_ptr<Device>> out;
  for (const auto& d : devices_)
    if (d) out.push_back(d);
  return out;
}

void DeviceRegistry::stopAll() {
  // Works on a copy, so mutex_ is free while each device stops.
  for (const auto& d : all()) d->stop();
}

}  // namespace devsim
