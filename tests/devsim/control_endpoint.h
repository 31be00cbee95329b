// The control socket: any number of command lines per connection.
#pragma once

#include <string>

#include "device_registry.h"
#include "socket_server.h"

namespace devsim {

class ControlEndpoint {
 public:
  ControlEndpoint(const std::string& path, DeviceRegistry& devices);
  void start() { server_.start(); }
  void stop() { server_.stop(); }
  const std::string& path() const { return server_.path(); }

 private:
  DeviceRegistry& devices_;
  SocketServer server_;
};

}  // namespace devsim
