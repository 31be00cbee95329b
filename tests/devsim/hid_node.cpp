#include "hid_node.h"

#include "host_connection.h"

namespace devsim {

void HidNode::open(HostConnection* opening) {
  std::lock_guard<std::mutex> lock(mutex_);
  openings_.insert(opening);
}

void HidNode::close(HostConnection* opening) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    openings_.erase(opening);
  }
  processor_.cancel(opening);
}

std::optional<std::vector<uint8_t>> HidNode::acceptHidReport(const std::vector<uint8_t>& report) {
  std::lock_guard<std::mutex> lock(mutex_);
  return hid_.accept(report);
}

U2fHidEndpoint::Outcome HidNode::acceptU2fFrame(const std::vector<uint8_t>& frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  return u2f_.accept(frame);
}

void HidNode::channelServed(uint32_t channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  u2f_.served(channel);
}

void HidNode::queue(HostConnection* requester, RequestQueue::Job work) { processor_.push(requester, std::move(work)); }

bool HidNode::deliver(HostConnection& requester, const std::vector<std::vector<uint8_t>>& reports, size_t first,
                      size_t last, const std::function<void()>& replyOut) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (HostConnection* other : openings_)
      if (other != &requester) other->offer(reports, first, last);
  }
  if (replyOut) replyOut();
  return requester.write(reports, first, last);
}

}  // namespace devsim
