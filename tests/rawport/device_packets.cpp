/*
 * Builds by hand the packets a device would send, so tests can script replies and compare written
 * frames with an independent construction. u2fMessage and hidReportReply cut a whole message into
 * 64-byte packets for the two framings. The single-frame builders underneath are public as well,
 * so a test can assemble sequences that are out of order or broken.
 */
#include "device_packets.h"

#include <algorithm>

namespace testing_support {

namespace {

constexpr size_t kFrameSize = 64;
constexpr uint8_t kFiller = 0xEE;

// Pre-fills the whole frame, so whatever the caller does not overwrite stays filler. The channel
// is big-endian: 0x01020304 becomes 01 02 03 04.
Bytes frameStart(uint32_t channel) {
  Bytes frame(kFrameSize, kFiller);
  frame[0] = static_cast<uint8_t>(channel >> 24);
  frame[1] = static_cast<uint8_t>(channel >> 16);
  frame[2] = static_cast<uint8_t>(channel >> 8);
  frame[3] = static_cast<uint8_t>(channel);
  return frame;
}

}  // namespace

// `length` is that of the whole message and may exceed `data`, which must fit in the 57 bytes
// behind the 7-byte header.
Bytes u2fInitFrame(uint32_t channel, uint8_t command, uint16_t length, const Bytes& data) {
  Bytes frame = frameStart(channel);
  frame[4] = command;
  frame[5] = static_cast<uint8_t>(length >> 8);
  frame[6] = static_cast<uint8_t>(length);
  std::copy(data.begin(), data.end(), frame.begin() + 7);
  return frame;
}

// The header is 5 bytes here, so `data` may have up to 59.
Bytes u2fContinuationFrame(uint32_t channel, uint8_t sequence, const Bytes& data) {
  Bytes frame = frameStart(channel);
  frame[4] = sequence;
  std::copy(data.begin(), data.end(), frame.begin() + 5);
  return frame;
}

std::vector<Bytes> u2fMessage(uint32_t channel, const Bytes& message) {
  std::vector<Bytes> frames;
  // An empty message still yields one frame, with length 0. A message of 58 bytes gives 57 here
  // and 1 in a continuation.
  size_t sent = std::min<size_t>(message.size(), 57);
  frames.push_back(u2fInitFrame(channel, kU2fVendorCommand, static_cast<uint16_t>(message.size()),
                                Bytes(message.begin(), message.begin() + sent)));
  for (uint8_t sequence = 0; sent < message.size(); ++sequence) {
    const size_t n = std::min<size_t>(message.size() - sent, 59);
    frames.push_back(u2fContinuationFrame(channel, sequence, Bytes(message.begin() + sent, message.begin() + sent + n)));
    sent += n;
  }
  return frames;
}

std::vector<Bytes> hidReportReply(const Bytes& message) {
  std::vector<Bytes> reports;
  Bytes first(64, 0);
  first[0] = 0x02;
  first[1] = 0x00;
  // Low byte first, the reverse of the U2FHID length.
  first[2] = static_cast<uint8_t>(message.size());
  first[3] = static_cast<uint8_t>(message.size() >> 8);
  first[4] = static_cast<uint8_t>(message.size() >> 16);
  size_t sent = std::min<size_t>(message.size(), 59);
  std::copy(message.begin(), message.begin() + sent, first.begin() + 5);
  reports.push_back(first);
  while (sent < message.size()) {
    Bytes next(64, 0);
    next[0] = 0x02;
    next[1] = 0x01;
    const size_t n = std::min<size_t>(message.size() - sent, 62);
    std::copy(message.begin() + sent, message.begin() + sent + n, next.begin() + 2);
    reports.push_back(next);
    sent += n;
  }
  return reports;
}

// Byte 0 is the report id, so the channel starts at byte 1; at() throws on a report that is too
// short.
uint32_t channelOfHostFrame(const Bytes& report) {
  return (uint32_t(report.at(1)) << 24) | (uint32_t(report.at(2)) << 16) | (uint32_t(report.at(3)) << 8) |
         uint32_t(report.at(4));
}

Bytes functionRequest(uint32_t function) { return devsim::ProtoWriter().varint(1, function).data(); }

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes pattern(size_t length, uint8_t seed) {
  Bytes bytes(length);
  // The step of 13 is odd, so values repeat only after 256 bytes and shifted or swapped parts show
  // up. Seed 1 gives 1, 14, 27.
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
  return bytes;
}

}  // namespace testing_support
