// The preferences command and the refresh button.
#include <wx/intl.h>
#include <wx/log.h>

#include <string>

#include "mainwindow.h"
#include "settingsdlg.h"
#include "vexor/module_loader.h"
#include "vexorconfigapp.h"
#include "zymutil/text.h"

// The settings dialog works on the current configuration, and a changed module path takes effect
// at once. The new library is loaded before the previous one is released, and the device list is
// then rebuilt from whatever is loaded. The configuration is saved last, and only if something
// marked it modified.
void CMainWindow::OnPreferencesClick(wxCommandEvent&) {
  CSettingsDlg dialog(this, ID_CMAINWINDOW, _("Settings"), wxDefaultPosition, wxSize(400, 300),
                      wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
  dialog.SetConfig(m_config);
  dialog.m_logTarget = &wxGetApp();
  if (dialog.ShowModal() != wxID_OK) return;

  const std::string path = zymutil::utf8(dialog.m_libPath);
  if (path != m_config.m_modulePath) {
    // Remembered because loading replaces the global handle, and the old library can be released
    // only through this one.
    void* const previous = gs_p11Library;
    if (!path.empty()) {
      if (iLoadLib(&gs_p11Library, &g_ptr, path.c_str()) == LOAD_OK) {
        m_config.m_modulePath = path;
        m_config.m_modified = true;
        releaseLib(previous);
      } else {
        // The path is not stored; a changed update switch still is.
        wxLogWarning("Failed to load shared library");
      }
    } else {
      if (iLoadLib(&gs_p11Library) == LOAD_OK)
        releaseLib(previous);
      else
        wxLogWarning("Failed to load shared library");
      m_config.m_modulePath.clear();
      m_config.m_modified = true;
    }
    DoDeviceRefresh();
  }
  if (m_config.m_modified) m_config.SaveConfig();
}

void CMainWindow::OnRefreshButtonClick(wxCommandEvent&) { DoDeviceRefresh(); }
