// The device list and the device page of the main window.
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fido2settings.h"
#include "htmltext.h"
#include "mainwindow.h"
#include "secretwipe.h"
#include "tokenfields.h"
#include "tokenpage.h"
#include "vexor/module_loader.h"

namespace {

// For example, 1.15 gives true, while 1.16 and 2.3 give false.
bool bFirmwareUpgradeAvailable(const CK_VERSION& firmware) { return firmware.major <= 1 && firmware.minor < 16; }

// The page when the module lists no token: the failure lines, and an
// attached FIDO2 key by name.
wxString NoDevicePage(wxString failures) {
  std::vector<std::string> paths, names;
  CFIDO2SettingsDlg::EnumFIDO(paths, names);
  failures += _("No PKCS#11 compatible HSMs were found.") + "<br/><br/>";
  if (!paths.empty()) {
    failures += _("Found a FIDO security key: ") + EscapeHtml(wxString::FromUTF8(names[0])) + "<br/>";
    failures += _("Only FIDO functions will be available.") + "<br/>";
  }
  return failures;
}

}  // namespace

// Rebuilds the choice, m_tokens and m_slots together from the module. They are emptied first, so
// each early return leaves no device selected, and each exit passes through
// vForgetPasswordOfUnlisted.
void CMainWindow::DoDeviceRefresh() {
  m_deviceChoice->Clear();
  m_tokens.clear();
  m_slots.clear();
  if (g_ptr == nullptr) {
    m_htmlWindow->SetPage("Failed to load Vexor dynamic library.");
    vForgetPasswordOfUnlisted();
    return;
  }
  if (g_ptr->C_Initialize(nullptr) != CKR_OK) {  // the page keeps what it showed
    vForgetPasswordOfUnlisted();
    return;
  }

  m_htmlWindow->SetPage(wxEmptyString);
  std::vector<CK_SLOT_ID> ids;
  try {
    CK_ULONG count = 0;
    // The slot list is read in two calls: a null buffer yields only the count, then the second
    // call fills ids. The second may lower count if a device was removed in between, so the loop
    // runs to count and not to ids.size().
    if (g_ptr->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) throw std::runtime_error("Failed to list HSM slots.");
    if (count == 0) throw std::runtime_error("No device slots found.");

    CK_INFO info{};  // shows 0.0 when the module does not answer
    g_ptr->C_GetInfo(&info);
    wxString page = "<table>";
    AddDeviceProperty(page, _("Library Version:"),
                      wxString::Format("%d.%d", int(info.libraryVersion.major), int(info.libraryVersion.minor)));
    page += "</table>";

    ids.resize(count);
    if (g_ptr->C_GetSlotList(CK_TRUE, ids.data(), &count) != CKR_OK)
      throw std::runtime_error("Failed to list HSM slots.");
    if (count > ids.size()) count = ids.size();

    wxString failures;
    bool upgradeAvailable = false;
    for (CK_ULONG i = 0; i < count; ++i) {
      CK_TOKEN_INFO token;
      if (g_ptr->C_GetTokenInfo(ids[i], &token) != CKR_OK) {
        const wxString failure =
            wxString::Format(_("Failed to get HSM info for slot %lu"), static_cast<unsigned long>(i));
        wxLogMessage("%s", failure);
        failures += EscapeHtml(failure) + "<br/>";
        // A slot that fails is left out of all three lists, so a list position can differ from i.
        // With three slots of which the second fails, positions 0 and 1 stand for ids[0] and
        // ids[2].
        continue;
      }
      // The serial number is a fixed-width PKCS#11 field with no terminator, yet the next line
      // reads it as a C string, so the cut has to come first.
      vCutSerialNumber(token);
      m_deviceChoice->Append(wxString(reinterpret_cast<const char*>(token.serialNumber), wxConvLibc));
      m_tokens.push_back(token);
      m_slots.push_back(ids[i]);
      // Only the device in the first slot is shown.
      if (i == 0) m_htmlWindow->SetPage(CreateTokenInfoHtml(page, &token));
      if (bFirmwareUpgradeAvailable(token.firmwareVersion)) upgradeAvailable = true;
    }
    if (m_tokens.empty()) m_htmlWindow->SetPage(NoDevicePage(failures));
    if (!m_deviceChoice->IsEmpty()) m_deviceChoice->SetSelection(0);
    if (upgradeAvailable && gs_vexorFunctions.flag) {
      wxMessageBox(_("A firmware upgrade is available for this device.") + "\n" +
                       _("You can update the firmware by going to Help->Check for updates..."),
                   _("Firmware update available"), wxOK | wxICON_EXCLAMATION | wxCENTRE, this);
    }
  } catch (const std::exception& e) {
    m_htmlWindow->SetPage(EscapeHtml(wxString::FromUTF8(e.what())));
  }
  // Reached after success and after a caught exception alike, so the C_Initialize above is
  // matched. Commands initialise the module again for themselves.
  g_ptr->C_Finalize(nullptr);
  vForgetPasswordOfUnlisted();
}

// With an empty m_tokens the loop finds no match and the password is wiped, which is what the
// early returns of DoDeviceRefresh rely on.
void CMainWindow::vForgetPasswordOfUnlisted() {
  // A device that comes back may have been given another password meanwhile.
  for (const CK_TOKEN_INFO& token : m_tokens)
    if (SerialNumberText(token) == m_userSerial) return;
  vWipeSecret(m_userPassword);
}

CK_SLOT_ID CMainWindow::GetSelectedSlotID() {
  const int selected = iSelectedDevice();
  // No slot has this number: a call on it fails.
  return selected == wxNOT_FOUND ? ~CK_SLOT_ID(0) : m_slots[selected];
}

int CMainWindow::iSelectedDevice() const {
  const int selected = m_deviceChoice->GetSelection();
  // Checking against m_slots makes the result a valid index for m_tokens too, since both grow
  // together. Callers must test for wxNOT_FOUND before indexing.
  return selected >= 0 && static_cast<size_t>(selected) < m_slots.size() ? selected : wxNOT_FOUND;
}

// The serial comes from the record of the last refresh, not from the device, so a command can
// compare it with what the slot holds now.
std::string CMainWindow::SelectedSerial() const {
  const int selected = iSelectedDevice();
  return selected == wxNOT_FOUND ? std::string() : SerialNumberText(m_tokens[selected]);
}

void CMainWindow::OnDropFiles(wxDropFilesEvent&) {}

void CMainWindow::OnDeviceChoiceSelected(wxCommandEvent&) {}
