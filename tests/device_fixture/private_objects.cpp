/*
 * Stores a private object under a short-lived login and counts the private objects a given session
 * can see, which shows whether that session counts as logged in.
 */
#include "private_objects.h"

#include <gtest/gtest.h>

#include "p11.h"

namespace device_testing {

void makePrivateObject(CK_SLOT_ID slot, const std::string& pin) {
  testing_support::Session session(slot);
  ASSERT_EQ(session.login(CKU_USER, pin), CKR_OK);
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_BBOOL yes = CK_TRUE;
  CK_BYTE value[] = {'s', 'e', 'c', 'r', 'e', 't'};
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                         {CKA_TOKEN, &yes, sizeof yes},
                         {CKA_PRIVATE, &yes, sizeof yes},
                         {CKA_VALUE, value, sizeof value}};
  CK_OBJECT_HANDLE object;
  ASSERT_EQ(C_CreateObject(session.handle(), tmpl, 4, &object), CKR_OK);
}

CK_ULONG privateObjects(CK_SESSION_HANDLE session) {
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE tmpl[] = {{CKA_PRIVATE, &yes, sizeof yes}};
  EXPECT_EQ(C_FindObjectsInit(session, tmpl, 1), CKR_OK);
  // One call fetches at most eight handles, so the count never exceeds 8.
  CK_OBJECT_HANDLE found[8];
  CK_ULONG count = 0;
  EXPECT_EQ(C_FindObjects(session, found, 8, &count), CKR_OK);
  // A session has one search at a time; left open, it would block the next C_FindObjectsInit.
  EXPECT_EQ(C_FindObjectsFinal(session), CKR_OK);
  return count;
}

}  // namespace device_testing
