/*
 * Plays one device: it takes a request, finds a scripted reply or computes one, works in faults
 * and delays, and hands the resulting plan to the caller's transmit function. busy_ is held for a
 * whole request, so requests are served one by one; mutex_ guards the plug state, connections,
 * logs and scripts for short stretches. A thread that needs both takes busy_ first. wake_ cuts
 * timed waits short when the device is unplugged or stopped or a delay changes.
 */
#include "device.h"

#include <chrono>
#include <thread>

#include "handler_api.h"

namespace devsim {
namespace {

// Tests read the logs; a runaway client must not exhaust memory.
constexpr size_t kMaxLogEntries = 100000;

// A full log keeps its oldest entries and drops new ones. Callers hold mutex_.
template <typename T>
void append(std::vector<T>& log, T entry) {
  if (log.size() < kMaxLogEntries) log.push_back(std::move(entry));
}

}  // namespace

Device::Device(DeviceIdentity identity, std::string path, const std::string& dir, const std::string& softhsmLibrary,
               Pins pins)
    : state_(std::move(identity), dir, softhsmLibrary, std::move(pins)), path_(std::move(path)) {}

std::string Device::path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

bool Device::plugged() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return plugged_;
}

void Device::plug(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!path.empty()) path_ = path;
  plugged_ = true;
}

void Device::unplug() {
  {
    // Released before busy_ is taken: a request in progress holds busy_ and needs mutex_ to
    // finish, so holding both here would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    plugged_ = false;
    // Lets a waiting thread notice the unplugging even if the device is plugged back before it
    // wakes.
    ++plugGeneration_;
    for (Connection* c : connections_) c->drop();
    wake_.notify_all();
  }
  // Losing power ends the device's sessions and logins; stored objects stay.
  std::lock_guard<std::mutex> busy(busy_);
  // Having busy_ means that no request is still using the sessions closed here.
  state_.p11().C_CloseAllSessions(state_.slot());
}

void Device::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  for (Connection* c : connections_) c->drop();
  wake_.notify_all();
}

// The number returned changes with every unplug, so it identifies the plugged-in period the
// connection belongs to.
std::optional<uint64_t> Device::attach(Connection* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!plugged_ || stopped_) return std::nullopt;
  connections_.insert(connection);
  return plugGeneration_;
}

void Device::detach(Connection* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.erase(connection);
}

// True when the full time passed with the device still there, false when it was unplugged or
// stopped meanwhile.
bool Device::pause(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t generation = plugGeneration_;
  auto gone = [&] { return stopped_ || !plugged_ || generation != plugGeneration_; };
  wake_.wait_for(lock, std::chrono::milliseconds(ms), gone);
  return !gone();
}

void Device::dripNextHandshake(int paceMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  handshakeDripMs_ = paceMs > 0 ? paceMs : 0;
}

int Device::takeHandshakeDrip() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Read and reset under one lock, so a pace applies to a single handshake.
  const int pace = handshakeDripMs_;
  handshakeDripMs_ = 0;
  return pace;
}

void Device::holdConnections(bool hold) {
  std::function<void(bool)> listener;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connectionsHeld_ = hold;
    listener = holdListener_;
  }
  // Called without the lock, so the listener may call methods such as connectionsHeld that take
  // it.
  if (listener) listener(hold);
}

bool Device::connectionsHeld() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connectionsHeld_;
}

void Device::setHoldListener(std::function<void(bool)> listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  holdListener_ = std::move(listener);
}

// The caller holds mutex_. The first fault that fits is used: one bound to another function is
// passed over and stays queued, and a request without a code gets only unbound faults. A fault
// with count 2 serves two requests and is removed at the second.
std::optional<Fault> Device::takeFault(std::optional<uint32_t> function) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->function && it->function != function) continue;
    Fault f = *it;
    if (--it->count <= 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

void Device::serve(const std::vector<uint8_t>& request, const std::function<void(const ReplyPlan&)>& transmit,
                   const std::function<void()>& taken) {
  std::optional<int> restartMs;
  {
    std::lock_guard<std::mutex> busy(busy_);
    restartMs = answer(request, transmit, taken);
  }
  // Must wait until busy_ is free, because restart calls unplug, which locks it again.
  if (restartMs) restart(*restartMs);
}

std::optional<int> Device::answer(const std::vector<uint8_t>& request,
                                  const std::function<void(const ReplyPlan&)>& transmit,
                                  const std::function<void()>& taken) {
  std::optional<Message> message;
  try {
    message = Message::parse(request);
  } catch (const std::exception& e) {
    state_.log(std::string("undecodable request: ") + e.what());
  }

  std::optional<Fault> fault;
  std::optional<std::vector<std::vector<uint8_t>>> raw;
  std::optional<std::vector<uint8_t>> scripted;
  int delayMs = 0;
  std::optional<uint32_t> code;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (message) {
      append(requestLog_, request);
      // A reply for any request goes before one for this function, which then stays queued for a
      // later request.
      if (!scriptedReplies_.empty()) {
        scripted = std::move(scriptedReplies_.front());
        scriptedReplies_.pop_front();
      }
      if (const Field* function = message->find(1, kVarint)) {
        code = static_cast<uint32_t>(function->varint);
        auto delay = functionDelays_.find(*code);
        if (delay != functionDelays_.end()) delayMs = delay->second;
        auto replies = scriptedFunctionReplies_.find(*code);
        if (!scripted && replies != scriptedFunctionReplies_.end()) {
          // Queues in this map are never empty: they are created with a message and erased with
          // their last one.
          scripted = std::move(replies->second.front());
          replies->second.pop_front();
          if (replies->second.empty()) scriptedFunctionReplies_.erase(replies);
        }
      }
    }
    // Raw reports take the place of a fault, so a queued fault keeps its count for a later
    // request.
    if (rawAnswer_) {
      raw = std::move(rawAnswer_);
      rawAnswer_.reset();
    } else {
      fault = takeFault(code);
    }
  }
  if (taken) taken();

  std::vector<uint8_t> reply;
  // A scripted request never reaches answerRequest, so it changes nothing on the token.
  if (scripted) {
    reply = std::move(*scripted);
  } else if (message) {
    reply = answerRequest(state_, *message);
  } else {
    Reply bad;
    bad.rv(CKR_ARGUMENTS_BAD);
    reply = bad.encode();
  }

  // A restarting device is gone from the enumeration before its answer
  // arrives, so a host that reopens at once does not find the old instance.
  std::optional<int> restartMs = state_.takeRestart();
  if (restartMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the flag changes here; connections are dropped by unplug in restart, after the answer
    // was handed over.
    plugged_ = false;
  }

  ReplyPlan plan = planReply(std::move(reply), message ? &*message : nullptr, fault);
  // code is set whenever delayMs is above 0. The request has already taken effect by now; only its
  // answer is held back, and lost if the device goes away meanwhile.
  if (delayMs > 0 && !holdBack(*code, delayMs)) plan.answer = false;
  if (raw) {
    plan.raw = true;
    plan.rawReports = std::move(*raw);
  }
  transmit(plan);
  return restartMs;
}

void Device::restart(int offlineMs) {
  unplug();
  std::unique_lock<std::mutex> lock(mutex_);
  // Only stop ends this wait early.
  wake_.wait_for(lock, std::chrono::milliseconds(offlineMs), [&] { return stopped_; });
  if (!stopped_) plugged_ = true;
}

void Device::settle() const {
  // Long enough for a connection to take what the host wrote however busy
  // the machine is; bounds the wait for one whose request queues behind a
  // request the device is still busy with.
  constexpr int kSettleLimitMs = 10000;
  // 2000 rounds of 5 ms make up the limit, after which it returns without an error. With no
  // connections it returns at once.
  for (int attempt = 0; attempt < kSettleLimitMs / 5; ++attempt) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      bool all = true;
      for (const Connection* c : connections_) all = all && c->settled();
      if (all) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Getting busy_ means the request being served is finished, its transmission included.
void Device::waitUntilIdle() { std::lock_guard<std::mutex> busy(busy_); }

void Device::logReport(std::vector<uint8_t> report) {
  std::lock_guard<std::mutex> lock(mutex_);
  append(reportLog_, std::move(report));
}

void Device::delayFunction(uint32_t function, int delayMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (delayMs > 0) functionDelays_[function] = delayMs;
  else functionDelays_.erase(function);
  // Wakes holdBack, which returns early only if the delay was removed; a changed delay applies
  // from the next request.
  wake_.notify_all();
}

bool Device::holdBack(uint32_t function, int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t generation = plugGeneration_;
  auto gone = [&] { return stopped_ || !plugged_ || generation != plugGeneration_; };
  auto ended = [&] { return functionDelays_.count(function) == 0; };
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return gone() || ended(); });
  return !gone();
}

void Device::injectFault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  // takeFault hands a fault out before it counts down, so a count of 0 would still strike once if
  // queued.
  if (fault.count > 0) faults_.push_back(fault);
}

void Device::answerNextWithReports(std::vector<std::vector<uint8_t>> reports) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces a set not yet sent, while scripted messages queue up.
  rawAnswer_ = std::move(reports);
}

void Device::answerNextWithMessages(std::vector<std::vector<uint8_t>> messages) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& message : messages) scriptedReplies_.push_back(std::move(message));
}

void Device::answerFunctionWithMessages(uint32_t function, std::vector<std::vector<uint8_t>> messages) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& message : messages) scriptedFunctionReplies_[function].push_back(std::move(message));
}

std::vector<std::vector<uint8_t>> Device::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requestLog_;
}

std::vector<std::vector<uint8_t>> Device::reports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reportLog_;
}

void Device::clearLogs() {
  std::lock_guard<std::mutex> lock(mutex_);
  requestLog_.clear();
  reportLog_.clear();
}

}  // namespace devsim
