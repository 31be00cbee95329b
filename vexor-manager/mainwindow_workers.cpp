// Worker jobs of the main window and the events they report with.
#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <string>

#include "devicechange.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "pulsingprogress.h"
#include "savefile.h"
#include "workerthread.h"

// Jobs run on worker threads that are created, given their inputs and only then started, and that
// report back through events handled by the window. A negative status in an event marks the job's
// end; other values are progress. Key generation and certificate requests run under a progress
// dialog, which their final event closes before the outcome is shown. A thread that cannot be
// created is deleted here, so the caller must not touch the pointer after false.
bool CMainWindow::bCreateWorker(wxThread* worker) {
  if (worker->Create() == wxTHREAD_NO_ERROR) return true;
  wxLogError("Can't create thread!");
  delete worker;
  return false;
}

// The inputs must be complete before this call, because the thread may read them at once. After
// false the worker is gone and must not be used again.
bool CMainWindow::bRunWorker(wxThread* worker) {
  if (worker->Run() != wxTHREAD_NO_ERROR) {
    wxLogError("Can't create thread!");
    worker->Delete();  // a detached thread that never ran ends without its Entry and deletes itself
    return false;
  }
  vSetCancelled(false);
  return true;
}

// The flag is shared between threads, so this and Cancelled() both go through m_cancelMutex.
void CMainWindow::vSetCancelled(bool cancelled) {
  wxMutexLocker lock(m_cancelMutex);
  m_cancelled = cancelled;
}

bool CMainWindow::Cancelled() {
  wxMutexLocker lock(m_cancelMutex);
  return m_cancelled;
}

// The worker receives its own copies of the texts and of the selected device's serial and slot, so
// it never reads the window's controls from its thread.
void CMainWindow::SendCertRequest(const std::string& email, const std::string& csr) {
  CWorkerThread* worker = new CWorkerThread(this, JOB_REQUEST_CERT);
  if (!bCreateWorker(worker)) return;
  worker->m_email = email;
  worker->m_csr = csr;
  worker->m_serial = std::string(m_deviceChoice->GetStringSelection().utf8_str());
  worker->m_slot = GetSelectedSlotID();
  bRunUnderProgress(worker, _("Please wait while the certificate request is submitted..."));
}

// True means the worker is running and its final event will close the dialog in OnWorkerEvent.
// False means nothing was started and the dialog is already gone.
bool CMainWindow::bRunUnderProgress(wxThread* worker, const wxString& message) {
  m_progressDialog = new CPulsingProgressDialog(_("Progress dialog"), message, this);
  if (bRunWorker(worker)) return true;
  // No event will come to close it.
  m_progressDialog->Destroy();
  // Cleared because OnWorkerEvent tests this pointer before it pulses or destroys the dialog.
  m_progressDialog = nullptr;
  return false;
}

// An extra value of -1 ends the firmware update; with any other value the text is only shown on
// the page. The end undoes the disabling done in vStartFirmwareUpdate.
void CMainWindow::OnRPCWorkerEvent(wxThreadEvent& event) {
  if (event.GetExtraLong() != -1) {
    m_htmlWindow->SetPage(event.GetString());  // the exchange's latest message
    return;
  }
  Enable(true);
  m_refreshButton->Enable(true);
  wxWakeUpIdle();
  vShowInfo(this, event.GetString());
  m_htmlWindow->SetPage(wxEmptyString);
}

void CMainWindow::OnWorkerEvent(wxThreadEvent& event) {
  const long status = event.GetExtraLong();
  if (status >= 0) {
    if (m_progressDialog) m_progressDialog->Pulse(wxEmptyString);
    return;
  }
  const int job = event.GetInt();
  // The update check runs without a dialog and may end during another job.
  if (job == JOB_GENERATE_KEYPAIR || job == JOB_REQUEST_CERT) {
    if (m_progressDialog) {
      m_progressDialog->Destroy();
      m_progressDialog = nullptr;
    }
    Enable(true);
    m_refreshButton->Enable(true);
    wxWakeUpIdle();
  }
  switch (job) {
    case JOB_CHECK_TOOL_UPDATE:
      // A check that failed or found nothing ends without a message.
      if (status == WORKER_DONE &&
          bAskYesNo(this, _("A software update is available - do you want to download and install the new version?"),
                    _("Update available")))
        wxLaunchDefaultBrowser(event.GetString());
      break;
    case JOB_REQUEST_CERT:
      vShowInfo(this, status == WORKER_DONE ? _("Certificate requested. Please check your email.") : event.GetString());
      break;
    case JOB_GENERATE_KEYPAIR:
      if (status == WORKER_DONE) {
        vSavePublicKey(event.GetPayload<std::string>());
      } else {
        // The payload's type follows the status: the public key's PEM text on success, a CK_RV
        // otherwise. Reading it as the other type would not work.
        const CK_RV rv = event.GetPayload<CK_RV>();
        if (bToldDeviceChanged(this, rv)) break;
        // After a refusal such as CKR_PIN_INCORRECT the remembered password is dropped, so the
        // next command asks for it again.
        bForgetRefusedPassword(rv);
        vShowInfo(this, event.GetString());
      }
      break;
  }
}

// The key pair already exists at this point; cancelling only means that no PEM file is written.
void CMainWindow::vSavePublicKey(const std::string& pem) {
  wxFileDialog chooser(this, _("Save the public key PEM file"), wxEmptyString, wxEmptyString, "PEM files (*.pem)|*.pem",
                       wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, "filedlg");
  if (chooser.ShowModal() != wxID_OK) return;
  bSaveFileOrTell(this, chooser.GetPath(), pem, _("Cannot save pem in file '%s'."));
}
