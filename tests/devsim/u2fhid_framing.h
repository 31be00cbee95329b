// The device side of U2FHID framing: the INIT channel probe and vendor
// command 0xC0 messages that carry one protocol message each way. One per
// device: its channels are the device's, whichever opening asked for them,
// and it serves one channel at a time.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <optional>
#include <vector>

namespace devsim {

constexpr uint32_t kBroadcastChannel = 0xFFFFFFFF;
constexpr uint8_t kU2fInit = 0x86, kU2fVendor = 0xC0, kU2fError = 0xBF;
constexpr size_t kU2fFrameSize = 64;
constexpr size_t kU2fMaxMessage = 57 + 128 * 59;

// Frames of one message; filler 0xEE after the data.
std::vector<std::vector<uint8_t>> u2fFrames(uint32_t channel, uint8_t command, const std::vector<uint8_t>& message);

class U2fHidEndpoint {
 public:
  struct Message {
    uint32_t channel;
    std::vector<uint8_t> bytes;
  };
  struct Outcome {
    std::vector<std::vector<uint8_t>> frames;  // to send at once (INIT answers, errors)
    std::optional<Message> request;            // a complete vendor message
  };

  explicit U2fHidEndpoint(uint8_t versionMajor, uint8_t versionMinor)
      : versionMajor_(versionMajor), versionMinor_(versionMinor) {}

  // Takes one 64-byte frame (without the report id byte). A complete
  // message makes its channel the one served until served() has been called
  // for it; one on another channel meanwhile is refused with the busy error.
  Outcome accept(const std::vector<uint8_t>& frame);
  // The device is done with a message that accept returned on this channel.
  void served(uint32_t channel);
  // The device gave up the messages it serves: it is free for any channel.
  void forgetServed() { servedMessages_ = 0; }

 private:
  struct Pending {
    size_t total = 0;
    uint8_t nextSeq = 0;
    std::vector<uint8_t> data;
  };
  uint32_t allocateChannel();

  uint8_t versionMajor_, versionMinor_;
  std::set<uint32_t> channels_;  // allocated channels
  std::map<uint32_t, Pending> pending_;
  uint32_t servedChannel_ = 0;
  int servedMessages_ = 0;  // messages on servedChannel_ taken and not yet served
};

}  // namespace devsim
