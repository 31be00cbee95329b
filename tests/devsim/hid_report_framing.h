// The device side of the HID report framing. Host output reports (report id
// 0x01) carry a request: a first packet with the 24-bit length, then
// continuations in either layout. Replies go out as 64-byte input reports
// with report id 0x02.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace devsim {

constexpr uint8_t kHostReportId = 0x01;
constexpr uint8_t kDeviceReportId = 0x02;
constexpr size_t kInputReportSize = 64;

class HidRequestAssembler {
 public:
  // Takes one output report exactly as the host wrote it (report id first).
  // Returns the request once its last byte has arrived. Packets that fit no
  // message in progress are dropped.
  std::optional<std::vector<uint8_t>> accept(const std::vector<uint8_t>& report);

 private:
  bool active_ = false;
  size_t total_ = 0;
  std::vector<uint8_t> message_;
};

std::vector<std::vector<uint8_t>> hidReplyReports(const std::vector<uint8_t>& message);

}  // namespace devsim
