#pragma once

#include <wx/dialog.h>
#include <wx/modalhook.h>

#include <deque>
#include <functional>
#include <string>

class wxFileDialog;

namespace gui_testing {

// The modal dialogs a test expects, in order. Each one is shown on the
// screen for real and saved as a screenshot; then a message box, a file
// dialog or a password or text prompt is answered as scripted, while any
// other dialog (the one under test) is handed to the test's action, which
// fills its controls and presses its buttons (Click) so that its own
// handlers run. A dialog that does not match the next step, or comes when
// none is left, fails the test and is cancelled; steps left over fail it too
// (Verify, or the destructor).
class CDialogScript : public wxModalDialogHook {
 public:
  CDialogScript();
  ~CDialogScript() override;
  CDialogScript(const CDialogScript&) = delete;
  CDialogScript& operator=(const CDialogScript&) = delete;

  // A message box with exactly this text and caption. Its buttons (wxOK,
  // wxYES_NO, wxCANCEL), icon (wxICON_...) and wxCENTRE must be those of
  // `style` (wxMessageBox adds wxICON_QUESTION to a Yes/No box and
  // wxICON_INFORMATION to others that name no icon). `answer` is the button
  // pressed: wxID_OK, wxID_YES, wxID_NO or wxID_CANCEL, one the box has.
  CDialogScript& Message(const wxString& text, const wxString& caption, long style, int answer = wxID_OK);
  // A wxPasswordEntryDialog or wxTextEntryDialog with this message and
  // caption: `value` is typed in, then OK (or the answer given) pressed.
  CDialogScript& Password(const wxString& message, const wxString& caption, const wxString& value,
                          int answer = wxID_OK);
  CDialogScript& Text(const wxString& message, const wxString& caption, const wxString& value, int answer = wxID_OK);
  // A file dialog: `check` may look at what it proposes; then `path` is
  // chosen and the dialog ends with `answer`; `chosen` runs then, before the
  // command that showed the dialog goes on (to change the file under it).
  CDialogScript& File(const wxString& path, int answer = wxID_OK, std::function<void(wxFileDialog&)> check = nullptr,
                      std::function<void()> chosen = nullptr);
  // A dialog of class T (or derived) that runs for real: `act` gets it once
  // it is on the screen and must end it, through its buttons, before it
  // returns. Dialogs that it opens meanwhile take the next steps; when it
  // opens one while it is being shown (from its init event), `act` waits
  // until that one is gone.
  template <class T>
  CDialogScript& Run(std::function<void(T&)> act) {
    return vAdd(Step{Kind::Run, wxString(typeid(T).name()), wxString(), 0, wxID_NONE, wxString(),
                     [act](wxDialog* dialog) {
                       T* typed = dynamic_cast<T*>(dialog);
                       if (typed) act(*typed);
                       return typed != nullptr;
                     },
                     nullptr});
  }

  // Fails the test for every step not used yet, and forgets them.
  void Verify();
  size_t Remaining() const { return m_steps.size(); }
  // Dialogs seen so far (shown or refused).
  int Seen() const { return m_seen; }

 protected:
  int Enter(wxDialog* dialog) override;
  void Exit(wxDialog* dialog) override;

 private:
  enum class Kind { Message, Password, Text, File, Run };
  struct Step {
    Kind kind;
    wxString text;     // message text (Run: the class name)
    wxString caption;  // caption or title
    long style;
    int answer;
    wxString value;  // typed value or chosen path
    std::function<bool(wxDialog*)> act;
    std::function<void(wxFileDialog&)> check;
    std::function<void()> chosen = nullptr;
  };
  CDialogScript& vAdd(Step step);
  void vPerform(wxDialog* dialog, const Step& step);
  // vPerform once the dialog is on the screen and no dialog it opened is.
  void vPerformWhenInnermost(wxDialog* dialog, const Step& step);
  bool bMatches(wxDialog* dialog, const Step& step, std::string& why) const;

  std::deque<Step> m_steps;
  std::deque<wxDialog*> m_active;  // dialogs in progress, innermost last
  int m_seen = 0;
};

}  // namespace gui_testing
