// The length rules of the initialisation and change-password dialogs, run
// for real with their buttons pressed.
#include <gtest/gtest.h>

#include <optional>

#include "changepassworddlg.h"
#include "gui_testing.h"
#include "initializedlg.h"
#include "shell_test_support.h"

using gui_testing::CDialogScript;
using gui_testing::Click;
using shell_testing::kErrorStyle;

namespace {

const wxString kUmlauts =
    wxString::FromUTF8("\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xc3\xa9\xc3\xa8\xc3\xaa\xc3\xab");  // 8 letters, 16 bytes

// What a test expects of one press of OK: the dialog closes, or this error.
struct Outcome {
  // No value means that OK is accepted. The tests derive both the expected dialog result and the
  // expected message box from this one field.
  std::optional<std::string> error;
};

// Presses OK; true when that closed the dialog, else it is cancelled.
bool PressOk(wxDialog& dialog) {
  Click(&dialog, wxID_OK);
  // An accepted OK ends the modal loop, so a dialog that is still modal has refused the press.
  if (!dialog.IsModal()) return true;
  // Without this a refused dialog would stay open and ShowModal would not return to the test.
  Click(&dialog, wxID_CANCEL);
  return false;
}

// The name becomes the suffix of the generated test's name, so it must be unique in the list and
// consist of letters and digits.
struct InitializeCase {
  const char* name;
  uint32_t minimum;
  wxString admin, user;
  Outcome outcome;
};

class InitializeRules : public testing::TestWithParam<InitializeCase> {};

TEST_P(InitializeRules, OkChecksBothPasswordsAgainstTheMinimum) {
  const InitializeCase& c = GetParam();
  CDialogScript script;
  bool closed = false;
  // The steps are handed over before the dialog exists and run while ShowModal is active. They
  // capture locals by reference, which works because ShowModal returns before the test body ends.
  script.Run<CInitializeDlg>([&](CInitializeDlg& dialog) {
    dialog.m_soPasswordCtrl->SetValue(c.admin);
    dialog.m_userPasswordCtrl->SetValue(c.user);
    closed = PressOk(dialog);
  });
  // The error box opens in the middle of the OK press, so its expectation has to be registered
  // before ShowModal starts.
  if (c.outcome.error) script.Message(*c.outcome.error, "Error", kErrorStyle);
  CInitializeDlg dialog(nullptr, 10000, "Initialize the device", wxDefaultPosition, wxDefaultSize,
                        wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
  // The dialog takes its limit from this member, which has to be set between construction and
  // ShowModal.
  dialog.m_minPasswordLength = c.minimum;
  const int result = dialog.ShowModal();
  // Both values are compared because they come from different places: closed says that the OK
  // press itself ended the dialog, result is what the caller of ShowModal gets.
  EXPECT_EQ(closed, !c.outcome.error);
  EXPECT_EQ(result, c.outcome.error ? wxID_CANCEL : wxID_OK);
  EXPECT_EQ(dialog.m_labelCtrl->GetValue(), "HSM1");  // the label is not checked
}

// With a minimum of 8, seven characters are refused and eight accepted. When both fields are short
// only the admin error appears, so the admin password is checked first. The two passwords belong
// to different roles and may differ.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitializeRules,
    testing::Values(
        InitializeCase{"EmptyWithoutMinimum", 0, "", "", {}},
        InitializeCase{"ExactlyTheMinimum", 8, "12345678", "87654321", {}},
        InitializeCase{
            "AdminOneShort", 8, "1234567", "87654321", {"The admin password is too short - the minimum length is 8"}},
        InitializeCase{
            "BothShortTellsTheAdminFirst", 8, "1", "2", {"The admin password is too short - the minimum length is 8"}},
        InitializeCase{
            "UserOneShort", 8, "12345678", "8765432", {"The user password is too short - the minimum length is 8"}},
        InitializeCase{"CharactersNotBytes", 8, kUmlauts, kUmlauts, {}},
        InitializeCase{"PasswordsNeedNotMatch", 4, "abcd", "wxyz", {}}),
    [](const testing::TestParamInfo<InitializeCase>& info) { return info.param.name; });

TEST(InitializeDialog, ItsFieldsAndLimits) {
  CDialogScript script;
  script.Run<CInitializeDlg>([](CInitializeDlg& dialog) {
    EXPECT_EQ(dialog.m_labelCtrl->GetId(), 10001);
    EXPECT_EQ(dialog.m_soPasswordCtrl->GetId(), 10002);
    EXPECT_EQ(dialog.m_userPasswordCtrl->GetId(), 10003);
    EXPECT_TRUE(dialog.m_soPasswordCtrl->HasFlag(wxTE_PASSWORD));
    EXPECT_TRUE(dialog.m_userPasswordCtrl->HasFlag(wxTE_PASSWORD));
    // Typed one character after the other.
    auto type = [](wxTextCtrl* field, wxUniChar c, int count) {
      // Single insertions act like typing: 40 of them into a field limited to 32 leave the first
      // 32.
      for (int i = 0; i < count; ++i) field->WriteText(wxString(c));
    };
    // The field starts with a default label. Left in place, its characters would use up part of
    // the 32 and the comparison below would fail.
    dialog.m_labelCtrl->SetValue("");
    type(dialog.m_labelCtrl, 'L', 40);
    EXPECT_EQ(dialog.m_labelCtrl->GetValue(), wxString('L', 32));
    type(dialog.m_soPasswordCtrl, 'a', 20);
    EXPECT_EQ(dialog.m_soPasswordCtrl->GetValue(), wxString('a', 12));  // the token's maximum
    type(dialog.m_userPasswordCtrl, 'b', 300);
    EXPECT_EQ(dialog.m_userPasswordCtrl->GetValue().length(), 300u);  // no limit of its own
    Click(&dialog, wxID_CANCEL);
  });
  CInitializeDlg dialog(nullptr, 10000, "Initialize the device", wxDefaultPosition, wxDefaultSize,
                        wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
  // The limit of 12 seen by the steps above is set here and not by the dialog, which is why the
  // user field, left without one, takes all 300 characters.
  dialog.m_soPasswordCtrl->SetMaxLength(12);
  EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
}

// The limits are unsigned 32-bit numbers and count characters, both ends included. An empty
// outcome means that OK closes the dialog.
struct ChangeCase {
  const char* name;
  uint32_t minimum, maximum;
  wxString current, next, confirmation;
  Outcome outcome;
};

class ChangePasswordRules : public testing::TestWithParam<ChangeCase> {};

TEST_P(ChangePasswordRules, OkChecksTheNewPassword) {
  const ChangeCase& c = GetParam();
  CDialogScript script;
  bool closed = false;
  script.Run<ChangePasswordDlg>([&](ChangePasswordDlg& dialog) {
    dialog.m_currentPassword->SetValue(c.current);
    dialog.m_newPassword->SetValue(c.next);
    dialog.m_confirmPassword->SetValue(c.confirmation);
    closed = PressOk(dialog);
    // Checked after the press in refused cases too: an error must not clear or trim what was
    // typed.
    EXPECT_EQ(dialog.m_newPassword->GetValue(), c.next);  // kept as entered
  });
  if (c.outcome.error) script.Message(*c.outcome.error, "Error", kErrorStyle);
  ChangePasswordDlg dialog(nullptr, 10000, "Change Authenticator PIN", wxDefaultPosition, wxDefaultSize,
                           wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
  dialog.m_message->SetLabel("Change the Authenticator PIN. The existing PIN is required.");
  dialog.m_currentLabel->SetLabel("Current PIN:");
  dialog.m_newLabel->SetLabel("New PIN:");
  dialog.m_confirmLabel->SetLabel("Confirm new PIN:");
  dialog.Fit();
  dialog.Centre(wxBOTH);
  // Both limits are set after construction and before ShowModal, since the check made on OK reads
  // them from the dialog.
  dialog.m_minLength = c.minimum;
  dialog.m_maxLength = c.maximum;
  EXPECT_EQ(dialog.ShowModal(), c.outcome.error ? wxID_CANCEL : wxID_OK);
  EXPECT_EQ(closed, !c.outcome.error);
  // The dialog object outlives its modal loop, so accepted entries can still be read here, the way
  // a caller would fetch them.
  if (!c.outcome.error) {
    EXPECT_EQ(dialog.m_currentPassword->GetValue(), c.current);
    EXPECT_EQ(dialog.m_newPassword->GetValue(), c.next);
  }
}

// Exactly the maximum of 64 used below, and one character more, to hit both sides of the limit.
const wxString k64(wxUniChar('p'), 64);
const wxString k65(wxUniChar('p'), 65);

// The length is checked before the match: "abc" against "xyz" with a minimum of 4 reports the
// length. Four umlauts take 8 bytes, yet pass a maximum of 4, because characters are counted. With
// all bits set, the maximum lets 1000 characters through, while as a minimum it refuses 64, since
// the comparison is unsigned; the message prints the same bits as -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangePasswordRules,
    testing::Values(
        ChangeCase{
            "ThreeOfFour", 4, 64, "1234", "abc", "abc", {"The new password is too short - the minimum length is 4"}},
        ChangeCase{"ExactlyTheMinimum", 4, 64, "", "abcd", "abcd", {}},
        ChangeCase{"ExactlyTheMaximum", 4, 64, "old", k64, k64, {}},
        ChangeCase{
            "OneOverTheMaximum", 4, 64, "old", k65, k65, {"The new password is too long - the maximum length is 64"}},
        ChangeCase{"ShortAndDifferentTellsShort",
                   4,
                   64,
                   "",
                   "abc",
                   "xyz",
                   {"The new password is too short - the minimum length is 4"}},
        ChangeCase{"LetterCaseCounts", 4, 64, "", "Abcd", "abcd", {"The new passwords do not match"}},
        ChangeCase{"TrailingBlankCounts", 4, 64, "", "abcd ", "abcd", {"The new passwords do not match"}},
        ChangeCase{"BlanksArePartOfIt", 4, 64, "", " ab ", " ab ", {}},
        ChangeCase{"CharactersNotBytes", 4, 4, "", kUmlauts.Left(4), kUmlauts.Left(4), {}},
        ChangeCase{"EmptyAllowedWithoutMinimum", 0, 64, "", "", "", {}},
        ChangeCase{"AllBitsMaximumIsNoLimit", 0, 0xFFFFFFFFu, "", wxString('q', 1000), wxString('q', 1000), {}},
        ChangeCase{"AllBitsMinimumRefusesEverything",
                   0xFFFFFFFFu,
                   0xFFFFFFFFu,
                   "",
                   k64,
                   k64,
                   {"The new password is too short - the minimum length is -1"}}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

}  // namespace
