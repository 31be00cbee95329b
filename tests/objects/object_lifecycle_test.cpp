// Create, read, change, copy, size and destroy objects on the device.
#include <gtest/gtest.h>

#include "crafted_answer.h"
#include "device_keys.h"
#include "logged_in.h"

namespace {

using namespace device_testing;

// Takes PKCS#11 objects through their life on a simulated device and checks both what the calls
// return and which fields their requests carry. Each test logs in through its own LoggedIn, and
// most start from createDataObject, which makes a data object with CKA_TOKEN false. That helper
// records a failed create without stopping the test, so a caller that depends on the handle has to
// check it. Some tests then look up recorded requests by function code; others queue a crafted
// answer with answerNextWith, which has to come after the setup calls because the next exchange
// uses it up.
CK_OBJECT_HANDLE createDataObject(CK_SESSION_HANDLE session, const std::string& label, const Bytes& value) {
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_BBOOL no = CK_FALSE;
  Bytes text = bytesOf(label), copy = value;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                         {CKA_TOKEN, &no, 1},
                         {CKA_LABEL, text.data(), text.size()},
                         {CKA_VALUE, copy.data(), copy.size()}};
  CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
  EXPECT_EQ(C_CreateObject(session, tmpl, 4, &object), CKR_OK);
  return object;
}

TEST(ObjectLifecycle, CreateReadChangeCopyAndDestroy) {
  LoggedIn device;
  CK_OBJECT_HANDLE object = createDataObject(device.h(), "first", {1, 2, 3, 4});
  ASSERT_NE(object, CK_INVALID_HANDLE);
  // The shift needs a handle type of 64 bits. A device handle 0x80000001 widened with its sign
  // would give 0xFFFFFFFF here instead of 0.
  EXPECT_EQ(object >> 32, 0u) << "device handles are widened with zero bits";
  EXPECT_EQ(attribute(device.h(), object, CKA_LABEL), bytesOf("first"));
  EXPECT_EQ(attribute(device.h(), object, CKA_VALUE), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(ulongAttribute(device.h(), object, CKA_CLASS), CKO_DATA);

  Bytes renamed = bytesOf("renamed");
  CK_ATTRIBUTE change{CKA_LABEL, renamed.data(), renamed.size()};
  EXPECT_EQ(C_SetAttributeValue(device.h(), object, &change, 1), CKR_OK);
  EXPECT_EQ(attribute(device.h(), object, CKA_LABEL), renamed);

  Bytes copyLabel = bytesOf("copy");
  CK_ATTRIBUTE copyTemplate{CKA_LABEL, copyLabel.data(), copyLabel.size()};
  CK_OBJECT_HANDLE copy = CK_INVALID_HANDLE;
  ASSERT_EQ(C_CopyObject(device.h(), object, &copyTemplate, 1, &copy), CKR_OK);
  EXPECT_NE(copy, object);
  EXPECT_EQ(attribute(device.h(), copy, CKA_LABEL), copyLabel);
  // The copy template names only the label, so the value has to come from the source object.
  EXPECT_EQ(attribute(device.h(), copy, CKA_VALUE), (Bytes{1, 2, 3, 4}));

  EXPECT_EQ(C_DestroyObject(device.h(), object), CKR_OK);
  EXPECT_EQ(C_DestroyObject(device.h(), copy), CKR_OK);
  // With a null value pointer the call asks just for the length, so a buffer that is too small
  // cannot be the reason for the error.
  CK_ATTRIBUTE label{CKA_LABEL, nullptr, 0};
  EXPECT_EQ(C_GetAttributeValue(device.h(), object, &label, 1), CKR_OBJECT_HANDLE_INVALID);
}

TEST(ObjectLifecycle, RequestsCarryTheSessionTheObjectAndTheTemplate) {
  LoggedIn device;
  CK_OBJECT_HANDLE object = createDataObject(device.h(), "fields", {9});
  auto create = device.requests(35);
  ASSERT_EQ(create.size(), 1u);
  // The request carries the session in 32 bits, so the caller's wider handle is masked before the
  // comparison.
  EXPECT_EQ(create[0].u(2), device.h() & 0xFFFFFFFF);
  // Field 5 repeats once per template attribute: class, token, label and value make four.
  EXPECT_EQ(create[0].count(5), 4u);

  // An empty template is allowed for a copy and sends no attribute.
  CK_ATTRIBUTE none[1] = {};
  CK_OBJECT_HANDLE copy = CK_INVALID_HANDLE;
  ASSERT_EQ(C_CopyObject(device.h(), object, none, 0, &copy), CKR_OK);
  auto copyRequests = device.requests(40);
  ASSERT_EQ(copyRequests.size(), 1u);
  EXPECT_EQ(copyRequests[0].u(6), object);
  // With a count of 0 the field is absent altogether, although the template pointer is not null.
  EXPECT_FALSE(copyRequests[0].has(5));
}

TEST(ObjectLifecycle, HandlesTravelAsTheirLow32Bits) {
  LoggedIn device;
  CK_OBJECT_HANDLE object = createDataObject(device.h(), "wide", {1});
  // Dirties the upper half: object 5 would be passed as 0x0000ABCD00000005 and still has to name
  // object 5.
  EXPECT_EQ(C_DestroyObject(device.h(), object | (0xABCDULL << 32)), CKR_OK);
  auto destroy = device.requests(39);
  ASSERT_EQ(destroy.size(), 1u);
  EXPECT_EQ(destroy[0].u(6), object);
  CK_ATTRIBUTE label{CKA_LABEL, nullptr, 0};
  // Looking the object up by its plain handle proves that the destroy reached the real object and
  // did not merely return CKR_OK.
  EXPECT_EQ(C_GetAttributeValue(device.h(), object, &label, 1), CKR_OBJECT_HANDLE_INVALID);
}

TEST(ObjectSize, TheDevicesAnswerWithUnavailableWidened) {
  LoggedIn device;
  CK_OBJECT_HANDLE object = createDataObject(device.h(), "sized", {1, 2});
  // The token does not tell object sizes; its 0xFFFFFFFF becomes the full
  // CK_UNAVAILABLE_INFORMATION.
  CK_ULONG size = 0;
  EXPECT_EQ(C_GetObjectSize(device.h(), object, &size), CKR_OK);
  EXPECT_EQ(size, CK_UNAVAILABLE_INFORMATION);

  // Field 4 of the answer is the size; an ordinary value such as 321 has to pass through
  // unchanged.
  answerNextWith(device, CKR_OK, devsim::ProtoWriter().varint(4, 321));
  EXPECT_EQ(C_GetObjectSize(device.h(), object, &size), CKR_OK);
  EXPECT_EQ(size, 321u);

  // A success without the size tells none.
  answerNextWith(device, CKR_OK);
  // A value that neither earlier call produced, so the last check can tell an untouched output
  // from a rewritten one.
  size = 77;
  EXPECT_EQ(C_GetObjectSize(device.h(), object, &size), CKR_DEVICE_ERROR);
  EXPECT_EQ(size, 77u);
}

// A success that names no new object cannot hand one out.
struct NewHandleCase {
  const char* name;
  // One signature lets both calls share the test; the create ignores `existing`, the copy uses it
  // as its source.
  CK_RV (*call)(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE existing, CK_OBJECT_HANDLE* out);
};

class SuccessWithoutHandle : public ::testing::TestWithParam<NewHandleCase> {};

TEST_P(SuccessWithoutHandle, LeavesTheHandleInvalidAndFails) {
  LoggedIn device;
  // The source has to be created before the answer is queued, or this create would use up the bare
  // success itself.
  CK_OBJECT_HANDLE existing = createDataObject(device.h(), "source", {5});
  answerNextWith(device, CKR_OK);
  // Starts away from CK_INVALID_HANDLE, so the check below proves that the call reset it.
  CK_OBJECT_HANDLE out = 0x1234;
  EXPECT_EQ(GetParam().call(device.h(), existing, &out), CKR_DEVICE_ERROR);
  EXPECT_EQ(out, CK_INVALID_HANDLE);
}

CK_RV createWithoutHandle(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE* out) {
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_BBOOL no = CK_FALSE;
  // Two attributes are enough, since the tests that use this function script the device's answer
  // in advance.
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &dataClass, sizeof dataClass}, {CKA_TOKEN, &no, 1}};
  return C_CreateObject(session, tmpl, 2, out);
}

CK_RV copyWithoutHandle(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE existing, CK_OBJECT_HANDLE* out) {
  CK_ATTRIBUTE none[1] = {};
  return C_CopyObject(session, existing, none, 0, out);
}

INSTANTIATE_TEST_SUITE_P(Objects, SuccessWithoutHandle,
                         ::testing::Values(NewHandleCase{"CreateObject", createWithoutHandle},
                                           NewHandleCase{"CopyObject", copyWithoutHandle}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CreateRefused, KeepsTheDevicesRvAndTheCallersHandle) {
  LoggedIn device;
  answerNextWith(device, CKR_TEMPLATE_INCOMPLETE);
  CK_OBJECT_HANDLE out = 0x1234;
  EXPECT_EQ(createWithoutHandle(device.h(), 0, &out), CKR_TEMPLATE_INCOMPLETE);
  // A refusal leaves the caller's variable alone, unlike a success without a handle, which resets
  // it to CK_INVALID_HANDLE.
  EXPECT_EQ(out, 0x1234u);
}

}  // namespace
