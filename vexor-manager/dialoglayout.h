#pragma once

#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

// The caption-and-control grid of the parameter dialogs: two columns without gaps,
// the control column taking the spare width, each caption and control
// centred vertically with a 5-pixel border. The grid is added to `top`
// (expanded, border 5) when the rows object is made.
class CCaptionedRows {
 public:
  CCaptionedRows(wxWindow* dialog, wxSizer* top);

  // A row: the caption, then the control (expanded); returns the caption.
  wxStaticText* Add(const wxString& caption, wxWindow* control);
  // A row whose control is a check box without a label of its own.
  wxCheckBox* AddCheckBox(const wxString& caption, wxWindowID id, bool checked);

 private:
  wxWindow* m_dialog;
  wxFlexGridSizer* m_grid;
};

// The foot of a dialog: a horizontal line (expanded) and the OK and Cancel
// buttons in a standard button row (centred), each with a 5-pixel border.
void vAddOkCancelRow(wxWindow* dialog, wxSizer* top);
