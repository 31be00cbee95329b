// The about box and the logo button.
#include <wx/aboutdlg.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/generic/aboutdlgg.h>
#include <wx/intl.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "mainwindow.h"
#include "manager_version.h"

namespace {

// The licence text from the resources directory; empty when it cannot be read.
wxString LicenceText() {
  wxString text;
  wxFFile file(wxStandardPaths::Get().GetResourcesDir() + wxFileName::GetPathSeparator() + "Copyright.txt", "rb");
  if (file.IsOpened()) file.ReadAll(&text, wxConvUTF8);
  return text;
}

}  // namespace

void CMainWindow::OnAboutClick(wxCommandEvent&) {
  wxAboutDialogInfo info;
  info.SetName(VEXOR_MANAGER_APP_NAME);
  info.SetVersion(VEXOR_MANAGER_VERSION);
  info.SetLicence(LicenceText());
  // The toolkit's own box in its portable form (a window of the toolkit,
  // beside the main window, as about boxes are on this platform).
  wxGenericAboutBox(info, this);
}

void CMainWindow::OnCdxIconClick(wxCommandEvent&) { wxLaunchDefaultBrowser(VEXOR_MAKER_WEBSITE "?r=app"); }
