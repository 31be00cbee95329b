// Searches, attribute reads, names of key types, label and ID changes and
// deletion, in a session the caller holds.
#include <vector>

#include "attribute_reading.h"
#include "cryptoutils.h"
#include "toolbox_text.h"
#include "vexor/module_loader.h"

namespace {

// One C_FindObjects over the template; count is the capacity in and the
// number found out (untouched when the search cannot start).
CK_RV rvFindOnce(CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE>& tmpl, CK_OBJECT_HANDLE* handles,
                 CK_ULONG* count) {
  // PKCS#11 allows one active search per session, so once started a search is ended even when
  // fetching failed; otherwise the next one could not start. Matches beyond the capacity are not
  // reported: a count equal to the capacity may mean there are more.
  CK_RV rv = g_ptr->C_FindObjectsInit(session, tmpl.data(), tmpl.size());
  if (rv != CKR_OK) return rv;
  CK_ULONG found = 0;
  rv = g_ptr->C_FindObjects(session, handles, *count, &found);
  if (rv == CKR_OK) *count = found;
  g_ptr->C_FindObjectsFinal(session);
  return rv;
}

// CK_ATTRIBUTE has only a non-const pointer, hence the cast. It suits searches and attribute
// changes, where the module just reads the bytes, and these must outlive the attribute.
CK_ATTRIBUTE bytesAttribute(CK_ATTRIBUTE_TYPE type, const void* bytes, size_t length) {
  return {type, const_cast<void*>(bytes), length};
}

}  // namespace

// The template points at the by-value parameter, which lives until the search is over.
CK_RV CCryptoUtils::rvFindByClass(ManagedSession& session, CK_OBJECT_CLASS objectClass, CK_OBJECT_HANDLE* handles,
                                  CK_ULONG* count) {
  std::vector<CK_ATTRIBUTE> tmpl{{CKA_CLASS, &objectClass, sizeof objectClass}};
  return rvFindOnce(session.handle, tmpl, handles, count);
}

// An object must match both attributes. The ID is compared as raw bytes over idLength, not in its
// text form.
CK_RV CCryptoUtils::rvFindByIDAndClass(ManagedSession& session, CK_OBJECT_CLASS objectClass, CK_OBJECT_HANDLE* handles,
                                       CK_ULONG* count, const unsigned char* id, CK_ULONG idLength) {
  std::vector<CK_ATTRIBUTE> tmpl{bytesAttribute(CKA_ID, id, idLength), {CKA_CLASS, &objectClass, sizeof objectClass}};
  return rvFindOnce(session.handle, tmpl, handles, count);
}

// The whole label takes part in the match, including any zero bytes in it.
CK_RV CCryptoUtils::rvFindByLabelAndClass(ManagedSession& session, CK_OBJECT_CLASS objectClass,
                                          CK_OBJECT_HANDLE* handles, CK_ULONG* count, const std::string& label) {
  std::vector<CK_ATTRIBUTE> tmpl{bytesAttribute(CKA_LABEL, label.data(), label.size()),
                                 {CKA_CLASS, &objectClass, sizeof objectClass}};
  return rvFindOnce(session.handle, tmpl, handles, count);
}

// Reads one attribute. Because an empty value is reported as CKR_OK without touching the vector, a
// caller that must notice it has to pass an empty vector.
CK_RV CCryptoUtils::rvLoadObjectAttribValue(std::string& /*err*/, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                            CK_ATTRIBUTE_TYPE type, std::vector<unsigned char>& value) {
  std::vector<std::vector<unsigned char>> values;
  CK_RV rv = rvReadAttributes(m_log, session, object, {type}, values);
  if (rv != CKR_OK) return rv;
  // A length of 0 leaves the caller's vector as it was.
  if (!values[0].empty()) value = std::move(values[0]);
  return CKR_OK;
}

// For callers with no use for the raw ID bytes.
CK_RV CCryptoUtils::rvLoadObjectLabelAndID(std::string& err, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                           std::string& label, std::string& id) {
  std::vector<unsigned char> idBytes;
  return rvLoadObjectLabelAndID(err, session, object, label, id, idBytes);
}

// Reads ID and label in one request and relies on the values coming back in the order asked for.
// The outputs are cleared first, so after a failure they are empty instead of holding the previous
// object's data.
CK_RV CCryptoUtils::rvLoadObjectLabelAndID(std::string& /*err*/, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                           std::string& label, std::string& id, std::vector<unsigned char>& idBytes) {
  label.clear();
  id.clear();
  idBytes.clear();
  std::vector<std::vector<unsigned char>> values;
  CK_RV rv = rvReadAttributes(m_log, session, object, {CKA_ID, CKA_LABEL}, values);
  if (rv != CKR_OK) return rv;
  idBytes = std::move(values[0]);
  const std::vector<unsigned char>& labelBytes = values[1];
  label.assign(labelBytes.begin(), labelBytes.end());
  // A label padded with zeros is cut here: the four bytes a, b, 0, 0 become "ab".
  label = label.c_str();  // up to the first zero byte
  // id is the text form for people, idBytes the form that searches and rvSetID take.
  id = idText(idBytes.data(), idBytes.size());
  return CKR_OK;
}

// Reads CKA_KEY_TYPE through logger and maps it to a short name. A type outside the list is no
// error: it gives "Unknown" with CKR_OK, so callers must not take success to mean a known type.
CK_RV CCryptoUtils::rvGetKeyTypeStr(CCryptoUtils& logger, std::string& err, ManagedSession& session,
                                    CK_OBJECT_HANDLE object, std::string& name) {
  std::vector<unsigned char> value;
  CK_RV rv = logger.rvLoadObjectAttribValue(err, session.handle, object, CKA_KEY_TYPE, value);
  if (rv != CKR_OK) return rv;
  // rvLoadObjectAttribValue leaves the vector empty for a zero-length value, and there is no
  // number to convert then.
  if (value.empty()) {
    err = "Key type value invalid.";
    return CKR_DATA_INVALID;
  }
  switch (ulongFromValue(value)) {
    case CKK_RSA:
      name = "RSA";
      break;
    case CKK_EC:
      name = "EC";
      break;
    case CKK_GENERIC_SECRET:
      name = "Generic";
      break;
    case CKK_DES3:
      name = "DES3";
      break;
    case CKK_AES:
      name = "AES";
      break;
    default:
      name = "Unknown";
  }
  return CKR_OK;
}

// Changes this one object. The other half of a key pair, or a certificate with the same ID, keeps
// the old one, so a caller that wants them to stay matched must change each. Token objects need a
// read/write session.
CK_RV CCryptoUtils::rvSetID(ManagedSession& session, CK_OBJECT_HANDLE object, const std::vector<unsigned char>& id) {
  CK_ATTRIBUTE attribute = bytesAttribute(CKA_ID, id.data(), id.size());
  return g_ptr->C_SetAttributeValue(session.handle, object, &attribute, 1);
}

// Writes the label's bytes without a terminating zero. As with rvSetID, objects that shared the
// old label are not changed.
CK_RV CCryptoUtils::rvSetLabel(ManagedSession& session, CK_OBJECT_HANDLE object, const std::string& label) {
  CK_ATTRIBUTE attribute = bytesAttribute(CKA_LABEL, label.data(), label.size());
  return g_ptr->C_SetAttributeValue(session.handle, object, &attribute, 1);
}

// Destroys the objects of one class that carry the ID, at most 256 in a call. No match counts as
// success. It stops at the first object that cannot be destroyed, and those before it are already
// gone, so a failure can leave the work half done.
CK_RV CCryptoUtils::rvDeleteObjects(ManagedSession& session, CK_OBJECT_CLASS objectClass,
                                    const std::vector<unsigned char>& id) {
  CK_OBJECT_HANDLE handles[256];
  CK_ULONG count = 256;
  // The search is finished before the first deletion, so destroying objects cannot disturb it.
  CK_RV rv = rvFindByIDAndClass(session, objectClass, handles, &count, id.data(), id.size());
  if (rv != CKR_OK) return rv;
  for (CK_ULONG i = 0; i < count; ++i) {
    rv = g_ptr->C_DestroyObject(session.handle, handles[i]);
    if (rv != CKR_OK) return rv;
  }
  return CKR_OK;
}
