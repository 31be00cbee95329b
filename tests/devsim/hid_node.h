// What the openings of one plugged-in USB device share, as the open files of
// a hidraw node do: every input report the device sends reaches each of them,
// and the output reports of all of them reach the one device, with its one
// request assembler, U2FHID channel table and processor. A device plugged in
// again is a new node: a power cycle forgets its channels and requests.
//
// Once nobody has the node open, the host no longer polls the device (usbhid
// stops when its last opener closes): the device gives up what it had in
// hand. The replies to the requests it had then reach nobody, also not an
// opening that comes later, and its U2FHID channel no longer keeps it busy.
// A host that closes its only handle and opens the device again so finds no
// answer of the old handle's requests in the new one.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "hid_report_framing.h"
#include "request_queue.h"
#include "u2fhid_framing.h"

namespace devsim {

class HostConnection;

class HidNode {
 public:
  HidNode(uint8_t firmwareMajor, uint8_t firmwareMinor) : u2f_(firmwareMajor, firmwareMinor) {}

  // Joins the audience (a new one when every opening there is has been
  // closed by its host) once `greet` has told the host its handle is open:
  // as hidraw's open, so that the handle gets every report sent after it
  // has it, and nothing before the greeting. False (not joined) when the
  // greeting failed.
  bool open(HostConnection* opening, const std::function<bool()>& greet);
  // The opening is gone: its requests still queued are dropped, and this
  // returns once the device no longer works on one of them.
  void close(HostConnection* opening);

  // An output report of HID report framing: the request, once complete.
  std::optional<std::vector<uint8_t>> acceptHidReport(const std::vector<uint8_t>& report);
  // A U2FHID frame without its report id (see U2fHidEndpoint::accept).
  U2fHidEndpoint::Outcome acceptU2fFrame(const std::vector<uint8_t>& frame);
  // The device is done with a request of this opening on the channel.
  void channelServed(const HostConnection& requester, uint32_t channel);
  // The device works on it after the requests that came before.
  void queue(HostConnection* requester, RequestQueue::Job work);

  // Reports [first, last) to every opening: to the others at once, each
  // dropping what its full socket cannot take now (as hidraw drops reports
  // for a reader whose queue is full); then `replyOut`, when given; then to
  // the requester, as HostConnection::write does. So every other opening
  // has a report by the time the requester can have read it. False when
  // the requester is gone; nothing at all when the device gave up its
  // request.
  bool deliver(HostConnection& requester, const std::vector<std::vector<uint8_t>>& reports, size_t first, size_t last,
               const std::function<void()>& replyOut = {});

 private:
  // Nobody listens any more: a new audience, and the device is free.
  void giveUpRequests();

  std::mutex mutex_;  // the openings and the framing state
  std::set<HostConnection*> openings_;
  uint64_t audience_ = 0;  // counts the times that nobody had the node open
  HidRequestAssembler hid_;
  U2fHidEndpoint u2f_;
  RequestQueue processor_;  // last: it stops (dropping its jobs) before the rest goes
};

}  // namespace devsim
