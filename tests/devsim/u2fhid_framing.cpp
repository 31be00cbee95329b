#include "u2fhid_framing.h"

#include <algorithm>
#include <random>

namespace devsim {
namespace {

constexpr uint8_t kFiller = 0xEE;
// U2FHID error codes.
constexpr uint8_t kErrInvalidCmd = 0x01, kErrInvalidLen = 0x03, kErrInvalidSeq = 0x04, kErrChannelBusy = 0x06,
                  kErrInvalidChannel = 0x0B;

// Big-endian. The top byte is cast before shifting, since as a plain int a value of 0x80 or more
// would not fit after << 24.
uint32_t channelOf(const std::vector<uint8_t>& f) {
  return static_cast<uint32_t>(f[0]) << 24 | f[1] << 16 | f[2] << 8 | f[3];
}

std::vector<uint8_t> frameHeader(uint32_t channel) {
  std::vector<uint8_t> f(kU2fFrameSize, kFiller);
  f[0] = static_cast<uint8_t>(channel >> 24);
  f[1] = static_cast<uint8_t>(channel >> 16);
  f[2] = static_cast<uint8_t>(channel >> 8);
  f[3] = static_cast<uint8_t>(channel);
  return f;
}

std::vector<uint8_t> errorFrame(uint32_t channel, uint8_t code) { return u2fFrames(channel, kU2fError, {code})[0]; }

}  // namespace

std::vector<std::vector<uint8_t>> u2fFrames(uint32_t channel, uint8_t command, const std::vector<uint8_t>& message) {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> first = frameHeader(channel);
  first[4] = command;
  first[5] = static_cast<uint8_t>(message.size() >> 8);
  first[6] = static_cast<uint8_t>(message.size());
  size_t n = std::min<size_t>(message.size(), 57);
  std::copy_n(message.begin(), n, first.begin() + 7);
  frames.push_back(std::move(first));
  // 100 bytes give 57 in the first frame and 43 in the one with sequence 0. Sequence numbers stay
  // below 128 because the top bit marks an init frame.
  for (uint8_t seq = 0; n < message.size() && seq < 128; ++seq) {
    std::vector<uint8_t> next = frameHeader(channel);
    next[4] = seq;
    size_t chunk = std::min<size_t>(message.size() - n, 59);
    std::copy_n(message.begin() + static_cast<long>(n), chunk, next.begin() + 5);
    n += chunk;
    frames.push_back(std::move(next));
  }
  return frames;
}

uint32_t U2fHidEndpoint::allocateChannel() {
  static thread_local std::mt19937 rng{std::random_device{}()};
  for (;;) {
    uint32_t cid = static_cast<uint32_t>(rng());
    // Zero and the broadcast id are never handed out, and insert() reports false for an id already
    // in use, which draws again.
    if (cid != 0 && cid != kBroadcastChannel && channels_.insert(cid).second) return cid;
  }
}

U2fHidEndpoint::Outcome U2fHidEndpoint::accept(const std::vector<uint8_t>& input) {
  Outcome out;
  std::vector<uint8_t> frame = input;
  frame.resize(kU2fFrameSize, 0);
  const uint32_t channel = channelOf(frame);
  const bool initFrame = frame[4] & 0x80;

  if (initFrame && frame[4] == kU2fInit) {
    size_t length = static_cast<size_t>(frame[5]) << 8 | frame[6];
    if (length != 8) {
      out.frames.push_back(errorFrame(channel, kErrInvalidLen));
      return out;
    }
    // A probe on the broadcast channel gets a new channel; one on an own channel resynchronises it.
    uint32_t assigned = channel == kBroadcastChannel ? allocateChannel() : channel;
    pending_.erase(assigned);
    std::vector<uint8_t> answer(frame.begin() + 7, frame.begin() + 15);  // the nonce
    for (int shift = 24; shift >= 0; shift -= 8) answer.push_back(static_cast<uint8_t>(assigned >> shift));
    answer.insert(answer.end(), {2, versionMajor_, versionMinor_, 0, 0});  // protocol 2, version, no capabilities
    out.frames = u2fFrames(channel, kU2fInit, answer);
    return out;
  }
  if (channel == kBroadcastChannel || !channels_.count(channel)) {
    if (initFrame) out.frames.push_back(errorFrame(channel, kErrInvalidChannel));
    return out;
  }
  if (initFrame) {
    if (frame[4] != kU2fVendor) {
      out.frames.push_back(errorFrame(channel, kErrInvalidCmd));
      return out;
    }
    Pending p;
    p.total = static_cast<size_t>(frame[5]) << 8 | frame[6];
    if (p.total > kU2fMaxMessage) {
      out.frames.push_back(errorFrame(channel, kErrInvalidLen));
      return out;
    }
    size_t n = std::min<size_t>(p.total, 57);
    p.data.assign(frame.begin() + 7, frame.begin() + 7 + static_cast<long>(n));
    pending_[channel] = std::move(p);
  } else {
    auto it = pending_.find(channel);
    if (it == pending_.end()) return out;  // a stray continuation: nothing to add it to
    Pending& p = it->second;
    if (frame[4] != p.nextSeq) {
      pending_.erase(it);
      out.frames.push_back(errorFrame(channel, kErrInvalidSeq));
      return out;
    }
    ++p.nextSeq;
    size_t n = std::min<size_t>(p.total - p.data.size(), 59);
    p.data.insert(p.data.end(), frame.begin() + 5, frame.begin() + 5 + static_cast<long>(n));
  }
  Pending& p = pending_[channel];
  if (p.data.size() < p.total) return out;
  if (servedMessages_ > 0 && servedChannel_ != channel) {
    out.frames.push_back(errorFrame(channel, kErrChannelBusy));
  } else {
    servedChannel_ = channel;
    ++servedMessages_;
    out.request = Message{channel, std::move(p.data)};
  }
  pending_.erase(channel);
  return out;
}

void U2fHidEndpoint::served(uint32_t channel) {
  if (servedMessages_ > 0 && servedChannel_ == channel) --servedMessages_;
}

}  // namespace devsim
