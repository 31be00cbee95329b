/*
 * Runs one job away from the main thread and reports its end as one event for the main window.
 * Entry starts from WORKER_FAILED and changes to WORKER_DONE only where a job succeeds, so a
 * refused call and a caught exception lead to the same kind of report. The constructor and
 * destructor count the worker in CWorkerTracker, on which the application's exit waits.
 */
#include "workerthread.h"

#include <exception>

#include "cryptoutils/cryptoutils.h"
#include "mainwindow.h"
#include "secretwipe.h"
#include "vexor_rpc/update_rpc.h"
#include "vexorconfigapp.h"
#include "workertracker.h"

CWorkerThread::CWorkerThread(CMainWindow* window, TJobType job)
    : wxThread(wxTHREAD_DETACHED), m_window(window), m_job(job) {
  CWorkerTracker::vWorkerCreated();
}

CWorkerThread::~CWorkerThread() {
  vWipeSecret(m_password);
  // Told last, as OnExit releases the module once its wait for the workers is over.
  CWorkerTracker::vWorkerDestroyed();
}

wxThread::ExitCode CWorkerThread::Entry() {
  CWorkerTracker::vWorkerThreadStarted();
  wxThreadEvent event(wxEVT_THREAD, ID_WORKER_EVENT);
  event.SetExtraLong(0);
  std::string message;
  long status = WORKER_FAILED;
  CK_RV keyPairResult = CKR_FUNCTION_FAILED;
  try {
    switch (m_job) {
      case JOB_GENERATE_KEYPAIR: {
        CCryptoUtils crypto(&wxGetApp(), m_serial);
        std::string pem;
        keyPairResult = crypto.rvGenerateKeyPair(message, m_slot, m_password, m_label, m_keyId, m_bits, m_private,
                                                 m_extractable, pem);
        if (keyPairResult == CKR_OK) {
          status = WORKER_DONE;
          // The payload is a std::string here but a CK_RV on failure, so the receiver must check
          // the status before reading it.
          event.SetPayload(pem);
        }
        break;
      }
      case JOB_REQUEST_CERT: {
        UpdateRPC rpc(ID_WORKER_EVENT);
        if (rpc.GetCert(m_serial, m_email, m_csr, message)) status = WORKER_DONE;
        break;
      }
      case JOB_CHECK_TOOL_UPDATE: {
        UpdateRPC rpc(ID_WORKER_EVENT);
        if (rpc.CheckForToolUpdate(message)) status = WORKER_DONE;
        break;
      }
    }
  } catch (const std::exception& e) {
    message = e.what();
    status = WORKER_FAILED;
  }
  // A failed key pair carries the toolbox's result: the main window tells a
  // changed device and forgets a refused password by it.
  if (m_job == JOB_GENERATE_KEYPAIR && status == WORKER_FAILED) event.SetPayload(keyPairResult);
  event.SetExtraLong(status);
  event.SetInt(m_job);
  event.SetString(wxString::FromUTF8(message));
  CWorkerTracker::bQueue(m_window, event);
  return 0;
}
