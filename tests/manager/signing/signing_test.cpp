// Signing files with device certificates and verifying signatures, through
// the main window's Tools menu on two simulated devices. The keys are made
// with pkcs11-tool, the certificates with OpenSSL; OpenSSL also judges every
// signature the manager writes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <wx/filedlg.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "gui_testing.h"
#include "mainwindow.h"
#include "proto_message.h"
#include "signfiledlg.h"
#include "signing_rig.h"
#include "verifyfiledlg.h"
#include "vexorconfigapp.h"

namespace {

using namespace gui_testing;
using namespace signing_testing;

const long kErrorStyle = wxOK | wxCENTRE | wxICON_EXCLAMATION;
const long kInfoStyle = wxOK | wxCENTRE | wxICON_INFORMATION;
const char kFirst[] = "DE5100000001";
const char kSecond[] = "DE5100000002";
const char kSigned[] = "Successfully signed the file.";
constexpr uint32_t kGetTokenInfo = 34;  // the device's function code
const char kOverwrite[] = "The destination file already exists.\nDo you want to overwrite it?";

// Binary content with every kind of line end, and a text file with LF ends.
const std::string kBinary = std::string("\x00\x01\r\n\n\x7f\xff binary\r\r\n", 16) + std::string(3000, '\xa5');
const char kText[] = "A text file\nwith LF line ends\n\nsigned on the device.\n";

// A path typed into a picker's text field, as a user types it.
void TypePath(wxFilePickerCtrl* picker, const std::string& path) {
  picker->GetTextCtrl()->SetValue(wxString(path.c_str(), wxConvLibc));
  EXPECT_EQ(picker->GetPath(), wxString(path.c_str(), wxConvLibc));
}

// A check box set as a click leaves it.
void Tick(wxCheckBox* box, bool value) {
  box->SetValue(value);
  wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
  event.SetEventObject(box);
  event.SetInt(value);
  box->GetEventHandler()->ProcessEvent(event);
}

std::string PathOf(wxFilePickerCtrl* picker) { return std::string(picker->GetPath().mb_str(wxConvLibc)); }

// What the verification dialog is given besides the signature.
struct TVerify {
  std::string caFile;  // a custom bundle, or the default one
  bool bSelfSigned = false;
  std::string data;  // typed over the proposed signed file
};

class Signing : public CManagerTest {
 protected:
  void SetUp() override {
    CManagerTest::SetUp();
    StartSimulator({Device(kFirst), Device(kSecond)});
    ASSERT_TRUE(StartApp());
    m_ca = std::make_unique<CTestCa>();
    WriteFile(File("data.bin"), kBinary);
    WriteFile(File("notes.txt"), kText);
  }

  void TearDown() override {
    unsetenv("APP_SANDBOX_CONTAINER_ID");
    CManagerTest::TearDown();
  }

  std::string File(const std::string& name) const { return WorkDir() + "/" + name; }
  // Verification against the test CA.
  TVerify CustomCa() const {
    TVerify options;
    options.caFile = CaFile();
    return options;
  }
  const std::string& CaPath() const { return m_ca->certificatePath(); }
  std::string CaFile() const { return File(CaPath()); }

  // A device key with a certificate from the test CA, both under the ID.
  std::string Enrol(CK_SLOT_ID slot, const std::string& idHex, const std::string& label, const std::string& subject,
                    const std::string& serialHex) {
    const std::string publicKey = MakeDeviceKey(slot, idHex, label);
    const std::string certificate = File("certificate-" + std::to_string(slot) + "-" + idHex + ".pem");
    m_ca->Issue(publicKey, subject, serialHex, certificate);
    PutCertificate(slot, idHex, label, certificate);
    return certificate;
  }

  void CachePassword() {
    Dialogs().Password("Please enter the user password", "User password required", "123456");
    EXPECT_EQ(Window().GetUserPassword(&Window()), "123456");
  }

  // The signing dialog from the Tools menu; `act` runs in it and closes it,
  // the boxes it meets are scripted by `boxes`.
  void WithSignDialog(std::function<void(CSignfileDlg&)> act, std::function<void(CDialogScript&)> boxes = nullptr) {
    Dialogs().Run<CSignfileDlg>(act);
    if (boxes) boxes(Dialogs());
    SendMenu(&Window(), ID_SIGN_FILE_MI);
  }

  // The verification dialog from the Tools menu on one signature: its box
  // must show `text` (the "Signature Verified" box, or an error).
  void VerifyThroughDialog(const std::string& signature, const TVerify& options, const std::string& text,
                           bool bVerified) {
    Dialogs()
        .Run<CVerifyfileDlg>([signature, options](CVerifyfileDlg& dialog) {
          if (!options.caFile.empty()) {
            Tick(dialog.m_customCaCheckBox, true);
            TypePath(dialog.m_caPicker, options.caFile);
          }
          Tick(dialog.m_selfSignedCheckBox, options.bSelfSigned);
          TypePath(dialog.m_signaturePicker, signature);
          if (!options.data.empty()) TypePath(dialog.m_signedFilePicker, options.data);
          Click(dialog.m_verifyButton);
          Click(&dialog, wxID_CLOSE);
        })
        .Message(wxString::FromUTF8(text), bVerified ? "Signature Verified" : "Error",
                 bVerified ? kInfoStyle : kErrorStyle);
    SendMenu(&Window(), ID_VERIFY_FILE_MI);
  }

  std::unique_ptr<CTestCa> m_ca;
};

// Signs `source` with the box as given and the destination it proposes.
void SignProposed(CSignfileDlg& dialog, const std::string& source, bool bDetached) {
  Tick(dialog.m_detachedCheckBox, bDetached);
  TypePath(dialog.m_sourcePicker, source);
  EXPECT_EQ(PathOf(dialog.m_destinationPicker), source + (bDetached ? ".p7s" : ".p7m"));
  Click(dialog.m_signButton);
}

TEST_F(Signing, DetachedAttachedAndTextSignaturesVerify) {
  const std::string certificate =
      Enrol(0, "01", "CA signed", "/CN=Device Signer/O=Calderix Tests/mail=signer@example.com", "1A2B3C4D");
  CachePassword();
  WithSignDialog(
      [this](CSignfileDlg& dialog) {
        EXPECT_EQ(dialog.m_certChoice->GetStringSelection(), "CA signed");
        EXPECT_TRUE(dialog.m_sourcePicker->IsEnabled());
        EXPECT_FALSE(dialog.m_signButton->IsEnabled());
        Tick(dialog.m_detachedCheckBox, true);
        TypePath(dialog.m_sourcePicker, File("data.bin"));
        EXPECT_EQ(PathOf(dialog.m_destinationPicker), File("data.bin.p7s"));
        Screenshot(&dialog, "proposes-p7s");
        Click(dialog.m_signButton);
        SignProposed(dialog, File("data.bin"), false);
        SignProposed(dialog, File("notes.txt"), true);
        SignProposed(dialog, File("notes.txt"), false);
        Click(&dialog, wxID_CLOSE);
      },
      [](CDialogScript& script) {
        for (int i = 0; i < 4; ++i) script.Message(kSigned, "Success", kInfoStyle);
      });

  EXPECT_TRUE(OpensslVerifies(File("data.bin.p7s"), File("data.bin"), true, true, CaFile()));
  EXPECT_TRUE(OpensslVerifies(File("data.bin.p7m"), "", false, true, CaFile()));
  EXPECT_TRUE(OpensslVerifies(File("notes.txt.p7s"), File("notes.txt"), true, false, CaFile()));
  EXPECT_TRUE(OpensslVerifies(File("notes.txt.p7m"), "", false, false, CaFile()));
  // The attached signatures hold the files as they are.
  EXPECT_EQ(Openssl("cms -verify -inform DER -in " + File("data.bin.p7m") + " -CAfile " + CaFile() +
                    " -purpose any -binary -out " + File("content.bin")),
            "CMS Verification successful\n");
  EXPECT_EQ(ReadFile(File("content.bin")), kBinary);

  const std::string verified =
      VerifiedText(SignerBlock("Device Signer", "signer@example.com", "Signing Test CA", certificate, "1A2B3C4D"));
  for (const char* signature : {"data.bin.p7s", "data.bin.p7m", "notes.txt.p7s", "notes.txt.p7m"}) {
    SCOPED_TRACE(signature);
    VerifyThroughDialog(File(signature), CustomCa(), verified, true);
  }
}

TEST_F(Signing, TwoSignersGiveTwoBlocks) {
  m_ca->IssueSoftware("first", "/CN=First Signer/mail=first@example.com", "0101");
  m_ca->IssueSoftware("second", "/CN=Second Signer/O=Calderix Tests", "0202");
  Openssl("cms -sign -binary -nodetach -md sha256 -in data.bin -signer first.pem -inkey first.key -signer second.pem "
          "-inkey second.key -outform DER -out two.p7m");
  const std::string text =
      VerifiedText(SignerBlock("First Signer", "first@example.com", "Signing Test CA", File("first.pem"), "0101") +
                   SignerBlock("Second Signer", "", "Signing Test CA", File("second.pem"), "0202"));
  VerifyThroughDialog(File("two.p7m"), CustomCa(), text, true);
}

TEST_F(Signing, SelfSignedSignerAndWrongData) {
  MakeDeviceKey(0, "02", "Self signed");
  SelfSignByDevice(kFirst, "02", "/CN=Self Signer", "5E1F", File("self.pem"));
  // OpenSSL ends without logging out; a power cycle does.
  Simulator().unplug(kFirst);
  Simulator().replug(kFirst);
  PutCertificate(0, "02", "Self signed", File("self.pem"));
  CachePassword();
  WithSignDialog(
      [this](CSignfileDlg& dialog) {
        SignProposed(dialog, File("data.bin"), true);
        Click(&dialog, wxID_CLOSE);
      },
      [](CDialogScript& script) { script.Message(kSigned, "Success", kInfoStyle); });
  EXPECT_TRUE(OpensslVerifies(File("data.bin.p7s"), File("data.bin"), true, true, File("self.pem")));

  // The default bundle: Debian has no /etc/ssl/cert.pem, so the resources
  // directory's link to Debian's bundle is read.
  VerifyThroughDialog(
      File("data.bin.p7s"), TVerify(), "Failed to verify: \n\nCertificate verification failed: \nSubject: Self Signer\n"
                                "Issuer: Self Signer\nSelf signed certificate.\n", false);
  TVerify accept;
  accept.bSelfSigned = true;
  VerifyThroughDialog(File("data.bin.p7s"), accept,
                      VerifiedText(SignerBlock("Self Signer", "", "Self Signer", File("self.pem"), "5E1F")), true);
  WriteFile(File("other.bin"), kBinary + "x");
  accept.data = File("other.bin");
  VerifyThroughDialog(File("data.bin.p7s"), accept, "Failed to verify: \nInvalid signature.\n", false);
}

TEST_F(Signing, DestinationFollowsSourceAndBox) {
  Enrol(0, "01", "CA signed", "/CN=Device Signer", "01");
  WriteFile(File("a.p7m"), "not a signature");
  CachePassword();
  WithSignDialog([this](CSignfileDlg& dialog) {
    EXPECT_TRUE(dialog.m_detachedCheckBox->GetValue());
    // No source yet: the box changes nothing.
    Tick(dialog.m_detachedCheckBox, false);
    EXPECT_EQ(PathOf(dialog.m_destinationPicker), "");
    Tick(dialog.m_detachedCheckBox, true);
    TypePath(dialog.m_sourcePicker, File("notes.txt"));
    EXPECT_TRUE(dialog.m_signButton->IsEnabled());
    EXPECT_EQ(PathOf(dialog.m_destinationPicker), File("notes.txt.p7s"));
    Tick(dialog.m_detachedCheckBox, false);
    EXPECT_EQ(PathOf(dialog.m_destinationPicker), File("notes.txt.p7m"));
    TypePath(dialog.m_sourcePicker, File("a.p7m"));
    EXPECT_EQ(PathOf(dialog.m_destinationPicker), File("a.p7m.p7m"));
    // A source that is not there: the destination typed keeps its extension.
    TypePath(dialog.m_sourcePicker, File("missing.txt"));
    TypePath(dialog.m_destinationPicker, File("chosen.sig"));
    Tick(dialog.m_detachedCheckBox, true);
    EXPECT_EQ(PathOf(dialog.m_destinationPicker), File("chosen.sig"));
    Click(&dialog, wxID_CLOSE);
  });
}

TEST_F(Signing, TextModeFollowsTheExtension) {
  Enrol(0, "01", "CA signed", "/CN=Device Signer", "01");
  for (const char* name : {"NOTES.TXT", "notes.txt.bak", "README"}) WriteFile(File(name), kText);
  CachePassword();
  WithSignDialog(
      [this](CSignfileDlg& dialog) {
        for (const char* name : {"NOTES.TXT", "notes.txt.bak", "README"}) SignProposed(dialog, File(name), true);
        Click(&dialog, wxID_CLOSE);
      },
      [](CDialogScript& script) {
        for (int i = 0; i < 3; ++i) script.Message(kSigned, "Success", kInfoStyle);
      });
  // Text mode signs the lines with CRLF ends: only a text-mode check of the
  // LF file succeeds. Binary mode signs the bytes.
  EXPECT_TRUE(OpensslVerifies(File("NOTES.TXT.p7s"), File("NOTES.TXT"), true, false, CaFile()));
  EXPECT_FALSE(OpensslVerifies(File("NOTES.TXT.p7s"), File("NOTES.TXT"), true, true, CaFile()));
  for (const char* name : {"notes.txt.bak", "README"}) {
    EXPECT_TRUE(OpensslVerifies(File(name) + ".p7s", File(name), true, true, CaFile())) << name;
    EXPECT_FALSE(OpensslVerifies(File(name) + ".p7s", File(name), true, false, CaFile())) << name;
  }
}

TEST_F(Signing, ExistingDestinationIsAskedAbout) {
  Enrol(0, "01", "CA signed", "/CN=Device Signer", "01");
  WriteFile(File("data.bin.p7s"), "earlier");
  std::filesystem::create_directory(File("folder"));
  CachePassword();
  WithSignDialog(
      [this](CSignfileDlg& dialog) {
        TypePath(dialog.m_sourcePicker, File("data.bin"));
        Click(dialog.m_signButton);  // No
        EXPECT_EQ(ReadFile(File("data.bin.p7s")), "earlier");
        Click(dialog.m_signButton);  // Yes
        EXPECT_TRUE(OpensslVerifies(File("data.bin.p7s"), File("data.bin"), true, true, CaFile()));
        TypePath(dialog.m_destinationPicker, File("folder"));
        Click(dialog.m_signButton);
        // The source as its own destination: refused before anything is written.
        TypePath(dialog.m_destinationPicker, File("data.bin"));
        Click(dialog.m_signButton);
        EXPECT_EQ(ReadFile(File("data.bin")), kBinary);
        Click(&dialog, wxID_CLOSE);
      },
      [](CDialogScript& script) {
        script.Message(kOverwrite, "Overwrite file", wxYES_NO | wxCENTRE, wxID_NO)
            .Message(kOverwrite, "Overwrite file", wxYES_NO | wxCENTRE, wxID_YES)
            .Message(kSigned, "Success", kInfoStyle)
            .Message(kOverwrite, "Overwrite file", wxYES_NO | wxCENTRE, wxID_YES)
            .Message("Failed to sign: \nFailed to open output file.\n", "Error", kErrorStyle)
            .Message(kOverwrite, "Overwrite file", wxYES_NO | wxCENTRE, wxID_YES)
            .Message("Failed to sign: \nOutput file must differ from input file.\n", "Error", kErrorStyle);
      });
  EXPECT_TRUE(std::filesystem::is_directory(File("folder")));
}

TEST_F(Signing, TheSelectedDeviceSigns) {
  // The same ID on both devices.
  Enrol(0, "01", "First device", "/CN=First Device", "11");
  const std::string second = Enrol(1, "01", "Second device", "/CN=Second Device", "22");
  Choose(Window().m_deviceChoice, 1);
  Dialogs().Password("Please enter the user password", "User password required", "123456");
  WithSignDialog(
      [this](CSignfileDlg& dialog) {
        EXPECT_EQ(dialog.m_certChoice->GetStringSelection(), "Second device");
        SignProposed(dialog, File("data.bin"), true);
        Click(&dialog, wxID_CLOSE);
      },
      [](CDialogScript& script) { script.Message(kSigned, "Success", kInfoStyle); });
  VerifyThroughDialog(File("data.bin.p7s"), CustomCa(),
                      VerifiedText(SignerBlock("Second Device", "", "Signing Test CA", second, "22")), true);
}

// A device plugged in while the dialog is open takes the chosen device's
// slot number: the dialog signs with neither device and says so.
TEST_F(Signing, ADeviceInTheChosenOnesSlotDoesNotSign) {
  Enrol(0, "01", "First device", "/CN=First Device", "11");
  Enrol(1, "01", "Second device", "/CN=Second Device", "22");
  Choose(Window().m_deviceChoice, 1);
  Dialogs().Password("Please enter the user password", "User password required", "123456");
  WithSignDialog(
      [this](CSignfileDlg& dialog) {
        EXPECT_EQ(dialog.m_certChoice->GetStringSelection(), "Second device");
        // Listed first, it moves the first device into the second's slot.
        Simulator().plug(Device("DE5100000000"));
        SignProposed(dialog, File("data.bin"), true);
        Click(&dialog, wxID_CLOSE);
      },
      [](CDialogScript& script) {
        script.Message("The device has changed since the last refresh - please refresh the device list and try "
                       "again.",
                       "Error", kErrorStyle);
      });
  EXPECT_FALSE(std::filesystem::exists(File("data.bin.p7s")));
}

// The chosen device is in its slot, but asking it which device it is fails
// (it does not answer, the module gives up after its time-out; or it answers
// with an error): that is the signing's own failure, with the code.
TEST_F(Signing, AFailingDeviceCheckIsTheSigningsOwnFailure) {
  Enrol(0, "01", "First device", "/CN=First Device", "11");
  CachePassword();
  struct Fault {
    bool answered;
    const char* told;
  };
  for (const Fault& fault :
       {Fault{false, "Failed to sign: \nFailed to read the token information, error code: 0x6.\n"},
        Fault{true, "Failed to sign: \nFailed to read the token information, error code: 0x30.\n"}}) {
    SCOPED_TRACE(fault.told);
    WithSignDialog(
        [&](CSignfileDlg& dialog) {
          if (fault.answered)
            Simulator().answerNextOf(kFirst, kGetTokenInfo, {devsim::ProtoWriter().varint(1, CKR_DEVICE_ERROR).data()});
          else
            Simulator().injectFaultInto(kFirst, kGetTokenInfo, devsim::Fault::NoAnswer);
          SignProposed(dialog, File("data.bin"), true);
          Click(&dialog, wxID_CLOSE);
        },
        [&](CDialogScript& script) { script.Message(fault.told, "Error", kErrorStyle); });
    EXPECT_FALSE(std::filesystem::exists(File("data.bin.p7s")));
  }
}

TEST_F(Signing, CertificatesAreListedWithTheirLabels) {
  Enrol(0, "01", "Erster Schl\xc3\xbcssel", "/CN=One", "01");
  Enrol(0, "0203", "second", "/CN=Two", "02");
  Enrol(0, "04", "third", "/CN=Three", "03");
  Enrol(1, "05", "other device", "/CN=Four", "04");
  CachePassword();
  WithSignDialog([this](CSignfileDlg& dialog) {
    ASSERT_EQ(dialog.m_certChoice->GetCount(), 3u);
    ASSERT_EQ(dialog.m_certIds.size(), 3u);
    EXPECT_EQ(dialog.m_certChoice->GetSelection(), 0);
    EXPECT_TRUE(dialog.m_sourcePicker->IsEnabled());
    EXPECT_TRUE(dialog.m_destinationPicker->IsEnabled());
    // Entry i and ID i describe one certificate.
    for (unsigned i = 0; i < 3; ++i) {
      const std::string label(dialog.m_certChoice->GetString(i).utf8_str());
      const std::vector<unsigned char>& id = dialog.m_certIds[i];
      if (label == "Erster Schl\xc3\xbcssel")
        EXPECT_EQ(id, std::vector<unsigned char>({0x01}));
      else if (label == "second")
        EXPECT_EQ(id, std::vector<unsigned char>({0x02, 0x03}));
      else if (label == "third")
        EXPECT_EQ(id, std::vector<unsigned char>({0x04}));
      else
        ADD_FAILURE() << "unexpected label " << label;
    }
    // The non-ASCII label signs too.
    Choose(dialog.m_certChoice, dialog.m_certChoice->FindString(wxString::FromUTF8("Erster Schl\xc3\xbcssel")));
    SignProposed(dialog, File("data.bin"), true);
    Click(&dialog, wxID_CLOSE);
  }, [](CDialogScript& script) { script.Message(kSigned, "Success", kInfoStyle); });
  VerifyThroughDialog(File("data.bin.p7s"), CustomCa(),
                      VerifiedText(SignerBlock("One", "", "Signing Test CA", File("certificate-0-01.pem"), "01")),
                      true);
}

TEST_F(Signing, NoCertificateOrRefusedLoginOpensNoDialog) {
  CachePassword();
  Dialogs().Message("No valid certificates found on device.", "Error", kErrorStyle);
  SendMenu(&Window(), ID_SIGN_FILE_MI);
  // The password changed on another computer after the manager proved it
  // (pkcs11-tool leaves its login on the device until the device is
  // unplugged), and the device plugged back in.
  testing_support::ToolRun changed = Pkcs11Tool(0, "--change-pin --new-pin 654321");
  ASSERT_EQ(changed.status, 0) << changed.output;
  Simulator().unplug(kFirst);
  Simulator().replug(kFirst);
  // The refused password is forgotten and asked again; the prompt cancelled,
  // the command ends.
  Dialogs().Password("Please enter the user password", "User password required", "", wxID_CANCEL);
  SendMenu(&Window(), ID_SIGN_FILE_MI);
  EXPECT_TRUE(Window().m_userPassword.empty());
}

TEST_F(Signing, SandboxFileDialogsOpenByThemselves) {
  Enrol(0, "01", "CA signed", "/CN=Device Signer", "01");
  CachePassword();
  setenv("APP_SANDBOX_CONTAINER_ID", "com.calderix.manager", 1);
  WithSignDialog(
      [this](CSignfileDlg& dialog) {
        TypePath(dialog.m_sourcePicker, File("data.bin"));
        // The save dialog opens once the handler has returned.
        EXPECT_TRUE(PumpUntil([&] { return PathOf(dialog.m_destinationPicker) == File("elsewhere.p7s"); }));
        Click(dialog.m_signButton);
        Click(&dialog, wxID_CLOSE);
      },
      [this](CDialogScript& script) {
        script
            .File(File("elsewhere.p7s"), wxID_OK,
                  [this](wxFileDialog& chooser) { EXPECT_EQ(chooser.GetFilename(), "data.bin.p7s"); })
            .Message(kSigned, "Success", kInfoStyle);
      });
  EXPECT_TRUE(OpensslVerifies(File("elsewhere.p7s"), File("data.bin"), true, true, CaFile()));

  // The verify dialog offers the signed file the same way.
  std::filesystem::copy_file(File("elsewhere.p7s"), File("copy.bin.p7s"));
  Dialogs()
      .Run<CVerifyfileDlg>([this](CVerifyfileDlg& dialog) {
        TypePath(dialog.m_signaturePicker, File("copy.bin.p7s"));
        EXPECT_TRUE(PumpUntil([&] { return PathOf(dialog.m_signedFilePicker) == File("data.bin"); }));
        Tick(dialog.m_customCaCheckBox, true);
        TypePath(dialog.m_caPicker, CaFile());
        Click(dialog.m_verifyButton);
        Click(&dialog, wxID_CLOSE);
      })
      .File(File("data.bin"), wxID_OK,
            [](wxFileDialog& chooser) { EXPECT_EQ(chooser.GetFilename(), "copy.bin"); })
      .Message(wxString::FromUTF8(VerifiedText(
                   SignerBlock("Device Signer", "", "Signing Test CA", File("certificate-0-01.pem"), "01"))),
               "Signature Verified", kInfoStyle);
  SendMenu(&Window(), ID_VERIFY_FILE_MI);
}

TEST_F(Signing, WithoutTheSandboxNoFileDialogOpens) {
  Enrol(0, "01", "CA signed", "/CN=Device Signer", "01");
  CachePassword();
  WithSignDialog([this](CSignfileDlg& dialog) {
    TypePath(dialog.m_sourcePicker, File("data.bin"));
    PumpFor(300);  // a dialog would fail the test
    Click(&dialog, wxID_CLOSE);
  });
}

TEST_F(Signing, AFileHandedToTheProgramOpensTheVerifyDialog) {
  m_ca->IssueSoftware("signer", "/CN=Software Signer", "0A");
  Openssl("cms -sign -binary -md sha256 -in data.bin -signer signer.pem -inkey signer.key -outform DER -out "
          "data.bin.p7s");
  wxWeakRef<wxDialog> shown;
  bool bActed = false;
  Dialogs()
      .Run<CVerifyfileDlg>([&](CVerifyfileDlg& dialog) {
        shown = &dialog;
        bActed = true;
        EXPECT_EQ(PathOf(dialog.m_signaturePicker), File("data.bin.p7s"));
        EXPECT_TRUE(dialog.m_detachedCheckBox->GetValue());
        EXPECT_EQ(PathOf(dialog.m_signedFilePicker), File("data.bin"));
        EXPECT_TRUE(dialog.m_signedFilePicker->IsEnabled());
        EXPECT_TRUE(dialog.m_verifyButton->IsEnabled());
        Tick(dialog.m_customCaCheckBox, true);
        TypePath(dialog.m_caPicker, CaFile());
        Click(dialog.m_verifyButton);
        Click(&dialog, wxID_CLOSE);
      })
      .Message(wxString::FromUTF8(
                   VerifiedText(SignerBlock("Software Signer", "", "Signing Test CA", File("signer.pem"), "0A"))),
               "Signature Verified", kInfoStyle);
  App().MacOpenFile(wxString(File("data.bin.p7s").c_str(), wxConvLibc));
  // Until the file event's handler has ended with the dialog.
  EXPECT_TRUE(PumpUntil([&] { return bActed && !shown; }));
}

TEST_F(Signing, VerifyDialogRules) {
  m_ca->IssueSoftware("signer", "/CN=Software Signer", "0A");
  Openssl("cms -sign -binary -nodetach -md sha256 -in data.bin -signer signer.pem -inkey signer.key -outform DER "
          "-out data.bin.p7m");
  WriteFile(File("report.pdf.P7S"), "x");
  Dialogs()
      .Run<CVerifyfileDlg>([this](CVerifyfileDlg& dialog) {
        EXPECT_FALSE(dialog.m_verifyButton->IsEnabled());
        EXPECT_FALSE(dialog.m_caPicker->IsEnabled());
        EXPECT_FALSE(dialog.m_signedFilePicker->IsEnabled());
        TypePath(dialog.m_signaturePicker, File("report.pdf.P7S"));
        EXPECT_TRUE(dialog.m_detachedCheckBox->GetValue());
        EXPECT_EQ(PathOf(dialog.m_signedFilePicker), File("report.pdf"));
        EXPECT_TRUE(dialog.m_signedFilePicker->IsEnabled());
        Click(dialog.m_verifyButton);  // report.pdf does not exist
        TypePath(dialog.m_signaturePicker, File("data.bin.p7m"));
        EXPECT_FALSE(dialog.m_detachedCheckBox->GetValue());
        EXPECT_EQ(PathOf(dialog.m_signedFilePicker), "");
        EXPECT_FALSE(dialog.m_signedFilePicker->IsEnabled());
        Tick(dialog.m_customCaCheckBox, true);
        EXPECT_TRUE(dialog.m_caPicker->IsEnabled());
        Click(dialog.m_verifyButton);  // no bundle chosen
        TypePath(dialog.m_caPicker, CaFile());
        Click(dialog.m_verifyButton);  // an attached signature needs no data file
        Click(&dialog, wxID_CLOSE);
      })
      .Message("A detached signature requires the signed file to be specified.", "Error", kErrorStyle)
      .Message("CA bundle file is invalid.", "Error", kErrorStyle)
      .Message(wxString::FromUTF8(
                   VerifiedText(SignerBlock("Software Signer", "", "Signing Test CA", File("signer.pem"), "0A"))),
               "Signature Verified", kInfoStyle);
  SendMenu(&Window(), ID_VERIFY_FILE_MI);
}

}  // namespace
