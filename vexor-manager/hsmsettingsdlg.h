#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/spinctrl.h>

#include "vexor_vendor.h"

// The device settings of one token: its password policy and option bits,
// read when the dialog opens and written by "&Save" after an admin login,
// and the buttons that change the passwords, re-initialise the token or
// reset the device at once (hsmsettings_actions.cpp). The opener sets
// m_tokenInfo and m_slotId before ShowModal and reads m_tokenInfo back
// afterwards: the dialog keeps it current where it changes the token.
class CVEXORSettings : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CVEXORSettings);
  wxDECLARE_EVENT_TABLE();

 public:
  // Identifiers of the dialog's controls.
  enum {
    ID_LOCK_USER_PIN_CHECKBOX = 10001,
    ID_CLOSE_SESSIONS_CHECKBOX = 10002,
    ID_LOCK_USER_PIN_SPIN = 10003,
    ID_ADMIN_PIN_LOCK_SPIN = 10004,
    ID_ADMIN_PIN_LOCK_CHECKBOX = 10005,
    ID_CLOSE_SESSIONS_SPIN = 10006,
    ID_MAX_PASSWORD_LENGTH_SPIN = 10007,
    ID_MIN_PASSWORD_LENGTH_SPIN = 10008,
    ID_SET_PASSWORD_BUTTON = 10009,
    ID_REINIT_BUTTON = 10010,
    ID_CHANGE_SU_PW_BUTTON = 10011,
    ID_CHANGE_SO_PW_BUTTON = 10012,
    ID_FACTORY_RESET_BUTTON = 10013,
    ID_BUTTON_PRESS_CHECKBOX = 10014,
    ID_ENABLE_FIDO2_CHECKBOX = 10015,
    ID_ENABLE_FIDO_CHECKBOX = 10016,
  };

  CVEXORSettings();
  CVEXORSettings(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                 long style);
  bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
              long style);
  ~CVEXORSettings() override;

  void Init();
  void CreateControls();

  void OnInitDialog(wxInitDialogEvent& event);
  void OnAdminPinLockCheckboxClick(wxCommandEvent& event);
  void OnLockUserPinCheckboxClick(wxCommandEvent& event);
  void OnCloseSessionsCheckboxClick(wxCommandEvent& event);
  void OnOkClick(wxCommandEvent& event);
  // The actions of the password, re-initialise and factory reset buttons.
  void OnChangeSuPwButtonClick(wxCommandEvent& event);
  void OnSetPasswordButtonClick(wxCommandEvent& event);
  void OnChangeSoPwButtonClick(wxCommandEvent& event);
  void OnReinitButtonClick(wxCommandEvent& event);
  void OnFactoryResetButtonClick(wxCommandEvent& event);

  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString& name);
  static bool ShowToolTips();

  wxSpinCtrl* m_minPasswordLengthSpin;
  wxSpinCtrl* m_maxPasswordLengthSpin;
  wxCheckBox* m_adminPinLockCheckbox;
  wxSpinCtrl* m_adminPinLockSpin;
  wxCheckBox* m_lockUserPinCheckbox;
  wxSpinCtrl* m_lockUserPinSpin;
  wxCheckBox* m_closeSessionsCheckbox;
  wxSpinCtrl* m_closeSessionsSpin;
  wxCheckBox* m_buttonPressCheckbox;
  wxButton* m_changeSuPwButton;
  wxButton* m_setPasswordButton;
  wxButton* m_reinitButton;
  wxCheckBox* m_enableFido2Checkbox;
  wxCheckBox* m_enableFidoCheckbox;
  wxButton* m_factoryResetButton;
  CK_TOKEN_INFO m_tokenInfo{};  // set by the opener, kept current, read back by it
  CK_SLOT_ID m_slotId = 0;      // set by the opener
  tVEXORConfig m_config{};      // the device policy as read when the dialog opened
  // False when the device did not give its policy: its other option bits are
  // then unknown, and Save sends no option word.
  bool m_bConfigRead = false;

  // In a handler's C_Initialize ... C_Finalize, before its first request:
  // rvSlotHoldsDevice (devicechange.h) for m_slotId and the device of
  // m_tokenInfo.
  CK_RV rvHoldsDevice();

 private:
  // Reads the token information of m_slotId into m_tokenInfo, in the form
  // the main window keeps it; the record is untouched on failure.
  CK_RV rvRefreshTokenInfo();
  // Sets the option bits of the three boxes in m_config's option word.
  void vApplyOptionBoxes();
  // The setters of Save whose values changed, in order; the first failing
  // result, 0 when all succeeded.
  CK_RV rvSaveChangedValues();
};
