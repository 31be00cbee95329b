#pragma once

// What the file-signing and signature-verification dialogs, and the main
// window's signing command, share.
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/filepicker.h>
#include <wx/sizer.h>

#include <string>

// A file of the program's resources directory.
wxString ResourcePath(const wxString& name);
// The detail of a failed signing or verification: the toolbox's error text,
// or a pointer to the log when it left none.
wxString FailureDetail(const std::string& err);

// A group box on `top` holding a two-column grid whose second column grows.
wxFlexGridSizer* AddGridBox(wxDialog* dialog, wxSizer* top, const wxString& title, int rows);
// A grid row: the label, then a file picker (disabled unless `bEnabled`)
// that takes the rest of the row.
wxFilePickerCtrl* AddPickerRow(wxDialog* dialog, wxFlexGridSizer* grid, const wxString& label, wxWindowID id,
                               const wxString& wildcard, long style, bool bEnabled);
// The dialog's last rows: a line, then "&Close" and the dialog's action
// button, which is the default button and starts disabled.
wxButton* AddCloseAndActionButtons(wxDialog* dialog, wxSizer* top, wxWindowID actionId, const wxString& label);
