#include "host_connection.h"

#include <sys/socket.h>

#include "unix_socket.h"

namespace devsim {

HostConnection::HostConnection(int fd, std::shared_ptr<Device> device)
    : fd_(fd),
      device_(std::move(device)),
      u2f_(device_->identity().firmwareMajor, device_->identity().firmwareMinor) {}

void HostConnection::drop() {
  dropped_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

bool HostConnection::send(const std::vector<uint8_t>& report) {
  return !dropped_ && ipc::sendRecord(fd_, report.data(), report.size());
}

void HostConnection::run() {
  ipc::RecordReader reader;
  std::vector<uint8_t> report;
  while (!dropped_ && reader.read(fd_, -1, report) == ipc::RecordReader::Status::Record) onReport(report);
}

void HostConnection::onReport(const std::vector<uint8_t>& report) {
  device_->logReport(report);
  if (report.empty()) return;
  const DeviceIdentity& id = device_->identity();

  if (report[0] == kHostReportId) {
    if (auto request = hid_.accept(report))
      device_->serve(*request, [this](const ReplyPlan& plan) { transmit(plan, hidReplyReports(plan.message)); });
    return;
  }
  // Report id 0 carries U2FHID frames; a device without U2FHID (or one that
  // ignores the probe) does not answer them at all.
  if (report[0] != 0x00 || !id.u2fhid || !id.answersProbe) return;
  U2fHidEndpoint::Outcome outcome = u2f_.accept(std::vector<uint8_t>(report.begin() + 1, report.end()));
  for (const auto& frame : outcome.frames)
    if (!send(frame)) return;
  if (outcome.request) {
    const uint32_t channel = outcome.request->channel;
    device_->serve(outcome.request->bytes, [this, channel](const ReplyPlan& plan) {
      transmit(plan, u2fFrames(channel, kU2fVendor, plan.message));
    });
  }
}

void HostConnection::transmit(const ReplyPlan& plan, const std::vector<std::vector<uint8_t>>& framed) {
  if (!plan.answer) return;
  const auto& reports = plan.raw ? plan.rawReports : framed;
  if (plan.delayMs > 0 && !device_->pause(plan.delayMs)) return;

  size_t first = reports.size();
  if (plan.dropMidway || plan.splitPauseMs >= 0) first = firstPartSize(reports.size());
  for (size_t i = 0; i < first; ++i)
    if (!send(reports[i])) return;
  if (plan.dropMidway) {
    drop();
    return;
  }
  if (plan.splitPauseMs >= 0 && !device_->pause(plan.splitPauseMs)) return;
  for (size_t i = first; i < reports.size(); ++i)
    if (!send(reports[i])) return;
}

}  // namespace devsim
