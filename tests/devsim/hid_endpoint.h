// The socket the hidapi stand-in talks to. A client sends one line:
//   "enumerate"    -> one JSON line {"devices":[...]} listing plugged devices
//   "open <path>"  -> one JSON line {"ok":true,"device":{...}} or {"ok":false,"error":...};
//                     after "ok" the stream carries length-prefixed reports both ways:
//                     the host's output reports, and every input report of the device
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "device_registry.h"
#include "hid_node.h"
#include "socket_server.h"

namespace devsim {

class HidEndpoint {
 public:
  HidEndpoint(const std::string& path, DeviceRegistry& devices);
  void start() { server_.start(); }
  void stop() { server_.stop(); }
  const std::string& path() const { return server_.path(); }

 private:
  void serveClient(int fd);
  // The node of the device as plugged in that time; a new one once it was
  // plugged in again.
  std::shared_ptr<HidNode> nodeOf(Device& device, uint64_t plugging);

  struct PluggedNode {
    uint64_t plugging = 0;
    std::shared_ptr<HidNode> node;
  };
  DeviceRegistry& devices_;
  std::mutex nodesMutex_;
  std::map<const Device*, PluggedNode> nodes_;
  SocketServer server_;  // last: its clients end before the nodes go
};

}  // namespace devsim
