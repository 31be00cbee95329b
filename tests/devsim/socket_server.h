// A Unix socket server that runs each client in its own thread, and can be
// stopped with clients still connected.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace devsim {

class SocketServer {
 public:
  // Runs in the client's thread; the socket is closed after it returns.
  using ClientHandler = std::function<void(int fd)>;

  SocketServer(std::string path, ClientHandler handler);  // listens at once
  ~SocketServer();
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  const std::string& path() const { return path_; }
  void start();
  // Stops accepting, shuts every client socket down and waits for the threads.
  void stop();

 private:
  struct Client {
    int fd;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void acceptLoop();
  void reapFinished();

  std::string path_;
  ClientHandler handler_;
  int listenFd_;
  std::thread acceptThread_;
  std::mutex mutex_;
  std::list<std::unique_ptr<Client>> clients_;
  bool stopping_ = false;
};

}  // namespace devsim
