/*
 * Runs one firmware update on a detached thread and reports to the window through queued events.
 * Entry sends progress from the update object and then one closing event, while the constructor
 * and destructor tell the tracker when a worker comes and goes.
 */
#include "rpcworkerthread.h"

#include <exception>

#include "mainwindow.h"
#include "vexor_rpc/update_rpc.h"
#include "workerevents.h"
#include "workertracker.h"

namespace {

// The update's progress goes through the tracker like every event of a
// worker: the window may be gone before the update ends.
class CTrackedUpdateRPC : public UpdateRPC {
 public:
  using UpdateRPC::UpdateRPC;
  void SendUpdateEvent(const std::string& message) override {
    if (!m_notifyHandler) return;
    wxThreadEvent event(wxEVT_THREAD, m_eventId);
    event.SetString(wxString::FromUTF8(message));
    CWorkerTracker::bQueue(m_notifyHandler, event);
  }
};

}  // namespace

CRPCWorkerThread::CRPCWorkerThread(CMainWindow* window) : wxThread(wxTHREAD_DETACHED), m_window(window) {
  CWorkerTracker::vWorkerCreated();
}

CRPCWorkerThread::~CRPCWorkerThread() { CWorkerTracker::vWorkerDestroyed(); }

wxThread::ExitCode CRPCWorkerThread::Entry() {
  CWorkerTracker::vWorkerThreadStarted();
  std::string result;
  try {
    CTrackedUpdateRPC rpc(ID_RPC_WORKER_EVENT);
    rpc.m_notifyHandler = m_window;
    rpc.PerformDeviceUpdate(m_serial, result);
  } catch (const std::exception& e) {
    // The exception ends here instead of leaving the thread; its text takes the place of the
    // result.
    result = e.what();
  }
  wxThreadEvent event(wxEVT_THREAD, ID_RPC_WORKER_EVENT);
  // Progress events leave this value at 0, so -1 marks the end.
  event.SetExtraLong(-1);
  event.SetString(wxString::FromUTF8(result));
  CWorkerTracker::bQueue(m_window, event);
  return 0;
}
