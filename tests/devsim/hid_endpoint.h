// The socket the hidapi stand-in talks to. A client sends one line:
//   "enumerate"    -> one JSON line {"devices":[...]} listing plugged devices
//   "open <path>"  -> one JSON line {"ok":true,"device":{...}} or {"ok":false,"error":...};
//                     after "ok" the stream carries length-prefixed reports both ways
#pragma once

#include <string>

#include "device_registry.h"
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
  DeviceRegistry& devices_;
  SocketServer server_;
};

}  // namespace devsim
