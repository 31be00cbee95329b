// Backup and restore of a device's storage, and its backup domain.
#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <vector>

#include "backupdomaindlg.h"
#include "backupfile.h"
#include "chosenfile.h"
#include "cryptoutils/managed_session.h"
#include "devicechange.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "savefile.h"
#include "secretwipe.h"
#include "vendorgate.h"
#include "vexor/module_loader.h"

namespace {

// Device answer when its button was not pressed.
constexpr CK_RV kButtonNotPressed = 0x1B;

const char* const kBackupFilter = "Backup files (*.qbk)|*.qbk";

}  // namespace

bool CMainWindow::bBackupGates() {
  if (!bVendorFunctionsPresent(this)) return false;
  const int selected = iSelectedDevice();
  if (selected == wxNOT_FOUND) {
    vShowError(this, _("No device selected"));
    return false;
  }
  CK_TOKEN_INFO token = m_tokens[selected];
  return bCheckFWVersion(this, token);
}

void CMainWindow::OnBackupMiClick(wxCommandEvent&) {
  if (!bBackupGates()) return;
  const CK_SLOT_ID slot = GetSelectedSlotID();
  std::vector<unsigned char> blob(kBackupCapacity);
  unsigned long length = blob.size();

  // Finalised when the command ends, once initialised here.
  CModuleBracket module;
  CK_RV rv = module.rvInitialize();
  if (rv == CKR_OK) rv = rvSlotHoldsDevice(this, slot, SelectedSerial());
  if (rv == CKR_TOKEN_CHANGED) return;
  // A failure before the backup shows as the backup's own.
  if (rv == CKR_OK) rv = gs_vexorFunctions.u32BackupStorage(slot, blob.data(), &length);
  if (rv != CKR_OK) {
    wxLogError("Backup failed, 0x%lx", static_cast<unsigned long>(rv));
    if (rv == kButtonNotPressed)
      vShowError(this, _("Backup failed, button was not pressed."));
    else
      vShowError(this, wxString::Format(_("Backup failed, error code: 0x%lx"), static_cast<unsigned long>(rv)));
  } else {
    wxFileDialog chooser(this, _("Save the device backup file"), wxEmptyString, BackupFileName(wxDateTime::Now()),
                         kBackupFilter, wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (chooser.ShowModal() == wxID_OK) {
      // Whole or not at all: a failed write leaves an older backup of that
      // name as it was.
      if (bSaveFileWhole(chooser.GetPath(), blob.data(), length)) {
        vShowInfo(this, _("Backup completed."));
      } else {
        wxLogError("Cannot write the backup file '%s'.", chooser.GetPath());
        vShowError(this, _("Backup failed - cannot write to file."));
      }
    }
  }
}

void CMainWindow::OnRestoreMiClick(wxCommandEvent&) {
  if (!bBackupGates()) return;
  const CK_SLOT_ID slot = GetSelectedSlotID();

  wxFileDialog chooser(this, _("Restore a backup file"), wxEmptyString, wxEmptyString, kBackupFilter, wxFD_OPEN,
                       wxDefaultPosition, wxDefaultSize, "filedlg");
  if (chooser.ShowModal() != wxID_OK) return;
  // Nothing is confirmed for a file that cannot be a backup.
  const wxString path = chooser.GetPath();
  std::string local;
  if (!bChosenFileOrTell(this, path, EChosenFile::DeviceBackup, local)) return;
  if (!bAskYesNo(this,
                 _("Any data currently on the device but not present in the selected backup file will be lost. "
                   "Continue?"),
                 _("Confirm restore")))
    return;

  std::vector<unsigned char> data;
  calder::TFileProblem problem;
  if (!calder::bReadRegularFile(local, kBackupCapacity, data, problem)) {
    vShowError(this, FileProblemMessage(path, problem, EChosenFile::DeviceBackup));
    return;
  }

  CModuleBracket module;
  CK_RV rv = module.rvInitialize();
  if (rv == CKR_OK) rv = rvSlotHoldsDevice(this, slot, SelectedSerial());
  if (rv == CKR_TOKEN_CHANGED) return;
  // A failure before the restore shows as the restore's own.
  if (rv == CKR_OK) {
    rv = gs_vexorFunctions.u32RestoreStorage(slot, data.data(), data.size());
    // The backup may bring another user password with it.
    vWipeSecret(m_userPassword);
  }
  if (rv != CKR_OK) {
    const wxString failure = rv == kButtonNotPressed ? _("Restore failed, button was not pressed.")
                                                     : wxString::Format(_("Restore failed, error code: 0x%lx"),
                                                                        static_cast<unsigned long>(rv));
    wxLogMessage("Restore of %s failed: %s", path, failure);
    vShowError(this, failure);
  } else {
    wxLogMessage("Backup %s restored.", path);
    vShowInfo(this, _("Restore completed."));
  }
}

void CMainWindow::OnBackupDomainMiClick(wxCommandEvent&) {
  // The dialog lists the devices through the vendor table.
  if (!bVendorFunctionsPresent(this)) return;
  CBackupDomainDlg dialog(this, ID_CMAINWINDOW, _("Manage Vexor Backup Domain"), wxDefaultPosition, wxSize(400, 300),
                          wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
  dialog.Centre(wxBOTH);
  dialog.ShowModal();
}
