// The parameter dialogs of the key, certificate-request and import commands,
// shown for real and driven through their controls: OK pressed so that the
// validators and the dialogs' own handlers run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include <functional>
#include <optional>

#include "enroll2fakey.h"
#include "generateeckeypairdlg.h"
#include "generatekeydlg.h"
#include "generatekeypairdlg.h"
#include "gui_testing.h"
#include "keys_test_support.h"
#include "objectidentitydlg.h"
#include "requestcertdlg.h"
#include "toolcommands.h"

using gui_testing::CDialogScript;
using gui_testing::Choose;
using gui_testing::Click;
using gui_testing::Screenshot;
using keys_testing::kErrorStyle;
using keys_testing::kValidatorStyle;
using testing::ElementsAreArray;

namespace {

// Each test keeps its screenshots with the artifacts.
class DialogTest : public testing::Test {
 protected:
  void SetUp() override { gui_testing::SetScreenshotDir(keys_testing::ArtifactsDir()); }
};

// The caller owns the dialog, and it outlives ShowModal. That is what lets the tests read members
// and controls after the dialog has closed.
template <class Dialog>
std::unique_ptr<Dialog> Make(const wxString& caption) {
  return std::make_unique<Dialog>(nullptr, 10000, caption, wxDefaultPosition, kParameterDialogSize,
                                  kParameterDialogStyle);
}

// Shows the dialog, lets `fill` set it up, presses OK and, when the dialog
// stayed open, Cancel. The validator's or handler's box, when `refusal`
// names one, is expected in between. True when OK closed the dialog.
template <class Dialog>
bool bPressOk(Dialog& dialog, const std::function<void(Dialog&)>& fill, const std::optional<wxString>& refusal,
              const wxString& refusalCaption = "Validation conflict", long refusalStyle = kValidatorStyle) {
  // The steps are queued first and run inside ShowModal below. The lambda may capture by reference
  // because ShowModal returns before these locals go out of scope.
  CDialogScript script;
  bool closed = false;
  script.Run<Dialog>([&](Dialog& shown) {
    fill(shown);
    Click(&shown, wxID_OK);
    // An accepted OK ends the modal state at once, so a dialog that is still modal here has
    // refused. It then has to be cancelled, or ShowModal would not return.
    closed = !shown.IsModal();
    if (!closed) Click(&shown, wxID_CANCEL);
  });
  // The refusal box opens while the handler above is still inside its click on OK. Its answer
  // therefore has to be queued before ShowModal starts.
  if (refusal) script.Message(*refusal, refusalCaption, refusalStyle);
  const int result = dialog.ShowModal();
  // Cross-checks the two views of the outcome: what the handler saw after the click and what
  // ShowModal returned.
  EXPECT_EQ(result, closed ? wxID_OK : wxID_CANCEL);
  return closed;
}

// Finds a field by its window id, so it also works through a plain wxDialog. The dynamic_cast
// turns a window of another kind with that id into a null pointer, and the failure message names
// the id.
wxTextCtrl* Field(wxWindow* dialog, wxWindowID id) {
  auto* field = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(id));
  EXPECT_NE(field, nullptr) << "no text field " << id;
  return field;
}

// --- The two text fields of each parameter dialog -------------------------

struct FieldsCase {
  const char* name;
  const char* dialog;                  // "rsa", "ec", "aes", "identity", "2fa"
  const char* first;                   // label (2FA: the key)
  const char* second;                  // ID
  std::optional<const char*> refusal;  // the validator's text; %s the refused field
};

// What the test needs of one dialog kind: its field ids and the members the
// validators fill.
struct DialogKind {
  // Owns the dialog that the two member pointers below point into. They stay valid when a
  // DialogKind is moved, since the dialog itself stays where it is on the heap.
  std::unique_ptr<wxDialog> dialog;
  wxWindowID firstId, secondId;
  wxString* firstMember;
  wxString* secondMember;
};

// Each branch keeps a raw pointer before moving the unique_ptr into the result. The braces are
// evaluated left to right, so by the time the member addresses are taken, dialog is already null
// and d has to serve instead.
DialogKind MakeKind(const std::string& kind) {
  if (kind == "rsa") {
    auto dialog = Make<CGenerateKeyPairDlg>("Generate RSA Key Pair");
    auto* d = dialog.get();
    return {std::move(dialog), 10001, 10003, &d->m_keyLabel, &d->m_keyId};
  }
  if (kind == "ec") {
    auto dialog = Make<CGenerateECKeyPairDlg>("Generate EC Key Pair");
    auto* d = dialog.get();
    // The field ids differ between the dialogs: label and ID are 10003 and 10004 here, 10001 and
    // 10003 for RSA and AES, and 10001 and 10002 for the other two.
    return {std::move(dialog), 10003, 10004, &d->m_keyLabel, &d->m_keyId};
  }
  if (kind == "aes") {
    auto dialog = Make<CGenerateSymmetricKeyDlg>("Generate Symmetric Key");
    auto* d = dialog.get();
    return {std::move(dialog), 10001, 10003, &d->m_keyLabel, &d->m_keyId};
  }
  if (kind == "identity") {
    auto dialog = Make<CObjectIdentityDlg>("Object Identity");
    auto* d = dialog.get();
    return {std::move(dialog), 10001, 10002, &d->m_objectLabel, &d->m_objectId};
  }
  // What matches no name above ends up here, so a mistyped kind in the case table would test the
  // 2FA dialog instead of failing.
  auto dialog = Make<CEnroll2FAKeyDlg>("Enroll 2FA Key");
  auto* d = dialog.get();
  return {std::move(dialog), 10001, 10002, &d->m_key, &d->m_keyId};
}

class DialogFields : public DialogTest, public testing::WithParamInterface<FieldsCase> {};

TEST_P(DialogFields, OkTakesOrRefusesTheFields) {
  const FieldsCase& c = GetParam();
  DialogKind kind = MakeKind(c.dialog);
  std::optional<wxString> refusal;
  if (c.refusal) refusal = wxString::FromUTF8(*c.refusal);
  // The dialog type is given as wxDialog because the kinds share no closer base. The fields are
  // therefore reached by id and not through members.
  const bool closed = bPressOk<wxDialog>(
      *kind.dialog,
      [&](wxDialog& shown) {
        Field(&shown, kind.firstId)->SetValue(wxString::FromUTF8(c.first));
        Field(&shown, kind.secondId)->SetValue(wxString::FromUTF8(c.second));
      },
      refusal);
  // OK must close the dialog exactly when the case names no refusal.
  EXPECT_EQ(closed, !c.refusal);
  // Refused: nothing reached the members.
  EXPECT_EQ(*kind.firstMember, closed ? wxString::FromUTF8(c.first) : wxString());
  // Values are copied to the members after both fields have passed. In RsaEmptyId the label
  // "rsakey1" is valid, yet the label member stays empty too because the ID was refused.
  EXPECT_EQ(*kind.secondMember, closed ? wxString::FromUTF8(c.second) : wxString());
}

// The refusal texts come from the toolkit's validators. An empty field gets the "Required" text,
// while a character outside the permitted set gets a text that quotes the whole entry, so 'rsa
// key' is shown complete and not just its blank.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogFields,
    testing::Values(
        // Letters and digits only, never empty: RSA, AES and identity.
        FieldsCase{"RsaAccepted", "rsa", "rsakey1", "01", std::nullopt},
        FieldsCase{"RsaEmptyLabel", "rsa", "", "01", "Required information entry is empty."},
        FieldsCase{"RsaEmptyId", "rsa", "rsakey1", "", "Required information entry is empty."},
        FieldsCase{"RsaLabelWithASpace", "rsa", "rsa key", "01", "'rsa key' contains invalid character(s)"},
        FieldsCase{"RsaIdWithAHyphen", "rsa", "rsakey1", "0-1", "'0-1' contains invalid character(s)"},
        FieldsCase{"AesAccepted", "aes", "aes1", "A2", std::nullopt},
        FieldsCase{"AesEmptyLabel", "aes", "", "A2", "Required information entry is empty."},
        FieldsCase{"AesIdWithASpace", "aes", "aes1", "A 2", "'A 2' contains invalid character(s)"},
        FieldsCase{"IdentityAccepted", "identity", "cert1", "01", std::nullopt},
        FieldsCase{"IdentityEmptyId", "identity", "cert1", "", "Required information entry is empty."},
        FieldsCase{"IdentityUnderscore", "identity", "cert_1", "01", "'cert_1' contains invalid character(s)"},
        FieldsCase{"IdentityHyphen", "identity", "cert1", "0-1", "'0-1' contains invalid character(s)"},
        // Only required: EC and 2FA take any characters.
        FieldsCase{"EcAnyCharacters", "ec", "my key, no. 1!", "id with spaces and more than thirty-two characters",
                   std::nullopt},
        FieldsCase{"EcEmptyLabel", "ec", "", "01", "Required information entry is empty."},
        FieldsCase{"EcEmptyId", "ec", "eckey", "", "Required information entry is empty."},
        FieldsCase{"TwoFactorAnyText", "2fa", "gezd gnbv-gy3t", "alice@example.com", std::nullopt},
        FieldsCase{"TwoFactorEmptyKey", "2fa", "", "alice@example.com", "Required information entry is empty."},
        FieldsCase{"TwoFactorEmptyId", "2fa", "GEZDGNBV", "", "Required information entry is empty."}),
    [](const testing::TestParamInfo<FieldsCase>& info) { return info.param.name; });

// --- EC key pair: families and sizes ---------------------------------------

struct CurveCase {
  const char* name;
  // Index of the entry in the curve choice, and also the value expected in m_curve afterwards.
  int family;
  // The entries the size list must show for this family, in this order.
  std::vector<const char*> sizes;
  int chosen;  // the size entry chosen before OK
  // The size itself, not its index: entry 4 of family 0 must be stored as 521.
  unsigned long bits;
};

class EcFamilies : public DialogTest, public testing::WithParamInterface<CurveCase> {};

TEST_P(EcFamilies, OfferTheirSizesAndStoreTheChoice) {
  const CurveCase& c = GetParam();
  auto dialog = Make<CGenerateECKeyPairDlg>("Generate EC Key Pair");
  bool closed = bPressOk<CGenerateECKeyPairDlg>(
      *dialog,
      [&](CGenerateECKeyPairDlg& shown) {
        // The family has to be chosen before the size, because changing it refills the size list
        // and selects its first entry.
        Choose(shown.m_curveChoice, c.family);
        std::vector<std::string> offered;
        for (const wxString& size : shown.m_bitsChoice->GetStrings()) offered.push_back(size.ToStdString());
        EXPECT_THAT(offered, ElementsAreArray(c.sizes));
        EXPECT_EQ(shown.m_bitsChoice->GetSelection(), 0);
        // One family is enough for the pictures; the other cases skip the waiting.
        if (c.family == 2) {
          // The size list open, as the user sees what the family offers.
          Screenshot(&shown, "EC dialog on Brainpool R1");
          // wxChoice has no call for opening its list, so the GTK combo box beneath it is used
          // directly.
          GtkComboBox* sizes = GTK_COMBO_BOX(shown.m_bitsChoice->GetHandle());
          gtk_combo_box_popup(sizes);
          // Gives GTK time to draw the open list before the picture is taken. The shorter wait
          // after closing lets the list go away before the test carries on with the controls.
          gui_testing::PumpFor(500);
          gui_testing::SaveScreenshot(&shown, "EC dialog on Brainpool R1 offering its sizes");
          gtk_combo_box_popdown(sizes);
          gui_testing::PumpFor(200);
        }
        Choose(shown.m_bitsChoice, c.chosen);
        Field(&shown, 10003)->SetValue("eckey");
        Field(&shown, 10004)->SetValue("07");
        // Both boxes are set to the opposite of how the dialog opens, so the checks below show
        // that OK stored the user's choice and not the starting values.
        shown.m_privateBox->SetValue(false);
        shown.m_extractableBox->SetValue(true);
      },
      std::nullopt);
  ASSERT_TRUE(closed);
  // The curve is stored as an index, the size as a number of bits. For Sec1K1 that is 1 and 256.
  EXPECT_EQ(dialog->m_curve, c.family);
  EXPECT_EQ(dialog->m_bits, c.bits);
  EXPECT_FALSE(dialog->m_private);
  EXPECT_TRUE(dialog->m_extractable);
  EXPECT_EQ(dialog->m_keyLabel, "eckey");
  EXPECT_EQ(dialog->m_keyId, "07");
}

// Each case picks the last entry of its list, so except in the one-entry lists a size left at the
// first entry would be noticed. The last two families offer a single size that is not the number
// in their name: 128 for Curve25519 and 224 for Curve448.
INSTANTIATE_TEST_SUITE_P(Cases, EcFamilies,
                         testing::Values(CurveCase{"Sec1R1", 0, {"192", "224", "256", "384", "521"}, 4, 521},
                                         CurveCase{"Sec1K1", 1, {"192", "224", "256"}, 2, 256},
                                         CurveCase{"BrainpoolR1", 2, {"256", "384", "512"}, 2, 512},
                                         CurveCase{"Curve25519", 3, {"128"}, 0, 128},
                                         CurveCase{"Curve448", 4, {"224"}, 0, 224}),
                         [](const testing::TestParamInfo<CurveCase>& info) { return info.param.name; });

// Covers the starting state first and then a change of family. The flags are left alone here, so
// the checks after OK show that the starting values are stored as well.
TEST_F(DialogTest, EcDialogOpensOnTheFirstFamilyAndResetsTheSize) {
  auto dialog = Make<CGenerateECKeyPairDlg>("Generate EC Key Pair");
  bPressOk<CGenerateECKeyPairDlg>(
      *dialog,
      [](CGenerateECKeyPairDlg& shown) {
        EXPECT_EQ(shown.m_curveChoice->GetStringSelection(), "SEC1 FIPS 186 R1");
        EXPECT_EQ(shown.m_bitsChoice->GetStringSelection(), "192");
        EXPECT_EQ(shown.m_bitsChoice->GetCount(), 5u);
        EXPECT_TRUE(shown.m_privateBox->GetValue());
        EXPECT_FALSE(shown.m_extractableBox->GetValue());
        EXPECT_EQ(Field(&shown, 10003)->GetValue(), "");
        // A size chosen before is not kept, even where the new family has it.
        Choose(shown.m_bitsChoice, 2);
        // Entry 2 is 256 in the old family and in the new one. Finding 192 afterwards therefore
        // proves a reset and not merely a size that was missing from the new list.
        Choose(shown.m_curveChoice, 1);
        EXPECT_EQ(shown.m_bitsChoice->GetStringSelection(), "192");
        Field(&shown, 10003)->SetValue("eckey");
        Field(&shown, 10004)->SetValue("01");
      },
      std::nullopt);
  EXPECT_EQ(dialog->m_curve, 1);
  // The size was not touched after the change of family, so the entry selected by the reset is the
  // one stored.
  EXPECT_EQ(dialog->m_bits, 192u);
  EXPECT_TRUE(dialog->m_private);
  EXPECT_FALSE(dialog->m_extractable);
  // Families run from 0 to 4, so 5 is the first index past the end. It must give an empty list.
  EXPECT_THAT(CGenerateECKeyPairDlg::CurveSizes(5), testing::IsEmpty());
}

// --- RSA key pair and symmetric key ------------------------------------------

TEST_F(DialogTest, RsaDialogsSizeControl) {
  auto dialog = Make<CGenerateKeyPairDlg>("Generate RSA Key Pair");
  bPressOk<CGenerateKeyPairDlg>(
      *dialog,
      [](CGenerateKeyPairDlg& shown) {
        EXPECT_EQ(shown.m_keySizeSpin->GetValue(), 1024);
        EXPECT_EQ(shown.m_keySizeSpin->GetMin(), 1024);
        EXPECT_EQ(shown.m_keySizeSpin->GetMax(), 3072);
        EXPECT_EQ(shown.m_keySizeSpin->GetToolTipText(), "Key size must be a multiple of 8");
        EXPECT_TRUE(shown.m_privateBox->GetValue());
        EXPECT_FALSE(shown.m_extractableBox->GetValue());
        // Out of range is held at the limit; inside it any whole number goes.
        shown.m_keySizeSpin->SetValue(5000);
        // 5000 is above the maximum and is pulled down to 3072 without a message.
        EXPECT_EQ(shown.m_keySizeSpin->GetValue(), 3072);
        shown.m_keySizeSpin->SetValue(1025);
        // The label field takes 32 characters, the ID field more.
        for (int i = 0; i < 33; ++i) shown.m_keyLabelCtrl->WriteText("a");
        for (int i = 0; i < 40; ++i) shown.m_keyIdCtrl->WriteText("1");
        // 33 characters were written and 32 are kept. The surplus one is dropped as it is entered,
        // so the validator has nothing to refuse and OK still goes through.
        EXPECT_EQ(shown.m_keyLabelCtrl->GetValue().length(), 32u);
        EXPECT_EQ(shown.m_keyIdCtrl->GetValue().length(), 40u);
      },
      std::nullopt);
  // Read from the control itself, which still exists because the dialog object outlives ShowModal.
  // 1025 comes back unchanged, although the tooltip speaks of multiples of 8.
  EXPECT_EQ(dialog->m_keySizeSpin->GetValue(), 1025);
  EXPECT_EQ(dialog->m_keyLabel, wxString(32, 'a'));
}

struct SymmetricCase {
  const char* name;
  // Index in the size list; a negative value leaves the selection as the dialog opened it.
  int entry;
  unsigned long bits;
};

class SymmetricSizes : public DialogTest, public testing::WithParamInterface<SymmetricCase> {};

// The private box is left as it opens and the extractable box is ticked, so the checks cover one
// default and one change.
TEST_P(SymmetricSizes, StoreTheSizeChosen) {
  auto dialog = Make<CGenerateSymmetricKeyDlg>("Generate Symmetric Key");
  ASSERT_TRUE(bPressOk<CGenerateSymmetricKeyDlg>(
      *dialog,
      [&](CGenerateSymmetricKeyDlg& shown) {
        // Checked before a choice is made, since the "AsOpened" case relies on 256 being selected
        // already.
        EXPECT_EQ(shown.m_keySizeChoice->GetStringSelection(), "256");
        if (GetParam().entry >= 0) Choose(shown.m_keySizeChoice, GetParam().entry);
        shown.m_keyLabelCtrl->SetValue("aes");
        shown.m_keyIdCtrl->SetValue("5");
        shown.m_extractableBox->SetValue(true);
      },
      std::nullopt));
  // For "AsOpened" no selection was made, so the stored size must be right even when the user does
  // not touch the list.
  EXPECT_EQ(dialog->m_bits, GetParam().bits);
  EXPECT_TRUE(dialog->m_private);
  EXPECT_TRUE(dialog->m_extractable);
}

// Entry 0 is 128 and entry 1 is 256. Choosing 256 explicitly must give the same result as leaving
// the list alone.
INSTANTIATE_TEST_SUITE_P(Cases, SymmetricSizes,
                         testing::Values(SymmetricCase{"AsOpened", -1, 256}, SymmetricCase{"Chosen128", 0, 128},
                                         SymmetricCase{"Chosen256", 1, 256}),
                         [](const testing::TestParamInfo<SymmetricCase>& info) { return info.param.name; });

// Both fields stop at 32 characters here, unlike the RSA dialog, where the ID field took all 40.
TEST_F(DialogTest, IdentityFieldsTakeThirtyTwoCharacters) {
  auto dialog = Make<CObjectIdentityDlg>("Object Identity");
  bPressOk<CObjectIdentityDlg>(
      *dialog,
      [](CObjectIdentityDlg& shown) {
        // This is the text for certificates that the dialog shows when nobody sets another. The
        // import test for private keys expects a different one in the same dialog.
        EXPECT_EQ(keys_testing::Unwrapped(shown.m_infoText->GetLabel()),
                  "Provide the label and ID for the X509 certificate. The ID should match the key ID.");
        // Characters are written one by one, as if typed. Numbers 33 to 40 are dropped in both
        // fields, and OK then accepts what is left.
        for (int i = 0; i < 40; ++i) {
          shown.m_objectLabelCtrl->WriteText("l");
          shown.m_objectIdCtrl->WriteText("9");
        }
      },
      std::nullopt);
  EXPECT_EQ(dialog->m_objectLabel, wxString(32, 'l'));
  EXPECT_EQ(dialog->m_objectId, wxString(32, '9'));
}

// A new 2FA key is private unless the user clears the box.
TEST_F(DialogTest, EnrolmentDialogStartsPrivate) {
  auto dialog = Make<CEnroll2FAKeyDlg>("Enroll 2FA Key");
  bPressOk<CEnroll2FAKeyDlg>(
      *dialog,
      [](CEnroll2FAKeyDlg& shown) {
        EXPECT_TRUE(shown.m_privateCheck->GetValue());
        EXPECT_EQ(shown.m_privateCheck->GetId(), 10003);
        Field(&shown, 10001)->SetValue("GEZDGNBVGY3TQOJQ");
        Field(&shown, 10002)->SetValue("alice@example.com");
        Screenshot(&shown, "enrolment dialog");
        // Cleared after the screenshot, so the picture shows the dialog with its starting tick.
        shown.m_privateCheck->SetValue(false);
      },
      std::nullopt);
  // The choice is read from the control after the dialog has closed, not from a member variable.
  EXPECT_FALSE(dialog->m_privateCheck->GetValue());
}

// --- Certificate request: the subject ---------------------------------------

struct SubjectCase {
  const char* name;
  // The fields stand in the order of the dialog's inputs used below, not in that of the subject,
  // which runs CN, C, O, L, ST, OU, emailAddress. The three strings after the email in a case are
  // therefore unit, state and locality.
  const char* cn;
  const char* org;
  const char* country;
  const char* email;
  const char* orgUnit;
  const char* state;
  const char* locality;
  const char* subject;  // empty when refused
  const char* error;    // empty when accepted
};

class Subjects : public DialogTest, public testing::WithParamInterface<SubjectCase> {};

// The dialog is not shown and its members are set directly. No validator runs, so GetSubject is
// tested on its own, even with values that the fields would refuse.
TEST_P(Subjects, AreBuiltOrRefused) {
  const SubjectCase& c = GetParam();
  CRequestCertDlg dialog(nullptr, 10000, "Certificate details", wxDefaultPosition, kParameterDialogSize,
                         kParameterDialogStyle);
  dialog.m_cn = wxString::FromUTF8(c.cn);
  dialog.m_org = wxString::FromUTF8(c.org);
  dialog.m_country = wxString::FromUTF8(c.country);
  dialog.m_email = wxString::FromUTF8(c.email);
  dialog.m_orgUnit = wxString::FromUTF8(c.orgUnit);
  dialog.m_state = wxString::FromUTF8(c.state);
  dialog.m_locality = wxString::FromUTF8(c.locality);
  // Filled beforehand so that the accepted cases, which expect an empty error, fail if GetSubject
  // leaves an old text standing.
  wxString error = "left over";
  const wxString subject = dialog.GetSubject(error);
  EXPECT_EQ(error, wxString::FromUTF8(c.error));
  // Refused for a comma or a backslash: no subject at all.
  if (wxString::FromUTF8(c.error).StartsWith("Certificate fields")) {
    EXPECT_EQ(subject, "");
  } else if (!*c.error) {
    // A refusal for the email or the domain reaches neither branch: the subject returned with it
    // is not checked, so callers should go by the error text.
    EXPECT_EQ(subject, wxString::FromUTF8(c.subject));
  }
}

// Commas and backslashes are looked for first and end the check. After that a later finding
// replaces an earlier one: with "ab" and "x" both wrong, the domain text wins over the email text.
// The shortest accepted common name and email have three characters, counted as characters and not
// bytes, so two umlauts in four bytes are still too short.
INSTANTIATE_TEST_SUITE_P(
    Cases, Subjects,
    testing::Values(
        SubjectCase{"AllPartsInTheirOrder", "host.example.com", "Calderix", "DE", "ops@example.com", "Lab", "Bavaria",
                    "Munich",
                    "CN=host.example.com,C=DE,O=Calderix,L=Munich,ST=Bavaria,OU=Lab,emailAddress=ops@example.com", ""},
        SubjectCase{"EmptyOptionalPartsLeftOut", "abc", "O", "US", "a@b", "", "", "",
                    "CN=abc,C=US,O=O,emailAddress=a@b", ""},
        SubjectCase{"OnlyLocality", "abc", "O", "US", "a@b", "", "", "Here", "CN=abc,C=US,O=O,L=Here,emailAddress=a@b",
                    ""},
        SubjectCase{"CountryCodeOfAnyLength", "abc", "O", "USA1", "a@b", "", "", "",
                    "CN=abc,C=USA1,O=O,emailAddress=a@b", ""},
        SubjectCase{"OtherCharactersPass", "a=b+c", "O", "US", "a@b", "", "", "", "CN=a=b+c,C=US,O=O,emailAddress=a@b",
                    ""},
        SubjectCase{"CommonNameOfTwo", "ab", "O", "US", "a@b", "", "", "", "", "Invalid domain."},
        SubjectCase{"CharactersNotBytes", "\xc3\xa4\xc3\xb6", "O", "US", "a@b", "", "", "", "", "Invalid domain."},
        SubjectCase{"EmailOfTwo", "abc", "O", "US", "a@", "", "", "", "", "Invalid email address."},
        SubjectCase{"EmailWithoutAt", "abc", "O", "US", "ops.example.com", "", "", "", "", "Invalid email address."},
        SubjectCase{"LaterCheckWins", "ab", "O", "US", "x", "", "", "", "", "Invalid domain."},
        // The request carries the address as an IA5String: ASCII only.
        SubjectCase{"EmailOutsideAscii", "abc", "O", "US", "\xc3\xbc@b.example", "", "", "", "",
                    "The email address must contain only ASCII characters."},
        SubjectCase{"EmailOutsideAsciiThenShortDomain", "ab", "O", "US", "\xc3\xbc@b.example", "", "", "", "",
                    "Invalid domain."},
        SubjectCase{"CommaInEmail", "abc", "O", "US", "a,@b", "", "", "", "",
                    "Certificate fields cannot contain \",\"."},
        SubjectCase{"CommaInCommonName", "a,bc", "O", "US", "a@b", "", "", "", "",
                    "Certificate fields cannot contain \",\"."},
        SubjectCase{"CommaInCountry", "abc", "O", "U,S", "a@b", "", "", "", "",
                    "Certificate fields cannot contain \",\"."},
        SubjectCase{"CommaInOrganisation", "abc", "O,", "US", "a@b", "", "", "", "",
                    "Certificate fields cannot contain \",\"."},
        SubjectCase{"CommaInLocality", "abc", "O", "US", "a@b", "", "", "L,", "",
                    "Certificate fields cannot contain \",\"."},
        SubjectCase{"CommaInState", "abc", "O", "US", "a@b", "", ",S", "", "",
                    "Certificate fields cannot contain \",\"."},
        SubjectCase{"CommaInUnit", "abc", "O", "US", "a@b", "O,U", "", "", "",
                    "Certificate fields cannot contain \",\"."},
        SubjectCase{"CommaBeatsOtherChecks", "a", "O", "US", "x,", "", "", "", "",
                    "Certificate fields cannot contain \",\"."},
        SubjectCase{"BackslashEndingCommonName", "example.com\\", "O", "US", "a@b", "", "", "", "",
                    "Certificate fields cannot contain \"\\\"."},
        SubjectCase{"BackslashInEmail", "abc", "O", "US", "a\\@b", "", "", "", "",
                    "Certificate fields cannot contain \"\\\"."},
        SubjectCase{"BackslashInCountry", "abc", "O", "U\\", "a@b", "", "", "", "",
                    "Certificate fields cannot contain \"\\\"."},
        SubjectCase{"BackslashInOrganisation", "abc", "O\\", "US", "a@b", "", "", "", "",
                    "Certificate fields cannot contain \"\\\"."},
        SubjectCase{"BackslashInLocality", "abc", "O", "US", "a@b", "", "", "\\L", "",
                    "Certificate fields cannot contain \"\\\"."},
        SubjectCase{"BackslashInState", "abc", "O", "US", "a@b", "", "S\\", "", "",
                    "Certificate fields cannot contain \"\\\"."},
        SubjectCase{"BackslashInUnit", "abc", "O", "US", "a@b", "O\\U", "", "", "",
                    "Certificate fields cannot contain \"\\\"."}),
    [](const testing::TestParamInfo<SubjectCase>& info) { return info.param.name; });

struct OkCase {
  const char* name;
  const char* cn;
  const char* country;
  const char* email;
  const char* locality;
  // The complete text of the box, or nothing when OK is to close the dialog.
  std::optional<const char*> refusal;
  bool validator;  // refused by the toolkit's validator rather than the handler
};

class RequestDialogOk : public DialogTest, public testing::WithParamInterface<OkCase> {};

// The same rules as above, now through the controls. A refusal from the dialog's own handler shows
// the text from GetSubject behind "Invalid data entered: ", whereas a validator shows its own
// wording.
TEST_P(RequestDialogOk, RefusesWhatTheSubjectCannotTake) {
  const OkCase& c = GetParam();
  CRequestCertDlg dialog(nullptr, 10000, "Certificate details", wxDefaultPosition, kParameterDialogSize,
                         kParameterDialogStyle);
  std::optional<wxString> refusal;
  if (c.refusal) refusal = wxString::FromUTF8(*c.refusal);
  const bool closed = bPressOk<CRequestCertDlg>(
      dialog,
      [&](CRequestCertDlg& shown) {
        // The country is filled in from the start; the test checks that before overwriting it.
        EXPECT_EQ(shown.m_countryCtrl->GetValue(), "US");
        shown.m_cnCtrl->SetValue(c.cn);
        shown.m_orgCtrl->SetValue("Calderix");
        shown.m_countryCtrl->SetValue(c.country);
        shown.m_emailCtrl->SetValue(wxString::FromUTF8(c.email));
        // Goes in by id. Locality is optional, and most cases leave it empty without being
        // refused.
        Field(&shown, 10007)->SetValue(c.locality);
      },
      refusal, c.validator ? "Validation conflict" : "Error", c.validator ? kValidatorStyle : kErrorStyle);
  EXPECT_EQ(closed, !c.refusal);
}

// The validators come before the handler: an empty email gets the "Required" text and not "Invalid
// email address." The comma in "Berlin, Mitte" passes the field's validator and is caught by the
// handler.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestDialogOk,
    testing::Values(OkCase{"Accepted", "abc", "US", "a@b", "", std::nullopt, false},
                    OkCase{"ShortDomain", "ab", "US", "a@b", "", "Invalid data entered: Invalid domain.", false},
                    OkCase{"BadEmail", "abc", "US", "ab", "", "Invalid data entered: Invalid email address.", false},
                    OkCase{"EmailOutsideAscii", "abc", "US", "\xc3\xbc@b.example", "",
                           "Invalid data entered: The email address must contain only ASCII characters.", false},
                    OkCase{"CommaInLocality", "abc", "US", "a@b", "Berlin, Mitte",
                           "Invalid data entered: Certificate fields cannot contain \",\".", false},
                    OkCase{"BackslashEndingDomain", "example.com\\", "US", "a@b", "",
                           "Invalid data entered: Certificate fields cannot contain \"\\\".", false},
                    OkCase{"EmptyEmail", "abc", "US", "", "", "Required information entry is empty.", true},
                    OkCase{"CountryWithABlank", "abc", "U S", "a@b", "", "'U S' contains invalid character(s)", true}),
    [](const testing::TestParamInfo<OkCase>& info) { return info.param.name; });

// The same dialog class serves two purposes. The inner block shows it without the key usage part;
// the second dialog keeps that part but changes the introduction and blanks the note on the email.
TEST_F(DialogTest, RequestDialogAsEachOpenerShowsIt) {
  {
    CRequestCertDlg dialog(nullptr, 10000, "Request Vexor Daemon Certificate", wxDefaultPosition, kParameterDialogSize,
                           kParameterDialogStyle);
    // Measured before HideKeyUsage, to show that the dialog shrinks and does not keep an empty
    // area.
    const int fullHeight = dialog.GetSize().GetHeight();
    dialog.HideKeyUsage();
    EXPECT_LT(dialog.GetSize().GetHeight(), fullHeight);
    bPressOk<CRequestCertDlg>(
        dialog,
        [](CRequestCertDlg& shown) {
          // IsShownOnScreen takes the parents into account, so it is false for a check box whose
          // surrounding box is hidden. It needs the dialog to be on screen, which is why these
          // checks sit inside the handler.
          EXPECT_FALSE(shown.m_keyUsageBox->IsShownOnScreen());
          EXPECT_FALSE(shown.m_digitalSignatureCheck->IsShownOnScreen());
          EXPECT_TRUE(shown.m_emailNote->IsShownOnScreen());
          shown.m_cnCtrl->SetValue("daemon.example.com");
          shown.m_orgCtrl->SetValue("Calderix");
          shown.m_emailCtrl->SetValue("ops@example.com");
          Screenshot(&shown, "daemon certificate request dialog");
        },
        std::nullopt);
  }
  CRequestCertDlg dialog(nullptr, 10000, "Certificate details", wxDefaultPosition, kParameterDialogSize,
                         kParameterDialogStyle);
  dialog.m_introText->SetLabel("Please provide the details for the certificate request.");
  dialog.m_emailNote->SetLabel(wxEmptyString);
  bPressOk<CRequestCertDlg>(
      dialog,
      [](CRequestCertDlg& shown) {
        EXPECT_TRUE(shown.m_keyUsageBox->IsShownOnScreen());
        for (wxCheckBox* box : {shown.m_digitalSignatureCheck, shown.m_certSigningCheck, shown.m_nonRepudiationCheck}) {
          EXPECT_FALSE(box->GetValue());
          // The check boxes are children of the key usage box, so hiding that box takes them
          // along.
          EXPECT_EQ(box->GetParent(), shown.m_keyUsageBox);
        }
        shown.m_cnCtrl->SetValue("device.example.com");
        shown.m_orgCtrl->SetValue("Calderix");
        shown.m_emailCtrl->SetValue("ops@example.com");
        shown.m_certSigningCheck->SetValue(true);
        gui_testing::PumpFor(300);  // the box's tick is drawn with an animation
        Screenshot(&shown, "certificate request dialog");
      },
      std::nullopt);
  wxString error;
  // The subject is built after the dialog has closed, from what OK stored. C=US comes from the
  // prefilled country, the empty optional parts are left out, and the ticked key usage does not
  // appear in it.
  EXPECT_EQ(dialog.GetSubject(error), "CN=device.example.com,C=US,O=Calderix,emailAddress=ops@example.com");
  EXPECT_EQ(error, "");
}

}  // namespace
