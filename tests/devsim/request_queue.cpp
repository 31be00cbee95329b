/*
 * One thread takes jobs from the front of a deque and runs them with the mutex released, so push
 * never waits for a job to finish. One condition variable announces new work, stopping and the end
 * of a job alike, which is why both the serving thread and cancel wait on it with a condition of
 * their own.
 */
#include "request_queue.h"

namespace devsim {

RequestQueue::RequestQueue() : thread_([this] { serve(); }) {}

RequestQueue::~RequestQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void RequestQueue::push(const void* owner, Job job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back({owner, std::move(job)});
  }
  changed_.notify_all();
}

// Must not be called from one of the owner's own jobs: it would wait for itself to end.
void RequestQueue::cancel(const void* owner) {
  std::deque<Job> dropped;  // destroyed after the lock is given back
  std::unique_lock<std::mutex> lock(mutex_);
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (it->owner != owner) {
      ++it;
      continue;
    }
    dropped.push_back(std::move(it->job));
    it = jobs_.erase(it);
  }
  changed_.wait(lock, [&] { return running_ != owner; });
}

void RequestQueue::serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    Job job = std::move(jobs_.front().job);
    running_ = jobs_.front().owner;
    jobs_.pop_front();
    lock.unlock();
    job();
    // Destroyed while running_ still names the owner, so what the job captured is gone before
    // cancel returns, and without the lock, so its destructors may use the queue.
    job = nullptr;
    lock.lock();
    running_ = nullptr;
    changed_.notify_all();
  }
}

}  // namespace devsim
