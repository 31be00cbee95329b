// The host side of both framings, written for the tests from the packet
// layouts alone, over the hid_* functions of the stand-in.
#pragma once

#include <hidapi/hidapi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devsim_client.h"

namespace devsim::test {

// Long enough never to be hit by a working simulator; bounds a broken one.
constexpr int kAnswerTimeoutMs = 10000;
// Long enough for an answer that would come at all; used to show that none does.
constexpr int kSilenceMs = 300;

enum class Continuation { Counted, Plain };  // byte 1 = 0x02 with a count, or 0x01

class HostPort {
 public:
  explicit HostPort(const std::string& serial);  // opens the first enumerated device with that serial
  ~HostPort();
  HostPort(const HostPort&) = delete;
  HostPort& operator=(const HostPort&) = delete;

  hid_device* handle() { return dev_; }

  // HID report framing. Writes return hid_write's results.
  std::vector<int> writeHid(const std::vector<uint8_t>& message, Continuation layout = Continuation::Counted);
  // The reply's input reports as read, until the announced length is complete.
  std::optional<std::vector<std::vector<uint8_t>>> readHidReports(int timeoutMs = kAnswerTimeoutMs);
  std::optional<std::vector<uint8_t>> readHid(int timeoutMs = kAnswerTimeoutMs);
  Message exchange(const std::vector<uint8_t>& request);  // HID framing; throws when no reply comes

  // U2FHID framing. The channel that the answer with this nonce allocates.
  std::optional<uint32_t> probe(const std::vector<uint8_t>& nonce, int timeoutMs = kAnswerTimeoutMs,
                                std::vector<uint8_t>* answer = nullptr);
  void writeU2f(uint32_t channel, uint8_t command, const std::vector<uint8_t>& message);
  // Frames of the reply on that channel, until the announced length is
  // complete; frames of other channels are passed over.
  std::optional<std::vector<std::vector<uint8_t>>> readU2fFrames(uint32_t channel, int timeoutMs = kAnswerTimeoutMs);

  // One input report; 0 on time-out, -1 when the device is gone.
  int readReport(std::vector<uint8_t>& report, int timeoutMs);

 private:
  hid_device* dev_ = nullptr;
};

// A host in the device's framing: U2FHID on a channel of its own (probed
// when opened), or HID report framing.
struct FramedHost {
  FramedHost(const std::string& serial, bool u2f);
  void send(const std::vector<uint8_t>& request);
  // The message of the reply (on the host's channel).
  std::optional<std::vector<uint8_t>> receive(int timeoutMs = kAnswerTimeoutMs);

  HostPort port;
  std::optional<uint32_t> channel;
};

// Requests as the module would encode them.
std::vector<uint8_t> request(uint32_t function);
std::vector<uint8_t> tokenInfoRequest();

// U2FHID message bytes from frames (for checking reply contents).
std::vector<uint8_t> u2fPayload(const std::vector<std::vector<uint8_t>>& frames);

}  // namespace devsim::test
