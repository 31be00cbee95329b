#include "socket_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "unix_socket.h"

namespace devsim {

SocketServer::SocketServer(std::string path, ClientHandler handler)
    : path_(std::move(path)), handler_(std::move(handler)), listenFd_(ipc::listenUnix(path_)) {}

SocketServer::~SocketServer() {
  stop();
  ::close(listenFd_);
  ::unlink(path_.c_str());
}

void SocketServer::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  addWorker();
}

void SocketServer::addWorker() {
  workers_.push_back(std::make_unique<Worker>());
  Worker* worker = workers_.back().get();
  ++waiting_;
  worker->thread = std::thread([this, worker] { serveClients(worker); });
}

void SocketServer::serveClients(Worker* self) {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --waiting_;
      // The listening socket was shut down, or is being.
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      self->fd = fd;
      // Someone waits for the next client while this one is served.
      if (waiting_ == 0) addWorker();
    }
    handler_(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    ::close(fd);
    self->fd = -1;
    if (stopping_) return;
    ++waiting_;
  }
}

void SocketServer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);  // wakes every accept()
    for (auto& worker : workers_)
      if (worker->fd >= 0) ::shutdown(worker->fd, SHUT_RDWR);
  }
  // No worker is added once stopping: the list stays as it is.
  for (auto& worker : workers_)
    if (worker->thread.joinable()) worker->thread.join();
  workers_.clear();
}

}  // namespace devsim
