// A device's processor: the requests of all its openings, served one at a
// time in the order they came in, by a thread of its own, so that the
// openings keep taking output reports while the device works (a U2FHID
// device answers another channel "busy" meanwhile).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace devsim {

class RequestQueue {
 public:
  using Job = std::function<void()>;

  RequestQueue();
  ~RequestQueue();  // waits for the job being served; the rest are dropped
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  // Serves the job after those queued before it. A job is destroyed as soon
  // as it has run, or is dropped, so that what it holds ends with it.
  void push(const void* owner, Job job);
  // Drops the owner's queued jobs, and returns once none of them runs.
  void cancel(const void* owner);

 private:
  struct Entry {
    const void* owner;
    Job job;
  };
  void serve();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> jobs_;
  const void* running_ = nullptr;  // the owner of the job being served
  bool stopping_ = false;
  std::thread thread_;  // last: started once the rest is set up
};

}  // namespace devsim
