#include "tls_endpoint.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "unix_socket.h"

namespace devsim {
namespace {

constexpr size_t kHeaderLength = 5;
// Far more than a host may send (4091 bytes); longer claims end the connection.
constexpr uint32_t kMaxPayload = 1 << 20;

bool readFully(SSL* ssl, uint8_t* data, size_t length) {
  size_t got = 0;
  while (got < length) {
    const int n = SSL_read(ssl, data + got, static_cast<int>(length - got));
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The connection's socket under TLS, whose writes can be paced: a few bytes
// at a time with a pause between, as a hostile daemon drips its handshake or
// a reply record.
struct PacedSocket {
  int fd;
  Device* device;
  int paceMs = 0;  // 0: everything at once
};

int pacedWrite(BIO* bio, const char* data, int length) {
  auto* socket = static_cast<PacedSocket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const size_t step = socket->paceMs > 0 ? kTlsDripStep : static_cast<size_t>(length);
  for (size_t at = 0; at < static_cast<size_t>(length); at += step) {
    if (at > 0 && !socket->device->pause(socket->paceMs)) return -1;
    const size_t part = std::min(step, static_cast<size_t>(length) - at);
    if (!ipc::sendAll(socket->fd, data + at, part)) return -1;
  }
  return length;
}

int pacedRead(BIO* bio, char* data, int length) {
  auto* socket = static_cast<PacedSocket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t n = ::recv(socket->fd, data, static_cast<size_t>(length), 0);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : static_cast<int>(n);
  }
}

long pacedControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int pacedCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* pacedSocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "devsim paced socket");
    BIO_meth_set_write(m, pacedWrite);
    BIO_meth_set_read(m, pacedRead);
    BIO_meth_set_ctrl(m, pacedControl);
    BIO_meth_set_create(m, pacedCreate);
    return m;
  }();
  return method;
}

// Holds a socket's small writes back and sends them as one segment, so that
// the host finds all of them waiting at once.
class Corked {
 public:
  explicit Corked(int fd) : fd_(fd) { set(1); }
  ~Corked() { set(0); }

 private:
  void set(int on) { ::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &on, sizeof on); }
  int fd_;
};

// One TLS connection of a host; the device cuts it when unplugged.
class TlsConnection : public Connection {
 public:
  TlsConnection(int fd, SSL* ssl, PacedSocket* socket, std::shared_ptr<Device> device)
      : fd_(fd), ssl_(ssl), socket_(socket), device_(std::move(device)) {}

  void drop() override {
    dropped_ = true;
    ::shutdown(fd_, SHUT_RDWR);
  }

  void run() {
    for (;;) {
      uint8_t header[kHeaderLength];
      if (dropped_ || !readFully(ssl_, header, kHeaderLength)) return;
      const uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) | (uint32_t(header[3]) << 24);
      if (length > kMaxPayload) return;
      std::vector<uint8_t> payload(length);
      if (length > 0 && !readFully(ssl_, payload.data(), length)) return;
      std::vector<uint8_t> record;  // the log keeps the record as the host wrote it
      record.reserve(kHeaderLength + length);
      record.insert(record.end(), header, header + kHeaderLength);
      record.insert(record.end(), payload.begin(), payload.end());
      device_->logReport(std::move(record));
      device_->serve(payload, [this](const ReplyPlan& plan) { transmit(plan); });
    }
  }

 private:
  bool send(const std::vector<uint8_t>& bytes) {
    if (dropped_) return false;
    if (bytes.empty()) return true;
    return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
  }

  // Each part leaves as one record: a whole reply, or the two halves of a
  // split or cut one, or the raw answers a test asked for.
  void transmit(const ReplyPlan& plan) {
    if (!plan.answer) return;
    if (plan.delayMs > 0 && !device_->pause(plan.delayMs)) return;
    // A connection has no channels: no frames of another one to send.
    if (plan.otherChannelMs >= 0) return;
    if (plan.twice || plan.restart) {
      Corked together(fd_);
      const auto first = plan.restart ? plan.message.begin() + static_cast<long>(firstPartSize(plan.message.size()))
                                      : plan.message.end();
      if (send(std::vector<uint8_t>(plan.message.begin(), first))) send(plan.message);
      return;
    }
    if (plan.twiceApartMs >= 0) {
      // Two records, each leaving as soon as it is written (no Nagle), the
      // copy so late that a quick host has sent its next request by then.
      if (send(plan.message) && device_->pause(plan.twiceApartMs)) send(plan.message);
      return;
    }
    if (plan.dripMs >= 0) {
      socket_->paceMs = plan.dripMs > 0 ? plan.dripMs : 1;
      send(plan.message);
      socket_->paceMs = 0;
      return;
    }
    if (plan.raw) {
      for (const auto& part : plan.rawReports)
        if (!send(part)) return;
      return;
    }
    if (!plan.dropMidway && plan.splitPauseMs < 0) {
      send(plan.message);
      return;
    }
    const auto middle = plan.message.begin() + static_cast<long>(firstPartSize(plan.message.size()));
    if (!send(std::vector<uint8_t>(plan.message.begin(), middle))) return;
    if (plan.dropMidway) {
      drop();
      return;
    }
    if (!device_->pause(plan.splitPauseMs)) return;
    send(std::vector<uint8_t>(middle, plan.message.end()));
  }

  int fd_;
  SSL* ssl_;
  PacedSocket* socket_;
  std::shared_ptr<Device> device_;
  std::atomic<bool> dropped_{false};
};

}  // namespace

TlsEndpoint::TlsEndpoint(std::shared_ptr<Device> device, const TlsIdentity& identity, int port)
    : device_(std::move(device)) {
  context_ = SSL_CTX_new(TLS_server_method());
  if (context_ == nullptr) throw std::runtime_error("TLS: SSL_CTX_new failed");
  // Tests hand the daemon weak certificates on purpose: the host must be the
  // one that refuses them.
  SSL_CTX_set_security_level(context_, 0);
  // A request record in one read from the socket instead of two (header,
  // then body).
  SSL_CTX_set_read_ahead(context_, 1);
  if (SSL_CTX_use_certificate_chain_file(context_, identity.certificateFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context_, identity.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(context_) != 1) {
    SSL_CTX_free(context_);
    throw std::runtime_error("TLS: cannot use " + identity.certificateFile + " with " + identity.keyFile);
  }

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t size = sizeof address;
  if (listenFd_ < 0 || ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    const std::string reason = std::strerror(errno);
    if (listenFd_ >= 0) ::close(listenFd_);
    SSL_CTX_free(context_);
    throw std::runtime_error("TLS: cannot listen on port " + std::to_string(port) + ": " + reason);
  }
  port_ = ntohs(address.sin_port);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    ::close(listenFd_);
    SSL_CTX_free(context_);
    throw std::runtime_error("TLS: cannot make an event descriptor");
  }
  device_->setHoldListener([this](bool hold) { setHeld(hold); });
}

TlsEndpoint::~TlsEndpoint() {
  device_->setHoldListener(nullptr);
  stop();
  ::close(listenFd_);
  ::close(wakeFd_);
  SSL_CTX_free(context_);
}

void TlsEndpoint::start() { acceptThread_ = std::thread([this] { acceptLoop(); }); }

void TlsEndpoint::setHeld(bool hold) {
  std::unique_lock<std::mutex> lock(mutex_);
  holdWanted_ = hold;
  const uint64_t one = 1;
  if (::write(wakeFd_, &one, sizeof one) < 0) return;
  holdChanged_.wait_for(lock, std::chrono::seconds(10), [&] { return holdInEffect_ == hold || stopping_; });
}

// Connects to the listening socket until its queue of connections that wait
// for accept() is full: from then on the kernel drops new connections' SYNs,
// and a client's connect waits, as it does with a daemon that is overwhelmed
// or gone.
void TlsEndpoint::fillListenQueue() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port_));
  for (int i = 0; i < 256; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    fillers_.push_back(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
    if (errno != EINPROGRESS) return;
    pollfd connected{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    // A loaded machine can take a while to answer a SYN on loopback; only a
    // connect still pending after a full second counts as dropped.
    if (::poll(&connected, 1, 1000) <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
      return;  // not let through: the queue is full
  }
}

void TlsEndpoint::emptyListenQueue() {
  for (int fd : fillers_) ::close(fd);
  fillers_.clear();
  // The fillers' connections still wait in the listening socket's queue.
  // Until they are taken out a host's SYN is dropped, and its connect waits
  // for the retransmission a second later; on a busy machine the accept loop
  // would not take them all out before a host connects.
  for (;;) {
    pollfd waiting{listenFd_, POLLIN, 0};
    if (::poll(&waiting, 1, 0) <= 0) return;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ::close(fd);
  }
}

void TlsEndpoint::acceptLoop() {
  for (;;) {
    bool held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      if (holdWanted_ != holdInEffect_) {
        if (holdWanted_) fillListenQueue();
        else emptyListenQueue();
        holdInEffect_ = holdWanted_;
        holdChanged_.notify_all();
      }
      held = holdInEffect_;
    }
    // While held, the listening socket is not even looked at.
    pollfd ready[2] = {{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    if (::poll(ready, held ? 1 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready[0].revents != 0) {
      uint64_t count;
      if (::read(wakeFd_, &count, sizeof count) < 0 && errno != EAGAIN) return;
      continue;
    }
    if (held || ready[1].revents == 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      return;  // the listening socket was shut down
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    for (auto it = clients_.begin(); it != clients_.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
    // Each write leaves at once, as a daemon that answers requests sends it:
    // with Nagle's algorithm a write waits for the host's acknowledgement of
    // the one before, which comes with its next request.
    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    auto client = std::make_unique<Client>();
    client->fd = fd;
    Client* c = client.get();
    c->thread = std::thread([this, c] {
      serveClient(c->fd);
      // Closed at once, so that a host writing on meets a reset, as it would
      // with a daemon that went away.
      std::lock_guard<std::mutex> lock(mutex_);
      ::close(c->fd);
      c->fd = -1;
      c->done = true;
    });
    clients_.push_back(std::move(client));
  }
}

void TlsEndpoint::serveClient(int fd) {
  SSL* ssl = SSL_new(context_);
  if (ssl == nullptr) return;
  PacedSocket socket{fd, device_.get(), device_->takeHandshakeDrip()};
  BIO* bio = BIO_new(pacedSocketMethod());
  if (bio == nullptr) {
    SSL_free(ssl);
    return;
  }
  BIO_set_data(bio, &socket);
  SSL_set_bio(ssl, bio, bio);
  const bool accepted = SSL_accept(ssl) == 1;
  socket.paceMs = 0;
  if (accepted) {
    TlsConnection connection(fd, ssl, &socket, device_);
    // An unplugged device is a daemon without its device: it hangs up.
    if (device_->attach(&connection)) {
      connection.run();
      device_->detach(&connection);
    }
  }
  SSL_free(ssl);
}

void TlsEndpoint::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    const uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
      // the shutdown below ends the loop as well, unless it is held
    }
    holdChanged_.notify_all();
    ::shutdown(listenFd_, SHUT_RDWR);
    for (auto& c : clients_)
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  for (auto& c : clients_) c->thread.join();
  clients_.clear();
  emptyListenQueue();
}

}  // namespace devsim
