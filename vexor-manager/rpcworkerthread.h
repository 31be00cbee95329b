#pragma once

#include <wx/thread.h>

#include <string>

class CMainWindow;

// A detached thread that runs a device's firmware update with the update
// server: its progress reaches the main window as ID_RPC_WORKER_EVENTs, the
// last one with extra long -1 and the result text.
class CRPCWorkerThread : public wxThread {
 public:
  explicit CRPCWorkerThread(CMainWindow* window);
  ~CRPCWorkerThread() override;

  ExitCode Entry() override;

  CMainWindow* m_window;
  std::string m_serial;  // set by the starting command before Run
};
