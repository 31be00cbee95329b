// Import commands from the Tools menu, end to end: a certificate and its RSA
// key under one label and ID (used afterwards by OpenSSL's pkcs11 engine),
// and a TOTP secret enrolled as the 2FA key whose codes the device computes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/textctrl.h>

#include <clocale>
#include <filesystem>

#include "cryptoutils/cryptoutils.h"
#include "enroll2fakey.h"
#include "gui_testing.h"
#include "keys_test_support.h"
#include "mainwindow.h"
#include "objectidentitydlg.h"
#include "vexorconfigapp.h"

using gui_testing::Click;
using gui_testing::SendMenu;
using gui_testing::WriteFile;
using keys_testing::CDeviceSession;
using keys_testing::kErrorStyle;
using keys_testing::kInfoStyle;
using keys_testing::RunTool;
using testing::HasSubstr;

namespace {

// 32 base32 characters of five bits each make 160 bits, so the 20 bytes need no padding. This is
// the secret of the RFC's SHA-1 test table, which is why the codes expected further down can be
// taken from there.
const char* const kRfc6238Secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";  // "12345678901234567890"

// The handler runs later, when the command opens the dialog, so label and ID are captured as
// copies. Of the heading only the pointer is copied; it must name text that lives long enough, as
// the two constants below do.
std::function<void(CObjectIdentityDlg&)> Identity(const std::string& label, const std::string& id,
                                                  const char* heading) {
  return [=](CObjectIdentityDlg& dialog) {
    EXPECT_EQ(keys_testing::Unwrapped(dialog.m_infoText->GetLabel()), heading);
    dialog.m_objectLabelCtrl->SetValue(label);
    dialog.m_objectIdCtrl->SetValue(id);
    Click(&dialog, wxID_OK);
  };
}

const char* const kCertificateHeading =
    "Provide the label and ID for the X509 certificate. The ID should match the key ID.";
// Both imports use the same dialog class, which opens with the certificate text; the key import
// has to replace it with this one.
const char* const kKeyHeading = "Enter a label and ID for the imported key.";

// The helpers queue answers for dialogs and start nothing themselves. A test queues the steps in
// the order the command opens its dialogs and then sends the menu command.
class Imports : public keys_testing::CKeysTest {
 protected:
  // The certificate command's dialogs, up to its result.
  void CertificateSteps(const std::string& path, const std::string& label, const std::string& id) {
    // The certificate command asks for the identity before the file, the key command the other way
    // round.
    Dialogs()
        .Run<CObjectIdentityDlg>(Identity(label, id, kCertificateHeading))
        .File(path, wxID_OK, [](wxFileDialog& c) {
          EXPECT_EQ(c.GetMessage(), "Select the certificate PEM file");
          EXPECT_EQ(c.GetWildcard(), "PEM files (*.pem;*.crt)|*.pem;*.crt");
          EXPECT_TRUE(c.HasFlag(wxFD_OPEN));
        });
  }
  // The private-key command up to its user password prompt.
  void ImportKeySteps(const std::string& path, const std::string& label, const std::string& id,
                      const std::string& keyPassword) {
    // The key file password is asked for even when the file has none; the PKCS#1 case answers with
    // an empty string.
    Dialogs()
        .File(path, wxID_OK,
              [](wxFileDialog& c) {
                EXPECT_EQ(c.GetMessage(), "Select the key file");
                EXPECT_EQ(c.GetWildcard(), "Key files (*.pem;*.key)|*.pem;*.key");
              })
        .Run<CObjectIdentityDlg>(Identity(label, id, kKeyHeading))
        .Password("Please enter the key file password (or leave empty if none set).", "Key password", keyPassword);
  }
  // Kept apart from the import steps because some runs end differently: one test cancels this
  // prompt, and bad 2FA secrets are refused before it appears.
  void ExpectPasswordPrompt() {
    Dialogs().Password("Please enter the user password", "User password required", Simulator().userPin());
  }
  // FromUTF8 keeps the text independent of the current locale. A plain conversion from std::string
  // would go through the locale and could spoil the ID in the test that runs under the C locale.
  void Enrol(const std::string& key, const std::string& keyId, bool isPrivate = true) {
    Dialogs().Run<CEnroll2FAKeyDlg>([=](CEnroll2FAKeyDlg& dialog) {
      static_cast<wxTextCtrl*>(dialog.FindWindow(10001))->SetValue(wxString::FromUTF8(key));
      static_cast<wxTextCtrl*>(dialog.FindWindow(10002))->SetValue(wxString::FromUTF8(keyId));
      dialog.m_privateCheck->SetValue(isPrivate);
      Click(&dialog, wxID_OK);
    });
  }
  // A self-signed certificate and its RSA key, made by OpenSSL.
  void MakeCertificateAndKey() {
    // -nodes leaves the key without a passphrase, so OpenSSL does not stop to ask for one. The
    // public key is taken from the certificate, not from key.pem, so a later check against
    // certpub.pem speaks for the certificate.
    const auto made = RunTool(
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -subj /CN=Imported/O=Calderix -days 30 "
        "-out cert.pem && openssl x509 -in cert.pem -pubkey -noout -out certpub.pem");
    // ASSERT leaves just this function; the caller wraps the call in ASSERT_NO_FATAL_FAILURE to
    // end the test as well.
    ASSERT_EQ(made.status, 0) << made.output;
  }
};

// --- Certificate and private key --------------------------------------------

struct KeyFileCase {
  const char* name;
  const char* make;  // shell commands turning key.pem into imported.pem
  const char* password;
};

class KeyFiles : public Imports, public testing::WithParamInterface<KeyFileCase> {};

TEST_P(KeyFiles, CertificateAndKeyUnderOneIdSignForOpenSsl) {
  const KeyFileCase& c = GetParam();
  StartManager();
  ASSERT_NO_FATAL_FAILURE(MakeCertificateAndKey());
  // The command reads key.pem, so it has to follow MakeCertificateAndKey.
  const auto converted = RunTool(c.make);
  ASSERT_EQ(converted.status, 0) << converted.output;

  // No user password prompt is queued for the certificate, unlike for the key below.
  CertificateSteps(Work("cert.pem"), "imported", "c1");
  Dialogs().Message("Import completed.", "", kInfoStyle);
  SendMenu(&Window(), ID_IMPORT_CERT_MI);
  ImportKeySteps(Work("imported.pem"), "imported", "c1", c.password);
  ExpectPasswordPrompt();
  Dialogs().Message("Import completed.", "", kInfoStyle);
  SendMenu(&Window(), ID_IMPORT_PRIVATE_KEY);
  Settle();

  // On the token with the label and ID given ("c1" is 0x63 0x31).
  const auto listed = RunTool(keys_testing::Pkcs11Tool(Simulator().userPin(), "--list-objects"));
  ASSERT_EQ(listed.status, 0) << listed.output;
  // Two imports must leave three objects: a public key is expected beside the private one, under
  // the same label and ID.
  for (const char* kind : {"Certificate Object", "Private Key Object", "Public Key Object"}) {
    const size_t at = listed.output.find(kind);
    ASSERT_NE(at, std::string::npos) << kind << " missing in\n" << listed.output;
    // Cuts one entry out of the listing, up to the next heading. "Certificate Object" is 18
    // characters long with its own "Object" at offset 12, so searching from offset 20 skips it.
    // For the last entry find returns npos; the count is then huge and substr stops at the end of
    // the text.
    const std::string entry = listed.output.substr(at, listed.output.find("Object", at + 20) - at);
    EXPECT_THAT(entry, testing::ContainsRegex("label: +imported")) << entry;
    EXPECT_THAT(entry, testing::ContainsRegex("ID: +6331")) << entry;
  }

  // OpenSSL's pkcs11 engine signs with the key what the certificate verifies.
  WriteFile(Work("openssl.cnf"),
            "openssl_conf = openssl_init\n[openssl_init]\nengines = engine_section\n[engine_section]\n"
            "pkcs11 = pkcs11_section\n[pkcs11_section]\nengine_id = pkcs11\ndynamic_path = " PKCS11_ENGINE
            "\nMODULE_PATH = " +
                keys_testing::ModulePath() + "\ninit = 0\n");
  WriteFile(Work("data"), "signed by the imported key\n");
  // %63%31 is "c1" percent-encoded. The certificate and the public key share that ID, so
  // type=private picks the key to sign with, and pin-value logs in without a prompt. OPENSSL_CONF
  // is set for this one command.
  const auto signature = RunTool(
      "OPENSSL_CONF=openssl.cnf openssl dgst -sha256 -engine pkcs11 -keyform engine -sign "
      "\"pkcs11:id=%63%31;type=private;pin-value=" +
      Simulator().userPin() + "\" -out sig data");
  ASSERT_EQ(signature.status, 0) << signature.output;
  // Runs with OpenSSL's usual configuration and the public key file, so the device has no part in
  // the verification.
  const auto verified = RunTool("openssl dgst -sha256 -verify certpub.pem -signature sig data");
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_THAT(verified.output, HasSubstr("Verified OK"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, KeyFiles,
    testing::Values(KeyFileCase{"PlainPkcs1", "openssl rsa -in key.pem -traditional -out imported.pem", ""},
                    KeyFileCase{"Pkcs8TripleDesWithPassword",
                                "openssl pkcs8 -topk8 -v2 des3 -in key.pem -passout pass:filepass -out imported.pem",
                                "filepass"}),
    [](const testing::TestParamInfo<KeyFileCase>& info) { return info.param.name; });

// The message serves twice: as the text of the error box and as the tail of the log line.
struct RefusedKeyCase {
  const char* name;
  const char* make;
  const char* password;
  const char* message;
};

class RefusedKeys : public Imports, public testing::WithParamInterface<RefusedKeyCase> {};

// Both passwords are asked for before the file is found unusable, so both prompts are queued even
// for a file that cannot be imported.
TEST_P(RefusedKeys, AreReportedAndLogged) {
  const RefusedKeyCase& c = GetParam();
  StartManager();
  const auto made = RunTool(c.make);
  ASSERT_EQ(made.status, 0) << made.output;
  ImportKeySteps(Work("imported.pem"), "refused", "r1", c.password);
  ExpectPasswordPrompt();
  Dialogs().Message(c.message, "Error", kErrorStyle);
  SendMenu(&Window(), ID_IMPORT_PRIVATE_KEY);
  Settle();
  EXPECT_THAT(LogText(), HasSubstr("(M): Import of " + Work("imported.pem") + " failed: " + c.message + "\n"));
  // Logged in with the PIN because PKCS#11 hides private objects from a session without login; an
  // empty result would otherwise prove little.
  CDeviceSession device(Simulator().userPin());
  EXPECT_THAT(device.Find(CKO_PRIVATE_KEY, "refused"), testing::IsEmpty());
}

// Both refusals end in the same error code, so the text before it is what tells a wrong password
// from a wrong key type.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedKeys,
    testing::Values(RefusedKeyCase{"WrongPassword",
                                   "openssl genrsa -out key.pem 2048 && openssl pkcs8 -topk8 -v2 des3 -in key.pem "
                                   "-passout pass:filepass -out imported.pem",
                                   "not the password",
                                   "Import failed: Failed to read key from file. (error code: 0x6)"},
                    RefusedKeyCase{"EcKey",
                                   "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out imported.pem",
                                   "", "Import failed: Only RSA keys can be imported. (error code: 0x6)"}),
    [](const testing::TestParamInfo<RefusedKeyCase>& info) { return info.param.name; });

// Cancels the three commands at one dialog after another, each run getting one step further than
// the last. No message box is queued, and after all seven runs Requests() must still be empty.
TEST_F(Imports, ImportsNeedADeviceAndEndQuietlyWhenCancelled) {
  StartManager();
  auto cancelIdentity = [](CObjectIdentityDlg& dialog) { Click(&dialog, wxID_CANCEL); };
  Dialogs().Run<CObjectIdentityDlg>(cancelIdentity);
  SendMenu(&Window(), ID_IMPORT_CERT_MI);
  Dialogs().Run<CObjectIdentityDlg>(Identity("cert", "1", kCertificateHeading)).File("", wxID_CANCEL);
  SendMenu(&Window(), ID_IMPORT_CERT_MI);
  Dialogs().File("", wxID_CANCEL);
  SendMenu(&Window(), ID_IMPORT_PRIVATE_KEY);
  // The content is no key. A run that went on to parse it after a cancel would raise an error box
  // that no step expects.
  WriteFile(Work("key.pem"), "not read");
  Dialogs().File(Work("key.pem")).Run<CObjectIdentityDlg>(cancelIdentity);
  SendMenu(&Window(), ID_IMPORT_PRIVATE_KEY);
  Dialogs()
      .File(Work("key.pem"))
      .Run<CObjectIdentityDlg>(Identity("key", "1", kKeyHeading))
      .Password("Please enter the key file password (or leave empty if none set).", "Key password", "", wxID_CANCEL);
  SendMenu(&Window(), ID_IMPORT_PRIVATE_KEY);
  ImportKeySteps(Work("key.pem"), "key", "1", "");
  Dialogs().Password("Please enter the user password", "User password required", "", wxID_CANCEL);
  SendMenu(&Window(), ID_IMPORT_PRIVATE_KEY);
  Dialogs().Run<CEnroll2FAKeyDlg>([](CEnroll2FAKeyDlg& dialog) { Click(&dialog, wxID_CANCEL); });
  SendMenu(&Window(), ID_ENROLL2FA_MI);
  Settle();
  EXPECT_THAT(Requests(), testing::IsEmpty());
}

// The message is the first thing queued for each command, ahead of its own dialogs. Enrolment
// words it differently from the two imports.
TEST_F(Imports, WithoutADevice) {
  StartSimulator({});
  ASSERT_TRUE(StartApp());
  Dialogs().Message("No device selected", "Error", kErrorStyle);
  SendMenu(&Window(), ID_IMPORT_CERT_MI);
  Dialogs().Message("No device selected", "Error", kErrorStyle);
  SendMenu(&Window(), ID_IMPORT_PRIVATE_KEY);
  Dialogs().Message("No devices detected", "Error", kErrorStyle);
  SendMenu(&Window(), ID_ENROLL2FA_MI);
  Settle();
}

// --- 2FA enrolment ----------------------------------------------------------

// The one-time codes the device computes with the enrolled 2FA key.
struct Enrolled {
  // The bytes of CKA_ID as stored, so a comparison with a UTF-8 string is byte for byte.
  std::string id;
  bool isPrivate = false;
  std::vector<std::string> codes;  // at the RFC 6238 test times
};

// Reads the key back through a session of its own, not through the window. The checks are EXPECT
// because ASSERT cannot be used in a function that returns a value.
Enrolled ReadEnrolled(const std::string& serial, const std::string& pin) {
  Enrolled enrolled;
  CCryptoUtils crypto(&wxGetApp(), serial);
  CModuleBracket module;
  EXPECT_EQ(module.rvInitialize(), CKR_OK);
  ManagedSession session;
  std::string error;
  EXPECT_EQ(crypto.rvGetLoggedInSession(session, error, 0, pin, CKU_USER, CKF_SERIAL_SESSION), CKR_OK);
  CK_OBJECT_HANDLE keys[4];
  // Goes in as the room in keys and comes out as the number found. With room for four, a second
  // key labelled "2fa" shows up as a count of 2 instead of being cut off.
  CK_ULONG count = 4;
  EXPECT_EQ(crypto.rvFindByLabelAndClass(session, CKO_SECRET_KEY, keys, &count, "2fa"), CKR_OK);
  EXPECT_EQ(count, 1u);
  if (count != 1) return enrolled;
  std::vector<unsigned char> value;
  crypto.rvLoadObjectAttribValue(error, session.handle, keys[0], CKA_ID, value);
  enrolled.id.assign(value.begin(), value.end());
  // Emptied so that a failed read leaves no bytes of the ID to be taken for the flag.
  value.clear();
  crypto.rvLoadObjectAttribValue(error, session.handle, keys[0], CKA_PRIVATE, value);
  enrolled.isPrivate = value.size() == 1 && value[0];
  for (uint64_t time : {59ull, 1111111109ull, 1234567890ull, 2000000000ull}) {
    std::string code;
    // The counter is the number of whole 30-second steps: 59 / 30 is 1, and 1111111109 / 30 is
    // 37037036. Both times are the last second of their step, so rounding up instead of down would
    // give another code.
    EXPECT_EQ(crypto.rvHOTP(session, CKM_SHA_1_HMAC, keys[0], 8, time / 30, code), CKR_OK);
    enrolled.codes.push_back(code);
  }
  return enrolled;
}

struct EnrolCase {
  const char* name;
  const char* key;
  const char* keyId;
  bool isPrivate;
};

class Enrolment : public Imports, public testing::WithParamInterface<EnrolCase> {};

TEST_P(Enrolment, TheDeviceComputesTheRfc6238Codes) {
  const EnrolCase& c = GetParam();
  StartManager();
  Enrol(c.key, c.keyId, c.isPrivate);
  ExpectPasswordPrompt();
  Dialogs().Message("2FA Key imported successfully.", "", kInfoStyle);
  SendMenu(&Window(), ID_ENROLL2FA_MI);
  Settle();
  const Enrolled enrolled = ReadEnrolled(Window().SelectedSerial(), Simulator().userPin());
  EXPECT_EQ(enrolled.id, c.keyId);
  EXPECT_EQ(enrolled.isPrivate, c.isPrivate);
  // Codes are compared as text because leading zeros count: "07081804" as a number would lose its
  // first digit.
  EXPECT_THAT(enrolled.codes, testing::ElementsAre("94287082", "07081804", "89005924", "69279037"));
}

// The second spelling must decode to the same key, hence the same four codes. The cases also
// differ in the private flag, so both settings are stored and read back.
INSTANTIATE_TEST_SUITE_P(Secrets, Enrolment,
                         testing::Values(EnrolCase{"UpperCase", kRfc6238Secret, "alice@example.com", true},
                                         EnrolCase{"LowerCaseBlanksDashes", "gezd gnbv-gy3t qojq gezd-gnbv gy3t qojq",
                                                   "bob@example.com", false}),
                         [](const testing::TestParamInfo<EnrolCase>& info) { return info.param.name; });

TEST_F(Imports, TheKeyIdIsStoredAsUtf8WhateverTheLocale) {
  StartManager();
  const std::string keyId = "\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87@\xc3\xa9xample";  // "ключ@éxample"
  // Under the C locale the multibyte conversion knows no such characters.
  const std::string previous = setlocale(LC_ALL, nullptr);
  // setlocale may overwrite the string it returned earlier, so the old name was copied into a
  // std::string before this call.
  setlocale(LC_ALL, "C");
  Enrol(kRfc6238Secret, keyId);
  ExpectPasswordPrompt();
  Dialogs().Message("2FA Key imported successfully.", "", kInfoStyle);
  SendMenu(&Window(), ID_ENROLL2FA_MI);
  Settle();
  // Restored after Settle, so that the whole enrolment runs under the C locale, and before the
  // read-back. The locale belongs to the process and would otherwise carry over into later tests.
  setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(ReadEnrolled(Window().SelectedSerial(), Simulator().userPin()).id, keyId);
}

struct BadSecretCase {
  const char* name;
  // A std::string rather than a pointer, since one case builds its text at run time.
  std::string key;
};

class BadSecrets : public Imports, public testing::WithParamInterface<BadSecretCase> {};

TEST_P(BadSecrets, AreRefusedBeforeThePasswordPrompt) {
  StartManager();
  Enrol(GetParam().key, "alice@example.com");
  Dialogs().Message("Failed to decode base32 key.", "Error", kErrorStyle);
  SendMenu(&Window(), ID_ENROLL2FA_MI);
  Settle();
  EXPECT_THAT(Requests(), testing::IsEmpty());
}

// Base32 uses A to Z and 2 to 7, so 9 is outside it. 824 characters are 515 bytes, the first
// multiple of eight characters to pass 512 bytes (816 give 510), so the length is the one thing
// wrong with that key.
INSTANTIATE_TEST_SUITE_P(Secrets, BadSecrets,
                         testing::Values(BadSecretCase{"DigitNine", "GEZDGNB9"},
                                         BadSecretCase{"TextAfterPadding", "GEZDGNA=GEZDGNBV"},
                                         BadSecretCase{"LongerThan512Bytes", std::string(824, 'A')}),
                         [](const testing::TestParamInfo<BadSecretCase>& info) { return info.param.name; });

}  // namespace
