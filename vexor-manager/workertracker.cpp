#include "workertracker.h"

#include <wx/event.h>

#include <condition_variable>
#include <mutex>
#include <set>

namespace {

std::mutex s_mutex;
std::condition_variable s_workersGone;
std::set<wxEvtHandler*> s_windows;
int s_workers = 0;
int s_threads = 0;  // worker threads that have started and not yet ended

// Its destructor runs as its thread ends: after the toolkit's last steps on
// that thread, which come after the worker object is deleted.
struct CThreadEnd {
  ~CThreadEnd() {
    std::lock_guard<std::mutex> lock(s_mutex);
    if (--s_threads == 0) s_workersGone.notify_all();
  }
};

}  // namespace

void CWorkerTracker::vAddWindow(wxEvtHandler* window) {
  std::lock_guard<std::mutex> lock(s_mutex);
  s_windows.insert(window);
}

void CWorkerTracker::vRemoveWindow(wxEvtHandler* window) {
  std::lock_guard<std::mutex> lock(s_mutex);
  s_windows.erase(window);
}

void CWorkerTracker::vWorkerCreated() {
  std::lock_guard<std::mutex> lock(s_mutex);
  ++s_workers;
}

void CWorkerTracker::vWorkerDestroyed() {
  std::lock_guard<std::mutex> lock(s_mutex);
  if (--s_workers == 0) s_workersGone.notify_all();
}

void CWorkerTracker::vWorkerThreadStarted() {
  {
    std::lock_guard<std::mutex> lock(s_mutex);
    ++s_threads;
  }
  thread_local CThreadEnd end;
  (void)end;
}

bool CWorkerTracker::bQueue(wxEvtHandler* window, const wxEvent& event) {
  // Held while queuing, so the window cannot be destroyed in between.
  std::lock_guard<std::mutex> lock(s_mutex);
  if (s_windows.count(window) == 0) return false;
  window->QueueEvent(event.Clone());
  return true;
}

void CWorkerTracker::vWaitForWorkers() {
  std::unique_lock<std::mutex> lock(s_mutex);
  s_workersGone.wait(lock, [] { return s_workers == 0 && s_threads == 0; });
}

int CWorkerTracker::iWorkers() {
  std::lock_guard<std::mutex> lock(s_mutex);
  return s_workers;
}
