/*
 * Turns the traffic of a simulated device into values a test can compare, picking requests out by
 * function code and flattening each to one line of text, and supplies the device specs, reply
 * openings and filler bytes that the tests feed in.
 */
#include "device_requests.h"

namespace vendor_test {

devsim::DeviceSpec device(const std::string& serial) {
  devsim::DeviceSpec plugged;
  plugged.serial = serial;
  return plugged;
}

std::vector<devsim::Message> requestsWith(devsim::Simulator& sim, const std::string& serial, uint32_t function) {
  std::vector<devsim::Message> matching;
  for (devsim::Message& request : sim.requests(serial))
    if (request.function() == function) matching.push_back(std::move(request));
  return matching;
}

std::string describe(const devsim::Message& request) {
  std::string text;
  for (const devsim::Field& field : request.fields) {
    if (!text.empty()) text += ' ';
    text += std::to_string(field.tag) + '=';
    if (field.wireType == devsim::kVarint) {
      text += std::to_string(field.varint);
    } else if (field.wireType == devsim::kLengthDelimited && field.tag == 13) {
      // The nested message goes through the same rules, so option bits 40965 in its field 4 read
      // 13={4=40965}.
      text += '{' + describe(devsim::Message::parse(field.bytes)) + '}';
    } else if (field.wireType == devsim::kLengthDelimited) {
      text += '<' + std::to_string(field.bytes.size()) + " bytes>";
    } else {
      text += "?";
    }
  }
  return text;
}

devsim::ProtoWriter reply(uint32_t rv) {
  devsim::ProtoWriter writer;
  writer.varint(1, rv);
  return writer;
}

std::vector<uint8_t> pattern(size_t length, uint8_t seed) {
  std::vector<uint8_t> bytes(length);
  // The cast wraps at 256: with seed 9 the bytes run 9, 16, 23, and index 36 gives 261, stored as
  // 5.
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

}  // namespace vendor_test
