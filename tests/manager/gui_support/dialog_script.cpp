/*
 * Keeps a queue of expected dialogs and plays them against the modal dialogs that wx reports.
 * Enter compares each new dialog with the front step; a dialog of the wrong kind is refused,
 * otherwise the step is taken off and wx goes on to show the dialog. The answer is given later,
 * from inside the dialog's own modal loop, by vPerformWhenInnermost and then vPerform. m_active
 * lists the dialogs between Enter and Exit, so an outer dialog waits while one it opened is up.
 * Mismatches are added as test failures and do not stop the script.
 */
#include "dialog_script.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/weakref.h>

#include <algorithm>

#include "gui_pump.h"
#include "screenshots.h"

namespace gui_testing {

namespace {

const long kButtons = wxOK | wxYES_NO | wxCANCEL | wxHELP;
// Style bits outside this mask are not compared: wxOK | wxSTAY_ON_TOP passes for wxOK.
const long kCompared = kButtons | wxICON_MASK | wxCENTRE;

std::string utf8(const wxString& text) { return std::string(text.utf8_str()); }

std::string describe(wxDialog* dialog) {
  if (auto* box = dynamic_cast<wxMessageDialog*>(dialog))
    return "message box \"" + utf8(box->GetMessage()) + "\" captioned \"" + utf8(box->GetCaption()) + "\"";
  return utf8(dialog->GetClassInfo()->GetClassName()) + " \"" + utf8(dialog->GetTitle()) + "\"";
}

bool bBoxHasButton(long style, int answer) {
  switch (answer) {
    case wxID_YES:
    case wxID_NO:
      return (style & wxYES_NO) != 0;
    case wxID_OK:
      // A box that names neither wxOK nor wxYES_NO counts as having an OK button, so a style of
      // only wxICON_ERROR accepts wxID_OK, while wxYES_NO alone does not.
      return (style & wxOK) != 0 || (style & wxYES_NO) == 0;
    case wxID_CANCEL:
      return (style & wxCANCEL) != 0;
    case wxID_HELP:
      return (style & wxHELP) != 0;
    default:
      return false;
  }
}

GtkResponseType gtkResponse(int answer) {
  switch (answer) {
    case wxID_YES:
      return GTK_RESPONSE_YES;
    case wxID_NO:
      return GTK_RESPONSE_NO;
    case wxID_CANCEL:
      return GTK_RESPONSE_CANCEL;
    case wxID_HELP:
      return GTK_RESPONSE_HELP;
    default:
      return GTK_RESPONSE_OK;
  }
}

std::string screenshotLabel(wxDialog* dialog) {
  if (auto* box = dynamic_cast<wxMessageDialog*>(dialog))
    return "message-" + utf8(box->GetCaption().empty() ? wxString("box") : box->GetCaption());
  if (auto* chooser = dynamic_cast<wxFileDialog*>(dialog)) return "file-" + utf8(chooser->GetMessage());
  return utf8(dialog->GetTitle());
}

}  // namespace

CDialogScript::CDialogScript() { Register(); }

CDialogScript::~CDialogScript() {
  // Unhooked first, so that no dialog can take a step while the leftovers are reported.
  Unregister();
  Verify();
}

CDialogScript& CDialogScript::vAdd(Step step) {
  m_steps.push_back(std::move(step));
  return *this;
}

CDialogScript& CDialogScript::Message(const wxString& text, const wxString& caption, long style, int answer) {
  // Leaving out the answer for a wxYES_NO box fails here, since the default is wxID_OK. The step
  // is queued all the same, and bMatches checks the answer again against the real box.
  EXPECT_TRUE(bBoxHasButton(style, answer)) << "the message box \"" << utf8(text) << "\" has no button " << answer
                                            << " (answer with wxID_OK, wxID_YES, wxID_NO or wxID_CANCEL)";
  return vAdd(Step{Kind::Message, text, caption, style, answer, wxString(), nullptr, nullptr});
}

CDialogScript& CDialogScript::Password(const wxString& message, const wxString& caption, const wxString& value,
                                       int answer) {
  return vAdd(Step{Kind::Password, message, caption, 0, answer, value, nullptr, nullptr});
}

CDialogScript& CDialogScript::Text(const wxString& message, const wxString& caption, const wxString& value,
                                   int answer) {
  return vAdd(Step{Kind::Text, message, caption, 0, answer, value, nullptr, nullptr});
}

CDialogScript& CDialogScript::File(const wxString& path, int answer, std::function<void(wxFileDialog&)> check,
                                   std::function<void()> chosen) {
  return vAdd(Step{Kind::File, wxString(), wxString(), 0, answer, path, nullptr, std::move(check), std::move(chosen)});
}

void CDialogScript::Verify() {
  for (const Step& step : m_steps) {
    switch (step.kind) {
      case Kind::Message:
        ADD_FAILURE() << "expected message box not shown: \"" << utf8(step.text) << "\"";
        break;
      case Kind::Password:
      case Kind::Text:
        ADD_FAILURE() << "expected prompt not shown: \"" << utf8(step.text) << "\"";
        break;
      case Kind::File:
        ADD_FAILURE() << "expected file dialog not shown (" << utf8(step.value) << ")";
        break;
      case Kind::Run:
        ADD_FAILURE() << "expected dialog not shown: " << utf8(step.text);
        break;
    }
  }
  // Emptied so that the destructor's call does not report the same steps again after a test has
  // called Verify itself.
  m_steps.clear();
}

// False means the wrong kind of dialog: Enter cancels it and keeps the step. True with text in
// `why` means the right kind with wrong details: the test fails, but the dialog is still answered.
bool CDialogScript::bMatches(wxDialog* dialog, const Step& step, std::string& why) const {
  switch (step.kind) {
    case Kind::Message: {
      auto* box = dynamic_cast<wxMessageDialog*>(dialog);
      if (!box) return false;
      if (box->GetMessage() != step.text) why += "text \"" + utf8(box->GetMessage()) + "\"; ";
      // A step has no field for extended text, so a box that has some always differs.
      if (!box->GetExtendedMessage().empty()) why += "extended text \"" + utf8(box->GetExtendedMessage()) + "\"; ";
      if (box->GetCaption() != step.caption) why += "caption \"" + utf8(box->GetCaption()) + "\"; ";
      const long style = box->GetMessageDialogStyle();
      if ((style & kCompared) != (step.style & kCompared)) why += "style " + std::to_string(style) + "; ";
      if (!bBoxHasButton(style, step.answer)) why += "no button for the answer; ";
      return true;
    }
    case Kind::Password:
    case Kind::Text: {
      auto* prompt = dynamic_cast<wxTextEntryDialog*>(dialog);
      // wxPasswordEntryDialog derives from wxTextEntryDialog, so the cast above succeeds for both;
      // this flag keeps a Text step from taking a password prompt.
      const bool password = dynamic_cast<wxPasswordEntryDialog*>(dialog) != nullptr;
      if (!prompt || password != (step.kind == Kind::Password)) return false;
      if (prompt->GetTitle() != step.caption) why += "caption \"" + utf8(prompt->GetTitle()) + "\"; ";
      // The message is a static text of the dialog.
      bool found = false;
      for (wxWindow* child : prompt->GetChildren())
        if (auto* text = dynamic_cast<wxStaticText*>(child)) found = found || text->GetLabel() == step.text;
      if (!found) why += "no message \"" + utf8(step.text) + "\"; ";
      return true;
    }
    case Kind::File:
      // Nothing else is compared here; the step's `check` can inspect the dialog before it is
      // answered.
      return dynamic_cast<wxFileDialog*>(dialog) != nullptr;
    case Kind::Run:
      return true;  // the action tells
  }
  return false;
}

int CDialogScript::Enter(wxDialog* dialog) {
  // wxGTK's file dialog comes here twice for one ShowModal.
  if (std::find(m_active.begin(), m_active.end(), dialog) != m_active.end()) return wxID_NONE;
  ++m_seen;
  if (m_steps.empty()) {
    ADD_FAILURE() << "unexpected " << describe(dialog);
    return wxID_CANCEL;
  }
  // A copy, because pop_front destroys the queued step while it is still needed below.
  Step step = m_steps.front();
  std::string why;
  if (!bMatches(dialog, step, why)) {
    ADD_FAILURE() << "unexpected " << describe(dialog) << " (another dialog was expected next)";
    // Any result but wxID_NONE makes ShowModal return it without showing the dialog. The step
    // stays in front for the next dialog.
    return wxID_CANCEL;
  }
  m_steps.pop_front();
  if (!why.empty()) ADD_FAILURE() << describe(dialog) << " differs: " << why;
  m_active.push_back(dialog);
  vPerformWhenInnermost(dialog, step);
  return wxID_NONE;  // shown for real
}

// Puts itself off again while another dialog is last in m_active. If A opens B from its init
// event, the list is A, B and A's turn is postponed; after Exit(B) only A is left and vPerform
// runs.
void CDialogScript::vPerformWhenInnermost(wxDialog* dialog, const Step& step) {
  wxWeakRef<wxDialog> shown(dialog);
  // The step is captured by value, since Enter's local copy is gone when this runs; the weak
  // reference turns null if the dialog is destroyed first.
  WhenSettled(dialog, [this, shown, step] {
    if (!shown) return;
    // A dialog whose init opened a box acts once the box is gone and its own
    // modal loop runs.
    if (!m_active.empty() && m_active.back() != shown.get())
      vPerformWhenInnermost(shown, step);
    else
      vPerform(shown, step);
  });
}

void CDialogScript::Exit(wxDialog* dialog) {
  // Searched for, not just popped; a dialog that is no longer listed is ignored.
  auto it = std::find(m_active.begin(), m_active.end(), dialog);
  if (it != m_active.end()) m_active.erase(it);
}

void CDialogScript::vPerform(wxDialog* dialog, const Step& step) {
  // Taken before the answer, which may close the dialog.
  SaveScreenshot(dialog, screenshotLabel(dialog));
  switch (step.kind) {
    case Kind::Message:
      // A native box: pressed through its toolkit.
      gtk_dialog_response(GTK_DIALOG(dialog->GetHandle()), gtkResponse(step.answer));
      return;
    case Kind::Password:
    case Kind::Text: {
      auto* prompt = static_cast<wxTextEntryDialog*>(dialog);
      prompt->SetValue(step.value);
      // OK goes through the button's event so that the dialog's own handler validates and stores
      // the text; EndModal alone would skip that.
      if (step.answer == wxID_OK)
        Click(prompt, wxID_OK);
      else
        prompt->EndModal(step.answer);
      return;
    }
    case Kind::File: {
      auto* chooser = static_cast<wxFileDialog*>(dialog);
      if (step.check) step.check(*chooser);
      if (step.answer == wxID_OK) {
        chooser->SetPath(step.value);
        // GTK changes the chooser's folder asynchronously, and on a busy
        // machine an open dialog can drop a file chosen while it still lists
        // the folder: the path is given again until it holds.
        int ticks = 0;
        // The condition is tried about every 10 ms and the path is set again on each 25th try, so
        // roughly four times a second for up to 15 seconds.
        if (!PumpUntil(
                [&] {
                  if (chooser->GetPath() == step.value) return true;
                  if (++ticks % 25 == 0) chooser->SetPath(step.value);
                  return false;
                },
                15000))
          ADD_FAILURE() << "the file dialog did not take the path " << utf8(step.value);
      }
      // Reached even when the path was not taken, so that the modal loop ends and the test can go
      // on.
      chooser->EndModal(step.answer);
      if (step.chosen) step.chosen();
      return;
    }
    case Kind::Run: {
      wxWeakRef<wxDialog> running(dialog);
      // False only when the dialog is not of the class given to Run; the action has not run then,
      // so the dialog is cancelled here.
      if (!step.act(dialog)) {
        ADD_FAILURE() << describe(dialog) << " is not a " << utf8(step.text);
        dialog->EndModal(wxID_CANCEL);
        return;
      }
      // The action may have ended or even destroyed the dialog, hence the weak reference. One left
      // open would keep its ShowModal from returning.
      if (running && running->IsModal()) {
        ADD_FAILURE() << describe(running) << " is still open after the test's action; cancelled";
        running->EndModal(wxID_CANCEL);
      }
      return;
    }
  }
}

}  // namespace gui_testing
