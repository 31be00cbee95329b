// Text lines read in blocks: the line, and whatever followed it, handed on.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "unix_socket.h"

namespace devsim {
namespace {

// Runs the line and record readers over a connected pair of Unix stream sockets: a test writes to
// fds_[1] and reads from fds_[0]. Bytes that arrive behind a line end up in rest, and the last
// test feeds them to a RecordReader before it reads on from the socket. Hanging up sets the
// writing descriptor to -1, so the destructor does not close it a second time.
class LineReading : public ::testing::Test {
 protected:
  LineReading() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  ~LineReading() override {
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  void send(const std::string& bytes) { ASSERT_TRUE(ipc::sendAll(fds_[1], bytes.data(), bytes.size())); }
  void hangUp() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }

  int fds_[2] = {-1, -1};
  std::string line;
  std::vector<uint8_t> rest;
};

TEST_F(LineReading, TheBytesAfterTheLineAreHandedOn) {
  // The explicit length keeps the zero bytes: 11 for the text, 1 for the line end and 4 behind it
  // make 16.
  send(std::string("{\"ok\":true}\n\x04\x00\x00\x00", 16));
  ASSERT_TRUE(ipc::readLineBuffered(fds_[0], line, 1000, rest));
  EXPECT_EQ(line, "{\"ok\":true}");
  EXPECT_EQ(rest, (std::vector<uint8_t>{0x04, 0x00, 0x00, 0x00}));
}

TEST_F(LineReading, ALineMayArriveInPieces) {
  send("enum");
  std::thread later([this] { send("erate\n"); });
  ASSERT_TRUE(ipc::readLineBuffered(fds_[0], line, 1000, rest));
  later.join();
  EXPECT_EQ(line, "enumerate");
  EXPECT_TRUE(rest.empty());
}

TEST_F(LineReading, AStreamThatEndsBeforeTheLineEndGivesNoLine) {
  send("no end");
  hangUp();
  EXPECT_FALSE(ipc::readLineBuffered(fds_[0], line, 1000, rest));
}

TEST_F(LineReading, ASilentPeerTimesOut) {
  EXPECT_FALSE(ipc::readLineBuffered(fds_[0], line, 50, rest));
}

TEST_F(LineReading, BytesReadWithTheLineComeFirstFromTheRecordReader) {
  send(std::string("line\n\x02\x00\x00\x00\xAA", 10));
  ASSERT_TRUE(ipc::readLineBuffered(fds_[0], line, 1000, rest));
  ipc::RecordReader reader;
  // Feeding rest first keeps the order: 02 00 00 00 is a little-endian length of two, AA comes
  // from rest and BB from the socket.
  reader.feed(rest);
  send("\xBB");
  std::vector<uint8_t> record;
  ASSERT_EQ(reader.read(fds_[0], 1000, record), ipc::RecordReader::Status::Record);
  EXPECT_EQ(record, (std::vector<uint8_t>{0xAA, 0xBB}));
}

}  // namespace
}  // namespace devsim
