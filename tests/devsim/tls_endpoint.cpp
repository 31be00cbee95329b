#include "tls_endpoint.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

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

// One TLS connection of a host; the device cuts it when unplugged.
class TlsConnection : public Connection {
 public:
  TlsConnection(int fd, SSL* ssl, std::shared_ptr<Device> device) : fd_(fd), ssl_(ssl), device_(std::move(device)) {}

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
}

TlsEndpoint::~TlsEndpoint() {
  stop();
  ::close(listenFd_);
  SSL_CTX_free(context_);
}

void TlsEndpoint::start() { acceptThread_ = std::thread([this] { acceptLoop(); }); }

void TlsEndpoint::acceptLoop() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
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
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    TlsConnection connection(fd, ssl, device_);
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
    ::shutdown(listenFd_, SHUT_RDWR);
    for (auto& c : clients_)
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  for (auto& c : clients_) c->thread.join();
  clients_.clear();
}

}  // namespace devsim
