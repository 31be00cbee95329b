/*
 * Runs a small TLS server on background threads so that tests can script what a client receives.
 * One thread accepts connections and starts a further thread for each, which does the handshake
 * and then loops: read a record, store it, take the front answer from the queue or echo the
 * payload. The queue, the stored records and the counters are shared by all connections and
 * guarded by m_mutex. Queue an answer before the client sends its request, or the echo may win.
 */
#include "tls_peer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

#include <stdexcept>

namespace testing_support {

namespace {

// Reads exactly length bytes; false when the connection ends first.
bool readFully(SSL* ssl, uint8_t* data, size_t length) {
  // SSL_read may return fewer bytes than asked, for example 2 of a 5-byte header, so the loop goes
  // on from data + got. A close and an error both end it, as n is then 0 or less.
  size_t got = 0;
  while (got < length) {
    const int n = SSL_read(ssl, data + got, static_cast<int>(length - got));
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TlsPeer::TlsPeer(const ServerIdentity& identity) {
  m_context = SSL_CTX_new(TLS_server_method());
  if (m_context == nullptr) throw std::runtime_error("SSL_CTX_new failed");
  // Level 0 lets the peer present the weak certificates the client must refuse.
  SSL_CTX_set_security_level(m_context, 0);
  if (SSL_CTX_use_certificate_file(m_context, identity.certificateFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(m_context, identity.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    // The destructor does not run when a constructor throws, so each failure path releases what
    // has been acquired so far.
    SSL_CTX_free(m_context);
    throw std::runtime_error("TLS peer cannot load " + identity.certificateFile);
  }

  m_listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // sin_port is still zero here, so the kernel picks a free port and getsockname reads it back.
  // Tests running side by side therefore don't collide.
  if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(m_listener, 16) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (m_listener >= 0) close(m_listener);
    SSL_CTX_free(m_context);
    throw std::runtime_error("TLS peer cannot listen");
  }
  m_port = ntohs(address.sin_port);
  // Started last, because the thread uses the listener and the context at once.
  m_acceptor = std::thread(&TlsPeer::acceptLoop, this);
}

TlsPeer::~TlsPeer() {
  {
    // Shutting the sockets down makes blocked reads in the server threads return, so that they can
    // be joined below.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
    for (int fd : m_connections) shutdown(fd, SHUT_RDWR);
  }
  // Wakes the acceptor from its blocking accept. The descriptor is closed only after the join, so
  // its number cannot be reused while that thread still holds it.
  shutdown(m_listener, SHUT_RDWR);
  m_acceptor.join();
  close(m_listener);
  // No lock here: the acceptor has ended, so the list no longer grows, and each server thread
  // needs m_mutex itself in order to finish.
  for (std::thread& server : m_servers) server.join();
  SSL_CTX_free(m_context);
}

void TlsPeer::answerNext(const std::vector<uint8_t>& reply) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_answers.push_back(Answer{false, reply, {}});
}

void TlsPeer::answerNextWithRecords(const std::vector<std::vector<uint8_t>>& records) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_answers.push_back(Answer{false, {}, records});
}

void TlsPeer::stayQuietNext() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_answers.push_back(Answer{true, {}, {}});
}

void TlsPeer::closeAfterHandshake() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Stays set for the life of the peer, unlike the queued answers, which are used up one per
  // request.
  m_closeAfterHandshake = true;
}

std::vector<std::vector<uint8_t>> TlsPeer::records() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_records;
}

size_t TlsPeer::acceptedConnections() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_accepted;
}

void TlsPeer::acceptLoop() {
  for (;;) {
    const int fd = accept(m_listener, nullptr, nullptr);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (fd < 0 || m_stopping) {
      // A connection that arrives during shutdown is missing from m_connections, so the destructor
      // could not have shut it down; it is closed here unserved.
      if (fd >= 0) close(fd);
      return;
    }
    ++m_accepted;
    m_connections.push_back(fd);
    m_servers.emplace_back(&TlsPeer::serve, this, fd);
  }
}

void TlsPeer::serve(int fd) {
  // Writing to a client that went away must not end the test process: the
  // signal stays blocked (and harmless) in this thread only.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  SSL* ssl = SSL_new(m_context);
  SSL_set_fd(ssl, fd);
  bool closeNow;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    closeNow = m_closeAfterHandshake;
  }
  // A client that refuses the certificate makes the handshake fail, and control goes straight to
  // the cleanup.
  if (SSL_accept(ssl) == 1 && !closeNow) {
    for (;;) {
      std::vector<uint8_t> record(5);
      if (!readFully(ssl, record.data(), 5)) break;
      // Header bytes FB 0F 00 00 give 0x0FFB, or 4091. The top byte is cast first so that the
      // shift cannot reach the sign bit of an int.
      const uint32_t length = record[0] | (record[1] << 8) | (record[2] << 16) | (uint32_t(record[3]) << 24);
      record.resize(5 + length);
      if (length > 0 && !readFully(ssl, record.data() + 5, length)) break;
      Answer answer{false, std::vector<uint8_t>(record.begin() + 5, record.end()), {}};
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stored before any answer leaves, so a client that has its reply will find the request in
        // records().
        m_records.push_back(record);
        if (!m_answers.empty()) {
          answer = m_answers.front();
          m_answers.pop_front();
        }
      }
      if (!answer.records.empty()) {
        const int on = 1, off = 0;
        // Corking holds back partial segments, so the small TLS records gather in the kernel until
        // the option is cleared below.
        setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
        for (const std::vector<uint8_t>& part : answer.records)
          SSL_write(ssl, part.data(), static_cast<int>(part.size()));
        setsockopt(fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
      } else if (!answer.quiet && !answer.reply.empty()) {
        SSL_write(ssl, answer.reply.data(), static_cast<int>(answer.reply.size()));
      }
    }
  }
  SSL_free(ssl);
  std::lock_guard<std::mutex> lock(m_mutex);
  // The descriptor leaves the list and is closed under one lock, so the destructor never shuts
  // down a number that has been reused.
  for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
    if (*it == fd) {
      m_connections.erase(it);
      break;
    }
  }
  close(fd);
}

}  // namespace testing_support
