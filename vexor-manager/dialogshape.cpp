#include "dialogshape.h"

#include <wx/sizer.h>

bool bCreateDialog(wxDialog* dialog, wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                   const wxSize& size, long style, const std::function<void()>& createControls) {
  dialog->SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
  if (!dialog->wxDialog::Create(parent, id, caption, pos, size, style, "dialog")) return false;
  createControls();
  if (dialog->GetSizer()) dialog->GetSizer()->SetSizeHints(dialog);
  dialog->Centre(wxBOTH);
  return true;
}
