// What the Tools commands of the main window share: the size and style of
// their parameter dialogs, and the guard that keeps exceptions inside them.
#pragma once

#include <wx/defs.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include <exception>

#include "messageboxes.h"

// Parameter dialogs open at 400 by 300 pixels (their sizers then fit them)
// with a caption, system menu, close box and resizable border.
inline const wxSize kParameterDialogSize(400, 300);
inline constexpr long kParameterDialogStyle =
    wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL;

// Runs a command's body; an exception that leaves it (a toolbox whose random
// generator cannot be seeded, say) is shown in an error box with its text.
template <class Body>
void vRunCommand(wxWindow* window, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    vShowError(window, wxString::FromUTF8(e.what()));
  }
}
