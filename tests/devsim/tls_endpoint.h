// The networked device daemon: TLS over TCP on the loopback interface,
// serving one device. A request arrives as a record (4-byte little-endian
// length, one zero byte, the payload); the reply goes back unframed, as one
// TLS record.
#pragma once

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device.h"

struct ssl_ctx_st;

namespace devsim {

struct TlsIdentity {
  std::string certificateFile;  // PEM, may hold the chain
  std::string keyFile;          // PEM
};

class TlsEndpoint {
 public:
  // port 0: any free port. Listens at once; throws when it cannot.
  TlsEndpoint(std::shared_ptr<Device> device, const TlsIdentity& identity, int port = 0);
  ~TlsEndpoint();
  TlsEndpoint(const TlsEndpoint&) = delete;
  TlsEndpoint& operator=(const TlsEndpoint&) = delete;

  int port() const { return port_; }
  void start();
  // Stops accepting, cuts every connection and waits for their threads.
  void stop();

 private:
  struct Client {
    int fd;
    std::thread thread;
    bool done = false;
  };
  void acceptLoop();
  void serveClient(int fd);
  // Held: new connections are neither accepted nor let through (the device's
  // "hold connections" control). Returns once the change took effect.
  void setHeld(bool hold);
  void fillListenQueue();
  void emptyListenQueue();

  std::shared_ptr<Device> device_;
  ssl_ctx_st* context_ = nullptr;
  int listenFd_ = -1;
  int wakeFd_ = -1;  // wakes the accept loop for a stop or a change of hold
  int port_ = 0;
  std::thread acceptThread_;
  std::mutex mutex_;
  std::list<std::unique_ptr<Client>> clients_;
  bool stopping_ = false;
  bool holdWanted_ = false;
  bool holdInEffect_ = false;
  std::condition_variable holdChanged_;
  std::vector<int> fillers_;  // our own connections that fill the listen queue while held
};

}  // namespace devsim
