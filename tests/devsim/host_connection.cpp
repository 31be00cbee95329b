/*
 * Carries reports between one host's socket and a device. run() reads records and hands each to
 * onReport, which picks the framing by report id, assembles requests and has the device serve
 * them. The resulting ReplyPlan goes through transmit, which sends the framed answer plainly or
 * with the delays, repeats, strays or drops the plan asks for. The intake counter lets settled()
 * tell whether a report is still being handled, and the dropped flag ends both reading and
 * sending.
 */
#include "host_connection.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "unix_socket.h"

namespace devsim {

HostConnection::HostConnection(int fd, std::shared_ptr<Device> device)
    : fd_(fd), device_(std::move(device)), u2f_(device_->state().firmwareMajor(), device_->state().firmwareMinor()) {}

// The flag is set before the shutdown, so that run(), woken from its poll by it, finds the flag
// and leaves. The descriptor is only shut down here, not closed.
void HostConnection::drop() {
  dropped_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

bool HostConnection::settled() const {
  // Unread bytes first, then the intake: a report read after the first check
  // keeps the intake raised until it is logged.
  int unread = 0;
  if (!dropped_ && ::ioctl(fd_, FIONREAD, &unread) == 0 && unread > 0) return false;
  return intake_.load() == 0;
}

void HostConnection::run() {
  ipc::RecordReader reader;
  std::vector<uint8_t> report;
  while (!dropped_) {
    // Raised before the read, so that no report is ever off the socket without being counted. A
    // report's handler lowers it again; without a report the loop does so itself.
    ++intake_;
    // Time-out 0 keeps the read from waiting with the intake raised. The idle wait is the poll
    // below, after the intake is lowered; otherwise an idle connection would never look settled.
    ipc::RecordReader::Status status = reader.read(fd_, 0, report);
    if (status == ipc::RecordReader::Status::Record) {
      onReport(report);
      continue;
    }
    --intake_;
    if (status == ipc::RecordReader::Status::Closed) break;
    pollfd readable{fd_, POLLIN, 0};
    if (::poll(&readable, 1, -1) < 0 && errno != EINTR) break;
  }
}

namespace {

// Lowers the intake once: when the report's effects are logged, or at the end.
class IntakeDone {
 public:
  explicit IntakeDone(std::atomic<int>& intake) : intake_(intake) {}
  ~IntakeDone() { operator()(); }
  // Later calls do nothing, so the destructor does not lower the count again after an early call.
  void operator()() {
    if (!done_) --intake_;
    done_ = true;
  }

 private:
  std::atomic<int>& intake_;
  bool done_ = false;
};

}  // namespace

void HostConnection::onReport(const std::vector<uint8_t>& report) {
  // Covers every return path below. The callbacks given to serve refer to this local, so they must
  // not be called after onReport has returned.
  IntakeDone done(intake_);
  // Reports still queued when the device dropped the connection never reached it.
  if (dropped_) return;
  device_->logReport(report);
  if (report.empty()) return;
  const DeviceIdentity& id = device_->identity();

  if (report[0] == kHostReportId) {
    if (auto request = hid_.accept(report))
      device_->serve(
          *request,
          [this](const ReplyPlan& plan) {
            // A U2FHID frame of some channel: no reply report.
            transmit(plan, hidReplyReports(plan.message), u2fFrames(0x0BADC0DE, kU2fVendor, {0x08, 0x00}).front());
          },
          [&done] { done(); });
    return;
  }
  // Report id 0 carries U2FHID frames; a device without U2FHID (or one that
  // ignores the probe) does not answer them at all.
  if (report[0] != 0x00 || !id.u2fhid || !id.answersProbe) return;
  // The report id is stripped; the frame starts at the byte behind it.
  U2fHidEndpoint::Outcome outcome = u2f_.accept(std::vector<uint8_t>(report.begin() + 1, report.end()));
  // In a U2FHID frame the channel fills bytes 0 to 3 and the command is byte 4, hence the size
  // check before it is read.
  const bool probeAnswer = !outcome.request && outcome.frames.size() == 1 && outcome.frames[0].size() > 4 &&
                           outcome.frames[0][4] == kU2fInit;
  if (probeAnswer) {
    if (const int pace = device_->takeHandshakeDrip()) {
      answerProbeSlowly(outcome.frames[0], pace);
      return;
    }
  }
  // An empty frame list counts as sent unless the connection was dropped, so a request completed
  // without frames still reaches serve.
  if (!sendReports(outcome.frames, 0, outcome.frames.size())) return;
  if (outcome.request) {
    const uint32_t channel = outcome.request->channel;
    device_->serve(
        outcome.request->bytes,
        [this, channel](const ReplyPlan& plan) {
          transmit(plan, u2fFrames(channel, kU2fVendor, plan.message),
                   u2fFrames(channel + 1, kU2fVendor, {0x08, 0x00}).front());
        },
        [&done] { done(); });
  }
}

void HostConnection::transmit(const ReplyPlan& plan, const std::vector<std::vector<uint8_t>>& framed,
                              const std::vector<uint8_t>& stray) {
  // The order of these branches decides which one wins when a plan sets several. The delay applies
  // to all of them. For the millisecond fields tested with >= 0, zero switches the behaviour on
  // without a wait and a negative value switches it off.
  if (!plan.answer) return;
  const auto& reports = plan.raw ? plan.rawReports : framed;
  if (plan.delayMs > 0 && !device_->pause(plan.delayMs)) return;

  if (plan.otherChannelMs >= 0) {
    // The real answer is not sent at all in this case.
    sendEvery(stray, plan.otherChannelMs);
    return;
  }
  if (plan.twice || plan.restart) {
    // In one write, so that all of it waits for the host at once.
    const size_t first = plan.restart ? firstPartSize(reports.size()) : reports.size();
    // A restart sends the first part and then everything from the beginning: with a first part of
    // 2 out of 5 reports, 7 go out. For twice, the first part is the whole list, so 10 go out.
    std::vector<std::vector<uint8_t>> all(reports.begin(), reports.begin() + static_cast<long>(first));
    all.insert(all.end(), reports.begin(), reports.end());
    sendReports(all, 0, all.size());
    return;
  }
  if (plan.twiceApartMs >= 0) {
    if (sendReports(reports, 0, reports.size()) && device_->pause(plan.twiceApartMs))
      sendReports(reports, 0, reports.size());
    return;
  }
  if (plan.dripMs >= 0) {
    for (size_t i = 0; i < reports.size(); ++i) {
      // The pause falls between reports, not before the first. Each report is a write of its own.
      if (i > 0 && !device_->pause(plan.dripMs)) return;
      if (!sendReports(reports, i, i + 1)) return;
    }
    return;
  }

  size_t first = reports.size();
  // Without a split or a drop, the first part is the whole answer and the last send below has an
  // empty range, which writes nothing.
  if (plan.dropMidway || plan.splitPauseMs >= 0) first = firstPartSize(reports.size());
  if (!sendReports(reports, 0, first)) return;
  if (plan.dropMidway) {
    drop();
    return;
  }
  if (plan.splitPauseMs >= 0 && !device_->pause(plan.splitPauseMs)) return;
  sendReports(reports, first, reports.size());
}

void HostConnection::sendEvery(const std::vector<uint8_t>& unit, int paceMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < end) {
    if (!sendReports({unit}, 0, 1) || !device_->pause(paceMs)) return;
  }
}

void HostConnection::answerProbeSlowly(const std::vector<uint8_t>& answer, int paceMs) {
  std::vector<uint8_t> stray = answer;
  // Bytes 5 and 6 are the length, so the nonce begins at 7. Inverting a byte always changes it.
  stray[7] ^= 0xFF;  // the first nonce byte: an answer to another probe
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // At a pace of 500 ms about 20 strays go out in the ten seconds, then the unchanged answer. A
  // failed send or pause ends it without that answer.
  while (std::chrono::steady_clock::now() < end) {
    if (!sendReports({stray}, 0, 1) || !device_->pause(paceMs)) return;
  }
  sendReports({answer}, 0, 1);
}

bool HostConnection::sendReports(const std::vector<std::vector<uint8_t>>& reports, size_t first, size_t last) {
  return !dropped_ && ipc::sendRecords(fd_, reports, first, last);
}

}  // namespace devsim
