// One host's open handle on a device (one hid_open_path of the stand-in):
// its output reports go to the device's node, and the node hands it every
// input report the device sends, in the framing the host used for each
// request.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "device.h"
#include "hid_node.h"

namespace devsim {

class HostConnection : public Connection {
 public:
  HostConnection(int fd, std::shared_ptr<Device> device);
  // Opens the device's node (as plugged in when it was opened) with the
  // greeting that tells the host (HidNode::open), then serves the host until
  // it closes, or the device drops the connection.
  void run(std::shared_ptr<HidNode> node, const std::function<bool()>& greet);
  void drop() override;
  bool settled() const override;
  // The host has closed its handle, or the device dropped the connection.
  bool hungUp() const;

  // Input reports [first, last) for this host: in one write, waiting as long
  // as the host takes to make room, but never keeping the reports of other
  // openings' requests out meanwhile. False when the host is gone.
  bool write(const std::vector<std::vector<uint8_t>>& reports, size_t first, size_t last);
  // The same for reports answering another opening: whole reports that the
  // socket takes now; the rest is dropped.
  void offer(const std::vector<std::vector<uint8_t>>& reports, size_t first, size_t last);

 private:
  friend class HidNode;  // keeps audience_
  class IntakeHold;
  void onReport(const std::vector<uint8_t>& report, const std::shared_ptr<IntakeHold>& intake);
  // The request goes to the device's processor; the reply comes back in
  // this framing. `replyOut` runs when the reply is out (it may run twice).
  void serve(std::vector<uint8_t> request, const std::shared_ptr<IntakeHold>& intake,
             std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t>&)> frame,
             std::vector<uint8_t> stray, std::function<void()> replyOut);
  // `stray` is what this framing's host must not take for an answer: a
  // frame of another channel, or (HID report framing) a report that is no
  // reply report.
  void transmit(const ReplyPlan& plan, const std::vector<std::vector<uint8_t>>& framed,
                const std::vector<uint8_t>& stray, const std::function<void()>& replyOut);
  // Sends `unit` every paceMs until the host goes away (or a minute passed).
  void sendEvery(const std::vector<uint8_t>& unit, int paceMs);
  // The channel probe's answer, after stray INIT answers every paceMs that
  // the host must not take for it.
  void answerProbeSlowly(const std::vector<uint8_t>& answer, int paceMs);
  // Reports [first, last) to every opening, this one last (HidNode::deliver).
  bool sendReports(const std::vector<std::vector<uint8_t>>& reports, size_t first, size_t last,
                   const std::function<void()>& replyOut = {});

  int fd_;
  std::shared_ptr<Device> device_;
  std::shared_ptr<HidNode> node_;
  std::mutex writing_;  // one writer of the socket at a time: records never interleave
  std::atomic<bool> dropped_{false};
  std::atomic<int> intake_{0};  // reports taken off the socket and not yet logged
  uint64_t audience_ = 0;       // the node's audience it joined; guarded by the node's lock
};

}  // namespace devsim
