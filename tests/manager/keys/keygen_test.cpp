// Key generation from the Tools menu, end to end: the main window in the
// test process, libvexor on the device simulator, the results checked with
// OpenSSL and pkcs11-tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>

#include "generateeckeypairdlg.h"
#include "generatekeydlg.h"
#include "generatekeypairdlg.h"
#include "gui_testing.h"
#include "keys_test_support.h"
#include "mainwindow.h"
#include "pulsingprogress.h"
#include "x11_capture.h"

using gui_testing::Choose;
using gui_testing::Click;
using gui_testing::PumpFor;
using gui_testing::PumpUntil;
using gui_testing::ReadFile;
using gui_testing::SendMenu;
using gui_testing::WriteFile;
using keys_testing::CDeviceSession;
using keys_testing::kErrorStyle;
using keys_testing::kInfoStyle;
using testing::HasSubstr;

namespace {

void SetText(wxWindow* dialog, wxWindowID id, const wxString& text) {
  auto* field = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(id));
  ASSERT_NE(field, nullptr) << "no text field " << id;
  field->SetValue(text);
}

class KeyGeneration : public keys_testing::CKeysTest {
 protected:
  // The user password prompt of the first device command.
  void ExpectPasswordPrompt() {
    Dialogs().Password("Please enter the user password", "User password required", Simulator().userPin());
  }
  // The dialog of the RSA command filled in and accepted.
  void RsaDialog(int bits, const std::string& label, const std::string& id) {
    Dialogs().Run<CGenerateKeyPairDlg>([=](CGenerateKeyPairDlg& dialog) {
      dialog.m_keySizeSpin->SetValue(bits);
      dialog.m_keyLabelCtrl->SetValue(label);
      dialog.m_keyIdCtrl->SetValue(id);
      Click(&dialog, wxID_OK);
    });
  }
  // The EC command's dialog filled in and accepted, then its password prompt.
  void EcDialog(int family, int sizeEntry, const std::string& label, const std::string& id, bool isPrivate = true,
                bool extractable = false) {
    Dialogs()
        .Run<CGenerateECKeyPairDlg>([=](CGenerateECKeyPairDlg& dialog) {
          Choose(dialog.m_curveChoice, family);
          Choose(dialog.m_bitsChoice, sizeEntry);
          SetText(&dialog, 10003, label);
          SetText(&dialog, 10004, id);
          dialog.m_privateBox->SetValue(isPrivate);
          dialog.m_extractableBox->SetValue(extractable);
          Click(&dialog, wxID_OK);
        })
        .Password("Please enter the user password", "User password required", Simulator().userPin());
  }
};

// --- EC ---------------------------------------------------------------------

struct EcCase {
  const char* name;
  int family;
  int sizeEntry;
  const char* curve;  // OpenSSL's name of the curve the device made
  bool isPrivate;
  bool extractable;
};

class EcKeyPairs : public KeyGeneration, public testing::WithParamInterface<EcCase> {};

TEST_P(EcKeyPairs, SignWhatOpenSslVerifiesWithTheExportedKey) {
  const EcCase& c = GetParam();
  StartManager();
  EcDialog(c.family, c.sizeEntry, "eckey", "ec1", c.isPrivate, c.extractable);
  Dialogs().Message("EC Key Pair generated.", "", kInfoStyle);
  SendMenu(&Window(), ID_GENERATE_EC_MI);
  Settle();

  keys_testing::Pkey publicKey;
  {
    CDeviceSession device(Simulator().userPin());
    const CK_OBJECT_HANDLE privateKey = device.One(CKO_PRIVATE_KEY, "eckey");
    EXPECT_EQ(device.Flag(privateKey, CKA_PRIVATE), c.isPrivate);
    EXPECT_EQ(device.Flag(privateKey, CKA_EXTRACTABLE), c.extractable);
    EXPECT_TRUE(device.Flag(privateKey, CKA_TOKEN));
    EXPECT_TRUE(device.Flag(privateKey, CKA_SENSITIVE));
    EXPECT_EQ(device.Attribute(privateKey, CKA_ID), keys_testing::Bytes({'e', 'c', '1'}));
    publicKey = keys_testing::EcPublicKey(device, device.One(CKO_PUBLIC_KEY, "eckey"));
  }
  ASSERT_TRUE(publicKey);
  EXPECT_EQ(keys_testing::CurveName(publicKey.get()), c.curve);
  keys_testing::WritePublicKeyPem(publicKey.get(), Work("ec.pem"));

  // The device signs the digest (plain ECDSA); OpenSSL digests the data itself.
  WriteFile(Work("data"), "signed on the device\n");
  ASSERT_EQ(keys_testing::RunTool("openssl dgst -sha256 -binary -out digest data").status, 0);
  const auto signature = keys_testing::RunTool(keys_testing::Pkcs11Tool(
      Simulator().userPin(),
      "--sign --mechanism ECDSA --id " + keys_testing::Hex("ec1") + " --signature-format openssl -i digest -o sig"));
  ASSERT_EQ(signature.status, 0) << signature.output;
  const auto verified = keys_testing::RunTool("openssl dgst -sha256 -verify ec.pem -signature sig data");
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_THAT(verified.output, HasSubstr("Verified OK"));
}

INSTANTIATE_TEST_SUITE_P(Curves, EcKeyPairs,
                         testing::Values(EcCase{"Secp256r1", 0, 2, "prime256v1", true, false},
                                         EcCase{"Secp256k1", 1, 2, "secp256k1", false, true},
                                         EcCase{"BrainpoolP256r1", 2, 0, "brainpoolP256r1", true, true}),
                         [](const testing::TestParamInfo<EcCase>& info) { return info.param.name; });

TEST_F(KeyGeneration, Curve25519EndsInTheErrorBox) {
  StartManager();
  EcDialog(3, 0, "x25519", "25519");
  Dialogs().Message("Failed to generate EC Key Pair: ", "Error", kErrorStyle);
  SendMenu(&Window(), ID_GENERATE_EC_MI);
  Settle();
  CDeviceSession device(Simulator().userPin());
  EXPECT_THAT(device.Find(CKO_PRIVATE_KEY, "x25519"), testing::IsEmpty());
}

// --- AES --------------------------------------------------------------------

struct AesCase {
  const char* name;
  int sizeEntry;
  size_t bytes;
  bool extractable;
};

class AesKeys : public KeyGeneration, public testing::WithParamInterface<AesCase> {};

TEST_P(AesKeys, EncryptAndDecrypt) {
  const AesCase& c = GetParam();
  StartManager();
  Dialogs()
      .Run<CGenerateSymmetricKeyDlg>([&](CGenerateSymmetricKeyDlg& dialog) {
        Choose(dialog.m_keySizeChoice, c.sizeEntry);
        dialog.m_keyLabelCtrl->SetValue("aeskey");
        dialog.m_keyIdCtrl->SetValue("a1");
        dialog.m_extractableBox->SetValue(c.extractable);
        Click(&dialog, wxID_OK);
      })
      .Password("Please enter the user password", "User password required", Simulator().userPin())
      .Message("Key generated.", "", kInfoStyle);
  SendMenu(&Window(), ID_GENERATE_SYM_MI);
  Settle();
  {
    CDeviceSession device(Simulator().userPin());
    const CK_OBJECT_HANDLE key = device.One(CKO_SECRET_KEY, "aeskey");
    const keys_testing::Bytes length = device.Attribute(key, CKA_VALUE_LEN);
    ASSERT_EQ(length.size(), sizeof(CK_ULONG));
    EXPECT_EQ(*reinterpret_cast<const CK_ULONG*>(length.data()), c.bytes);
    EXPECT_EQ(device.Flag(key, CKA_EXTRACTABLE), c.extractable);
    EXPECT_TRUE(device.Flag(key, CKA_PRIVATE));
  }
  const std::string plain = "sixteen byte blk and another one";
  WriteFile(Work("plain"), plain);
  const std::string tool =
      keys_testing::Pkcs11Tool(Simulator().userPin(), "--mechanism AES-ECB --id " + keys_testing::Hex("a1") + " ");
  const auto encrypted = keys_testing::RunTool(tool + "--encrypt -i plain -o cipher");
  ASSERT_EQ(encrypted.status, 0) << encrypted.output;
  EXPECT_NE(ReadFile(Work("cipher")), plain);
  EXPECT_EQ(ReadFile(Work("cipher")).size(), plain.size());
  const auto decrypted = keys_testing::RunTool(tool + "--decrypt -i cipher -o again");
  ASSERT_EQ(decrypted.status, 0) << decrypted.output;
  EXPECT_EQ(ReadFile(Work("again")), plain);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AesKeys,
                         testing::Values(AesCase{"Aes128", 0, 16, false}, AesCase{"Aes256Extractable", 1, 32, true}),
                         [](const testing::TestParamInfo<AesCase>& info) { return info.param.name; });

// --- RSA under the progress dialog -------------------------------------------

// What the screen shows of a window now.
std::vector<unsigned char> Pixels(wxWindow* window) {
  const wxRect rect = window->GetScreenRect();
  int width = rect.width, height = rect.height;
  std::vector<unsigned char> rgb;
  EXPECT_TRUE(gui_testing::bReadScreen(rect.x, rect.y, width, height, rgb));
  return rgb;
}

template <class T>
T* ChildOf(wxWindow* parent) {
  for (wxWindow* child : parent->GetChildren())
    if (auto* found = dynamic_cast<T*>(child)) return found;
  return nullptr;
}

// The elapsed time the progress dialog shows, in seconds; -1 when none.
int ElapsedSeconds(wxWindow* dialog) {
  const std::regex time("([0-9]+):([0-9]{2}):([0-9]{2})");
  for (wxWindow* child : dialog->GetChildren()) {
    auto* text = dynamic_cast<wxStaticText*>(child);
    std::smatch match;
    const std::string label = text ? text->GetLabel().ToStdString() : "";
    if (std::regex_match(label, match, time))
      return std::stoi(match[1]) * 3600 + std::stoi(match[2]) * 60 + std::stoi(match[3]);
  }
  return -1;
}

TEST_F(KeyGeneration, RsaKeyPairUnderAMovingGauge) {
  StartManager();
  // The device holds the key pair back until the test has watched the
  // progress dialog (well within the key timeout).
  Simulator().delayFunction(kSerial, keys_testing::kFnGenerateKeyPair, 50000);
  const std::string saved = Work("rsa2048.pem");
  wxWeakRef<wxWindow> progress;
  RsaDialog(2048, "rsa2048", "r2048");
  ExpectPasswordPrompt();
  Dialogs().File(saved, wxID_OK, [&](wxFileDialog& chooser) {
    // The job's end closed the progress dialog before anything else.
    EXPECT_EQ(Window().m_progressDialog, nullptr);
    EXPECT_TRUE(!progress || !progress->IsShown());
    EXPECT_EQ(chooser.GetMessage(), "Save the public key PEM file");
  });
  SendMenu(&Window(), ID_GENERATE_KEYPAIR_MI);

  auto* dialog = dynamic_cast<CPulsingProgressDialog*>(Window().m_progressDialog);
  ASSERT_NE(dialog, nullptr);
  progress = dialog;
  EXPECT_EQ(dialog->GetTitle(), "Progress dialog");
  EXPECT_EQ(dialog->GetMessage(), "Please wait while the key is being generated...");
  // No other command can start meanwhile.
  EXPECT_FALSE(Window().IsEnabled());
  ASSERT_TRUE(gui_testing::WaitUntilSettled(dialog));

  // Two pictures a second apart: the gauge has moved and the time runs on.
  wxGauge* gauge = ChildOf<wxGauge>(dialog);
  ASSERT_NE(gauge, nullptr);
  const std::vector<unsigned char> before = Pixels(gauge);
  const int pulsesBefore = dialog->Pulses();
  gui_testing::SaveScreenshot(dialog, "RSA progress");
  // The window behind keeps being painted.
  auto paints = std::make_shared<int>(0);
  Window().m_htmlWindow->Bind(wxEVT_PAINT, [paints](wxPaintEvent& event) {
    ++*paints;
    event.Skip();
  });
  Window().m_htmlWindow->Refresh();
  PumpFor(1000);
  // The block goes to and fro; wait for a moment it is elsewhere. How often
  // the dialog pulses depends on how busy the machine is: it keeps pulsing.
  EXPECT_TRUE(PumpUntil([&] { return Pixels(gauge) != before; }, 30000));
  gui_testing::SaveScreenshot(dialog, "RSA progress a second later");
  EXPECT_TRUE(PumpUntil([&] { return dialog->Pulses() - pulsesBefore >= 5; }, 30000));
  EXPECT_TRUE(PumpUntil([&] { return ElapsedSeconds(dialog) >= 1; }, 30000));
  EXPECT_TRUE(PumpUntil([&] { return *paints > 0; }, 30000));
  Simulator().delayFunction(kSerial, keys_testing::kFnGenerateKeyPair, 0);

  ASSERT_TRUE(PumpUntil([&] { return Dialogs().Remaining() == 0 && std::filesystem::exists(saved); }, 60000));
  PumpFor(200);
  EXPECT_TRUE(Window().IsEnabled());
  keys_testing::KeepArtifact(saved, "rsa-public-key.pem");

  // The saved key verifies what the device's private key signs.
  FILE* file = fopen(saved.c_str(), "r");
  ASSERT_NE(file, nullptr);
  keys_testing::Pkey key(PEM_read_PUBKEY(file, nullptr, nullptr, nullptr));
  fclose(file);
  ASSERT_TRUE(key) << ReadFile(saved);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
  WriteFile(Work("data"), "signed by the generated key\n");
  const auto signature = keys_testing::RunTool(keys_testing::Pkcs11Tool(
      Simulator().userPin(),
      "--sign --mechanism SHA256-RSA-PKCS --id " + keys_testing::Hex("r2048") + " -i data -o sig"));
  ASSERT_EQ(signature.status, 0) << signature.output;
  const auto verified = keys_testing::RunTool("openssl dgst -sha256 -verify rsa2048.pem -signature sig data");
  EXPECT_EQ(verified.status, 0) << verified.output;
}

TEST_F(KeyGeneration, ASilentDeviceEndsAtTheKeyTimeout) {
  // A short key timeout (long enough to see the gauge pulse many times, even
  // when a busy machine makes it pulse slowly); every other exchange has a
  // far longer one.
  StartManager("{\"logging\": {\"enabled\": false}, \"keytimeout\": 5000, \"timeout\": 60000}");
  // The device answers no key-pair request; the others as usual.
  Simulator().injectFaultInto(kSerial, keys_testing::kFnGenerateKeyPair, devsim::Fault::NoAnswer);
  RsaDialog(1024, "silent", "s1");
  ExpectPasswordPrompt();
  Dialogs().Message("Failed to generate key pair.", "", kInfoStyle);
  const auto start = std::chrono::steady_clock::now();
  SendMenu(&Window(), ID_GENERATE_KEYPAIR_MI);
  auto* progress = dynamic_cast<CPulsingProgressDialog*>(Window().m_progressDialog);
  ASSERT_NE(progress, nullptr);
  int pulses = 0;
  EXPECT_TRUE(PumpUntil(
      [&] {
        if (Window().m_progressDialog) pulses = progress->Pulses();  // kept moving until the end
        return Dialogs().Remaining() == 0;
      },
      60000));
  const auto took = std::chrono::steady_clock::now() - start;
  Settle();
  EXPECT_EQ(Window().m_progressDialog, nullptr);
  EXPECT_TRUE(Window().IsEnabled());
  // By the key timeout, not the other exchanges' (the exact figure is a
  // benchmark's business).
  EXPECT_GE(took, std::chrono::milliseconds(5000));
  EXPECT_LT(took, std::chrono::seconds(60));
  EXPECT_GE(pulses, 10);
}

TEST_F(KeyGeneration, NoDeviceListed) {
  StartSimulator({});
  ASSERT_TRUE(StartApp());
  Dialogs().Message("No device selected", "Error", kErrorStyle);
  SendMenu(&Window(), ID_GENERATE_KEYPAIR_MI);
  Dialogs().Message("No devices detected", "Error", kErrorStyle);
  SendMenu(&Window(), ID_GENERATE_EC_MI);
  Dialogs().Message("No devices detected", "Error", kErrorStyle);
  SendMenu(&Window(), ID_GENERATE_SYM_MI);
  Settle();
}

// --- Cancelling -------------------------------------------------------------

TEST_F(KeyGeneration, EveryCancelEndsWithoutAMessageOrADeviceRequest) {
  StartManager();
  auto cancel = [](wxDialog& dialog) { Click(&dialog, wxID_CANCEL); };
  Dialogs().Run<CGenerateECKeyPairDlg>(cancel);
  SendMenu(&Window(), ID_GENERATE_EC_MI);
  Dialogs().Run<CGenerateSymmetricKeyDlg>(cancel);
  SendMenu(&Window(), ID_GENERATE_SYM_MI);
  Dialogs().Run<CGenerateKeyPairDlg>(cancel);
  SendMenu(&Window(), ID_GENERATE_KEYPAIR_MI);
  // Accepted, then the password prompt cancelled.
  RsaDialog(1024, "rsa", "1");
  Dialogs().Password("Please enter the user password", "User password required", "", wxID_CANCEL);
  SendMenu(&Window(), ID_GENERATE_KEYPAIR_MI);
  Settle();
  EXPECT_EQ(Window().m_progressDialog, nullptr);
  EXPECT_THAT(Requests(), testing::IsEmpty());
}

}  // namespace
