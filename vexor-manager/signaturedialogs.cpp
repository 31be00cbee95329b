/*
 * Builds the common rows of the signature dialogs from top to bottom: a titled grid, picker rows
 * inside that grid, then the closing button row. Windows become children of the dialog and sizers
 * are added to the sizer above them, so wxWidgets frees both. The returned pointers are for
 * filling and enabling the controls later, not for deleting.
 */
#include "signaturedialogs.h"

#include <wx/intl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statline.h>
#include <wx/stdpaths.h>

wxString ResourcePath(const wxString& name) {
  return wxStandardPaths::Get().GetResourcesDir() + wxFILE_SEP_PATH + name;
}

wxString FailureDetail(const std::string& err) {
  if (err.empty()) return _("Detail message not available - please inspect the logs.");
  return wxString::FromUTF8(err);
}

wxFlexGridSizer* AddGridBox(wxDialog* dialog, wxSizer* top, const wxString& title, int rows) {
  wxStaticBoxSizer* box = new wxStaticBoxSizer(new wxStaticBox(dialog, wxID_ANY, title), wxVERTICAL);
  top->Add(box, 0, wxEXPAND | wxALL, 5);
  // With 3 rows the grid has 3 x 2 = 6 cells; 0 rows lets the number of items added decide.
  wxFlexGridSizer* grid = new wxFlexGridSizer(rows, 2, 0, 0);
  grid->AddGrowableCol(1);
  box->Add(grid, 0, wxEXPAND);
  return grid;
}

wxFilePickerCtrl* AddPickerRow(wxDialog* dialog, wxFlexGridSizer* grid, const wxString& label, wxWindowID id,
                               const wxString& wildcard, long style, bool bEnabled) {
  grid->Add(new wxStaticText(dialog, wxID_STATIC, label), 0, wxALIGN_CENTER_VERTICAL | wxEXPAND | wxALL, 5);
  wxFilePickerCtrl* picker = new wxFilePickerCtrl(dialog, id, wxEmptyString, wxEmptyString, wildcard,
                                                  wxDefaultPosition, wxDefaultSize, style | wxFLP_USE_TEXTCTRL);
  picker->Enable(bEnabled);
  grid->Add(picker, 1, wxEXPAND);
  return picker;
}

wxButton* AddCloseAndActionButtons(wxDialog* dialog, wxSizer* top, wxWindowID actionId, const wxString& label) {
  top->Add(new wxStaticLine(dialog, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 0,
           wxEXPAND | wxALL, 5);
  wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
  top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  row->Add(new wxButton(dialog, wxID_CLOSE, _("&Close")), 0, wxALL, 5);
  wxButton* action = new wxButton(dialog, actionId, label);
  action->SetDefault();
  // Stays disabled until the dialog enables it through the returned pointer, as CSignfileDlg does
  // once a source is picked.
  action->Enable(false);
  row->Add(action, 0, wxALL, 5);
  return action;
}
