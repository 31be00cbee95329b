#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/thread.h>

#include <string>

#include "workerevents.h"

class CMainWindow;

// A detached thread for one job: an RSA key pair on the device, the daemon's
// certificate request or the start-up update check. The starting code
// copies every input into it before Run; it reports only by queuing one
// ID_WORKER_EVENT on the main window. The password is wiped when it goes.
class CWorkerThread : public wxThread {
 public:
  CWorkerThread(CMainWindow* window, TJobType job);
  ~CWorkerThread() override;

  ExitCode Entry() override;

  std::string m_password;  // JOB_GENERATE_KEYPAIR: the user password (UTF-8)
  std::string m_label;     // JOB_GENERATE_KEYPAIR
  std::string m_email;     // JOB_REQUEST_CERT
  std::string m_csr;       // JOB_REQUEST_CERT (PEM)
  std::string m_serial;    // the device's serial number (JOB_GENERATE_KEYPAIR: the token the slot must hold)
  std::string m_keyId;     // JOB_GENERATE_KEYPAIR
  bool m_private = false;
  bool m_extractable = false;
  int m_bits = 0;
  CK_SLOT_ID m_slot = 0;
  CMainWindow* m_window;
  TJobType m_job;
};
