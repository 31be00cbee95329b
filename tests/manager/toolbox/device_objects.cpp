#include "device_objects.h"

#include <gtest/gtest.h>

#include <cstring>

#include "vexor/module_loader.h"

namespace toolbox_testing {

CSessionScope::CSessionScope(const CTokenRig& rig, CCryptoUtils& toolbox, size_t token) {
  EXPECT_EQ(module.rvInitialize(), CKR_OK);
  std::string err;
  EXPECT_EQ(toolbox.rvGetLoggedInSession(session, err, rig.slot(token), rig.userPin(), CKU_USER,
                                         CKF_RW_SESSION | CKF_SERIAL_SESSION),
            CKR_OK);
}

std::vector<CK_OBJECT_HANDLE> findAll(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass, const std::string& id) {
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                         {CKA_ID, const_cast<char*>(id.data()), id.size()}};
  std::vector<CK_OBJECT_HANDLE> found(64);
  CK_ULONG count = 0;
  EXPECT_EQ(g_ptr->C_FindObjectsInit(session, tmpl, 2), CKR_OK);
  EXPECT_EQ(g_ptr->C_FindObjects(session, found.data(), found.size(), &count), CKR_OK);
  g_ptr->C_FindObjectsFinal(session);
  found.resize(count);
  return found;
}

CK_OBJECT_HANDLE findOne(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass, const std::string& id) {
  std::vector<CK_OBJECT_HANDLE> found = findAll(session, objectClass, id);
  EXPECT_EQ(found.size(), 1u) << "objects of class " << objectClass << " with ID " << id;
  return found.size() == 1 ? found[0] : 0;
}

std::vector<unsigned char> bytesAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  CK_ATTRIBUTE attribute{type, nullptr, 0};
  EXPECT_EQ(g_ptr->C_GetAttributeValue(session, object, &attribute, 1), CKR_OK) << "attribute " << type;
  if (attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION) return {};
  std::vector<unsigned char> value(attribute.ulValueLen);
  attribute.pValue = value.data();
  EXPECT_EQ(g_ptr->C_GetAttributeValue(session, object, &attribute, 1), CKR_OK) << "attribute " << type;
  value.resize(attribute.ulValueLen);
  return value;
}

CK_ULONG ulongAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  CK_ULONG value = 0;
  CK_ATTRIBUTE attribute{type, &value, sizeof value};
  EXPECT_EQ(g_ptr->C_GetAttributeValue(session, object, &attribute, 1), CKR_OK) << "attribute " << type;
  return value;
}

bool boolAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  CK_BBOOL value = CK_FALSE;
  CK_ATTRIBUTE attribute{type, &value, sizeof value};
  EXPECT_EQ(g_ptr->C_GetAttributeValue(session, object, &attribute, 1), CKR_OK) << "attribute " << type;
  return value == CK_TRUE;
}

CK_OBJECT_HANDLE createData(CK_SESSION_HANDLE session, const std::string& label) {
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_BBOOL no = CK_FALSE;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                         {CKA_TOKEN, &no, sizeof no},
                         {CKA_LABEL, const_cast<char*>(label.data()), label.size()}};
  CK_OBJECT_HANDLE object = 0;
  EXPECT_EQ(g_ptr->C_CreateObject(session, tmpl, 3, &object), CKR_OK);
  return object;
}

CK_OBJECT_HANDLE createSecretKey(CK_SESSION_HANDLE session, const std::string& label,
                                 const std::vector<unsigned char>& id, CK_KEY_TYPE keyType, size_t length) {
  CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
  CK_BBOOL no = CK_FALSE;
  std::vector<unsigned char> value(length, 0x5A);
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &secretClass, sizeof secretClass},
                         {CKA_KEY_TYPE, &keyType, sizeof keyType},
                         {CKA_TOKEN, &no, sizeof no},
                         {CKA_VALUE, value.data(), value.size()},
                         {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
                         {CKA_ID, const_cast<unsigned char*>(id.data()), id.size()}};
  CK_OBJECT_HANDLE key = 0;
  EXPECT_EQ(g_ptr->C_CreateObject(session, tmpl, 6, &key), CKR_OK);
  return key;
}

CK_OBJECT_HANDLE createPublicKey(CK_SESSION_HANDLE session, const std::vector<CK_ATTRIBUTE>& keyAttributes,
                                 const std::vector<unsigned char>& id) {
  CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
  CK_BBOOL no = CK_FALSE;
  std::vector<CK_ATTRIBUTE> tmpl{{CKA_CLASS, &publicClass, sizeof publicClass},
                                 {CKA_TOKEN, &no, sizeof no},
                                 {CKA_ID, const_cast<unsigned char*>(id.data()), id.size()}};
  tmpl.insert(tmpl.end(), keyAttributes.begin(), keyAttributes.end());
  CK_OBJECT_HANDLE key = 0;
  EXPECT_EQ(g_ptr->C_CreateObject(session, tmpl.data(), tmpl.size(), &key), CKR_OK);
  return key;
}

std::string hex(const std::vector<unsigned char>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

}  // namespace toolbox_testing
