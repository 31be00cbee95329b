// U2FHID vendor framing of CHIDTransport: channel set-up at Open, and one
// protocol message per vendor command 0xC0 in each direction.
#include <hidapi/hidapi.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "exceptions.h"
#include "hid_transport.h"
#include "random_bytes.h"

namespace calder {

namespace {

constexpr uint32_t kBroadcastChannel = 0xFFFFFFFF;
constexpr uint8_t kInitCommand = 0x86;
constexpr uint8_t kVendorCommand = 0xC0;
constexpr uint8_t kErrorCommand = 0xBF;
constexpr uint8_t kFiller = 0xEE;
constexpr size_t kNonceLength = 8;
constexpr size_t kInitReplyLength = 17;
constexpr int kProbeTimeoutMs = 250;
constexpr size_t kInitData = 57;  // data bytes of an initialisation frame
constexpr size_t kContData = 59;  // data bytes of a continuation frame
constexpr int kChannelBusy = 6;   // ERROR code: the device serves another channel

uint32_t readBigEndian(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void writeBigEndian(uint8_t* p, uint32_t value) {
  p[0] = value >> 24;
  p[1] = value >> 16;
  p[2] = value >> 8;
  p[3] = value;
}

size_t messageLength(const U2FHID_FRAME& frame) { return (size_t(frame.init.bcnth) << 8) | frame.init.bcntl; }

void clearFrame(U2FHID_FRAME& frame, uint32_t channel) {
  std::memset(&frame, kFiller, sizeof frame);
  frame.cid = channel;
}

}  // namespace

void CHIDTransport::sendU2FHIDFrame(U2FHID_FRAME* frame) {
  if (m_device == nullptr) throw IOException("Null handle", -1);
  unsigned char packet[1 + sizeof(U2FHID_FRAME)];
  packet[0] = 0;  // no report id
  writeBigEndian(packet + 1, frame->cid);
  std::memcpy(packet + 5, reinterpret_cast<const uint8_t*>(frame) + 4, sizeof(U2FHID_FRAME) - 4);
  if (hid_write(m_device, packet, sizeof packet) != static_cast<int>(sizeof packet)) throwHidError("null");
}

int CHIDTransport::readFrame(U2FHID_FRAME* frame, int timeout) {
  if (m_device == nullptr) return U2FHID_READ_ERROR;
  std::memset(frame, kFiller, sizeof *frame);
  int result = hid_read_timeout(m_device, reinterpret_cast<unsigned char*>(frame), sizeof *frame, timeout);
  if (result == static_cast<int>(sizeof *frame)) {
    frame->cid = readBigEndian(reinterpret_cast<const uint8_t*>(&frame->cid));
    return U2FHID_OK;
  }
  logLine(LOG_INFO, "hid transport received timeout");
  return result == -1 ? U2FHID_READ_ERROR : U2FHID_TIMEOUT;
}

int CHIDTransport::receiveU2FHIDFrame(U2FHID_FRAME* frame, int timeout) { return readFrame(frame, timeout); }

int CHIDTransport::InitU2FChannel() {
  uint8_t nonce[kNonceLength];
  if (!bRandomBytes(nonce, sizeof nonce)) return U2FHID_READ_ERROR;

  U2FHID_FRAME request;
  clearFrame(request, kBroadcastChannel);
  request.init.cmd = kInitCommand;
  request.init.bcnth = 0;
  request.init.bcntl = kNonceLength;
  std::memcpy(request.init.data, nonce, kNonceLength);
  try {
    sendU2FHIDFrame(&request);
  } catch (const std::exception&) {
    return U2FHID_READ_ERROR;
  }

  // The probe as a whole, not each frame read, ends after its 250 ms: a
  // device that sends other frames on and on must not hold the open.
  const TDeadline deadline = m_exchange.forOperation(kProbeTimeoutMs);
  U2FHID_FRAME reply;
  for (;;) {
    int result = readFrame(&reply, iRemainingMs(deadline));
    if (result != U2FHID_OK) return result;
    if (reply.cid == kBroadcastChannel && reply.init.cmd == kInitCommand && messageLength(reply) == kInitReplyLength &&
        std::memcmp(reply.init.data, nonce, kNonceLength) == 0) {
      break;
    }
    // A device in HID report framing may be sending an answer it still owed
    // meanwhile: its reports are kept for the reads after the probe.
    if (m_probeReports.size() < kMaxProbeReports) {
      std::vector<unsigned char> raw(sizeof reply);
      writeBigEndian(raw.data(), reply.cid);
      std::memcpy(raw.data() + 4, reinterpret_cast<const uint8_t*>(&reply) + 4, sizeof reply - 4);
      m_probeReports.push_back(std::move(raw));
    }
    if (bPassed(deadline)) {
      logLine(LOG_INFO, "hid transport received timeout");
      return U2FHID_TIMEOUT;
    }
  }
  m_u2fChannel = readBigEndian(reply.init.data + kNonceLength);
  logLine(LOG_DEBUG, "u2f transport detected");
  return U2FHID_OK;
}

size_t CHIDTransport::WriteU2FHIDMsg(const char* data, size_t length) {
  vCheckMessageLength(length);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
  U2FHID_FRAME frame;
  clearFrame(frame, m_u2fChannel);
  frame.init.cmd = kVendorCommand;
  frame.init.bcnth = (length >> 8) & 0xFF;
  frame.init.bcntl = length & 0xFF;
  size_t sent = std::min(length, kInitData);
  if (sent > 0) std::memcpy(frame.init.data, bytes, sent);
  sendU2FHIDFrame(&frame);

  for (uint8_t sequence = 0; sent < length; ++sequence) {
    clearFrame(frame, m_u2fChannel);
    frame.cont.seq = sequence;
    size_t n = std::min(length - sent, kContData);
    std::memcpy(frame.cont.data, bytes + sent, n);
    sendU2FHIDFrame(&frame);
    sent += n;
  }
  return length;
}

int CHIDTransport::ReadU2FHIDMsg(unsigned char* buffer, size_t length, unsigned char* command, int timeout) {
  return readU2FMessage(buffer, length, command, m_exchange.forOperation(timeout));
}

int CHIDTransport::readU2FMessage(unsigned char* buffer, size_t length, unsigned char* command, TDeadline deadline) {
  if (m_device == nullptr) return U2FHID_READ_ERROR;
  // Frames of other channels are skipped, but only until the deadline: a
  // device that keeps sending them must not hold the read for ever.
  auto overdue = [&] {
    if (!bPassed(deadline)) return false;
    logLine(LOG_INFO, "hid transport received timeout");
    return true;
  };
  U2FHID_FRAME frame;
  // Wait for an initialisation frame of our channel; stray continuation
  // frames (the tail of a message cut short earlier) are skipped.
  for (;;) {
    int result = readFrame(&frame, iRemainingMs(deadline));
    if (result != U2FHID_OK) return result;
    if (frame.cid == m_u2fChannel && (frame.type & 0x80) != 0) break;
    if (overdue()) return U2FHID_TIMEOUT;
  }

  // An initialisation frame of our channel inside the message begins it
  // again: the device restarted its reply, and what came of the first
  // attempt would otherwise be glued in front of the new one.
  for (;;) {
    if (frame.init.cmd == kErrorCommand) return -static_cast<int>(frame.init.data[0]);
    if (command != nullptr) *command = frame.init.cmd;
    const size_t total = std::min(messageLength(frame), length);
    size_t copied = std::min(total, kInitData);
    std::memcpy(buffer, frame.init.data, copied);

    bool restarted = false;
    for (uint8_t expected = 0; copied < total && !restarted;) {
      if (overdue()) return U2FHID_TIMEOUT;
      int result = readFrame(&frame, iRemainingMs(deadline));
      if (result != U2FHID_OK) return result;
      if (frame.cid != m_u2fChannel) continue;
      if ((frame.type & 0x80) != 0) {
        logLine(LOG_WARN, "U2FHID message restarted before it was complete; the unfinished one was dropped");
        restarted = true;
        continue;
      }
      if (frame.cont.seq != expected) return U2FHID_SEQUENCE;
      ++expected;
      size_t n = std::min(total - copied, kContData);
      std::memcpy(buffer + copied, frame.cont.data, n);
      copied += n;
    }
    if (!restarted) return static_cast<int>(total);
  }
}

int CHIDTransport::readVendorReply(unsigned char* buffer, size_t length, TDeadline deadline) {
  for (;;) {
    unsigned char command = 0;
    const int result = readU2FMessage(buffer, length, &command, deadline);
    if (result < 0 || command == kVendorCommand) return result;
    // Not the answer to a request: only a vendor message carries one.
    if (m_log != nullptr) m_log->log(LOG_WARN, "U2FHID message of command 0x%02x skipped", command);
    if (bPassed(deadline)) return U2FHID_TIMEOUT;
  }
}

}  // namespace calder

namespace calder {

int CHIDTransport::readVendorReplyTakenBy(unsigned char* buffer, size_t length, TDeadline deadline) {
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    const int result = readVendorReply(buffer, length, deadline);
    if (result != -kChannelBusy || m_request.empty() || bPassed(deadline)) {
      m_request.clear();  // answered, or given up: never sent again
      return result;
    }
    logLine(LOG_DEBUG, "device busy with another channel; the request is sent again");
    std::this_thread::sleep_for(std::min(pause, std::chrono::milliseconds(iRemainingMs(deadline))));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
    WriteU2FHIDMsg(reinterpret_cast<const char*>(m_request.data()), m_request.size());
  }
}

}  // namespace calder
