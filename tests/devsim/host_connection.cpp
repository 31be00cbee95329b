#include "host_connection.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "unix_socket.h"

namespace devsim {

// Keeps the intake raised from before a report is read until it, and any
// request it completes, is logged (or dropped unserved).
class HostConnection::IntakeHold {
 public:
  explicit IntakeHold(std::atomic<int>& intake) : intake_(intake) { ++intake_; }
  ~IntakeHold() { release(); }
  IntakeHold(const IntakeHold&) = delete;
  IntakeHold& operator=(const IntakeHold&) = delete;
  void release() {
    if (!released_.exchange(true)) --intake_;
  }

 private:
  std::atomic<int>& intake_;
  std::atomic<bool> released_{false};
};

namespace {

// The channel a U2FHID request holds while the device serves it, given back
// once: when its reply is out, or when the request is dropped unserved.
class ChannelClaim {
 public:
  ChannelClaim(HidNode& node, const HostConnection& requester, uint32_t channel)
      : node_(node), requester_(requester), channel_(channel) {}
  ~ChannelClaim() { release(); }
  ChannelClaim(const ChannelClaim&) = delete;
  ChannelClaim& operator=(const ChannelClaim&) = delete;
  void release() {
    if (!released_.exchange(true)) node_.channelServed(requester_, channel_);
  }

 private:
  HidNode& node_;
  const HostConnection& requester_;
  const uint32_t channel_;
  std::atomic<bool> released_{false};
};

const std::function<void()> kNoReplyOut;

// What an opening's socket holds for a host that does not read: bounded by
// the simulator rather than the machine's socket defaults, as hidraw bounds
// each reader's queue. Room for some hundred reports.
constexpr int kUnreadReportBytes = 64 * 1024;

}  // namespace

HostConnection::HostConnection(int fd, std::shared_ptr<Device> device) : fd_(fd), device_(std::move(device)) {}

// The flag is set before the shutdown, so that run(), woken from its poll by it, finds the flag
// and leaves. The descriptor is only shut down here, not closed.
void HostConnection::drop() {
  dropped_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

bool HostConnection::hungUp() const {
  pollfd state{fd_, 0, 0};
  return dropped_ || (::poll(&state, 1, 0) == 1 && (state.revents & (POLLHUP | POLLERR)));
}

bool HostConnection::settled() const {
  // Unread bytes first, then the intake: a report read after the first check
  // keeps the intake raised until it is logged.
  int unread = 0;
  if (!dropped_ && ::ioctl(fd_, FIONREAD, &unread) == 0 && unread > 0) return false;
  return intake_.load() == 0;
}

void HostConnection::run(std::shared_ptr<HidNode> node, const std::function<bool()>& greet) {
  node_ = std::move(node);
  ipc::limitSendBuffer(fd_, kUnreadReportBytes);
  if (!node_->open(this, greet)) return;
  ipc::RecordReader reader;
  std::vector<uint8_t> report;
  while (!dropped_) {
    auto intake = std::make_shared<IntakeHold>(intake_);
    ipc::RecordReader::Status status = reader.read(fd_, 0, report);
    if (status == ipc::RecordReader::Status::Record) {
      onReport(report, intake);
      continue;
    }
    intake.reset();
    if (status == ipc::RecordReader::Status::Closed) break;
    pollfd readable{fd_, POLLIN, 0};
    if (::poll(&readable, 1, -1) < 0 && errno != EINTR) break;
  }
  node_->close(this);
}

void HostConnection::onReport(const std::vector<uint8_t>& report, const std::shared_ptr<IntakeHold>& intake) {
  // Reports still queued when the device dropped the connection never reached it.
  if (dropped_) return;
  device_->logReport(report);
  if (report.empty()) return;
  const DeviceIdentity& id = device_->identity();

  if (report[0] == kHostReportId) {
    // The stray report: a U2FHID frame of some channel, no reply report.
    if (auto request = node_->acceptHidReport(report))
      serve(std::move(*request), intake, hidReplyReports, u2fFrames(0x0BADC0DE, kU2fVendor, {0x08, 0x00}).front(),
            kNoReplyOut);
    return;
  }
  // Report id 0 carries U2FHID frames; a device without U2FHID (or one that
  // ignores the probe) does not answer them at all.
  if (report[0] != 0x00 || !id.u2fhid || !id.answersProbe) return;
  U2fHidEndpoint::Outcome outcome = node_->acceptU2fFrame(std::vector<uint8_t>(report.begin() + 1, report.end()));
  if (outcome.request) {
    const uint32_t channel = outcome.request->channel;
    auto claim = std::make_shared<ChannelClaim>(*node_, *this, channel);
    serve(
        std::move(outcome.request->bytes), intake,
        [channel](const std::vector<uint8_t>& message) { return u2fFrames(channel, kU2fVendor, message); },
        u2fFrames(channel + 1, kU2fVendor, {0x08, 0x00}).front(), [claim] { claim->release(); });
    return;
  }
  const bool probeAnswer =
      outcome.frames.size() == 1 && outcome.frames[0].size() > 4 && outcome.frames[0][4] == kU2fInit;
  if (probeAnswer) {
    if (const int pace = device_->takeHandshakeDrip()) {
      answerProbeSlowly(outcome.frames[0], pace);
      return;
    }
  }
  sendReports(outcome.frames, 0, outcome.frames.size());
}

void HostConnection::serve(std::vector<uint8_t> request, const std::shared_ptr<IntakeHold>& intake,
                           std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t>&)> frame,
                           std::vector<uint8_t> stray, std::function<void()> replyOut) {
  node_->queue(this, [this, request = std::move(request), intake, frame = std::move(frame), stray = std::move(stray),
                      replyOut = std::move(replyOut)] {
    device_->serve(
        request,
        [&](const ReplyPlan& plan) {
          transmit(plan, frame(plan.message), stray, replyOut);
          // Out, whatever the plan made of it (nothing, or what a gone host missed).
          if (replyOut) replyOut();
        },
        [&] { intake->release(); });
  });
}

void HostConnection::transmit(const ReplyPlan& plan, const std::vector<std::vector<uint8_t>>& framed,
                              const std::vector<uint8_t>& stray, const std::function<void()>& replyOut) {
  if (!plan.answer) return;
  const auto& reports = plan.raw ? plan.rawReports : framed;
  if (plan.delayMs > 0 && !device_->pause(plan.delayMs)) return;

  if (plan.otherChannelMs >= 0) {
    sendEvery(stray, plan.otherChannelMs);
    return;
  }
  if (plan.twice || plan.restart) {
    // In one write, so that all of it waits for the host at once.
    const size_t first = plan.restart ? firstPartSize(reports.size()) : reports.size();
    std::vector<std::vector<uint8_t>> all(reports.begin(), reports.begin() + static_cast<long>(first));
    all.insert(all.end(), reports.begin(), reports.end());
    sendReports(all, 0, all.size(), replyOut);
    return;
  }
  if (plan.twiceApartMs >= 0) {
    if (sendReports(reports, 0, reports.size()) && device_->pause(plan.twiceApartMs))
      sendReports(reports, 0, reports.size(), replyOut);
    return;
  }
  if (plan.dripMs >= 0) {
    for (size_t i = 0; i < reports.size(); ++i) {
      if (i > 0 && !device_->pause(plan.dripMs)) return;
      if (!sendReports(reports, i, i + 1, i + 1 == reports.size() ? replyOut : kNoReplyOut)) return;
    }
    return;
  }

  size_t first = reports.size();
  if (plan.dropMidway || plan.splitPauseMs >= 0) first = firstPartSize(reports.size());
  const bool whole = first == reports.size() && !plan.dropMidway;
  if (!sendReports(reports, 0, first, whole ? replyOut : kNoReplyOut)) return;
  if (plan.dropMidway) {
    if (replyOut) replyOut();
    drop();
    return;
  }
  if (plan.splitPauseMs >= 0 && !device_->pause(plan.splitPauseMs)) return;
  sendReports(reports, first, reports.size(), replyOut);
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

bool HostConnection::sendReports(const std::vector<std::vector<uint8_t>>& reports, size_t first, size_t last,
                                 const std::function<void()>& replyOut) {
  return !dropped_ && node_->deliver(*this, reports, first, last, replyOut);
}

bool HostConnection::write(const std::vector<std::vector<uint8_t>>& reports, size_t first, size_t last) {
  const std::vector<uint8_t> bytes = ipc::recordBytes(reports, first, last);
  if (bytes.empty()) return !dropped_;
  while (!dropped_) {
    std::unique_lock<std::mutex> lock(writing_);
    const long n = ipc::sendNow(fd_, bytes.data(), bytes.size());
    // A write of a few reports goes in whole; the rest of a longer one
    // follows before anything else is written.
    if (n > 0) return ipc::sendAll(fd_, bytes.data() + n, bytes.size() - static_cast<size_t>(n));
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    lock.unlock();
    // The host has not read for a while: wait for room, while the reports
    // of other openings' requests are offered (and dropped) meanwhile.
    if (!ipc::waitWritable(fd_)) return false;
  }
  return false;
}

void HostConnection::offer(const std::vector<std::vector<uint8_t>>& reports, size_t first, size_t last) {
  std::lock_guard<std::mutex> lock(writing_);
  for (size_t i = first; i < last && !dropped_; ++i) {
    // A part of a report in the stream would garble every report after it:
    // rather than that, the opening is cut.
    if (ipc::offerBytes(fd_, ipc::recordBytes(reports, i, i + 1)) == ipc::Offer::Broken) drop();
  }
}

}  // namespace devsim
