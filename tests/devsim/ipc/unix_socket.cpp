#include "unix_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace devsim::ipc {
namespace {

constexpr size_t kMaxRecord = 16 * 1024 * 1024;

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Equal length is refused too, because the terminating null must also fit: with Linux's 108
  // bytes the longest path has 107.
  if (path.size() >= sizeof(addr.sun_path)) throw std::runtime_error("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Milliseconds left until the deadline; -1 stays -1 (no deadline).
int remaining(int timeoutMs, std::chrono::steady_clock::time_point start) {
  if (timeoutMs < 0) return -1;
  // The readers call this before each wait, so the time-out covers the whole line or record and
  // not each piece. Of 10000 ms with 3500 spent, 6500 remain; at 0 poll only looks and returns.
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return spent >= timeoutMs ? 0 : static_cast<int>(timeoutMs - spent);
}

// 1: readable, 0: time-out, -1: error.
int waitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    // A hang-up also counts as readable, and the read that follows then reports the end of the
    // stream.
    return r == 0 ? 0 : 1;
  }
}

}  // namespace

int listenUnix(const std::string& path) {
  // Built before the socket is opened, so a path that is too long throws with no descriptor to
  // close.
  sockaddr_un addr = addressOf(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  ::unlink(path.c_str());
  // bind refuses a path that already exists, which is why a leftover socket file is unlinked
  // first.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    // The text is saved before close, which may change errno.
    std::string err = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("cannot listen on " + path + ": " + err);
  }
  return fd;
}

int connectUnix(const std::string& path) {
  // A path that is too long throws here too; only failures of socket and connect give -1.
  sockaddr_un addr = addressOf(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    // send may take only part of the data, so the loop moves on by what was accepted.
    ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool sendLine(int fd, const std::string& line) {
  // Line and newline are joined so that they normally leave in one send.
  std::string out = line + "\n";
  return sendAll(fd, out.data(), out.size());
}

bool readLine(int fd, std::string& line, int timeoutMs) {
  line.clear();
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (waitReadable(fd, remaining(timeoutMs, start)) != 1) return false;
    char c;
    ssize_t n = ::read(fd, &c, 1);  // read(), not recv(): pipes too
    if (n < 0 && errno == EINTR) continue;
    // A stream that ends before the newline gives false, though the characters read so far stay in
    // the line.
    if (n <= 0) return false;
    if (c == '\n') return true;
    line.push_back(c);
  }
}

bool readLineBuffered(int fd, std::string& line, int timeoutMs, std::vector<uint8_t>& rest) {
  line.clear();
  rest.clear();
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (waitReadable(fd, remaining(timeoutMs, start)) != 1) return false;
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    const char* begin = chunk;
    const char* end = chunk + n;
    const char* newline = std::find(begin, end, '\n');
    // Without a newline the whole chunk is added and reading goes on. For "ab\nXY" the line gets
    // "ab" and the rest "XY".
    line.append(begin, newline);
    if (newline != end) {
      rest.assign(newline + 1, end);
      return true;
    }
  }
}

bool sendRecord(int fd, const uint8_t* data, size_t length) {
  std::vector<uint8_t> out(4 + length);
  // Lowest byte first: a length of 300 is sent as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(length >> (8 * i));
  if (length) std::memcpy(out.data() + 4, data, length);
  return sendAll(fd, out.data(), out.size());
}

std::vector<uint8_t> recordBytes(const std::vector<std::vector<uint8_t>>& records, size_t first, size_t last) {
  std::vector<uint8_t> out;
  for (size_t i = first; i < last; ++i) {
    const size_t length = records[i].size();
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(length >> (8 * b)));
    out.insert(out.end(), records[i].begin(), records[i].end());
  }
  return out;
}

bool sendRecords(int fd, const std::vector<std::vector<uint8_t>>& records, size_t first, size_t last) {
  std::vector<uint8_t> out = recordBytes(records, first, last);
  return out.empty() || sendAll(fd, out.data(), out.size());
}

long sendNow(int fd, const uint8_t* data, size_t length) {
  for (;;) {
    ssize_t n = ::send(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

bool waitWritable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  for (;;) {
    int r = ::poll(&p, 1, -1);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

bool limitSendBuffer(int fd, int bytes) { return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0; }

Offer offerBytes(int fd, const std::vector<uint8_t>& bytes) {
  const long n = sendNow(fd, bytes.data(), bytes.size());
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Offer::Full;
  return n == static_cast<long>(bytes.size()) ? Offer::Taken : Offer::Broken;
}

bool RecordReader::takeBuffered(std::vector<uint8_t>& record) {
  if (buffer_.size() < 4) return false;
  size_t length = buffer_[0] | buffer_[1] << 8 | buffer_[2] << 16 | static_cast<size_t>(buffer_[3]) << 24;
  // Nothing is removed until the whole record is there, so a partial one waits for more bytes.
  if (buffer_.size() < 4 + length) return false;
  record.assign(buffer_.begin() + 4, buffer_.begin() + 4 + static_cast<long>(length));
  // Only this record is removed; one read may have brought several, and the following calls take
  // them in turn.
  buffer_.erase(buffer_.begin(), buffer_.begin() + 4 + static_cast<long>(length));
  return true;
}

RecordReader::Status RecordReader::read(int fd, int timeoutMs, std::vector<uint8_t>& record) {
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Buffered records come first because poll knows only about bytes still in the socket. They
    // are returned even with time-out 0.
    if (takeBuffered(record)) return Status::Record;
    if (buffer_.size() >= 4) {
      size_t length = buffer_[0] | buffer_[1] << 8 | buffer_[2] << 16 | static_cast<size_t>(buffer_[3]) << 24;
      // Checked as soon as the four length bytes are in, so the buffer does not grow towards a
      // huge announced length.
      if (length > kMaxRecord) return Status::Closed;  // not a peer we understand
    }
    int ready = waitReadable(fd, remaining(timeoutMs, start));
    if (ready == 0) return Status::Timeout;
    if (ready < 0) return Status::Closed;
    uint8_t chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    // EAGAIN can come from a non-blocking descriptor; it leads back to the wait, still under the
    // same deadline.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A record cut off by the end of the stream is not delivered.
    if (n <= 0) return Status::Closed;
    buffer_.insert(buffer_.end(), chunk, chunk + n);
  }
}

std::string toHex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High half first: 0xA5 becomes "a5".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::vector<uint8_t> fromHex(const std::string& text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument(std::string("not a hex digit: ") + c);
  };
  if (text.size() % 2) throw std::invalid_argument("odd number of hex digits");
  std::vector<uint8_t> out(text.size() / 2);
  // The shift binds tighter than the or: "a5" gives 10 << 4 | 5, which is 165. Empty text gives an
  // empty vector.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
  return out;
}

}  // namespace devsim::ipc
