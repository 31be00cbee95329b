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

void SocketServer::start() { acceptThread_ = std::thread([this] { acceptLoop(); }); }

void SocketServer::acceptLoop() {
  for (;;) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listening socket was shut down
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    reapFinished();
    auto client = std::make_unique<Client>();
    client->fd = fd;
    Client* c = client.get();
    c->thread = std::thread([this, c] {
      handler_(c->fd);
      c->done = true;
    });
    clients_.push_back(std::move(client));
  }
}

void SocketServer::reapFinished() {
  for (auto it = clients_.begin(); it != clients_.end();) {
    if ((*it)->done) {
      (*it)->thread.join();
      ::close((*it)->fd);
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
}

void SocketServer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);  // wakes accept()
    for (auto& c : clients_) ::shutdown(c->fd, SHUT_RDWR);
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& c : clients_) {
    c->thread.join();
    ::close(c->fd);
  }
  clients_.clear();
}

}  // namespace devsim
