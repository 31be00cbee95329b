#include "rpcworkerthread.h"

#include <exception>

#include "mainwindow.h"
#include "vexor_rpc/update_rpc.h"
#include "workerevents.h"
#include "workertracker.h"

CRPCWorkerThread::CRPCWorkerThread(CMainWindow* window) : wxThread(wxTHREAD_DETACHED), m_window(window) {
  CWorkerTracker::vWorkerCreated();
}

CRPCWorkerThread::~CRPCWorkerThread() { CWorkerTracker::vWorkerDestroyed(); }

wxThread::ExitCode CRPCWorkerThread::Entry() {
  std::string result;
  try {
    UpdateRPC rpc(ID_RPC_WORKER_EVENT);
    rpc.m_notifyHandler = m_window;
    rpc.PerformDeviceUpdate(m_serial, result);
  } catch (const std::exception& e) {
    result = e.what();
  }
  wxThreadEvent event(wxEVT_THREAD, ID_RPC_WORKER_EVENT);
  event.SetExtraLong(-1);
  event.SetString(wxString::FromUTF8(result));
  CWorkerTracker::bQueue(m_window, event);
  return 0;
}
