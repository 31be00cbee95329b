// The Help menu's update check: a newer manager, newer device firmware, and
// the firmware update on its worker thread.
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "attacheddevices.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "rpcworkerthread.h"
#include "vexor/module_loader.h"
#include "vexor_rpc/update_rpc.h"
#include "zymutil/text.h"

using zymutil::utf8;

// The device to check: the one selected, or the first attached one when the
// window lists none; empty when there is none.
wxString CMainWindow::UpdateCheckSerial() {
  if (!m_tokens.empty()) return m_deviceChoice->GetStringSelection();
  const std::vector<std::string> attached = AttachedDeviceSerials();
  return attached.empty() ? wxString() : wxString(attached.front().c_str(), wxConvLibc);
}

void CMainWindow::OnUpdateMenuitemClick(wxCommandEvent&) {
  wxBusyCursor busy;
  try {
    UpdateRPC rpc(ID_RPC_WORKER_EVENT);
    std::string downloadUrl;
    if (rpc.CheckForToolUpdate(downloadUrl)) {
      if (bAskYesNo(this, _("A software update is required - do you want to download and install the new version?"),
                    _("Update available")))
        wxLaunchDefaultBrowser(wxString::FromUTF8(downloadUrl));
      return;
    }
    if (gs_vexorFunctions.flag != VEXOR_VENDOR_FLAG_ALL) return;

    const wxString serial = UpdateCheckSerial();
    if (serial.empty()) {
      vShowInfo(this, _("Software is up to date"), _("Up to date"));
      return;
    }
    std::string message;
    if (!rpc.CheckForDeviceUpdate(utf8(serial), message)) {
      vShowInfo(this, wxString::FromUTF8(message));
      return;
    }
    if (!bAskYesNo(this,
                   wxString::Format(_("An updated version of the device firmware with serial no. %s is available - do "
                                      "you want to install it now?"),
                                    serial),
                   wxEmptyString))
      return;
    vStartFirmwareUpdate(serial);
  } catch (const std::exception& e) {
    wxMessageBox(wxString::FromUTF8(e.what()), _("Error"), wxOK | wxICON_ERROR | wxCENTRE, this);
  }
}

void CMainWindow::vStartFirmwareUpdate(const wxString& serial) {
  m_htmlWindow->SetPage(_("Updating device firmware... please wait until it completes."));
  // Nothing else may use the module or the device until the worker's final event.
  Enable(false);
  m_refreshButton->Enable(false);
  auto restore = [this] {
    Enable(true);
    m_refreshButton->Enable(true);
    m_htmlWindow->SetPage(wxEmptyString);
  };
  CRPCWorkerThread* worker = new CRPCWorkerThread(this);
  if (!bCreateWorker(worker)) {
    restore();
    throw std::runtime_error("Can't create thread!");
  }
  worker->m_serial = utf8(serial);
  if (!bRunWorker(worker)) {
    restore();
    throw std::runtime_error("Can't create thread!");
  }
}
