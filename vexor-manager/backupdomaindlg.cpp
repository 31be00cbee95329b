/*
 * Runs the two backup domain commands, each of which acts on exactly one attached device. A click
 * first gets the serial from getDeviceSN, then replaces the client in m_rpc, and only then talks
 * to the update server. Creating a domain is a single call. Joining takes two calls linked by a
 * session string, with a question to the user between them. Exceptions from the client are caught
 * in each handler and shown in a box, so none leaves an event handler as a std::exception.
 */
#include "backupdomaindlg.h"

#include <wx/button.h>
#include <wx/html/htmlwin.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include <exception>
#include <vector>

#include "attacheddevices.h"
#include "dialoglayout.h"
#include "dialogshape.h"
#include "messageboxes.h"
#include "vexor/module_loader.h"
#include "vexor_rpc/update_rpc.h"
#include "workerevents.h"

namespace {

enum {
  ID_JOIN_BUTTON = 10001,
  ID_CREATE_BUTTON = 10002,
  ID_DOMAIN_HTMLWINDOW = 10003,
};

}  // namespace

// The dynamic class machinery makes the dialog through the default constructor, which runs Init
// alone; such a dialog has no window or controls until Create is called.
wxIMPLEMENT_DYNAMIC_CLASS(CBackupDomainDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CBackupDomainDlg, wxDialog)
  EVT_BUTTON(ID_JOIN_BUTTON, CBackupDomainDlg::OnJoinButtonClick)
  EVT_BUTTON(ID_CREATE_BUTTON, CBackupDomainDlg::OnCreateButtonClick)
wxEND_EVENT_TABLE()

CBackupDomainDlg::CBackupDomainDlg() { Init(); }
// clang-format on

CBackupDomainDlg::CBackupDomainDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                   const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

// CreateControls goes in as a callback, so bCreateDialog decides at which point of the creation
// the controls are made.
bool CBackupDomainDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                              const wxSize& size, long style) {
  return bCreateDialog(this, parent, id, caption, pos, size, style, [this] { CreateControls(); });
}

// The client goes before the window, with its HTTP handle.
CBackupDomainDlg::~CBackupDomainDlg() { m_rpc.reset(); }

void CBackupDomainDlg::Init() {
  try {
    vNewClient();
  } catch (const std::exception&) {
    // Without an HTTP handle now; each command tries again and reports it.
  }
}

// Replaces the client. The old one is destroyed before the new one is made, so two never exist
// together, and if the constructor throws, m_rpc stays null and the exception goes to the caller:
// Init swallows it, the button handlers show it.
void CBackupDomainDlg::vNewClient() {
  m_rpc.reset();
  m_rpc = std::make_unique<UpdateRPC>(ID_RPC_WORKER_EVENT);
  // A plain pointer back to this dialog, so the client must not outlive it; the destructor resets
  // m_rpc first for that reason.
  m_rpc->m_notifyHandler = this;
}

void CBackupDomainDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);

  wxHtmlWindow* page = new wxHtmlWindow(this, ID_DOMAIN_HTMLWINDOW, wxDefaultPosition, wxSize(300, 220),
                                        wxHW_SCROLLBAR_AUTO | wxBORDER_SUNKEN | wxHSCROLL | wxVSCROLL, "htmlWindow");
  page->SetPage(
      _("Backups can only be restored to devices in the same backup domain. Each device is shipped with a unique "
        "backup domain. To allow backups from one device to be restored to a different device (for disaster "
        "recovery purposes) they have to be on the same backup domain.<br>\n"
        "To join a new device to a existing backup domain, plug in a device on the current domain and click Join. "
        "When prompted, insert the new device which will then be joined to the domain.\n<br>\n"
        "<b>Creating a new backup domain or joining a domain will render backups made in the previous domain "
        "unusable.</b><br>"
        "It is recommended to perform a factory reset after creating a new domain."));
  // Proportion 1 gives the page the extra height when the dialog grows; the rows below keep
  // theirs.
  top->Add(page, 1, wxEXPAND | wxALL, 5);

  // A spacer that holds the dialog open: 450 wide plus a border of 5 on either side asks for at
  // least 460 pixels, more than the page's own 300.
  top->Add(450, 5, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

  wxBoxSizer* commands = new wxBoxSizer(wxVERTICAL);
  top->Add(commands, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  commands->Add(new wxButton(this, ID_JOIN_BUTTON, _("Join a new device to the current device domain")), 0,
                wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  // Expanded to the column's width, which the wider of the two buttons sets, so both look equally
  // wide.
  commands->Add(new wxButton(this, ID_CREATE_BUTTON, _("Create a new backup domain")), 0, wxEXPAND | wxALL, 5);

  vAddOkCancelRow(this, top);
}

// Checks run from the vendor table to the device count, and the first that fails shows its box and
// ends the call. Callers therefore treat an empty string as already reported and return without a
// word.
std::string CBackupDomainDlg::getDeviceSN() {
  // This test has to come first, because AttachedDeviceSerials calls through the table, which may
  // be used only while the flag is set.
  if (gs_vexorFunctions.flag != VEXOR_VENDOR_FLAG_ALL) {
    vShowError(this, _("Function not available - not an Calderix device."));
    return std::string();
  }
  const std::vector<std::string> serials = AttachedDeviceSerials();
  if (serials.empty()) {
    vShowError(this, _("No devices found."));
    return std::string();
  }
  // With two devices there is no telling which one the user means, and both commands make earlier
  // backups unusable, so the choice is not guessed.
  if (serials.size() > 1) {
    vShowError(this, _("More than one device was found - ensure that only one device is plugged in."));
    return std::string();
  }
  return serials.front();
}

// The first call names the current device and returns a session and a question; the second sends
// the user's answer for that session. The message string is reused throughout: the failure text or
// question of the first call, then the failure text of the second.
void CBackupDomainDlg::OnJoinButtonClick(wxCommandEvent&) {
  const std::string serial = getDeviceSN();
  if (serial.empty()) return;
  try {
    vNewClient();
    std::string message, session;
    bool prompt = false;
    const bool ok = m_rpc->JoinDomain(serial, message, session, prompt);
    // Success without a prompt counts as a failure too, since the second step needs the user to
    // have swapped devices.
    if (!ok || !prompt) {
      vShowError(this, wxString::Format(_("Failed to initiate domain join: %s"), wxString::FromUTF8(message)));
      return;
    }
    // Here the user plugs in the device that is to join.
    wxMessageDialog question(this, wxString::FromUTF8(message), wxEmptyString, wxYES_NO | wxCENTRE);
    if (question.ShowModal() != wxID_YES) {
      // A refusal is sent as well, so that the server learns the answer for this session. Its
      // result is ignored and no box follows, because the user chose to stop.
      m_rpc->JoinDomainNext(session, message, false);
      return;
    }
    if (m_rpc->JoinDomainNext(session, message, true))
      vShowInfo(this, _("Backup domain join succeeded."));
    else
      vShowError(this, wxString::Format(_("Failed to complete domain join: %s"), wxString::FromUTF8(message)));
  } catch (const std::exception& e) {
    // Reached when no client could be made as well as when an exchange throws.
    wxMessageBox(wxString::FromUTF8(e.what()), _("Error"), wxOK | wxCENTRE | wxICON_ERROR, this);
  }
}

// Starts as the join does, but one call completes it, so there is no session to carry and no
// question on the way.
void CBackupDomainDlg::OnCreateButtonClick(wxCommandEvent&) {
  const std::string serial = getDeviceSN();
  if (serial.empty()) return;
  try {
    vNewClient();
    std::string message;
    if (m_rpc->CreateDomain(serial, message))
      vShowInfo(this, _("New backup domain created."));
    else
      vShowError(this, wxString::Format(_("Failed to create backup domain: %s"), wxString::FromUTF8(message)));
  } catch (const std::exception& e) {
    wxMessageBox(wxString::FromUTF8(e.what()), _("Error"), wxOK | wxCENTRE | wxICON_ERROR, this);
  }
}

wxBitmap CBackupDomainDlg::GetBitmapResource(const wxString&) { return wxNullBitmap; }

wxIcon CBackupDomainDlg::GetIconResource(const wxString&) { return wxNullIcon; }

bool CBackupDomainDlg::ShowToolTips() { return true; }
