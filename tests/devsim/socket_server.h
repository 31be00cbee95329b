// A Unix socket server that serves each client in a thread of its own, and
// can be stopped with clients still connected.
#pragma once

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
  // A thread that waits for a client, serves it, and waits for the next.
  // Threads are kept rather than started per client: a host opens a device
  // as a new connection each time, and starting a thread for it costs
  // milliseconds on a busy machine.
  struct Worker {
    std::thread thread;
    int fd = -1;  // the client served, -1 while waiting
  };
  void serveClients(Worker* self);
  void addWorker();  // with mutex_ held

  std::string path_;
  ClientHandler handler_;
  int listenFd_;
  std::mutex mutex_;
  std::list<std::unique_ptr<Worker>> workers_;
  int waiting_ = 0;  // workers waiting for a client
  bool stopping_ = false;
};

}  // namespace devsim
