#pragma once

#include <wx/dialog.h>

#include <functional>

// What every dialog's Create does: it sets wxWS_EX_BLOCK_EVENTS, creates the
// window as a wxDialog named "dialog", builds the controls, applies the top
// sizer's size hints and centres the dialog on both axes.
bool bCreateDialog(wxDialog* dialog, wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                   const wxSize& size, long style, const std::function<void()>& createControls);
