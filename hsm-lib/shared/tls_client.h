#pragma once

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <memory>
#include <string>
#include <vector>

#include "deadline.h"
#include "log_target.h"

namespace calder {

// The mbed TLS objects of one connection. The destructor says goodbye to the
// peer (close-notify) and frees them.
class CSSLClientContext {
 public:
  CSSLClientContext();
  ~CSSLClientContext();
  CSSLClientContext(const CSSLClientContext&) = delete;
  CSSLClientContext& operator=(const CSSLClientContext&) = delete;

  // Closes this process's descriptor of the socket, without shutting the
  // socket down, and keeps the destructor from saying goodbye: for a
  // connection that another process (a forked child's parent) goes on
  // using. mbed TLS's own socket release shuts the socket down, which would
  // end the connection for every process that has it.
  void vLetGo();

  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context ctrDrbg;
  mbedtls_ssl_config config;
  mbedtls_x509_crt caChain;
  mbedtls_net_context net;
  mbedtls_ssl_context ssl;
  // When the current operation (handshake, read, write) must be over; the
  // socket callbacks wait no longer.
  TDeadline deadline = deadlineIn(0);

  // What the socket delivered that mbed TLS has not taken yet. The socket
  // is read in whole pieces into it, so that a record costs one read, and
  // whether anything came behind a reply is known without asking the socket.
  std::vector<unsigned char> input;
  size_t inputStart = 0;
  size_t inputEnd = 0;
  uint64_t received = 0;  // bytes the socket delivered, in all

 private:
  bool m_bFarewell = true;
};

// Certificates the client accepts: SHA-1 or SHA-2 signatures, any key type
// and curve, RSA keys of at least 2048 bits.
extern const mbedtls_x509_crt_profile crtProfile;

// The largest CA file read: a bundle of every public CA is a few hundred KiB.
constexpr uint64_t kMaxCaFileSize = 8 * 1024 * 1024;

// TLS client of the networked device daemon: verifies the daemon against a
// CA file and the host name, then moves bytes. Used by the module's network
// transport and by the manager's connection test.
class CTLSClient {
 public:
  // log must not be null.
  CTLSClient(const std::string& host, int port, const std::string& caFile, ILogTarget* log);
  ~CTLSClient();
  CTLSClient(const CTLSClient&) = delete;
  CTLSClient& operator=(const CTLSClient&) = delete;

  // TCP connection and handshake, over within timeout (ms), which is also the
  // time-out of each later read. Expects a closed client.
  bool Connect(unsigned int timeout);
  bool Write(unsigned char* data, unsigned long length);
  // One read of at most *length bytes; *length = bytes read.
  bool Read(unsigned char* buffer, unsigned long* length);
  void Close();
  // Forgets the connection without a word on it (CSSLClientContext::vLetGo).
  void vLetGo();
  bool isOpen() const;
  void setTimeouts(int timeout, int second);

  // While set, connecting, reading and writing end by this moment at the
  // latest (the deadline of a whole device exchange).
  void setExchangeDeadline(TDeadline deadline) { m_exchange.set(deadline); }
  void clearExchangeDeadline() { m_exchange.clear(); }

  // Bytes of the current record that were received but not yet read.
  size_t bytesAvailable() const;
  // Whether bytes came behind the current record: another record, whole or
  // in part. Known from what was received, without a system call.
  bool hasInputBehindRecord() const;
  // Whether anything came that no read has taken: the rest of the current
  // record or more behind it.
  bool hasUnreadInput() const;
  // Takes what waits on the socket without waiting for more (input that
  // came while no reply was due); then as hasUnreadInput.
  bool receiveWaitingInput();

 private:
  void logLastError(int code);
  TDeadline operationDeadline() const;

  std::string m_host;
  std::string m_caFile;
  int m_port;
  unsigned int m_timeout = 0;  // ms, of each read or write
  CExchangeDeadline m_exchange;
  std::unique_ptr<CSSLClientContext> m_connection;
  ILogTarget* m_log;
};

}  // namespace calder
