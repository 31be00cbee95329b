/*
 * Adds the identity rows in a fixed order and returns their controls, so the calling dialog can go
 * on working with them.
 */
#include "keyidentityrows.h"

#include <wx/intl.h>
#include <wx/valtext.h>

#include "dialoglayout.h"

TKeyIdentityRows tAddKeyIdentityRows(wxWindow* dialog, CCaptionedRows& rows, wxString* label, wxString* id) {
  TKeyIdentityRows added{};
  added.labelCtrl = new wxTextCtrl(dialog, 10001, wxEmptyString);
  added.labelCtrl->SetMaxLength(32);
  added.labelCaption = rows.Add(_("Key label:"), added.labelCtrl);
  added.idCtrl = new wxTextCtrl(dialog, 10003, wxEmptyString);
  rows.Add(_("Key ID:"), added.idCtrl);
  added.privateBox = rows.AddCheckBox(_("Private"), 10004, true);
  added.extractableBox = rows.AddCheckBox(_("Extractable"), 10005, false);
  // The validators keep these pointers and write through them on transfer, so both strings must
  // outlive the controls.
  added.labelCtrl->SetValidator(wxTextValidator(wxFILTER_EMPTY | wxFILTER_ALPHANUMERIC, label));
  added.idCtrl->SetValidator(wxTextValidator(wxFILTER_EMPTY | wxFILTER_ALPHANUMERIC, id));
  return added;
}
