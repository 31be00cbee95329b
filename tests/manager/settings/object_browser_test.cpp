// The object browser, opened with Tools -> "Browse objects..." on objects
// that pkcs11-tool made through libvexor; its changes are checked with
// pkcs11-tool and in a browser opened again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/menu.h>
#include <wx/textdlg.h>
#include <wx/timer.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gui_testing.h"
#include "mainwindow.h"
#include "objectbrowserdlg.h"
#include "proto_message.h"
#include "settings_test_support.h"
#include "vexor/module_loader.h"

using gui_testing::CManagerTest;
using gui_testing::SaveScreenshot;
using gui_testing::Screenshot;
using gui_testing::SendMenu;
using gui_testing::WriteFile;
using namespace settings_testing;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

const char* const kSerial = "DE5100000001";

// Objects are made and listed by pkcs11-tool, apart from the manager, so the browser's view is
// checked against a second reader. A test makes its objects, then calls Browse with a lambda that
// runs while the modal browser is open. In it Select picks a leaf and Command sends a menu
// command, which acts on the selection; the questions a command asks must be scripted in Dialogs()
// beforehand. Leaves and ObjectOf read back the shown text and the data behind it.
class ObjectBrowser : public CManagerTest {
 protected:
  // The base fixture is set up first, then the simulator, then the application, which is to find
  // the device when it starts. With the password already in the window, Browse needs no password
  // prompt; tests about that prompt overwrite or clear it.
  void SetUp() override {
    CManagerTest::SetUp();
    StartSimulator({Device(kSerial)});
    ASSERT_TRUE(StartApp());
    // The user password proven on the device, as an earlier command left it.
    Window().m_userPassword = Simulator().userPin();
    Window().m_userSerial = kSerial;
  }

  // pkcs11-tool logged in as the user.
  testing_support::ToolRun UserTool(const std::string& arguments) {
    return Pkcs11Tool("--login --pin " + Simulator().userPin() + " " + arguments);
  }
  // Stops at the first command that fails and shows its output, so that a missing object is not
  // blamed on the browser.
  void MakeObjects(const std::vector<std::string>& commands) {
    for (const std::string& command : commands) {
      const testing_support::ToolRun run = UserTool(command);
      ASSERT_EQ(run.status, 0) << command << "\n" << run.output;
    }
  }
  std::string ListedObjects() { return UserTool("--list-objects").output; }
  // A self-signed certificate in DER, for pkcs11-tool to store.
  std::string MakeCertificate() {
    // The -nodes option leaves the private key unencrypted, so openssl does not stop to ask for a
    // passphrase. The key file is a by-product; the DER file is what pkcs11-tool stores.
    const std::string der = WorkDir() + "/certificate.der";
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + WorkDir() +
                                "/certificate.key' -outform DER -out '" + der +
                                "' -subj /CN=browser-test -days 2 >/dev/null 2>&1";
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return a string.
    EXPECT_EQ(std::system(command.c_str()), 0);
    return der;
  }

  // Opens the browser from the Tools menu; `act` gets it once it is on the
  // screen and must end it.
  void Browse(std::function<void(CObjectBrowserDlg&)> act) {
    // Queued before the menu command, which does not return until the browser has been closed.
    Dialogs().Run<CObjectBrowserDlg>(std::move(act));
    SendMenu(&Window(), ID_BROWSE_MI);
    EXPECT_EQ(Dialogs().Remaining(), 0u);
  }

  // The texts come in tree order as UTF-8, so tests can compare order and wording at once.
  static std::vector<std::string> Leaves(CObjectBrowserDlg& dialog, const wxDataViewItem& container) {
    std::vector<std::string> texts;
    for (int i = 0; i < dialog.m_objectTree->GetChildCount(container); ++i)
      texts.push_back(
          std::string(dialog.m_objectTree->GetItemText(dialog.m_objectTree->GetNthChild(container, i)).utf8_str()));
    return texts;
  }
  static void ExpandAll(CObjectBrowserDlg& dialog) {
    for (const wxDataViewItem& container :
         {dialog.m_privateKeys, dialog.m_publicKeys, dialog.m_symmetricKeys, dialog.m_certificates})
      dialog.m_objectTree->Expand(container);
  }
  // Selects the leaf with this text, as a click on it does.
  static wxDataViewItem Select(CObjectBrowserDlg& dialog, const wxDataViewItem& container, const std::string& text,
                               int nth = 0) {
    // The container is opened first because apart from the private keys they start closed, and a
    // user could not click a hidden leaf.
    dialog.m_objectTree->Expand(container);
    for (int i = 0; i < dialog.m_objectTree->GetChildCount(container); ++i) {
      const wxDataViewItem item = dialog.m_objectTree->GetNthChild(container, i);
      // The counter drops only when the text matches, since && skips its right side otherwise.
      // With nth 1 the first matching leaf is passed over and the second one taken, which is how
      // leaves with equal texts are told apart.
      if (dialog.m_objectTree->GetItemText(item) == wxString::FromUTF8(text) && nth-- == 0) {
        dialog.m_objectTree->Select(item);
        // Checked here because Command hands over just an ID: if the selection had not taken, the
        // command would act on something else.
        EXPECT_EQ(dialog.m_objectTree->GetSelection(), item);
        return item;
      }
    }
    // The failure is recorded and an invalid item returned, so the caller goes on with an item
    // that refers to no leaf.
    ADD_FAILURE() << "no leaf " << text;
    return wxDataViewItem();
  }
  // Gives null for an item that carries no CHSMObject, such as a container.
  static CHSMObject* ObjectOf(CObjectBrowserDlg& dialog, const wxDataViewItem& item) {
    return dynamic_cast<CHSMObject*>(dialog.m_objectTree->GetItemData(item));
  }
  // A command of the leaf's context menu, as choosing it sends it.
  static void Command(CObjectBrowserDlg& dialog, int id) {
    // Goes straight to the dialog without opening the popup menu, which would block until
    // something is chosen in it.
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(&dialog);
    dialog.ProcessWindowEvent(event);
  }
  static void SendContextMenu(CObjectBrowserDlg& dialog) {
    // The event carries the current selection, which may be a container or no item at all. The
    // menu test relies on both.
    wxDataViewEvent event(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, dialog.m_objectTree, dialog.m_objectTree->GetSelection());
    dialog.m_objectTree->ProcessWindowEvent(event);
  }
};

const char* const kLabelPrompt = "Please enter the new label of the object";
const char* const kIdPrompt = "Please enter the new ID of the object";
const char* const kUserPasswordPrompt = "Please enter the user password";
const char* const kUserPasswordCaption = "User password required";
const uint32_t kLoginFunction = 13;  // the device's C_Login (tests/devsim/function_codes.h)

TEST_F(ObjectBrowser, LeavesOfEachClass) {
  const std::string certificate = MakeCertificate();
  // The ID 6b31 is hexadecimal for the characters k and 1, which the browser shows as "k1". The
  // AES key and the certificate get neither ID nor label, to bring out the placeholder.
  MakeObjects({"--keypairgen --key-type rsa:1024 --id 6b31 --label signing", "--keygen --key-type AES:16",
               "--write-object '" + certificate + "' --type cert"});
  Browse([&](CObjectBrowserDlg& dialog) {
    EXPECT_EQ(dialog.GetTitle(), "Object browser");
    EXPECT_EQ(dialog.GetSize(), wxSize(450, 400));
    EXPECT_EQ(dialog.m_slotId, 0u);
    // "HSM" with the four classes in order; private keys shown at once.
    const wxDataViewItem root = dialog.m_objectTree->GetNthChild(wxDataViewItem(), 0);
    EXPECT_EQ(dialog.m_objectTree->GetItemText(root), "HSM");
    // An assertion, because the loop below asks for children 0 to 3.
    ASSERT_EQ(dialog.m_objectTree->GetChildCount(root), 4);
    const char* const names[] = {"Private Keys", "Public Keys", "Symmetric Keys", "Certificates"};
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(dialog.m_objectTree->GetItemText(dialog.m_objectTree->GetNthChild(root, i)), names[i]);
    EXPECT_TRUE(dialog.m_objectTree->IsExpanded(root));
    EXPECT_TRUE(dialog.m_objectTree->IsExpanded(dialog.m_privateKeys));
    EXPECT_FALSE(dialog.m_objectTree->IsExpanded(dialog.m_certificates));

    // A key's text is its type, ID and label joined by colons. A certificate has no key type, so
    // its text has just the last two parts.
    EXPECT_THAT(Leaves(dialog, dialog.m_privateKeys), ElementsAre("RSA:k1:signing"));
    EXPECT_THAT(Leaves(dialog, dialog.m_publicKeys), ElementsAre("RSA:k1:signing"));
    EXPECT_THAT(Leaves(dialog, dialog.m_symmetricKeys), ElementsAre("AES:(not set):(not set)"));
    EXPECT_THAT(Leaves(dialog, dialog.m_certificates), ElementsAre("(not set):(not set)"));
    const CHSMObject* key = ObjectOf(dialog, dialog.m_objectTree->GetNthChild(dialog.m_privateKeys, 0));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->m_class, CKO_PRIVATE_KEY);
    EXPECT_EQ(key->m_id, "k1");
    EXPECT_EQ(key->m_label, "signing");
    const CHSMObject* cert = ObjectOf(dialog, dialog.m_objectTree->GetNthChild(dialog.m_certificates, 0));
    ASSERT_NE(cert, nullptr);
    // The placeholder "(not set)" exists in the shown text alone; the object itself keeps empty
    // strings.
    EXPECT_EQ(cert->m_id, "");
    EXPECT_EQ(cert->m_label, "");
    // A container has no object behind it, so code that takes item data must expect null.
    EXPECT_EQ(dialog.m_objectTree->GetItemData(dialog.m_privateKeys), nullptr);

    ExpandAll(dialog);
    Screenshot(&dialog, "four containers");
    dialog.EndModal(wxID_OK);
  });
}

// Filling the tree costs each object one read of its label and ID (the raw
// ID bytes come with it) and each key one read of its type: two device
// exchanges a read (the lengths, then the values).
TEST_F(ObjectBrowser, EachObjectIsReadOnce) {
  const std::string certificate = MakeCertificate();
  MakeObjects({"--keypairgen --key-type rsa:1024 --id 6b31 --label signing", "--keygen --key-type AES:16 --id 02ff",
               "--write-object '" + certificate + "' --type cert --id 6331"});
  // Cleared after the objects are made, so that the count starts with the browser.
  Simulator().clearLogs(kSerial);
  std::vector<devsim::Message> requests;
  Browse([&](CObjectBrowserDlg& dialog) {
    // Copied at once, when the tree has just been filled, so that nothing done later in the lambda
    // can add to it.
    requests = Simulator().requests(kSerial);
    // The byte FF is no printable character, so the object keeps the raw bytes beside the text
    // made from them.
    EXPECT_EQ(ObjectOf(dialog, dialog.m_objectTree->GetNthChild(dialog.m_symmetricKeys, 0))->m_idBytes,
              (std::vector<unsigned char>{0x02, 0xFF}));
    dialog.EndModal(wxID_OK);
  });
  // The attribute reads after each class's search, in the order the classes
  // are filled: private, public, certificates, secret.
  std::vector<int> reads;
  for (const devsim::Message& request : requests) {
    // The end of a search opens a new counter, and the attribute reads that follow add to it.
    // Reads before the first search are not counted, as there is no counter yet.
    if (request.function() == 38) reads.push_back(0);                // FN_FIND_OBJECTS_FINAL
    if (request.function() == 16 && !reads.empty()) ++reads.back();  // FN_GET_ATTRIBUTE_VALUE
  }
  // One object per class was made. A key takes two reads of two exchanges each, which is 4; a
  // certificate has no key type to read and takes 2.
  EXPECT_THAT(reads, ElementsAre(4, 4, 2, 4));
}

TEST_F(ObjectBrowser, TheContextMenuOfALeaf) {
  MakeObjects({"--keypairgen --key-type rsa:1024 --id 6b31 --label signing"});
  Browse([&](CObjectBrowserDlg& dialog) {
    // Containers and an empty selection get no menu.
    int menusOpened = 0;
    std::vector<std::string> items;
    // The popup menu holds up the code that opened it until it is closed. The choice therefore has
    // to come from a timer, which still fires while the menu is up.
    wxTimer chooser;
    wxMenu* shown = nullptr;
    dialog.Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& event) {
      ++menusOpened;
      shown = event.GetMenu();
      for (wxMenuItem* item : shown->GetMenuItems())
        items.push_back(std::to_string(item->GetId()) + " " + std::string(item->GetItemLabelText().utf8_str()));
      // Half a second lets the menu appear on the screen before the screenshot is taken and the
      // item chosen.
      chooser.StartOnce(500);
      // Skip passes the event on, so that watching the menu does not keep other handlers from
      // seeing it.
      event.Skip();
    });
    // Leaves no item selected, so the first request is for a menu without a leaf; the second is
    // made on a container.
    dialog.m_objectTree->UnselectAll();
    SendContextMenu(dialog);
    dialog.m_objectTree->Select(dialog.m_privateKeys);
    SendContextMenu(dialog);
    EXPECT_EQ(menusOpened, 0);

    // On a leaf: the menu, seen on the screen, then "Set new label" chosen in it.
    Select(dialog, dialog.m_privateKeys, "RSA:k1:signing");
    dialog.WarpPointer(130, 95);
    chooser.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      SaveScreenshot(&dialog, "context menu");
      // wxWidgets offers no call to choose an item in an open popup, so the test reaches for the
      // GTK menu beneath it.
      GtkWidget* menu = shown->m_menu;
      GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
      // The first child is "Set new label". The last argument, TRUE, also closes the menu, which
      // lets the blocked SendContextMenu go on.
      gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), GTK_WIDGET(children->data), TRUE);
      // GTK hands out a new list that the caller frees; the widgets in it still belong to the
      // menu.
      g_list_free(children);
    });
    // Queued before the menu is opened, because the command and its prompt run before
    // SendContextMenu returns.
    Dialogs().Text(kLabelPrompt, "New object label", "signing2");
    SendContextMenu(dialog);
    EXPECT_EQ(menusOpened, 1);
    EXPECT_THAT(items, ElementsAre("6001 Set new label", "6002 Set new ID", "6000 Delete object"));
    EXPECT_THAT(Leaves(dialog, dialog.m_privateKeys), ElementsAre("RSA:k1:signing2"));
    dialog.EndModal(wxID_OK);
  });
  EXPECT_THAT(ListedObjects(), HasSubstr("signing2"));
}

TEST_F(ObjectBrowser, RelabelNewIdAndDelete) {
  MakeObjects(
      {"--keypairgen --key-type rsa:1024 --id 6b31 --label signing", "--keygen --key-type AES:16 --label secret"});
  Browse([&](CObjectBrowserDlg& dialog) {
    const wxDataViewItem key = Select(dialog, dialog.m_privateKeys, "RSA:k1:signing");
    Dialogs().Text(kLabelPrompt, "New object label", "signing2");
    Command(dialog, CObjectBrowserDlg::ID_SET_LABEL);
    // The item found before the change is still valid: the leaf is renamed in place and not
    // replaced.
    EXPECT_EQ(dialog.m_objectTree->GetItemText(key), "RSA:k1:signing2");
    EXPECT_EQ(ObjectOf(dialog, key)->m_label, "signing2");

    const wxDataViewItem secret = Select(dialog, dialog.m_symmetricKeys, "AES:(not set):secret");
    Dialogs().Text(kIdPrompt, "New object ID", "k2");
    Command(dialog, CObjectBrowserDlg::ID_SET_ID);
    EXPECT_EQ(dialog.m_objectTree->GetItemText(secret), "AES:k2:secret");

    // Deleted by its new ID, after Yes.
    Dialogs().Message("Delete this object permanently. Are you sure?", "Confirm delete", kQuestionStyle, wxID_NO);
    // Answered with No first: the leaf has to stay. The same command answered with Yes then
    // removes it.
    Command(dialog, CObjectBrowserDlg::ID_DELETE_OBJECT);
    EXPECT_EQ(dialog.m_objectTree->GetChildCount(dialog.m_symmetricKeys), 1);
    Dialogs().Message("Delete this object permanently. Are you sure?", "Confirm delete", kQuestionStyle, wxID_YES);
    Command(dialog, CObjectBrowserDlg::ID_DELETE_OBJECT);
    EXPECT_EQ(dialog.m_objectTree->GetChildCount(dialog.m_symmetricKeys), 0);
    dialog.EndModal(wxID_OK);
  });
  const std::string listed = ListedObjects();
  EXPECT_THAT(listed, HasSubstr("label:      signing2"));
  // The match is case-sensitive, so it looks for the label "secret" and is not misled by a heading
  // that spells the word with a capital letter.
  EXPECT_THAT(listed, Not(HasSubstr("secret")));

  // Opened anew, the browser fills its tree from the device, so this shows that the changes were
  // stored and not just drawn.
  Browse([&](CObjectBrowserDlg& dialog) {
    EXPECT_THAT(Leaves(dialog, dialog.m_privateKeys), ElementsAre("RSA:k1:signing2"));
    EXPECT_THAT(Leaves(dialog, dialog.m_symmetricKeys), IsEmpty());
    dialog.EndModal(wxID_OK);
  });
}

TEST_F(ObjectBrowser, LeafTextsAreRebuiltNotPatched) {
  // An ID that is also part of the type, and a label with a colon.
  MakeObjects({"--keygen --key-type AES:16 --id 41 --label x:y"});
  Browse([&](CObjectBrowserDlg& dialog) {
    // The ID 41 is the letter A. Replacing the first "A" in the text would turn "AES:A:x:y" into
    // "BES:A:x:y", so the new text has to be put together from type, ID and label.
    const wxDataViewItem item = Select(dialog, dialog.m_symmetricKeys, "AES:A:x:y");
    Dialogs().Text(kIdPrompt, "New object ID", "B");
    Command(dialog, CObjectBrowserDlg::ID_SET_ID);
    EXPECT_EQ(dialog.m_objectTree->GetItemText(item), "AES:B:x:y");
    Dialogs().Text(kLabelPrompt, "New object label", "z");
    Command(dialog, CObjectBrowserDlg::ID_SET_LABEL);
    // Splitting at the last colon would give "AES:B:x:z". The right result drops the whole old
    // label "x:y".
    EXPECT_EQ(dialog.m_objectTree->GetItemText(item), "AES:B:z");
    dialog.EndModal(wxID_OK);
  });
  Browse([&](CObjectBrowserDlg& dialog) {
    EXPECT_THAT(Leaves(dialog, dialog.m_symmetricKeys), ElementsAre("AES:B:z"));
    dialog.EndModal(wxID_OK);
  });
}

TEST_F(ObjectBrowser, TheNewTextMustBeNonEmptyAscii) {
  MakeObjects({"--keygen --key-type AES:16 --id 6b36 --label plain"});
  Browse([&](CObjectBrowserDlg& dialog) {
    Select(dialog, dialog.m_symmetricKeys, "AES:k6:plain");
    // Cleared after the leaf is selected, so that a request seen below can come only from the
    // command.
    Simulator().clearLogs(kSerial);
    const long validatorStyle = wxOK | wxICON_EXCLAMATION;
    // Scripted with Run instead of Text, because one and the same prompt has to refuse two entries
    // before it is cancelled. The two message boxes queued after it are in the order of the
    // refused values: first the empty text, then the one with a character outside ASCII.
    Dialogs()
        .Run<wxTextEntryDialog>([&](wxTextEntryDialog& prompt) {
          EXPECT_EQ(prompt.GetTitle(), "New object label");
          for (const wxString& refused : {wxString(), wxString::FromUTF8("gr\xc3\xbcn")}) {
            prompt.SetValue(refused);
            gui_testing::Click(&prompt, wxID_OK);
            // The prompt must stay open after a refused value, or the second one could not be
            // tried in it.
            EXPECT_TRUE(prompt.IsModal());
          }
          gui_testing::Click(&prompt, wxID_CANCEL);
        })
        .Message("Required information entry is empty.", "Validation conflict", validatorStyle)
        .Message(wxString::FromUTF8("'gr\xc3\xbcn' contains invalid character(s)"), "Validation conflict",
                 validatorStyle);
    Command(dialog, CObjectBrowserDlg::ID_SET_LABEL);
    // Cancelled: nothing sent, nothing changed.
    EXPECT_TRUE(Simulator().requests(kSerial).empty());
    EXPECT_THAT(Leaves(dialog, dialog.m_symmetricKeys), ElementsAre("AES:k6:plain"));
    dialog.EndModal(wxID_OK);
  });
}

TEST_F(ObjectBrowser, AnObjectWithoutIdCannotBeDeleted) {
  MakeObjects({"--keygen --key-type AES:16"});
  Browse([&](CObjectBrowserDlg& dialog) {
    Select(dialog, dialog.m_symmetricKeys, "AES:(not set):(not set)");
    Simulator().clearLogs(kSerial);
    // The error comes in place of the usual question; no confirmation is scripted here.
    Dialogs().Message("Cannot delete this object, the ID is not set.", "Error", kErrorStyle);
    Command(dialog, CObjectBrowserDlg::ID_DELETE_OBJECT);
    // The missing ID is known from the object in the tree, so the refusal costs no request.
    EXPECT_TRUE(Simulator().requests(kSerial).empty());
    // Its label can still be set.
    Dialogs().Text(kLabelPrompt, "New object label", "named");
    // Changing the label works without an ID, so a missing ID bars deletion but not this command.
    Command(dialog, CObjectBrowserDlg::ID_SET_LABEL);
    EXPECT_THAT(Leaves(dialog, dialog.m_symmetricKeys), ElementsAre("AES:(not set):named"));
    dialog.EndModal(wxID_OK);
  });
  EXPECT_THAT(ListedObjects(), HasSubstr("named"));
}

TEST_F(ObjectBrowser, AnIdShownAsHexadecimalIsNotConfusedWithThatText) {
  // Bytes 01 02 show as "0102", which is the other key's ID as text.
  MakeObjects(
      {"--keygen --key-type AES:16 --id 0102 --label twin", "--keygen --key-type AES:16 --id 30313032 --label twin"});
  Browse([&](CObjectBrowserDlg& dialog) {
    EXPECT_THAT(Leaves(dialog, dialog.m_symmetricKeys), ElementsAre("AES:0102:twin", "AES:0102:twin"));
    int binary = 0;
    // The order of the twins is not taken for granted: the raw bytes decide which leaf is the one
    // with 01 02. As both leaves have the same text, the index found is also the number of matches
    // for Select to pass over.
    while (ObjectOf(dialog, dialog.m_objectTree->GetNthChild(dialog.m_symmetricKeys, binary))->m_idBytes !=
           std::vector<unsigned char>{1, 2})
      ++binary;
    Select(dialog, dialog.m_symmetricKeys, "AES:0102:twin", binary);
    Dialogs().Message("Delete this object permanently. Are you sure?", "Confirm delete", kQuestionStyle, wxID_YES);
    Command(dialog, CObjectBrowserDlg::ID_DELETE_OBJECT);
    EXPECT_EQ(dialog.m_objectTree->GetChildCount(dialog.m_symmetricKeys), 1);
    dialog.EndModal(wxID_OK);
  });
  const std::string listed = ListedObjects();
  // The hexadecimal 30313032 spells the characters 0102. This key must survive although its leaf
  // looked the same as the deleted one.
  EXPECT_THAT(listed, HasSubstr("ID:         30313032"));
  EXPECT_THAT(listed, Not(HasSubstr("ID:         0102\n")));
}

TEST_F(ObjectBrowser, ObjectsThatShareAnIdAreToldApartByLabel) {
  MakeObjects(
      {"--keygen --key-type AES:16 --id 6b33 --label first", "--keygen --key-type AES:16 --id 6b33 --label second"});
  Browse([&](CObjectBrowserDlg& dialog) {
    // Both IDs read "k3". The second label is chosen so that a delete that took the first object
    // with this ID would remove the wrong one.
    Select(dialog, dialog.m_symmetricKeys, "AES:k3:second");
    Dialogs().Message("Delete this object permanently. Are you sure?", "Confirm delete", kQuestionStyle, wxID_YES);
    Command(dialog, CObjectBrowserDlg::ID_DELETE_OBJECT);
    EXPECT_THAT(Leaves(dialog, dialog.m_symmetricKeys), ElementsAre("AES:k3:first"));
    dialog.EndModal(wxID_OK);
  });
  const std::string listed = ListedObjects();
  EXPECT_THAT(listed, HasSubstr("first"));
  EXPECT_THAT(listed, Not(HasSubstr("second")));
}

TEST_F(ObjectBrowser, AnObjectDeletedBehindItsBack) {
  MakeObjects({"--keygen --key-type AES:16 --id 6b34 --label gone"});
  Browse([&](CObjectBrowserDlg& dialog) {
    const wxDataViewItem item = Select(dialog, dialog.m_symmetricKeys, "AES:k4:gone");
    // The tool deletes the key while the browser is open, so the tree still shows a leaf whose
    // object no longer exists on the device.
    ASSERT_EQ(UserTool("--delete-object --type secrkey --id 6b34").status, 0);
    Dialogs()
        .Text(kLabelPrompt, "New object label", "renamed")
        .Message("Failed to process request: Failed to find object.", "Error", kErrorStyle);
    Command(dialog, CObjectBrowserDlg::ID_SET_LABEL);
    // The leaf and the object behind it keep the old label, because they may change only after the
    // device has done so.
    EXPECT_EQ(dialog.m_objectTree->GetItemText(item), "AES:k4:gone");
    EXPECT_EQ(ObjectOf(dialog, item)->m_label, "gone");
    dialog.EndModal(wxID_OK);
  });
}

TEST_F(ObjectBrowser, AWrongCachedPassword) {
  MakeObjects({"--keygen --key-type AES:16 --id 6b35 --label hidden"});
  // Replaces the password set in SetUp before the browser opens, so the login for filling the tree
  // is the first to be refused.
  Window().m_userPassword = "not-the-pin";
  // The fill runs while the browser is being shown, so its prompt comes first.
  Dialogs()
      .Run<CObjectBrowserDlg>([&](CObjectBrowserDlg& dialog) {
        for (const wxDataViewItem& container :
             {dialog.m_privateKeys, dialog.m_publicKeys, dialog.m_symmetricKeys, dialog.m_certificates})
          EXPECT_EQ(dialog.m_objectTree->GetChildCount(container), 0);
        // The root is opened even when the filling was given up, so the user sees the four empty
        // containers.
        EXPECT_TRUE(dialog.m_objectTree->IsExpanded(dialog.m_objectTree->GetNthChild(wxDataViewItem(), 0)));
        dialog.EndModal(wxID_OK);
      })
      // The refused password is forgotten and asked again; the prompt
      // cancelled, the browser stays empty.
      .Password("Please enter the user password", "User password required", "", wxID_CANCEL);
  // Sent directly and not through Browse, because the password prompt had to be queued behind the
  // browser's own script.
  SendMenu(&Window(), ID_BROWSE_MI);
  EXPECT_EQ(Dialogs().Remaining(), 0u);
  EXPECT_TRUE(Window().m_userPassword.empty());
}

// Each command of a leaf whose login the device refuses (the PIN changed
// elsewhere since the browser opened) asks for the password again; when
// that prompt is cancelled, the command ends without a word and changes
// nothing.
TEST_F(ObjectBrowser, ACancelledPromptAfterARefusalEndsTheCommandQuietly) {
  MakeObjects({"--keypairgen --key-type rsa:1024 --id 6b31 --label signing"});
  struct Case {
    const char* name;
    int command;
    // Queues the question that belongs to the command. It differs between the cases, while the
    // password prompt after it is the same.
    std::function<void(gui_testing::CDialogScript&)> asks;  // the command's own question
  };
  const std::vector<Case> cases = {
      {"SetLabel", CObjectBrowserDlg::ID_SET_LABEL,
       [](gui_testing::CDialogScript& script) { script.Text(kLabelPrompt, "New object label", "renamed"); }},
      {"SetId", CObjectBrowserDlg::ID_SET_ID,
       [](gui_testing::CDialogScript& script) { script.Text(kIdPrompt, "New object ID", "k9"); }},
      {"Delete", CObjectBrowserDlg::ID_DELETE_OBJECT,
       [](gui_testing::CDialogScript& script) {
         // Answered with Yes, because No would end the command before it reaches the login.
         script.Message("Delete this object permanently. Are you sure?", "Confirm delete", kQuestionStyle, wxID_YES);
       }},
  };
  Browse([&](CObjectBrowserDlg& dialog) {
    const wxDataViewItem key = Select(dialog, dialog.m_privateKeys, "RSA:k1:signing");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Set again in each round, since the cancelled prompt of the round before has emptied it.
      Window().m_userPassword = "not-the-pin";
      // The command's question is queued before the password prompt because it is asked first; the
      // login is tried once the answer is known.
      c.asks(Dialogs());
      // Any box after it fails the test.
      Dialogs().Password(kUserPasswordPrompt, kUserPasswordCaption, "", wxID_CANCEL);
      Command(dialog, c.command);
      EXPECT_EQ(Dialogs().Remaining(), 0u);
      EXPECT_TRUE(Window().m_userPassword.empty());
      // The same leaf is used for the three commands, so each must leave it as it was for the next
      // to work.
      EXPECT_EQ(dialog.m_objectTree->GetItemText(key), "RSA:k1:signing");
      EXPECT_EQ(ObjectOf(dialog, key)->m_label, "signing");
    }
    dialog.EndModal(wxID_OK);
  });
  const std::string listed = ListedObjects();
  // The key still being listed also covers the delete command, which the user had confirmed.
  EXPECT_THAT(listed, HasSubstr("label:      signing"));
  EXPECT_THAT(listed, Not(HasSubstr("renamed")));
}

// A reason that is a sentence of its own ends the message with one full stop.
TEST_F(ObjectBrowser, AFailedLoginEndsItsMessageWithOneFullStop) {
  MakeObjects({"--keygen --key-type AES:16 --id 6b36 --label kept"});
  Browse([&](CObjectBrowserDlg& dialog) {
    const wxDataViewItem item = Select(dialog, dialog.m_symmetricKeys, "AES:k6:kept");
    // Not a refusal of the password: it stays, and nothing is asked.
    Simulator().answerNextOf(kSerial, kLoginFunction, {devsim::ProtoWriter().varint(1, CKR_DEVICE_ERROR).data()});
    // The reason "Vexor Login failed." brings its own full stop, and the message must not add a
    // second one. Compare "Failed to find object." in the test of the deleted object.
    Dialogs()
        .Text(kLabelPrompt, "New object label", "renamed")
        .Message("Failed to process request: Vexor Login failed.", "Error", kErrorStyle);
    Command(dialog, CObjectBrowserDlg::ID_SET_LABEL);
    EXPECT_EQ(dialog.m_objectTree->GetItemText(item), "AES:k6:kept");
    // A device error says nothing about the password, so it is kept, whereas a refused one is
    // wiped.
    EXPECT_EQ(Window().m_userPassword, Simulator().userPin());
    dialog.EndModal(wxID_OK);
  });
}

TEST_F(ObjectBrowser, AnEmptyToken) {
  Browse([&](CObjectBrowserDlg& dialog) {
    for (const wxDataViewItem& container :
         {dialog.m_privateKeys, dialog.m_publicKeys, dialog.m_symmetricKeys, dialog.m_certificates})
      EXPECT_EQ(dialog.m_objectTree->GetChildCount(container), 0);
    // "HSM" is open; an empty "Private Keys" has nothing to open (GTK expands
    // only rows with children).
    EXPECT_TRUE(dialog.m_objectTree->IsExpanded(dialog.m_objectTree->GetNthChild(wxDataViewItem(), 0)));
    Screenshot(&dialog, "empty token");
    dialog.EndModal(wxID_OK);
  });
}

TEST_F(ObjectBrowser, AClassShowsAtMost256Objects) {
  {
    // The objects are made through the loaded module in one session, which spares 300 runs of
    // pkcs11-tool.
    ASSERT_EQ(g_ptr->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(g_ptr->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    // A copy, because C_Login takes a pointer to characters that are not const.
    std::string pin = Simulator().userPin();
    ASSERT_EQ(g_ptr->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size()), CKR_OK);
    CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
    CK_KEY_TYPE aes = CKK_AES;
    CK_BBOOL yes = CK_TRUE;
    unsigned char value[16] = {};
    // 300 is more than the limit of 256, so 44 objects have to be missing from the tree.
    for (int i = 0; i < 300; ++i) {
      std::string label = "key" + std::to_string(i);
      // The template holds pointers to local variables, which have to live until C_CreateObject
      // returns. CKA_TOKEN makes the key outlast this session; without it the browser would find
      // nothing.
      CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &secretClass, sizeof secretClass},
                             {CKA_KEY_TYPE, &aes, sizeof aes},
                             {CKA_TOKEN, &yes, sizeof yes},
                             {CKA_LABEL, label.data(), label.size()},
                             {CKA_VALUE, value, sizeof value}};
      CK_OBJECT_HANDLE handle;
      ASSERT_EQ(g_ptr->C_CreateObject(session, tmpl, 5, &handle), CKR_OK) << i;
    }
    // Closes the session and releases the module, so that the browser can initialise it afresh.
    g_ptr->C_Finalize(nullptr);
  }
  Browse([&](CObjectBrowserDlg& dialog) {
    EXPECT_EQ(dialog.m_objectTree->GetChildCount(dialog.m_symmetricKeys), 256);
    dialog.EndModal(wxID_OK);
  });
}

// A device whose store was prepared with SoftHSM2 directly: it can hold a
// label longer than an answer of the device protocol can carry.
class ObjectBrowserOnAPreparedStore : public CManagerTest {};

TEST_F(ObjectBrowserOnAPreparedStore, AnObjectThatCannotBeReadIsLeftOut) {
  const std::string tokens = WorkDir() + "/tokens";
  // The directory has to exist before SoftHSM2 is told to keep its tokens there.
  std::filesystem::create_directories(tokens);
  WriteFile(WorkDir() + "/softhsm2.conf", "directories.tokendir = " + tokens + "\nobjectstore.backend = file\n");
  // Put in front of each command, so that the tools use this configuration and not the one of the
  // system.
  const std::string softhsm = "SOFTHSM2_CONF='" + WorkDir() + "/softhsm2.conf' ";
  const std::string tool = softhsm + "pkcs11-tool --module /usr/lib/softhsm/libsofthsm2.so --login --pin 123456 ";
  // The token is initialised first, as the two keys need one to be stored in. The key with the
  // label of 5000 characters comes before the readable one, to show that a failed read does not
  // end the filling.
  for (const std::string& command :
       {softhsm + "softhsm2-util --init-token --free --label prepared --so-pin 12345678 --pin 123456",
        tool + "--keygen --key-type AES:16 --id 01 --label " + std::string(5000, 'x'),
        tool + "--keygen --key-type AES:16 --id 02 --label readable"})
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
  devsim::DeviceSpec device = Device(kSerial);
  // The simulated device works on the prepared directory, so it already holds both keys when it
  // starts.
  device.tokenDir = tokens;
  StartSimulator({device});
  ASSERT_TRUE(StartApp());
  // The user PIN given to softhsm2-util above must be the one the simulator reports here, or the
  // login would be refused.
  Window().m_userPassword = Simulator().userPin();
  Window().m_userSerial = kSerial;

  // No message: the other object is listed, the unreadable one logged.
  Dialogs().Run<CObjectBrowserDlg>([&](CObjectBrowserDlg& dialog) {
    dialog.m_objectTree->Expand(dialog.m_symmetricKeys);
    std::vector<std::string> leaves;
    for (int i = 0; i < dialog.m_objectTree->GetChildCount(dialog.m_symmetricKeys); ++i)
      leaves.push_back(std::string(
          dialog.m_objectTree->GetItemText(dialog.m_objectTree->GetNthChild(dialog.m_symmetricKeys, i)).utf8_str()));
    // The ID byte 02 is not printable and is shown as hexadecimal, hence "02".
    EXPECT_THAT(leaves, ElementsAre("AES:02:readable"));
    dialog.EndModal(wxID_OK);
  });
  SendMenu(&Window(), ID_BROWSE_MI);
  EXPECT_THAT(LogText(), HasSubstr("left out of the browser: its label and ID cannot be read"));
}

TEST_F(ObjectBrowser, ACancelledPasswordPromptOpensNoBrowser) {
  // Undoes what SetUp stored, so that the command has to ask for the password before opening the
  // browser.
  Window().m_userPassword.clear();
  Dialogs().Password("Please enter the user password", "User password required", "", wxID_CANCEL);
  SendMenu(&Window(), ID_BROWSE_MI);
  // The prompt was shown and used up. No browser is scripted, as none should appear after Cancel.
  EXPECT_EQ(Dialogs().Remaining(), 0u);
}

}  // namespace
