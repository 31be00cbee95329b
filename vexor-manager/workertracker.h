#pragma once

class wxEvent;
class wxEvtHandler;

// Keeps the worker threads from outliving their window or the module: a
// worker's event is queued only on a window that still exists, and exit
// waits for every worker before the module is released.
class CWorkerTracker {
 public:
  // The main window, from its construction to its destruction.
  static void vAddWindow(wxEvtHandler* window);
  static void vRemoveWindow(wxEvtHandler* window);

  // A worker thread object, from its construction to its destruction.
  static void vWorkerCreated();
  static void vWorkerDestroyed();
  // Called first in a worker's Entry, on its thread: exit then also waits
  // until that thread has ended. The toolkit still runs code of a detached
  // thread after it has deleted the thread object, and that code must not
  // meet a process that is already taking the toolkit down.
  static void vWorkerThreadStarted();

  // Queues a copy of the event on the window when it still exists; false
  // when it is gone.
  static bool bQueue(wxEvtHandler* window, const wxEvent& event);

  // Returns once no worker thread object exists any more and every worker
  // thread has ended.
  static void vWaitForWorkers();
  static int iWorkers();
};
