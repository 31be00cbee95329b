/*
 * Shows a one-time code for a chosen key and renews it at each step. CreateControls does all the
 * set-up: it builds the controls, initialises the module, logs in, lists the secret keys labelled
 * "2fa" and then sends itself a choice event to get the first code. After that SetOTP is the one
 * place where codes are made, entered from a new key, a new pin size or the timer at the end of a
 * countdown. The position in the choice control doubles as the index into m_keyHandles, so the two
 * must be filled in step. Set-up that fails or finds no key queues a close event instead of ending
 * the dialog directly.
 */
#include "c2fapindlg.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statline.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "mainwindow.h"
#include "devicechange.h"
#include "dialogshape.h"
#include "messageboxes.h"
#include "otpclock.h"
#include "vexor/module_loader.h"
#include "vexorconfigapp.h"

namespace {

enum {
  ID_2FA_CHOICE = 10001,
  ID_CODE_TEXT = 10002,
  ID_PINLEN_SPINCTRL = 10003,
  ID_TIME_GAUGE = 10004,
  ID_OTP_TIMER = 10100,
};

// Must not exceed the length of m_keyHandles in the class, since it is the capacity given to the
// key search.
const size_t kMaxKeys = 256;

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(C2FAPINDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(C2FAPINDlg, wxDialog)
  EVT_CLOSE(C2FAPINDlg::OnCloseWindow)
  EVT_WINDOW_DESTROY(C2FAPINDlg::OnDestroy)
  EVT_CHOICE(ID_2FA_CHOICE, C2FAPINDlg::On2faChoiceSelected)
  EVT_SPINCTRL(ID_PINLEN_SPINCTRL, C2FAPINDlg::OnPinLenSpinctrlUpdated)
  EVT_TIMER(ID_OTP_TIMER, C2FAPINDlg::OnTimer)
wxEND_EVENT_TABLE()
// clang-format on

C2FAPINDlg::C2FAPINDlg() { Init(); }

C2FAPINDlg::C2FAPINDlg(CMainWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                       const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

// The parent is typed as the main window because CreateControls casts GetParent() back to that
// class without a check.
bool C2FAPINDlg::Create(CMainWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                        const wxSize& size, long style) {
  return bCreateDialog(this, parent, id, caption, pos, size, style, [this] { CreateControls(); });
}

C2FAPINDlg::~C2FAPINDlg() {
  // The timer sends its events to this dialog, so it goes before anything else. OnDestroy may have
  // deleted it already, which leaves a null pointer and makes this call do nothing.
  vDeleteTimer();
  // A session whose login failed is open too; one that never opened is not.
  // The module is finalised after it, once the dialog initialised it.
  m_session.vClose();
}

// Runs in both constructors before any window exists. The timer is made here but not started;
// SetOTP starts it once there is a code to show.
void C2FAPINDlg::Init() {
  m_keyChoice = nullptr;
  m_digitsSpin = nullptr;
  m_codeText = nullptr;
  m_timeGauge = nullptr;
  std::fill(std::begin(m_keyHandles), std::end(m_keyHandles), CK_OBJECT_HANDLE(0));
  m_timer = new wxTimer(this, ID_OTP_TIMER);
  m_secondsLeft = 30;
}

void C2FAPINDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);

  wxFlexGridSizer* grid = new wxFlexGridSizer(2, 2, 0, 0);
  top->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  grid->Add(new wxStaticText(this, wxID_STATIC, _("Select Key")), 0,
            wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  m_keyChoice = new wxChoice(this, ID_2FA_CHOICE, wxDefaultPosition, wxDefaultSize, wxArrayString(), 0);
  grid->Add(m_keyChoice, 0, wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL | wxALL, 5);
  grid->Add(new wxStaticText(this, wxID_STATIC, _("Pin size")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  // One to eight digits, six at first. The value is read afresh for each code, and a change asks
  // for a new code at once.
  m_digitsSpin = new wxSpinCtrl(this, ID_PINLEN_SPINCTRL, "6", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 1, 8,
                                6);
  grid->Add(m_digitsSpin, 0, wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL | wxALL, 5);

  m_codeText = new wxTextCtrl(this, ID_CODE_TEXT, wxEmptyString, wxDefaultPosition, wxSize(100, 60),
                              wxTE_READONLY | wxTE_CENTRE | wxBORDER_NONE);
  const wxFont guiFont = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  // Three times the size of the normal interface font, so 10 points become 30.
  m_codeText->SetFont(
      wxFont(guiFont.GetPointSize() * 3, guiFont.GetFamily(), guiFont.GetStyle(), wxFONTWEIGHT_BOLD, false));
  top->Add(m_codeText, 0, wxEXPAND | wxALL, 10);

  wxBoxSizer* timeRow = new wxBoxSizer(wxHORIZONTAL);
  top->Add(timeRow, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  timeRow->Add(new wxStaticText(this, wxID_STATIC, _("Time left:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  // The range of 30 matches the seconds in one step, so m_secondsLeft can be put into the gauge
  // unscaled.
  m_timeGauge = new wxGauge(this, ID_TIME_GAUGE, 30, wxDefaultPosition, wxSize(100, -1), wxGA_HORIZONTAL);
  m_timeGauge->SetValue(30);
  timeRow->Add(m_timeGauge, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  top->Add(new wxStaticLine(this, wxID_STATIC, wxDefaultPosition, wxSize(350, -1), wxLI_HORIZONTAL), 0,
           wxEXPAND | wxALL, 5);
  wxBoxSizer* buttonRow = new wxBoxSizer(wxHORIZONTAL);
  top->Add(buttonRow, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  buttonRow->Add(new wxButton(this, wxID_OK, _("OK")), 0, wxALL, 5);

  // The module stays initialised, and the session open, until the destructor.
  CK_RV rv = m_module.rvInitialize();
  CMainWindow* mainWindow = static_cast<CMainWindow*>(GetParent());
  const CK_SLOT_ID slot = mainWindow->GetSelectedSlotID();
  m_cryptoUtils = std::make_unique<CCryptoUtils>(&wxGetApp(), mainWindow->SelectedSerial());
  std::string err;  // the toolbox logs what it says
  // A module that failed to initialise shows as the set-up's own failure. A
  // refused password is forgotten and asked again, proven inside this
  // dialog's initialisation of the module.
  if (rv == CKR_OK) {
    // The session is opened into m_session by the callback, which may run more than once if a
    // password is refused. The result has two layers: an empty optional means no login was
    // attempted to the end for want of a password, while a value holds the module's return code.
    const std::optional<CK_RV> login = mainWindow->rvWithUserPassword(this, [&](const std::string& password) {
      return m_cryptoUtils->rvGetLoggedInSession(m_session, err, slot, password, CKU_USER, CKF_SERIAL_SESSION);
    });
    if (!login) {
      // No password: the user was told, or cancelled the prompt.
      vCloseOnShow();
      return;
    }
    rv = *login;
  }
  // Goes in as the room in m_keyHandles and comes back as the number of keys found.
  CK_ULONG count = kMaxKeys;
  // Skipped after an earlier failure, so rv still holds the first error and the single box below
  // reports it, whichever step it came from.
  if (rv == CKR_OK) rv = m_cryptoUtils->rvFindByLabelAndClass(m_session, CKO_SECRET_KEY, m_keyHandles, &count, "2fa");
  if (rv != CKR_OK) {
    // The general error box is only for errors that bToldDeviceChanged did not already explain to
    // the user.
    if (!bToldDeviceChanged(this, rv))
      vShowError(this, wxString::Format(_("An error occurred while setting up 2FA, error code: 0x%lx"),
                                        static_cast<unsigned long>(rv)));
    vCloseOnShow();
    return;
  }
  // Keeps the loop inside the array whatever count came back: a count of 300 would list the first
  // 256 keys.
  count = std::min<CK_ULONG>(count, kMaxKeys);
  // One entry is added for each handle, in the same order, even when the ID is missing. Skipping
  // an entry would shift the later ones, and SetOTP would compute the code with the wrong key.
  for (CK_ULONG i = 0; i < count; ++i) {
    // An ID that cannot be read or is not UTF-8 keeps its place as an empty entry.
    std::vector<unsigned char> id;
    m_cryptoUtils->rvLoadObjectAttribValue(err, m_session.handle, m_keyHandles[i], CKA_ID, id);
    m_keyChoice->Append(wxString::FromUTF8(reinterpret_cast<const char*>(id.data()), id.size()));
  }
  if (count == 0) {
    wxMessageBox(_("No 2FA keys found - first enroll a key with the \"Enroll 2FA\" menu option."), _("Error"),
                 wxOK | wxCENTRE | wxICON_INFORMATION, this);
    vCloseOnShow();
    return;
  }
  m_keyChoice->SetFocus();
  m_keyChoice->SetSelection(0);
  // SetSelection changes the control without sending an event, so the event is made by hand. It
  // takes the same path as a user's choice and ends in SetOTP, which shows the first code and
  // starts the timer.
  wxCommandEvent selected(wxEVT_CHOICE, ID_2FA_CHOICE);
  selected.SetEventObject(m_keyChoice);
  selected.SetInt(0);
  GetEventHandler()->ProcessEvent(selected);
}

void C2FAPINDlg::vCloseOnShow() {
  // Not modal yet: EndModal would be refused. The close event, handled once
  // the modal loop runs, ends the dialog through its OK button.
  SetReturnCode(wxID_OK);
  wxCloseEvent close(wxEVT_CLOSE_WINDOW, GetId());
  close.SetEventObject(this);
  close.SetCanVeto(true);
  // Queued rather than handled now. When it is delivered, OnCloseWindow stops the timer and skips
  // the event on to wxDialog's own handler.
  GetEventHandler()->AddPendingEvent(close);
}

// Computes the code on the device and sets the countdown from the clock. A failure clears the
// field, so an old code is not left looking current, and stops the timer, so the error is not
// repeated every second; choosing a key or pin size tries again.
void C2FAPINDlg::SetOTP() {
  const int selection = m_keyChoice->GetSelection();
  if (selection == wxNOT_FOUND) return;
  // Read once and used for both the seconds left and the counter. Two readings could fall on
  // either side of a step boundary and pair one step's code with the other's countdown.
  const uint64_t now = u64OtpClockMs();
  m_secondsLeft = iOtpSecondsLeft(now);
  std::string code;
  const CK_RV rv = m_cryptoUtils->rvHOTP(m_session, CKM_SHA_1_HMAC, m_keyHandles[selection],
                                       static_cast<CK_ULONG>(m_digitsSpin->GetValue()), u64OtpCounter(now), code);
  if (rv == CKR_OK) {
    m_codeText->SetValue(wxString::FromUTF8(code));
    m_codeText->SelectAll();
    // Starting a timer that already runs restarts it, so the next tick comes a full second after
    // this code.
    m_timer->Start(1000, wxTIMER_CONTINUOUS);
    return;
  }
  m_codeText->SetValue(wxEmptyString);
  m_timer->Stop();  // no tick while the box is up, nor after it
  vShowError(this, wxString::Format(_("An error occurred while calculating the TOTP code, error code: 0x%lx"),
                                    static_cast<unsigned long>(rv)));
}

// Counts down locally and asks for a new code only when the step is used up. With 2 seconds left,
// a tick sets 1 and moves the gauge; with 1 left, the next tick sets 0, then SetOTP takes the
// remaining time from the clock again, so late ticks do not add up from step to step. The gauge is
// set last to show that fresh value.
void C2FAPINDlg::OnTimer(wxTimerEvent&) {
  const int previous = m_secondsLeft;
  m_secondsLeft = previous - 1;
  if (previous <= 1) SetOTP();
  m_timeGauge->SetValue(m_secondsLeft);
}

void C2FAPINDlg::On2faChoiceSelected(wxCommandEvent&) { SetOTP(); }

void C2FAPINDlg::OnPinLenSpinctrlUpdated(wxSpinEvent&) { SetOTP(); }

// Stops the ticks but leaves the timer to be deleted later. Without Skip the base class would not
// see the event and the dialog would stay open.
void C2FAPINDlg::OnCloseWindow(wxCloseEvent& event) {
  if (m_timer) m_timer->Stop();
  event.Skip();
}

// Destroy events of child controls travel up to this handler too, so the object is compared first;
// otherwise the end of any child would delete the timer.
void C2FAPINDlg::OnDestroy(wxWindowDestroyEvent& event) {
  if (event.GetEventObject() == this) vDeleteTimer();
  event.Skip();
}

// Called from both OnDestroy and the destructor. Setting the pointer to null makes the second call
// harmless and lets OnCloseWindow test for it.
void C2FAPINDlg::vDeleteTimer() {
  delete m_timer;
  m_timer = nullptr;
}

wxBitmap C2FAPINDlg::GetBitmapResource(const wxString&) { return wxNullBitmap; }

wxIcon C2FAPINDlg::GetIconResource(const wxString&) { return wxNullIcon; }

bool C2FAPINDlg::ShowToolTips() { return true; }
