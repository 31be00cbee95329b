#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <memory>

#include "cryptoutils/cryptoutils.h"

class CMainWindow;

// Shows the TOTP code (30-second steps, HMAC-SHA-1 on the device) of one of
// the device's 2FA keys and counts down the seconds left in the step. From
// its construction to its destruction the module stays initialised and one
// read-only user session open; the parent must be the main window, which
// gives the slot and the user password.
class C2FAPINDlg : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(C2FAPINDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  C2FAPINDlg();
  // Throws std::runtime_error when the toolbox's random generator cannot be seeded.
  C2FAPINDlg(CMainWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
             long style);
  bool Create(CMainWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
              long style);
  // Closes the session and finalises the module.
  ~C2FAPINDlg() override;

  void Init();
  // The controls, then the module, the session and the key list.
  void CreateControls();
  // The code of the selected key for the current step; (re)starts the timer.
  void SetOTP();

  void OnCloseWindow(wxCloseEvent& event);
  void OnDestroy(wxWindowDestroyEvent& event);
  void On2faChoiceSelected(wxCommandEvent& event);
  void OnPinLenSpinctrlUpdated(wxSpinEvent& event);
  void OnTimer(wxTimerEvent& event);

  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString& name);
  static bool ShowToolTips();

  wxChoice* m_keyChoice;
  wxSpinCtrl* m_digitsSpin;
  wxTextCtrl* m_codeText;
  wxGauge* m_timeGauge;
  std::unique_ptr<CCryptoUtils> m_cryptoUtils;  // for the chosen device, made with the controls
  CModuleBracket m_module;                      // declared before the session: finalised after it closes
  ManagedSession m_session;
  CK_OBJECT_HANDLE m_keyHandles[256];
  wxTimer* m_timer;
  int m_secondsLeft;

 private:
  // A start that found nothing to show: the dialog ends as soon as its modal
  // loop runs, with wxID_OK.
  void vCloseOnShow();
  void vDeleteTimer();
};
