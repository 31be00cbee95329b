// The object browser: its tree, filled from the token when it opens, and
// the context menu of a leaf.
#include "objectbrowserdlg.h"

#include <wx/imaglist.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/stdpaths.h>
#include <wx/textdlg.h>
#include <wx/valtext.h>

#include <memory>
#include <optional>

#include "cryptoutils/toolbox_text.h"
#include "devicechange.h"
#include "dialoglayout.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "vexor/module_loader.h"

wxIMPLEMENT_DYNAMIC_CLASS(CObjectBrowserDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CObjectBrowserDlg, wxDialog)
  EVT_INIT_DIALOG(CObjectBrowserDlg::OnInitDialog)
  EVT_DATAVIEW_ITEM_START_EDITING(ID_OBJECT_TREE, CObjectBrowserDlg::OnStartEditing)
  EVT_DATAVIEW_ITEM_CONTEXT_MENU(ID_OBJECT_TREE, CObjectBrowserDlg::OnDVContextMenu)
wxEND_EVENT_TABLE();
// clang-format on

namespace {

// Positions in the tree's image list.
enum { IMAGE_CERTIFICATE = 0, IMAGE_KEY = 1, IMAGE_PRIVATE_KEY = 2 };
const int kImageSize = 24;
// One search per class, with room for this many objects.
const CK_ULONG kMaxObjectsPerClass = 256;

// Device texts are UTF-8 as a rule; other bytes still show, one character each.
wxString DeviceText(const std::string& text) {
  // FromUTF8 gives an empty string for malformed input, so an empty result from non-empty text
  // means the bytes were not UTF-8. A lone byte 0xE9 then shows as the Latin-1 letter é.
  wxString shown = wxString::FromUTF8(text);
  if (shown.empty() && !text.empty()) shown = wxString(text.c_str(), wxConvISO8859_1, text.size());
  return shown;
}

wxString TextOrNotSet(const std::string& text) { return text.empty() ? wxString("(not set)") : DeviceText(text); }

int ImageOfClass(unsigned long objectClass) {
  switch (objectClass) {
    case CKO_CERTIFICATE:
      return IMAGE_CERTIFICATE;
    case CKO_PUBLIC_KEY:
      return IMAGE_KEY;
    // Private and secret keys share this image.
    default:
      return IMAGE_PRIVATE_KEY;
  }
}

// Asks for a new label or ID: non-empty ASCII text.
bool bAskObjectText(wxWindow* parent, const wxString& message, const wxString& caption, std::string& entered) {
  wxTextEntryDialog prompt(parent, message, caption, wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
  // The validator refuses OK on an empty field or non-ASCII text, so each accepted character is
  // exactly one byte of the UTF-8 result. SetObjectID relies on nothing more than those bytes.
  prompt.SetTextValidator(wxFILTER_EMPTY | wxFILTER_ASCII);
  if (prompt.ShowModal() != wxID_OK) return false;
  entered = std::string(prompt.GetValue().utf8_str());
  return true;
}

}  // namespace

// Builds "type:ID:label" for keys and "ID:label" for certificates. Type "RSA", ID "01" and no
// label give "RSA:01:(not set)"; a key with an unread type starts with the bare colon.
wxString ObjectLeafText(const CHSMObject& object) {
  wxString text;
  if (object.m_class != CKO_CERTIFICATE) text = wxString::FromUTF8(object.m_type) + ":";
  return text + TextOrNotSet(object.m_id) + ":" + TextOrNotSet(object.m_label);
}

// Makes only the object; Create must follow before the window or its tree can be used. The other
// constructor does both steps.
CObjectBrowserDlg::CObjectBrowserDlg() { Init(); }

CObjectBrowserDlg::CObjectBrowserDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                     const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
}

bool CObjectBrowserDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                               const wxSize& size, long style) {
  // Stops command events that the dialog leaves unhandled from travelling on to the parent
  // window's handlers.
  SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
  wxDialog::Create(parent, id, caption, pos, size, style, "dialog");
  CreateControls();
  // The opener's size stays: the tree takes what room there is.
  Centre(wxBOTH);
  return true;
}

CObjectBrowserDlg::~CObjectBrowserDlg() {}

void CObjectBrowserDlg::Init() { m_contentSizer = nullptr; }

void CObjectBrowserDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  m_contentSizer = new wxBoxSizer(wxVERTICAL);
  top->Add(m_contentSizer, 1, wxEXPAND | wxALL, 5);
  m_objectTree = new wxDataViewTreeCtrl(this, ID_OBJECT_TREE, wxDefaultPosition, wxDefaultSize, wxDV_NO_HEADER);
  m_contentSizer->Add(m_objectTree, 1, wxEXPAND, 0);
  vAddOkCancelRow(this, top);

  wxImageList* images = new wxImageList(kImageSize, kImageSize, true);
  // The order must match the IMAGE_ constants: Add gives out positions 0, 1 and 2, and the leaves
  // refer to their images by those numbers.
  for (const char* name : {"certificate.png", "key.png", "private-key.png"}) {
    wxBitmap image = GetBitmapResource(name);
    // A missing image leaves its place empty rather than moving the others.
    if (!image.IsOk() || image.GetSize() != wxSize(kImageSize, kImageSize)) {
      wxLogWarning("Image %s missing or not %dx%d", name, kImageSize, kImageSize);
      image = wxBitmap(kImageSize, kImageSize);
    }
    images->Add(image);
  }
  // The tree takes ownership of the list and deletes it.
  m_objectTree->AssignImageList(images);

  // The containers have to exist before OnInitDialog runs, because the fill appends its leaves to
  // these stored items.
  m_root = m_objectTree->AppendContainer(wxDataViewItem(), "HSM");
  m_privateKeys = m_objectTree->AppendContainer(m_root, _("Private Keys"));
  m_publicKeys = m_objectTree->AppendContainer(m_root, _("Public Keys"));
  m_symmetricKeys = m_objectTree->AppendContainer(m_root, _("Symmetric Keys"));
  m_certificates = m_objectTree->AppendContainer(m_root, _("Certificates"));

  // Binds a range of ids, so ID_SET_LABEL must lie between these two ends or its menu entry does
  // nothing.
  Bind(wxEVT_MENU, &CObjectBrowserDlg::OnContextMenuSelected, this, ID_DELETE_OBJECT, ID_SET_ID);
}

void CObjectBrowserDlg::OnInitDialog(wxInitDialogEvent&) {
  CMainWindow* mainWindow = dynamic_cast<CMainWindow*>(GetParent());
  if (mainWindow == nullptr) return;
  std::string errText;
  // A cached password that the device refuses is asked again (the fill
  // fails at its login, before it lists anything).
  const std::optional<CK_RV> rv = mainWindow->rvWithUserPassword(this, [&](const std::string& password) {
    errText.clear();
    return PopulateFromHSM(mainWindow->GetSelectedSlotID(), password, errText);
  });
  if (!rv || bToldDeviceChanged(this, *rv)) return;
  if (*rv != CKR_OK)
    vShowError(this, wxString::Format(_("Failed to read HSM objects: %s"), wxString::FromUTF8(errText)));
}

CK_RV CObjectBrowserDlg::PopulateFromHSM(CK_SLOT_ID slot, const std::string& password, std::string& errText) {
  m_slotId = slot;
  CModuleBracket module;
  CK_RV rv = module.rvInitialize();
  if (rv != CKR_OK) return rv;
  ManagedSession session;
  rv = m_cryptoUtils->rvGetLoggedInSession(session, errText, slot, password, CKU_USER, CKF_SERIAL_SESSION);
  if (rv == CKR_OK) {
    const std::pair<wxDataViewItem*, unsigned long> classes[] = {{&m_privateKeys, CKO_PRIVATE_KEY},
                                                                 {&m_publicKeys, CKO_PUBLIC_KEY},
                                                                 {&m_certificates, CKO_CERTIFICATE},
                                                                 {&m_symmetricKeys, CKO_SECRET_KEY}};
    for (const auto& [container, objectClass] : classes) {
      rv = rvPopulateClass(errText, session, *container, objectClass);
      if (rv != CKR_OK) break;
    }
  }
  m_objectTree->Expand(m_root);
  m_objectTree->Expand(m_privateKeys);
  return rv;
}

CK_RV CObjectBrowserDlg::rvPopulateClass(std::string& /*errText*/, ManagedSession& session, wxDataViewItem& container,
                                         unsigned long objectClass) {
  CK_OBJECT_HANDLE handles[kMaxObjectsPerClass];
  // Goes in as the room in handles and is read back as the number of handles to visit.
  CK_ULONG count = kMaxObjectsPerClass;
  const CK_RV rv = m_cryptoUtils->rvFindByClass(session, objectClass, handles, &count);
  if (rv != CKR_OK) return rv;
  for (CK_ULONG i = 0; i < count; ++i) {
    // A single object that cannot be read is left out; the toolbox logged why.
    std::string unused, label, id;
    std::vector<unsigned char> idBytes;
    const CK_RV read = m_cryptoUtils->rvLoadObjectLabelAndID(unused, session.handle, handles[i], label, id, idBytes);
    if (read != CKR_OK) {
      wxLogWarning("Object 0x%lx of class 0x%lx left out of the browser: its label and ID cannot be read (0x%lx)",
                   static_cast<unsigned long>(handles[i]), objectClass, static_cast<unsigned long>(read));
      continue;
    }
    auto object = std::make_unique<CHSMObject>(objectClass, id, label);
    object->m_idBytes = std::move(idBytes);
    // A key whose type cannot be read still gets its leaf, with an empty type.
    if (objectClass != CKO_CERTIFICATE)
      CCryptoUtils::rvGetKeyTypeStr(*m_cryptoUtils, unused, session, handles[i], object->m_type);
    const wxString text = ObjectLeafText(*object);
    // From here the tree owns the object and deletes it with its item; GetItemData later lends it
    // to the menu commands. The leaf text is built beforehand because release() empties the
    // unique_ptr.
    m_objectTree->AppendItem(container, text, ImageOfClass(objectClass), object.release());
  }
  return CKR_OK;
}

// In-place editing would change only the text on screen, not the object on the token, so it is
// refused for every item.
void CObjectBrowserDlg::OnStartEditing(wxDataViewEvent& event) { event.Veto(); }

wxMenu* CObjectBrowserDlg::CreateContextMenu() {
  wxMenu* menu = new wxMenu;
  menu->Append(ID_SET_LABEL, _("Set new label"));
  menu->Append(ID_SET_ID, _("Set new ID"));
  menu->Append(ID_DELETE_OBJECT, _("Delete object"));
  return menu;
}

void CObjectBrowserDlg::OnDVContextMenu(wxDataViewEvent&) {
  // The selection decides, not the row under the mouse.
  const wxDataViewItem item = m_objectTree->GetSelection();
  // Containers carry no CHSMObject, so there is nothing for the commands to act on.
  if (!item.IsOk() || m_objectTree->IsContainer(item)) return;
  // PopupMenu does not take the menu over and returns once it is closed, so it can be freed here.
  std::unique_ptr<wxMenu> menu(CreateContextMenu());
  PopupMenu(menu.get());
}

// Each command changes the token first and touches the leaf only on CKR_OK, so after a failure the
// tree still shows the old values. The object pointer is borrowed from the tree.
void CObjectBrowserDlg::OnContextMenuSelected(wxCommandEvent& event) {
  std::string errText;
  CK_RV rv = CKR_OK;
  const wxDataViewItem item = m_objectTree->GetSelection();
  if (!item.IsOk()) return;
  CHSMObject* object = dynamic_cast<CHSMObject*>(m_objectTree->GetItemData(item));
  if (object == nullptr) return;

  switch (event.GetId()) {
    case ID_DELETE_OBJECT:
      // Only deletion insists on an ID. The other two commands go on without one, and rvFindObject
      // then searches with a zero-length ID.
      if (object->m_idBytes.empty()) {
        vShowError(this, _("Cannot delete this object, the ID is not set."));
        return;
      }
      if (!bAskYesNo(this, _("Delete this object permanently. Are you sure?"), _("Confirm delete"))) return;
      rv = DestroyHSMObject(object, errText);
      // This also frees object, which must not be used afterwards.
      if (rv == CKR_OK) m_objectTree->DeleteItem(item);
      break;
    case ID_SET_LABEL: {
      std::string newLabel;
      if (!bAskObjectText(this, _("Please enter the new label of the object"), _("New object label"), newLabel)) return;
      rv = SetObjectLabel(object, newLabel, errText);
      if (rv == CKR_OK) {
        // More than display: rvFindObject compares m_label to tell apart objects that share an ID,
        // so a stale label could make the next command miss this one.
        object->m_label = newLabel;
        m_objectTree->SetItemText(item, ObjectLeafText(*object));
      }
      break;
    }
    case ID_SET_ID: {
      std::string newId;
      if (!bAskObjectText(this, _("Please enter the new ID of the object"), _("New object ID"), newId)) return;
      rv = SetObjectID(object, newId, errText);
      if (rv == CKR_OK) {
        // Keeps the bytes SetObjectID wrote, since the next command searches by them. Entering
        // "01" stores the two bytes 0x30 0x31, not the single byte 0x01; m_id is only their
        // display form.
        object->m_idBytes.assign(newId.begin(), newId.end());
        object->m_id = idText(object->m_idBytes.data(), object->m_idBytes.size());
        m_objectTree->SetItemText(item, ObjectLeafText(*object));
      }
      break;
    }
    default:
      return;
  }
  if (bToldDeviceChanged(this, rv)) return;
  // The text decides, not rv: a cancelled password prompt returns CKR_CANCEL with errText empty
  // and stays silent. "Failed to set label." loses its full stop here because the message adds
  // one.
  if (!errText.empty())
    vShowError(this,
               wxString::Format(_("Failed to process request: %s."), WithoutFullStop(wxString::FromUTF8(errText))));
}

// A file that cannot be loaded gives an invalid bitmap, which CreateControls detects with IsOk and
// replaces.
wxBitmap CObjectBrowserDlg::GetBitmapResource(const wxString& name) {
  return wxBitmap(wxStandardPaths::Get().GetResourcesDir() + wxFILE_SEP_PATH + name, wxBITMAP_TYPE_PNG);
}

wxIcon CObjectBrowserDlg::GetIconResource(const wxString&) { return wxNullIcon; }

bool CObjectBrowserDlg::ShowToolTips() { return true; }
