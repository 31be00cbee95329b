#pragma once

// Window id of the main frame and of every dialog of the manager.
enum { ID_CMAINWINDOW = 10000 };

// Events queued on the main window.
enum {
  ID_RPC_WORKER_EVENT = 6000,  // thread event of the firmware update: progress text, extra long -1 when final
  ID_WORKER_EVENT = 6001,      // thread event of a CWorkerThread job: extra long status, int the job
  ID_FILE_EVENT = 6002,        // button event: a file the system asks the manager to verify
};

// The jobs of CWorkerThread.
enum TJobType {
  JOB_GENERATE_KEYPAIR = 0,  // RSA key pair on the device; payload: the public key PEM, or the CK_RV of a failure
  JOB_REQUEST_CERT = 1,      // the networked daemon's certificate request to the update server
  JOB_CHECK_TOOL_UPDATE = 2  // the start-up check for a newer manager; string: its download address
};

// Status (extra long) of a final ID_WORKER_EVENT.
enum { WORKER_DONE = -1, WORKER_FAILED = -2 };
