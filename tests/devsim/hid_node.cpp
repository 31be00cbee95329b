/*
 * Fans input reports out to the openings of one node and feeds their output reports into shared
 * framing state and one job queue. Each opening is stamped with the current audience number when
 * it joins; once the number moves on, replies and channel releases carrying an older stamp are
 * ignored.
 */
#include "hid_node.h"

#include <algorithm>

#include "host_connection.h"

namespace devsim {

bool HidNode::open(HostConnection* opening, const std::function<bool()>& greet) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A host that closed its handle and opens the device again may come before
  // the old connection has noticed: its hang-up is checked here.
  if (!openings_.empty() && std::all_of(openings_.begin(), openings_.end(), [](const HostConnection* o) {
        return o->hungUp();
      }))
    giveUpRequests();
  // Reports are offered under this lock: none comes before the greeting.
  if (!greet()) return false;
  // Stamped after a possible giveUpRequests: if only hung-up openings of audience 4 remained, this
  // one gets 5 and their replies no longer match.
  opening->audience_ = audience_;
  openings_.insert(opening);
  return true;
}

void HidNode::close(HostConnection* opening) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (openings_.erase(opening) && openings_.empty()) giveUpRequests();
  }
  // Called without mutex_, because cancel waits for a running job, which may itself need the lock
  // in deliver or channelServed.
  processor_.cancel(opening);
}

void HidNode::giveUpRequests() {
  ++audience_;
  u2f_.forgetServed();
}

std::optional<std::vector<uint8_t>> HidNode::acceptHidReport(const std::vector<uint8_t>& report) {
  std::lock_guard<std::mutex> lock(mutex_);
  return hid_.accept(report);
}

U2fHidEndpoint::Outcome HidNode::acceptU2fFrame(const std::vector<uint8_t>& frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  return u2f_.accept(frame);
}

void HidNode::channelServed(const HostConnection& requester, uint32_t channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (requester.audience_ == audience_) u2f_.served(channel);
}

void HidNode::queue(HostConnection* requester, RequestQueue::Job work) { processor_.push(requester, std::move(work)); }

bool HidNode::deliver(HostConnection& requester, const std::vector<std::vector<uint8_t>>& reports, size_t first,
                      size_t last, const std::function<void()>& replyOut) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (requester.audience_ != audience_) return false;
    for (HostConnection* other : openings_)
      if (other != &requester) other->offer(reports, first, last);
  }
  // Runs unlocked, since replyOut may call channelServed, which locks mutex_ again. The write
  // below can wait long for a host that does not read, which would otherwise stall the whole node.
  if (replyOut) replyOut();
  return requester.write(reports, first, last);
}

}  // namespace devsim
