// One host's open handle on a device: output reports in, input reports out,
// in the framing the host used for each request.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "device.h"
#include "hid_report_framing.h"
#include "u2fhid_framing.h"

namespace devsim {

class HostConnection : public Connection {
 public:
  HostConnection(int fd, std::shared_ptr<Device> device);
  // Until the host closes, or the device drops the connection.
  void run();
  void drop() override;
  bool settled() const override;

 private:
  // Lowers intake_ once the report, and any request it completes, is logged.
  void onReport(const std::vector<uint8_t>& report);
  // `stray` is what this framing's host must not take for an answer: a
  // frame of another channel, or (HID report framing) a report that is no
  // reply report.
  void transmit(const ReplyPlan& plan, const std::vector<std::vector<uint8_t>>& framed,
                const std::vector<uint8_t>& stray);
  // Sends `unit` every paceMs until the host goes away (or a minute passed).
  void sendEvery(const std::vector<uint8_t>& unit, int paceMs);
  // The channel probe's answer, after stray INIT answers every paceMs that
  // the host must not take for it.
  void answerProbeSlowly(const std::vector<uint8_t>& answer, int paceMs);
  // Reports [first, last) in one write.
  bool sendReports(const std::vector<std::vector<uint8_t>>& reports, size_t first, size_t last);

  int fd_;
  std::shared_ptr<Device> device_;
  HidRequestAssembler hid_;
  U2fHidEndpoint u2f_;
  std::atomic<bool> dropped_{false};
  std::atomic<int> intake_{0};  // reports taken off the socket and not yet logged
};

}  // namespace devsim
