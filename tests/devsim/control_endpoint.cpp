/*
 * Serves control commands on a socket, answering each line with one line of JSON until reading or
 * sending fails.
 */
#include "control_endpoint.h"

#include "control_commands.h"
#include "unix_socket.h"

namespace devsim {

ControlEndpoint::ControlEndpoint(const std::string& path, DeviceRegistry& devices)
    : devices_(devices), server_(path, [this](int fd) {
        std::string line;
        while (ipc::readLine(fd, line))
          if (!ipc::sendLine(fd, executeControlCommand(devices_, line).dump())) return;
      }) {}

}  // namespace devsim
