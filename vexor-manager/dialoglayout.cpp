/*
 * Lays out the parts that the parameter dialogs share: captioned rows and the foot with the
 * buttons. The sizers only place windows and the dialog owns them, so a control handed to Add
 * should be made with that dialog as its parent.
 */
#include "dialoglayout.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/statline.h>

CCaptionedRows::CCaptionedRows(wxWindow* dialog, wxSizer* top)
    : m_dialog(dialog), m_grid(new wxFlexGridSizer(0, 2, 0, 0)) {
  // Columns count from zero, so this is the control column.
  m_grid->AddGrowableCol(1);
  top->Add(m_grid, 0, wxEXPAND | wxALL, 5);
}

wxStaticText* CCaptionedRows::Add(const wxString& caption, wxWindow* control) {
  wxStaticText* text = new wxStaticText(m_dialog, wxID_STATIC, caption);
  m_grid->Add(text, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  m_grid->Add(control, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  return text;
}

wxCheckBox* CCaptionedRows::AddCheckBox(const wxString& caption, wxWindowID id, bool checked) {
  wxCheckBox* box = new wxCheckBox(m_dialog, id, wxEmptyString);
  box->SetValue(checked);
  Add(caption, box);
  return box;
}

void vAddOkCancelRow(wxWindow* dialog, wxSizer* top) {
  top->Add(new wxStaticLine(dialog, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 0,
           wxEXPAND | wxALL, 5);
  wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer;
  buttons->AddButton(new wxButton(dialog, wxID_OK, _("&OK")));
  buttons->AddButton(new wxButton(dialog, wxID_CANCEL, _("&Cancel")));
  // AddButton only remembers the buttons; Realize puts them into the row, in the platform's order.
  buttons->Realize();
  top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}
