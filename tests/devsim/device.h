// One simulated USB device: its token and state, whether it is plugged, the
// host connections open on it, and the test controls (faults, delays, logs).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device_state.h"
#include "reply_plan.h"

namespace devsim {

// A host connection the device can cut, as unplugging does.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void drop() = 0;
  // True when everything the host has written so far has been taken in and
  // logged, so that a test reading the logs sees all of it.
  virtual bool settled() const { return true; }
};

class Device {
 public:
  Device(DeviceIdentity identity, std::string path, const std::string& dir, const std::string& softhsmLibrary,
         Pins pins);

  const DeviceIdentity& identity() const { return state_.identity(); }
  const std::string& name() const { return state_.identity().name; }
  std::string path() const;

  bool plugged() const;
  // Plugs the device (back) in, under `path` when one is given: a device
  // that comes back may do so under another path.
  void plug(const std::string& path = "");
  void unplug();  // drops every open connection
  void stop();    // the simulator ends: wake every wait, drop connections

  // The device's plugging it was attached in (one number for each time it
  // was plugged in); none when the device is not plugged: the host cannot
  // open it.
  std::optional<uint64_t> attach(Connection* connection);
  void detach(Connection* connection);

  // Serves one complete request message. The device stays busy (one request
  // at a time) until `transmit` has carried the reply plan out.
  // `taken` runs once the request is in the request log. A request that
  // restarts the device returns once it is back.
  void serve(const std::vector<uint8_t>& request, const std::function<void(const ReplyPlan&)>& transmit,
             const std::function<void()>& taken = {});
  // Waits ms milliseconds; false when unplugged or stopped meanwhile.
  bool pause(int ms);

  // Hostile connection set-up. The next connection's set-up (the TLS
  // handshake, the U2FHID channel probe's answer) is dripped at this pace;
  // takeHandshakeDrip hands it to the connection that comes (0: none).
  void dripNextHandshake(int paceMs);
  int takeHandshakeDrip();
  // Network connections neither accepted nor let through while held; the
  // endpoint that owns them learns of each change through the listener,
  // which returns once the change took effect.
  void holdConnections(bool hold);
  bool connectionsHeld() const;
  void setHoldListener(std::function<void(bool)> listener);

  // Every output report or frame exactly as the host wrote it.
  void logReport(std::vector<uint8_t> report);

  void setButton(bool pressed) { state_.setButton(pressed); }
  void delayFunction(uint32_t function, int delayMs);
  void injectFault(const Fault& fault);
  void answerNextWithReports(std::vector<std::vector<uint8_t>> reports);
  // The next requests get these reply messages, one each in order, instead of
  // the handlers' answers; they are logged and framed as usual.
  void answerNextWithMessages(std::vector<std::vector<uint8_t>> messages);
  // The next requests with this function code get these reply messages, one
  // each in order; requests of other codes are answered as usual.
  void answerFunctionWithMessages(uint32_t function, std::vector<std::vector<uint8_t>> messages);
  // Waits (a bounded time) until every host connection has settled.
  void settle() const;
  // Returns once the device is done with the request it serves: its answer,
  // however late or slow, is out (or given up), so that nothing more about
  // that request reaches the host after its next request.
  void waitUntilIdle();
  std::vector<std::vector<uint8_t>> requests() const;
  std::vector<std::vector<uint8_t>> reports() const;
  void clearLogs();

  DeviceState& state() { return state_; }

 private:
  // The first fault that hits a request with this function code.
  std::optional<Fault> takeFault(std::optional<uint32_t> function);
  // A delayed function's answer: waits ms, or until the delay is ended;
  // false when unplugged or stopped meanwhile.
  bool holdBack(uint32_t function, int ms);
  // serve's work under the busy lock; the restart the answer asked for, if any.
  std::optional<int> answer(const std::vector<uint8_t>& request, const std::function<void(const ReplyPlan&)>& transmit,
                            const std::function<void()>& taken);
  // Drops the connections, ends the sessions, stays away offlineMs, comes back.
  void restart(int offlineMs);

  DeviceState state_;

  std::mutex busy_;  // one request at a time

  mutable std::mutex mutex_;  // everything below
  std::condition_variable wake_;
  std::string path_;
  bool plugged_ = true;
  bool stopped_ = false;
  uint64_t plugGeneration_ = 0;  // changes at every unplug, so waits notice
  std::set<Connection*> connections_;
  std::deque<Fault> faults_;
  std::map<uint32_t, int> functionDelays_;
  int handshakeDripMs_ = 0;
  bool connectionsHeld_ = false;
  std::function<void(bool)> holdListener_;
  std::optional<std::vector<std::vector<uint8_t>>> rawAnswer_;
  std::deque<std::vector<uint8_t>> scriptedReplies_;
  std::map<uint32_t, std::deque<std::vector<uint8_t>>> scriptedFunctionReplies_;
  std::vector<std::vector<uint8_t>> requestLog_;
  std::vector<std::vector<uint8_t>> reportLog_;
};

}  // namespace devsim
