// Unix stream sockets shared by the simulator, the hidapi stand-in and the
// test client: text lines for commands, length-prefixed records for reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devsim::ipc {

// Socket paths are limited by sockaddr_un; these throw std::runtime_error.
int listenUnix(const std::string& path);
int connectUnix(const std::string& path);  // -1 when nothing listens there

// Sends everything or returns false (a closed peer gives false, never SIGPIPE).
bool sendAll(int fd, const void* data, size_t length);
bool sendLine(int fd, const std::string& line);  // appends '\n'

// Reads up to and without the next '\n'. False on end of stream, error or
// time-out (timeoutMs -1 waits for ever). Reads byte by byte so that nothing
// after the line is consumed.
bool readLine(int fd, std::string& line, int timeoutMs = -1);
// The same in blocks of bytes, for a peer that sends nothing after the line
// unasked, or for a caller that hands on what came after it: those bytes go
// to `rest`.
bool readLineBuffered(int fd, std::string& line, int timeoutMs, std::vector<uint8_t>& rest);

// A record is a 32-bit little-endian length followed by that many bytes.
bool sendRecord(int fd, const uint8_t* data, size_t length);
// Records [first, last) of the list as one write: the same bytes as one
// sendRecord each, without a system call (and a wake-up of the reader) per
// record.
bool sendRecords(int fd, const std::vector<std::vector<uint8_t>>& records, size_t first, size_t last);
// The bytes that sendRecords writes.
std::vector<uint8_t> recordBytes(const std::vector<std::vector<uint8_t>>& records, size_t first, size_t last);

// One send that does not wait: the bytes taken, or -1 with errno (EAGAIN:
// the socket's buffer is full). Never SIGPIPE.
long sendNow(int fd, const uint8_t* data, size_t length);
// Waits until the socket can take bytes, or is broken; false on error.
bool waitWritable(int fd);

// Bounds the bytes a socket holds for its reader (the kernel's accounting,
// which counts its own overhead per send too); false on error.
bool limitSendBuffer(int fd, int bytes);

enum class Offer { Taken, Full, Broken };
// The bytes of whole records in one send that does not wait: Taken, Full
// (nothing taken: the reader's buffer is full), or Broken (the peer is gone;
// or it took a part, which a stream socket does only for sends far larger
// than a few reports).
Offer offerBytes(int fd, const std::vector<uint8_t>& bytes);

class RecordReader {
 public:
  enum class Status { Record, Timeout, Closed };
  // Waits up to timeoutMs (-1: for ever) for one complete record. Records
  // already buffered are returned before an end of stream is reported.
  Status read(int fd, int timeoutMs, std::vector<uint8_t>& record);
  // Bytes of the stream that were read elsewhere, ahead of the rest.
  void feed(const std::vector<uint8_t>& bytes) { buffer_.insert(buffer_.end(), bytes.begin(), bytes.end()); }

 private:
  bool takeBuffered(std::vector<uint8_t>& record);
  std::vector<uint8_t> buffer_;
};

// Hex text of bytes and back, for logs and JSON replies.
std::string toHex(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> fromHex(const std::string& text);  // throws std::invalid_argument

}  // namespace devsim::ipc
