#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/clntdata.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/sizer.h>

#include <functional>
#include <string>
#include <vector>

#include "cryptoutils/cryptoutils.h"

// The client data of one leaf of the object browser: what finds its object
// again, and what its text is made of. The tree owns it.
class CHSMObject : public wxClientData {
 public:
  CHSMObject(unsigned long objectClass, const std::string& id, const std::string& label)
      : m_class(objectClass), m_id(id), m_label(label) {}

  unsigned long m_class;  // CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, CKO_CERTIFICATE or CKO_SECRET_KEY
  std::string m_id;       // CKA_ID for people: its bytes when printable, else hexadecimal; empty when not set
  std::string m_label;    // CKA_LABEL up to its first zero byte; empty when not set
  // The object's own CKA_ID: the hexadecimal text of m_id may be another
  // object's ID, so commands search by these bytes.
  std::vector<unsigned char> m_idBytes;
  std::string m_type;  // key type name ("RSA", "AES"...); empty for certificates or when unreadable
};

// The objects of the selected token as a tree of private keys, public keys,
// symmetric keys and certificates, with a context menu that gives a leaf's
// object a new label or ID, or deletes it. The opener sets m_cryptoUtils
// before ShowModal; the dialog does not own it. Its parent must be the main
// window, whose selected slot it shows, with its user password.
class CObjectBrowserDlg : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CObjectBrowserDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  // Identifiers of the tree and of the context menu's commands.
  enum {
    ID_OBJECT_TREE = 10100,
    ID_DELETE_OBJECT = 6000,
    ID_SET_LABEL = 6001,
    ID_SET_ID = 6002,
  };

  CObjectBrowserDlg();
  CObjectBrowserDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                    long style);
  bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
              long style);
  ~CObjectBrowserDlg() override;

  void Init();
  void CreateControls();

  void OnInitDialog(wxInitDialogEvent& event);
  void OnStartEditing(wxDataViewEvent& event);
  void OnDVContextMenu(wxDataViewEvent& event);
  void OnContextMenuSelected(wxCommandEvent& event);

  // Fills the tree from the token in one read-only user session.
  CK_RV PopulateFromHSM(CK_SLOT_ID slot, const std::string& password, std::string& errText);
  CK_RV rvPopulateClass(std::string& errText, ManagedSession& session, wxDataViewItem& container,
                        unsigned long objectClass);
  // The object commands, each in a read-write user session of its own;
  // success is CKR_OK with errText empty. CKR_CANCEL, without a text, when
  // the user cancelled a password prompt.
  CK_RV DestroyHSMObject(const CHSMObject* object, std::string& errText);
  CK_RV SetObjectLabel(const CHSMObject* object, const std::string& newLabel, std::string& errText);
  CK_RV SetObjectID(const CHSMObject* object, const std::string& newId, std::string& errText);

  // The context menu of a leaf; the caller owns it.
  wxMenu* CreateContextMenu();

  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString& name);
  static bool ShowToolTips();

  wxBoxSizer* m_contentSizer;
  wxDataViewTreeCtrl* m_objectTree = nullptr;
  wxDataViewItem m_privateKeys;
  wxDataViewItem m_publicKeys;
  wxDataViewItem m_symmetricKeys;
  wxDataViewItem m_certificates;
  CCryptoUtils* m_cryptoUtils = nullptr;  // set by the opener, not owned
  CK_SLOT_ID m_slotId = 0;

 private:
  wxDataViewItem m_root;
  // Opens the command's bracket and session, finds the leaf's object and
  // hands its handle to `change`, whose failure sets `failure` as the error
  // text; the result of the first step that failed.
  CK_RV rvOnObject(const CHSMObject* object, std::string& errText, const wxString& failure,
                   const std::function<CK_RV(ManagedSession&, CK_OBJECT_HANDLE)>& change);
  // The object of the leaf among those of its class and ID: the only one, or
  // the first whose label is still the leaf's.
  CK_RV rvFindObject(ManagedSession& session, const CHSMObject* object, CK_OBJECT_HANDLE& handle);
};

// A leaf's text: type, ID and label joined by ":" (certificates without the
// type), "(not set)" for an empty ID or label.
wxString ObjectLeafText(const CHSMObject& object);
