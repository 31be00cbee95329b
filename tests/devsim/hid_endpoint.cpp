/*
 * Answers one request line per client: either a list of plugged devices, or an opening that
 * occupies serveClient until its connection ends. An opening attaches to the device, joins the
 * node shared by the openings of that plugging, and detaches afterwards.
 */
#include "hid_endpoint.h"

#include "device_json.h"
#include "host_connection.h"
#include "unix_socket.h"

namespace devsim {

using nlohmann::json;

namespace {
constexpr int kRequestLineTimeoutMs = 10000;
}

HidEndpoint::HidEndpoint(const std::string& path, DeviceRegistry& devices)
    : devices_(devices), server_(path, [this](int fd) { serveClient(fd); }) {}

void HidEndpoint::serveClient(int fd) {
  std::string line;
  if (!ipc::readLine(fd, line, kRequestLineTimeoutMs)) return;

  if (line == "enumerate") {
    json list = json::array();
    for (const auto& d : devices_.all())
      if (d->plugged()) list.push_back(usbDescription(d->identity(), d->path()));
    ipc::sendLine(fd, json{{"devices", list}}.dump());
    return;
  }
  const std::string openVerb = "open ";
  if (line.compare(0, openVerb.size(), openVerb) != 0) {
    ipc::sendLine(fd, json{{"ok", false}, {"error", "unknown request"}}.dump());
    return;
  }
  auto device = devices_.byPath(line.substr(openVerb.size()));
  if (!device) {
    ipc::sendLine(fd, json{{"ok", false}, {"error", "no such device"}}.dump());
    return;
  }
  HostConnection connection(fd, device);
  // The device gets the address of a local object, so every path after a successful attach must
  // reach detach before returning.
  const std::optional<uint64_t> plugging = device->attach(&connection);
  if (!plugging) {
    ipc::sendLine(fd, json{{"ok", false}, {"error", "device not plugged"}}.dump());
    return;
  }
  const std::string opened = json{{"ok", true}, {"device", usbDescription(device->identity(), device->path())}}.dump();
  connection.run(nodeOf(*device, *plugging), [&] { return ipc::sendLine(fd, opened); });
  device->detach(&connection);
}

std::shared_ptr<HidNode> HidEndpoint::nodeOf(Device& device, uint64_t plugging) {
  std::lock_guard<std::mutex> lock(nodesMutex_);
  // A device seen for the first time gets an empty entry, filled below. With plugging 3 stored, a
  // caller with 4 replaces the node, and one with 2 gets the node of 3.
  PluggedNode& entry = nodes_[&device];
  // An opening of an older plugging (dropped already) gets the newer node.
  if (!entry.node || entry.plugging < plugging)
    entry = {plugging, std::make_shared<HidNode>(device.state().firmwareMajor(), device.state().firmwareMinor())};
  return entry.node;
}

}  // namespace devsim
