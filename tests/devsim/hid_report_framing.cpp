/*
 * Turns host reports into whole requests and cuts replies into fixed-size reports. The assembler
 * keeps one message in progress across calls: a first packet sets the expected length, and
 * continuations are added until it is reached. The reply side keeps no state.
 */
#include "hid_report_framing.h"

#include <algorithm>

namespace devsim {
namespace {

constexpr uint8_t kFirstPacket = 0x03, kContinuationCounted = 0x02, kContinuationPlain = 0x01;
constexpr size_t kMaxRequest = 1 << 20;  // far beyond any request; bounds a bogus length

}  // namespace

std::optional<std::vector<uint8_t>> HidRequestAssembler::accept(const std::vector<uint8_t>& report) {
  if (report.size() < 2 || report[0] != kHostReportId) return std::nullopt;
  const size_t size = report.size();
  auto append = [&](size_t from, size_t count) {
    // Takes the smallest of what the layout allows, what the message still lacks and what the
    // report holds, so padding never gets in. With a total of 100, the first packet gives 58 bytes
    // and the next at most 42.
    count = std::min({count, total_ - message_.size(), from < size ? size - from : 0});
    message_.insert(message_.end(), report.begin() + static_cast<long>(from),
                    report.begin() + static_cast<long>(from + count));
  };

  switch (report[1]) {
    case kFirstPacket:
      if (size < 5) return std::nullopt;
      // The length is little-endian: 0x2C 0x01 0x00 means 300.
      total_ = report[2] | report[3] << 8 | static_cast<size_t>(report[4]) << 16;
      if (total_ > kMaxRequest) {
        // A refused length also ends the message in progress, so its later continuations are
        // dropped.
        active_ = false;
        return std::nullopt;
      }
      active_ = true;  // a first packet always starts over
      message_.clear();
      append(5, 58);
      break;
    case kContinuationCounted:
      if (!active_ || size < 3) return std::nullopt;
      append(3, std::min<size_t>(report[2], 60));
      break;
    case kContinuationPlain:
      if (!active_) return std::nullopt;
      append(2, 61);
      break;
    default:
      return std::nullopt;
  }
  // A first packet with length 0 passes here at once and yields an empty request.
  if (message_.size() < total_) return std::nullopt;
  active_ = false;
  return std::move(message_);
}

std::vector<std::vector<uint8_t>> hidReplyReports(const std::vector<uint8_t>& message) {
  std::vector<std::vector<uint8_t>> reports;
  size_t sent = 0;
  // The body runs at least once, so an empty message still gives one report with length 0.
  do {
    std::vector<uint8_t> r(kInputReportSize, 0);
    r[0] = kDeviceReportId;
    size_t n;
    if (reports.empty()) {
      r[1] = 0x00;
      r[2] = static_cast<uint8_t>(message.size());
      r[3] = static_cast<uint8_t>(message.size() >> 8);
      r[4] = static_cast<uint8_t>(message.size() >> 16);
      // Five header bytes leave room for 59, later reports with two leave 62. A message of 100
      // bytes is sent as 59 and 41, the rest staying zero.
      n = std::min<size_t>(message.size(), 59);
      std::copy_n(message.begin(), n, r.begin() + 5);
    } else {
      r[1] = 0x01;
      n = std::min<size_t>(message.size() - sent, 62);
      std::copy_n(message.begin() + static_cast<long>(sent), n, r.begin() + 2);
    }
    sent += n;
    reports.push_back(std::move(r));
  } while (sent < message.size());
  return reports;
}

}  // namespace devsim
