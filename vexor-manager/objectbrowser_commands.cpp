// The object browser's commands on one object: delete, new label, new ID.
// Each finds the leaf's object again in a read-write user session of its own.
#include <wx/intl.h>

#include <optional>

#include "mainwindow.h"
#include "objectbrowserdlg.h"
#include "vexor/module_loader.h"

namespace {

std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

}  // namespace

CK_RV CObjectBrowserDlg::rvFindObject(ManagedSession& session, const CHSMObject* object, CK_OBJECT_HANDLE& handle) {
  // A template value needs an address also when the ID is empty.
  static const unsigned char kNoId = 0;
  const unsigned char* id = object->m_idBytes.empty() ? &kNoId : object->m_idBytes.data();
  CK_OBJECT_HANDLE handles[256];
  CK_ULONG count = 256;
  CK_RV rv = m_cryptoUtils->rvFindByIDAndClass(session, object->m_class, handles, &count, id, object->m_idBytes.size());
  if (rv != CKR_OK) return rv;
  if (count == 1) {
    handle = handles[0];
    return CKR_OK;
  }
  // Objects that share the ID: the leaf's is the first that still has its label.
  for (CK_ULONG i = 0; i < count; ++i) {
    std::string unused, label, idText;
    if (m_cryptoUtils->rvLoadObjectLabelAndID(unused, session.handle, handles[i], label, idText) == CKR_OK &&
        label == object->m_label) {
      handle = handles[i];
      return CKR_OK;
    }
  }
  return CKR_OBJECT_HANDLE_INVALID;
}

CK_RV CObjectBrowserDlg::rvOnObject(const CHSMObject* object, std::string& errText, const wxString& failure,
                                    const std::function<CK_RV(ManagedSession&, CK_OBJECT_HANDLE)>& change) {
  CMainWindow* mainWindow = dynamic_cast<CMainWindow*>(GetParent());
  if (mainWindow == nullptr) return CKR_FUNCTION_FAILED;
  // A password refused since the browser opened is asked again, outside
  // the bracket.
  const std::optional<CK_RV> rv = mainWindow->rvWithUserPassword(this, [&](const std::string& password) {
    errText.clear();
    CModuleBracket module;
    if (module.rvInitialize() != CKR_OK) {
      errText = Utf8(_("Failed to initialize"));
      return CKR_FUNCTION_FAILED;
    }
    ManagedSession session;
    CK_RV result = m_cryptoUtils->rvGetLoggedInSession(session, errText, m_slotId, password, CKU_USER,
                                                       CKF_RW_SESSION | CKF_SERIAL_SESSION);
    if (result != CKR_OK) return result;
    CK_OBJECT_HANDLE handle = 0;
    if ((result = rvFindObject(session, object, handle)) != CKR_OK) {
      errText = Utf8(_("Failed to find object"));
      return result;
    }
    if ((result = change(session, handle)) != CKR_OK) errText = Utf8(failure);
    return result;
  });
  if (rv) return *rv;
  // No password: the user cancelled its prompt, or was told why there is
  // none. The refusal that led to the prompt is not the command's to tell.
  errText.clear();
  return CKR_CANCEL;
}

CK_RV CObjectBrowserDlg::DestroyHSMObject(const CHSMObject* object, std::string& errText) {
  return rvOnObject(
      object, errText, _("Failed to delete object"),
      [](ManagedSession& session, CK_OBJECT_HANDLE handle) { return g_ptr->C_DestroyObject(session.handle, handle); });
}

CK_RV CObjectBrowserDlg::SetObjectLabel(const CHSMObject* object, const std::string& newLabel, std::string& errText) {
  return rvOnObject(object, errText, _("Failed to set label."), [&](ManagedSession& session, CK_OBJECT_HANDLE handle) {
    return m_cryptoUtils->rvSetLabel(session, handle, newLabel);
  });
}

CK_RV CObjectBrowserDlg::SetObjectID(const CHSMObject* object, const std::string& newId, std::string& errText) {
  // The entered text's own bytes: hexadecimal text is not decoded.
  const std::vector<unsigned char> id(newId.begin(), newId.end());
  return rvOnObject(object, errText, _("Failed to set ID."), [&](ManagedSession& session, CK_OBJECT_HANDLE handle) {
    return m_cryptoUtils->rvSetID(session, handle, id);
  });
}
