#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_certificates.h"

struct ssl_ctx_st;

namespace testing_support {

// A TLS server on the loopback interface, made with OpenSSL, that reads
// request records (4-byte little-endian length, one zero byte, payload) and
// answers each as told. It presents whatever certificate it is given, weak
// ones included. For tests of the TLS client and the network transport.
class TlsPeer {
 public:
  explicit TlsPeer(const ServerIdentity& identity);
  ~TlsPeer();
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  int port() const { return m_port; }

  // Answers of the coming requests, in order; a request without a queued
  // answer gets its payload back.
  void answerNext(const std::vector<uint8_t>& reply);
  // The next request is answered with these records, one after the other,
  // leaving in one TCP segment so that the client finds them all at once.
  void answerNextWithRecords(const std::vector<std::vector<uint8_t>>& records);
  void stayQuietNext();
  // Connections accepted from now on are closed right after the handshake.
  void closeAfterHandshake();

  // Every record received so far, header included.
  std::vector<std::vector<uint8_t>> records();
  size_t acceptedConnections();

 private:
  struct Answer {
    bool quiet = false;
    std::vector<uint8_t> reply;
    std::vector<std::vector<uint8_t>> records;  // instead of reply, when given
  };

  void acceptLoop();
  void serve(int fd);

  ssl_ctx_st* m_context = nullptr;
  int m_listener = -1;
  int m_port = 0;
  std::thread m_acceptor;

  std::mutex m_mutex;
  bool m_stopping = false;
  bool m_closeAfterHandshake = false;
  size_t m_accepted = 0;
  std::deque<Answer> m_answers;
  std::vector<std::vector<uint8_t>> m_records;
  std::vector<int> m_connections;
  std::vector<std::thread> m_servers;
};

}  // namespace testing_support
