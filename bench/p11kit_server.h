// `p11-kit server`: SoftHSM2's tokens served on a Unix socket, for
// p11-kit-client.so to reach (the remoting reference of the benchmarks).
#pragma once

#include <sys/types.h>

#include <string>

#include "token_directory.h"

namespace bench {

class P11KitServer {
 public:
  // Serves every token of the directory; returns once the socket accepts.
  P11KitServer(const std::string& socketPath, const TokenDirectory& tokens, const std::string& softhsmLibrary);
  ~P11KitServer();  // ends the server
  P11KitServer(const P11KitServer&) = delete;
  P11KitServer& operator=(const P11KitServer&) = delete;

  // The value of P11_KIT_SERVER_ADDRESS that reaches it.
  std::string address() const { return "unix:path=" + socketPath_; }

 private:
  void stop();

  std::string socketPath_;
  pid_t pid_ = -1;
};

}  // namespace bench
