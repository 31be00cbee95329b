#include "tls_client.h"

#include <mbedtls/debug.h>
#include <mbedtls/error.h>
#include <mbedtls/pk.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "regular_file.h"

namespace calder {

namespace {

// The library's default suites, the AES-GCM ones first: AES runs on the
// processor's AES instructions, the default first choice (ChaCha20) in
// portable code. The set offered stays the same. Never freed: the module
// still connects at the end of the process (to close its sessions), after
// the destructors of statics made later than its exit handler have run.
const int* preferredCiphersuites() {
  static const std::vector<int>& suites = *new std::vector<int>([] {
    std::vector<int> gcm, rest;
    for (const int* id = mbedtls_ssl_list_ciphersuites(); *id != 0; ++id) {
      const mbedtls_ssl_ciphersuite_t* info = mbedtls_ssl_ciphersuite_from_id(*id);
      const bool isGcm = info != nullptr && (info->cipher == MBEDTLS_CIPHER_AES_128_GCM ||
                                              info->cipher == MBEDTLS_CIPHER_AES_256_GCM);
      (isGcm ? gcm : rest).push_back(*id);
    }
    gcm.insert(gcm.end(), rest.begin(), rest.end());
    gcm.push_back(0);
    return gcm;
  }());
  return suites.data();
}

// Room for the largest record mbed TLS takes (16 KiB of content and its
// overhead) and then some: one read takes whatever has come.
constexpr size_t kInputCapacity = 18 * 1024;

// Personalisation text of the connection's random generator: a fixed label,
// not a secret.
const unsigned char kPersonalisation[] = {'v', 'e', 'x', 'o', 'r', 'c', 'l', 'i', 'e', 'n', 't'};
static_assert(sizeof kPersonalisation == 11, "personalisation text is 11 bytes");

bool isRetry(int code) {
  return code == MBEDTLS_ERR_SSL_WANT_READ || code == MBEDTLS_ERR_SSL_WANT_WRITE ||
         code == MBEDTLS_ERR_SSL_ASYNC_IN_PROGRESS || code == MBEDTLS_ERR_SSL_CRYPTO_IN_PROGRESS;
}

// The connection's socket calls wait for at most the time left until the
// connection's deadline, so that a daemon that drips its bytes, or stops
// sending in the middle of a record or of the handshake, cannot hold a
// caller longer than its time-out. Sends never raise SIGPIPE (write() would,
// on a connection the daemon has closed, and so kill the host application).
// A send that does not wait, repeated once the socket is ready, until the
// connection's deadline.
int sendBy(void* context, const unsigned char* data, size_t length) {
  CSSLClientContext& connection = *static_cast<CSSLClientContext*>(context);
  const int fd = connection.net.fd;
  if (fd < 0) return MBEDTLS_ERR_NET_INVALID_CONTEXT;
  for (;;) {
    const ssize_t done = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (done >= 0) return static_cast<int>(done);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return errno == EPIPE || errno == ECONNRESET ? MBEDTLS_ERR_NET_CONN_RESET : MBEDTLS_ERR_NET_SEND_FAILED;
    }
    pollfd ready{fd, POLLOUT, 0};
    const int result = ::poll(&ready, 1, iRemainingMs(connection.deadline));
    if (result == 0) return MBEDTLS_ERR_SSL_TIMEOUT;
    if (result < 0 && errno != EINTR) return MBEDTLS_ERR_NET_SEND_FAILED;
  }
}

// Refills the input buffer: waits until the socket has bytes (or the
// deadline passes), then takes all that came in one read. The count read;
// 0 when the daemon closed the connection.
int fillInput(CSSLClientContext& connection) {
  const int fd = connection.net.fd;
  if (fd < 0) return MBEDTLS_ERR_NET_INVALID_CONTEXT;
  connection.inputStart = connection.inputEnd = 0;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int result = ::poll(&ready, 1, iRemainingMs(connection.deadline));
    if (result == 0) return MBEDTLS_ERR_SSL_TIMEOUT;
    if (result < 0) {
      if (errno == EINTR) continue;
      return MBEDTLS_ERR_NET_RECV_FAILED;
    }
    const ssize_t got = ::recv(fd, connection.input.data(), connection.input.size(), MSG_DONTWAIT);
    if (got >= 0) {
      connection.inputEnd = static_cast<size_t>(got);
      connection.received += static_cast<uint64_t>(got);
      return static_cast<int>(got);
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return errno == ECONNRESET ? MBEDTLS_ERR_NET_CONN_RESET : MBEDTLS_ERR_NET_RECV_FAILED;
  }
}

// mbed TLS asks for the bytes it needs (a record header, then its body):
// they come from the input buffer, refilled from the socket when empty.
int receiveBy(void* context, unsigned char* buffer, size_t length, uint32_t) {
  CSSLClientContext& connection = *static_cast<CSSLClientContext*>(context);
  if (connection.inputStart == connection.inputEnd) {
    const int filled = fillInput(connection);
    if (filled <= 0) return filled;
  }
  const size_t n = std::min(length, connection.inputEnd - connection.inputStart);
  std::memcpy(buffer, connection.input.data() + connection.inputStart, n);
  connection.inputStart += n;
  return static_cast<int>(n);
}

// The configured read time-out of the connection (0: none); the socket
// callbacks work to the connection's deadline instead.
void applyReadTimeout(CSSLClientContext& connection, uint32_t timeout) {
  mbedtls_ssl_conf_read_timeout(&connection.config, timeout);
}

// One address, connected by the deadline: a daemon that lets the
// connection wait (a listener dropping SYNs) fails it then.
int connectOne(const addrinfo* address, TDeadline deadline, int& fdOut) {
  const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
  if (fd < 0) return MBEDTLS_ERR_NET_SOCKET_FAILED;
  int result = 0;
  if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
    result = MBEDTLS_ERR_NET_CONNECT_FAILED;
    if (errno == EINPROGRESS) {
      pollfd writable{fd, POLLOUT, 0};
      int ready;
      do {
        ready = ::poll(&writable, 1, iRemainingMs(deadline));
      } while (ready < 0 && errno == EINTR);
      int error = 0;
      socklen_t size = sizeof error;
      if (ready == 0) {
        result = MBEDTLS_ERR_SSL_TIMEOUT;
      } else if (ready > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
        result = 0;
      }
    }
  }
  if (result != 0) {
    ::close(fd);
    return result;
  }
  // Blocking again, as the connection is used; each socket call waits by
  // itself, bounded by the deadline.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fdOut = fd;
  return 0;
}

// mbedtls_net_connect sets SIGPIPE to "ignore" for the whole process, behind
// the host application's back. The same connection set-up, with the same
// error codes, leaves the signal alone, and ends by the deadline.
int connectTcp(mbedtls_net_context* net, const char* host, const char* port, TDeadline deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* addresses = nullptr;
  if (getaddrinfo(host, port, &hints, &addresses) != 0) return MBEDTLS_ERR_NET_UNKNOWN_HOST;
  int result = MBEDTLS_ERR_NET_UNKNOWN_HOST;
  for (addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
    int fd = -1;
    result = connectOne(address, deadline, fd);
    if (result == 0) {
      // The handshake writes several small records back to back; with
      // Nagle's algorithm each one after the first waits for the daemon's
      // delayed acknowledgement (40 ms on Linux). Bytes and records stay
      // the same, they just leave at once.
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      net->fd = fd;
      break;
    }
    if (result == MBEDTLS_ERR_SSL_TIMEOUT) break;
  }
  freeaddrinfo(addresses);
  return result;
}

}  // namespace

const mbedtls_x509_crt_profile crtProfile = {
    MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA1) | MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA224) |
        MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA256) | MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA384) |
        MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA512),
    0xFFFFFFF,  // any public-key algorithm
    0xFFFFFFF,  // any curve
    2048,
};

CSSLClientContext::CSSLClientContext() : input(kInputCapacity) {
  mbedtls_net_init(&net);
  mbedtls_ssl_init(&ssl);
  mbedtls_ssl_config_init(&config);
  mbedtls_x509_crt_init(&caChain);
  mbedtls_ctr_drbg_init(&ctrDrbg);
  mbedtls_entropy_init(&entropy);
}

CSSLClientContext::~CSSLClientContext() {
  if (m_bFarewell) mbedtls_ssl_close_notify(&ssl);
  mbedtls_net_free(&net);
  mbedtls_x509_crt_free(&caChain);
  mbedtls_ssl_free(&ssl);
  mbedtls_ssl_config_free(&config);
  mbedtls_ctr_drbg_free(&ctrDrbg);
  mbedtls_entropy_free(&entropy);
}

void CSSLClientContext::vLetGo() {
  if (net.fd >= 0) ::close(net.fd);
  net.fd = -1;
  m_bFarewell = false;
}

CTLSClient::CTLSClient(const std::string& host, int port, const std::string& caFile, ILogTarget* log)
    : m_host(host), m_caFile(caFile), m_port(port), m_log(log) {}

CTLSClient::~CTLSClient() = default;

void CTLSClient::logLastError(int code) {
  char text[100];
  mbedtls_strerror(code, text, sizeof text);
  m_log->log(LOG_ERROR, "Last error was: %d - %s", code, text);
}

bool CTLSClient::Connect(unsigned int timeout) {
  m_timeout = timeout;
  const TDeadline deadline = m_exchange.forOperation(static_cast<int>(timeout > 0x7FFFFFFF ? 0x7FFFFFFF : timeout));
  auto connection = std::make_unique<CSSLClientContext>();
  connection->deadline = deadline;
  mbedtls_debug_set_threshold(0);

  int result = mbedtls_ctr_drbg_seed(&connection->ctrDrbg, mbedtls_entropy_func, &connection->entropy,
                                     kPersonalisation, sizeof kPersonalisation);
  if (result != 0) {
    m_log->log(LOG_ERROR, "drbg returned %d", result);
    logLastError(result);
    return false;
  }

  // Read through the checks for a regular file of a CA file's size (a named
  // pipe would block, a directory make mbed TLS's file reader ask for 2^63
  // bytes), then parsed with its terminating zero as PEM wants it. A positive
  // result means some certificates of the file did not parse; the others are
  // loaded and used.
  std::vector<unsigned char> caFile;
  TFileProblem problem;
  if (!bReadRegularFile(m_caFile, kMaxCaFileSize, caFile, problem)) {
    m_log->log(LOG_ERROR, "Failed to open ca cert file %s.", m_caFile.c_str());
    m_log->log(LOG_ERROR, fileProblemText(m_caFile, problem, kMaxCaFileSize));
    logLastError(MBEDTLS_ERR_PK_FILE_IO_ERROR);
    return false;
  }
  caFile.push_back(0);
  result = mbedtls_x509_crt_parse(&connection->caChain, caFile.data(), caFile.size());
  if (result < 0) {
    m_log->log(LOG_ERROR, "CA file parse returned -0x%x", static_cast<unsigned>(-result));
    logLastError(result);
    return false;
  }

  m_log->log(LOG_INFO, "Connecting to %s:%d...", m_host.c_str(), m_port);
  const std::string port = std::to_string(m_port);
  result = connectTcp(&connection->net, m_host.c_str(), port.c_str(), deadline);
  if (result != 0) {
    m_log->log(LOG_ERROR, "connect returned %d", result);
    logLastError(result);
    return false;
  }

  result = mbedtls_ssl_config_defaults(&connection->config, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                       MBEDTLS_SSL_PRESET_DEFAULT);
  if (result != 0) {
    m_log->log(LOG_ERROR, "config defaults returned %d", result);
    logLastError(result);
    return false;
  }
  applyReadTimeout(*connection, timeout);
  mbedtls_ssl_conf_cert_profile(&connection->config, &crtProfile);
  // Optional: the handshake runs to its end and the verification result is
  // judged below, so that the log says why a daemon was refused.
  mbedtls_ssl_conf_authmode(&connection->config, MBEDTLS_SSL_VERIFY_OPTIONAL);
  mbedtls_ssl_conf_ca_chain(&connection->config, &connection->caChain, nullptr);
  mbedtls_ssl_conf_rng(&connection->config, mbedtls_ctr_drbg_random, &connection->ctrDrbg);
  mbedtls_ssl_conf_ciphersuites(&connection->config, preferredCiphersuites());

  result = mbedtls_ssl_setup(&connection->ssl, &connection->config);
  if (result != 0) {
    m_log->log(LOG_ERROR, "ssl setup returned %d", result);
    logLastError(result);
    return false;
  }
  result = mbedtls_ssl_set_hostname(&connection->ssl, m_host.c_str());
  if (result != 0) {
    m_log->log(LOG_ERROR, "set_hostname returned %d", result);
    logLastError(result);
    return false;
  }
  mbedtls_ssl_set_bio(&connection->ssl, connection.get(), sendBy, nullptr, receiveBy);

  do {
    result = mbedtls_ssl_handshake(&connection->ssl);
  } while ((result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_WANT_WRITE) && !bPassed(deadline));
  if (result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_WANT_WRITE) result = MBEDTLS_ERR_SSL_TIMEOUT;
  if (result != 0) {
    m_log->log(LOG_ERROR, "ssl handshake returned -0x%x", static_cast<unsigned>(-result));
    logLastError(result);
    return false;
  }

  const uint32_t flags = mbedtls_ssl_get_verify_result(&connection->ssl);
  if (flags != 0) {
    char text[512];
    mbedtls_x509_crt_verify_info(text, sizeof text, "", flags);
    m_log->log(LOG_ERROR, "Certificate verification failed: %s", text);
    return false;
  }

  m_connection = std::move(connection);
  return true;
}

bool CTLSClient::Write(unsigned char* data, unsigned long length) {
  if (!m_connection) {
    m_log->log(LOG_ERROR, std::string("tls port not open, write failed."));
    return false;
  }
  m_connection->deadline = operationDeadline();
  unsigned long written = 0;
  while (written < length) {
    int result = mbedtls_ssl_write(&m_connection->ssl, data + written, length - written);
    if (isRetry(result) && bPassed(m_connection->deadline)) result = MBEDTLS_ERR_SSL_TIMEOUT;
    if (result > 0) {
      written += static_cast<unsigned long>(result);
    } else if (!isRetry(result)) {
      m_log->log(LOG_ERROR, "tls write failed: %d", result);
      Close();
      return false;
    }
  }
  return true;
}

bool CTLSClient::Read(unsigned char* buffer, unsigned long* length) {
  if (!m_connection) {
    m_log->log(LOG_ERROR, std::string("tls port not open, read failed."));
    return false;
  }
  if (*length == 0) return true;
  m_connection->deadline = operationDeadline();
  const uint64_t receivedBefore = m_connection->received;
  int result;
  do {
    result = mbedtls_ssl_read(&m_connection->ssl, buffer, *length);
  } while (isRetry(result) && !bPassed(m_connection->deadline));
  if (isRetry(result)) result = MBEDTLS_ERR_SSL_TIMEOUT;
  if (result > 0) {
    *length = static_cast<unsigned long>(result);
    return true;
  }
  // 0 is the peer closing; a time-out arrives as an error code. A read to
  // which nothing at all came by its time-out leaves the connection in
  // step: the answer, when it comes, comes whole on it. One that got part
  // of a record is closed.
  m_log->log(LOG_ERROR, "tls read failed: %d", result);
  if (result != MBEDTLS_ERR_SSL_TIMEOUT || m_connection->received != receivedBefore) Close();
  return false;
}

void CTLSClient::Close() {
  if (!m_connection) return;
  m_log->log(LOG_TRACE, std::string("closing tls connection."));
  m_connection.reset();
}

void CTLSClient::vLetGo() {
  if (!m_connection) return;
  m_connection->vLetGo();
  m_connection.reset();
}

bool CTLSClient::isOpen() const { return m_connection != nullptr; }

void CTLSClient::setTimeouts(int timeout, int) {
  if (!m_connection) return;
  m_timeout = static_cast<unsigned int>(timeout);
  applyReadTimeout(*m_connection, static_cast<uint32_t>(timeout));
}

TDeadline CTLSClient::operationDeadline() const {
  return m_exchange.forOperation(static_cast<int>(m_timeout > 0x7FFFFFFF ? 0x7FFFFFFF : m_timeout));
}

size_t CTLSClient::bytesAvailable() const {
  return m_connection ? mbedtls_ssl_get_bytes_avail(&m_connection->ssl) : 0;
}

bool CTLSClient::hasInputBehindRecord() const {
  if (!m_connection) return false;
  if (m_connection->inputStart < m_connection->inputEnd) return true;
  // Records mbed TLS holds itself, beyond the current one's rest.
  return mbedtls_ssl_get_bytes_avail(&m_connection->ssl) == 0 && mbedtls_ssl_check_pending(&m_connection->ssl) != 0;
}

bool CTLSClient::hasUnreadInput() const { return bytesAvailable() > 0 || hasInputBehindRecord(); }

bool CTLSClient::receiveWaitingInput() {
  if (!m_connection) return false;
  if (hasUnreadInput()) return true;
  CSSLClientContext& connection = *m_connection;
  const ssize_t got = ::recv(connection.net.fd, connection.input.data(), connection.input.size(), MSG_DONTWAIT);
  // A peer that closed is not input: the next read reports it.
  if (got <= 0) return false;
  connection.inputStart = 0;
  connection.inputEnd = static_cast<size_t>(got);
  return true;
}

}  // namespace calder
