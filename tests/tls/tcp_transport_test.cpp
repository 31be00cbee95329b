// The network transport and its TLS client against an OpenSSL peer.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <vector>

#include "exceptions.h"
#include "recording_log.h"
#include "tcp_transport.h"
#include "test_certificates.h"
#include "tls_peer.h"
#include "work_dir.h"

using testing_support::RecordingLog;
using testing_support::ServerCertificate;
using testing_support::TestCertificates;
using testing_support::TlsPeer;

// The socket calls of the client, counted on their way to the C library:
// this program's own recv and send come first. (The peer's OpenSSL uses
// read and write.)
namespace {
std::atomic<int> g_receives{0};
std::atomic<int> g_peeks{0};
std::atomic<int> g_sends{0};
}  // namespace

extern "C" ssize_t recv(int fd, void* buffer, size_t length, int flags) {
  using TRecv = ssize_t (*)(int, void*, size_t, int);
  static const TRecv real = reinterpret_cast<TRecv>(dlsym(RTLD_NEXT, "recv"));
  ++g_receives;
  if (flags & MSG_PEEK) ++g_peeks;
  return real(fd, buffer, length, flags);
}

extern "C" ssize_t send(int fd, const void* data, size_t length, int flags) {
  using TSend = ssize_t (*)(int, const void*, size_t, int);
  static const TSend real = reinterpret_cast<TSend>(dlsym(RTLD_NEXT, "send"));
  ++g_sends;
  return real(fd, data, length, flags);
}

namespace {

// The client's socket calls from construction on.
class SocketCalls {
 public:
  int receives() const { return g_receives - m_receives; }
  int peeks() const { return g_peeks - m_peeks; }
  int sends() const { return g_sends - m_sends; }

 private:
  int m_receives = g_receives;
  int m_peeks = g_peeks;
  int m_sends = g_sends;
};

std::vector<uint8_t> pattern(size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

std::vector<uint8_t> record(const std::vector<uint8_t>& header, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> bytes = header;
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

// A daemon with a good certificate and a transport pointed at it.
class NetworkTransport : public ::testing::Test {
 protected:
  testing_support::ScopedWorkDir dir{""};
  TestCertificates certificates{dir.path()};
  TlsPeer daemon{certificates.server(ServerCertificate::Good)};
  RecordingLog log;
  calder::TCPTransport transport{"localhost", daemon.port(), certificates.caFile(), &log};

  size_t write(const std::vector<uint8_t>& payload) {
    return transport.Write(reinterpret_cast<const char*>(payload.data()), payload.size());
  }
  std::vector<uint8_t> read(size_t capacity) {
    std::vector<uint8_t> buffer(capacity);
    buffer.resize(transport.Read(reinterpret_cast<char*>(buffer.data()), capacity));
    return buffer;
  }
};

TEST_F(NetworkTransport, RequestRecordIsLengthZeroByteAndPayload) {
  struct Case {
    size_t length;
    std::vector<uint8_t> header;
  };
  const Case cases[] = {
      {1, {0x01, 0x00, 0x00, 0x00, 0x00}},
      {100, {0x64, 0x00, 0x00, 0x00, 0x00}},
      {4091, {0xFB, 0x0F, 0x00, 0x00, 0x00}},  // the whole record is 4096 bytes
  };
  transport.Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::vector<uint8_t> payload = pattern(c.length);
    ASSERT_EQ(write(payload), c.length);
    EXPECT_EQ(read(4096), payload);  // the daemon echoes the payload
    EXPECT_EQ(daemon.records().back(), record(c.header, payload));
  }
  EXPECT_EQ(daemon.records().size(), 3u);
}

TEST_F(NetworkTransport, RequestTooLongForOneRecordIsRefusedUnsent) {
  transport.Open();
  const std::vector<uint8_t> payload = pattern(4092);
  const size_t lengths[] = {4092, SIZE_MAX - 2};  // the second wraps around when the header is added
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    EXPECT_THROW(transport.Write(reinterpret_cast<const char*>(payload.data()), length), IOException);
  }
  // Nothing went out: the next request is the first the daemon sees.
  ASSERT_EQ(write({0x42}), 1u);
  EXPECT_EQ(read(16), std::vector<uint8_t>{0x42});
  EXPECT_EQ(daemon.records(), (std::vector<std::vector<uint8_t>>{{0x01, 0x00, 0x00, 0x00, 0x00, 0x42}}));
}

TEST_F(NetworkTransport, ReplyReadInPartsIsPendingUntilResetDropsIt) {
  transport.Open();
  const std::vector<uint8_t> reply = pattern(30);
  daemon.answerNext(reply);
  ASSERT_EQ(write({0x01}), 1u);
  EXPECT_EQ(read(10), std::vector<uint8_t>(reply.begin(), reply.begin() + 10));
  EXPECT_TRUE(transport.HasPending());

  // What an exchange does after a reply it could not take whole.
  transport.Reset();
  EXPECT_FALSE(transport.IsOpen());
  EXPECT_FALSE(transport.HasPending());

  transport.Open();
  daemon.answerNext({0xA1, 0xA2});
  ASSERT_EQ(write({0x02}), 1u);
  EXPECT_EQ(read(2048), (std::vector<uint8_t>{0xA1, 0xA2}));  // not the rest of the old reply
  EXPECT_FALSE(transport.HasPending());
  EXPECT_EQ(daemon.acceptedConnections(), 2u);
}

// An exchange reads the socket once, without waiting, for input that came
// while no request was outstanding, and once for its reply; it never peeks.
// A record that came behind the reply is known from that one read.
TEST_F(NetworkTransport, AnExchangeReadsTheSocketOnceForItsReplyAndNeverPeeks) {
  transport.Open();
  const std::vector<uint8_t> reply = pattern(300);
  daemon.answerNextWithRecords({reply, pattern(20)});
  const SocketCalls calls;
  EXPECT_FALSE(transport.DiscardUnsolicited());
  ASSERT_EQ(write({0x01}), 1u);
  EXPECT_EQ(read(2048), reply);
  EXPECT_FALSE(transport.HasPending());
  EXPECT_TRUE(transport.HasFurtherInput());
  EXPECT_EQ(calls.sends(), 1);
  EXPECT_EQ(calls.receives(), 2);
  EXPECT_EQ(calls.peeks(), 0);

  // Before the next request the record behind is found unsolicited: a
  // fresh connection takes the request.
  EXPECT_TRUE(transport.DiscardUnsolicited());
  EXPECT_FALSE(transport.IsOpen());
}

// The short time-out bounds the silent exchange only; each connection is
// made with the transport's normal one.
// A read that nothing came to by its time-out leaves the connection open
// and in step: the next request is answered on it.
TEST_F(NetworkTransport, SilentDaemonTimesOutAndTheConnectionStaysInStep) {
  transport.Open();
  const int normalTimeout = transport.getTimeout();
  transport.setTimeouts(200, 0);
  daemon.stayQuietNext();
  ASSERT_EQ(write({0x01}), 1u);
  EXPECT_EQ(read(2048).size(), 0u);
  EXPECT_TRUE(transport.IsOpen());
  EXPECT_TRUE(log.contains("tls read failed: -26624"));  // MBEDTLS_ERR_SSL_TIMEOUT
  EXPECT_FALSE(log.contains("closing tls connection."));

  transport.setTimeouts(normalTimeout, 0);
  ASSERT_EQ(write({0x05}), 1u);
  EXPECT_EQ(read(2048), std::vector<uint8_t>{0x05});
  EXPECT_EQ(daemon.acceptedConnections(), 1u);
}

bool sigpipeAtDefault() {
  struct sigaction current;
  return sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
}

TEST_F(NetworkTransport, WritingToClosedConnectionFailsWithoutKillingTheProcess) {
  ASSERT_TRUE(sigpipeAtDefault());  // a SIGPIPE would end this test program

  daemon.closeAfterHandshake();
  transport.Open();
  // The first writes may still be taken by the kernel; once the daemon's
  // reset has arrived a write meets a broken pipe.
  const std::vector<uint8_t> payload = pattern(1000);
  bool failed = false;
  for (int attempt = 0; attempt < 1000 && !failed; ++attempt) failed = write(payload) == 0;
  EXPECT_TRUE(failed);
  EXPECT_FALSE(transport.IsOpen());
  EXPECT_TRUE(log.contains("tls write failed: "));
  // Nor is the signal silenced for the whole host application.
  EXPECT_TRUE(sigpipeAtDefault());
}

TEST_F(NetworkTransport, MissingCaFileFailsBeforeConnecting) {
  calder::TCPTransport misconfigured("localhost", daemon.port(), dir.file("missing.pem"), &log);
  try {
    misconfigured.Open();
    FAIL() << "Open succeeded without a CA file";
  } catch (const IOException& e) {
    EXPECT_STREQ(e.what(), "connection failed");
    EXPECT_EQ(e.getCode(), -1);
  }
  EXPECT_TRUE(log.contains("Failed to open ca cert file " + dir.file("missing.pem") + "."));
  EXPECT_TRUE(log.contains("Last error was: -15872 - "));  // MBEDTLS_ERR_PK_FILE_IO_ERROR
  EXPECT_FALSE(log.contains("Connecting to "));

  // Connections are accepted in order: had the first one connected, this
  // would be the second.
  transport.Open();
  EXPECT_EQ(daemon.acceptedConnections(), 1u);
}

// A CA file that is no regular file, or far too large for one, is refused
// before the connection: a named pipe does not block the open, a directory
// does not make mbed TLS ask for 2^63 bytes.
TEST_F(NetworkTransport, CaFilesThatAreNoRegularFileFailBeforeConnecting) {
  ASSERT_EQ(mkfifo(dir.file("pipe.pem").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.file("folder.pem"));
  { std::ofstream(dir.file("huge.pem")) << "-----BEGIN CERTIFICATE-----\n"; }
  std::filesystem::resize_file(dir.file("huge.pem"), 8 * 1024 * 1024 + 1);
  const std::pair<const char*, const char*> cases[] = {{"pipe.pem", ": it is a named pipe (FIFO), not a regular file"},
                                                       {"folder.pem", ": it is a directory, not a regular file"},
                                                       {"huge.pem", ": it is larger than 8388608 bytes"}};
  for (const auto& [name, problem] : cases) {
    SCOPED_TRACE(name);
    calder::TCPTransport misconfigured("localhost", daemon.port(), dir.file(name), &log);
    EXPECT_THROW(misconfigured.Open(), IOException);
    EXPECT_TRUE(log.contains("Failed to open ca cert file " + dir.file(name) + "."));
    EXPECT_TRUE(log.contains(dir.file(name) + problem));
  }
  EXPECT_FALSE(log.contains("Connecting to "));
  EXPECT_EQ(daemon.acceptedConnections(), 0u);
}

TEST_F(NetworkTransport, ClosedTransportNeitherWritesNorReads) {
  EXPECT_EQ(write({0x01}), 0u);
  EXPECT_TRUE(log.contains("tls port not open, write failed."));
  EXPECT_EQ(read(16).size(), 0u);
  EXPECT_TRUE(log.contains("tls port not open, read failed."));
  EXPECT_EQ(daemon.acceptedConnections(), 0u);
}

}  // namespace
