// C_GetAttributeValue: sizes, values, too-small buffers, and answers that do
// not match what was asked.
#include <gtest/gtest.h>

#include <cstring>

#include "crafted_answer.h"
#include "device_keys.h"
#include "logged_in.h"

namespace {

using namespace device_testing;

// Reads attributes of freshly made objects through C_GetAttributeValue and checks three things
// after a call: the result code, the length left in each entry, and whether the buffer was
// written. Buffers are filled with a marker beforehand where a test has to prove that bytes were
// left alone. The first tests use the device's real answers; the DeviceAnswers tests create an
// object, then replace the answer to the read with one of their own. The last test looks at the
// request instead.
constexpr CK_BYTE kUntouched = 0xEE;

// The id is stored as CKA_APPLICATION, not as CKA_ID. Both values are copied first because pValue
// points to non-const data, and with CKA_TOKEN false the object lives no longer than the session.
CK_OBJECT_HANDLE labelledDataObject(CK_SESSION_HANDLE session, const std::string& label, const Bytes& id) {
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_BBOOL no = CK_FALSE;
  Bytes text = bytesOf(label), application = id;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                         {CKA_TOKEN, &no, 1},
                         {CKA_LABEL, text.data(), text.size()},
                         {CKA_APPLICATION, application.data(), application.size()}};
  CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
  EXPECT_EQ(C_CreateObject(session, tmpl, 4, &object), CKR_OK);
  return object;
}

TEST(IntegerAttributes, ComeBackAsAFullUlong) {
  LoggedIn device;
  KeyPair pair = generateEcPair(device.h(), kP256);

  // The size of an integer is that of the caller's CK_ULONG, 8, however few bytes the number
  // itself needs.
  CK_ATTRIBUTE size{CKA_KEY_TYPE, nullptr, 0};
  ASSERT_EQ(C_GetAttributeValue(device.h(), pair.publicKey, &size, 1), CKR_OK);
  EXPECT_EQ(size.ulValueLen, sizeof(CK_ULONG));

  CK_ULONG keyType = 0xFFFFFFFF00000000ULL;  // the upper half must be written too
  CK_ATTRIBUTE full{CKA_KEY_TYPE, &keyType, sizeof keyType};
  ASSERT_EQ(C_GetAttributeValue(device.h(), pair.publicKey, &full, 1), CKR_OK);
  EXPECT_EQ(keyType, CKK_EC);
  EXPECT_EQ(full.ulValueLen, sizeof(CK_ULONG));

  // CKK_EC would fit in four bytes, but the read insists on room for all eight and refuses rather
  // than cut the number.
  uint32_t narrow = 0xEEEEEEEE;
  CK_ATTRIBUTE tooSmall{CKA_KEY_TYPE, &narrow, sizeof narrow};
  EXPECT_EQ(C_GetAttributeValue(device.h(), pair.publicKey, &tooSmall, 1), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(tooSmall.ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(narrow, 0xEEEEEEEEu);
}

TEST(ByteAttributes, FitOrAreMarkedUnavailable) {
  LoggedIn device;
  CK_OBJECT_HANDLE object = labelledDataObject(device.h(), "hello", {1, 2, 3, 4, 5, 6});

  // The byte after the five of the label must keep its marker: no terminator is added, so a caller
  // has to go by ulValueLen.
  CK_BYTE roomy[64];
  std::memset(roomy, kUntouched, sizeof roomy);
  CK_ATTRIBUTE label{CKA_LABEL, roomy, sizeof roomy};
  ASSERT_EQ(C_GetAttributeValue(device.h(), object, &label, 1), CKR_OK);
  EXPECT_EQ(label.ulValueLen, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(roomy), 5), "hello");
  EXPECT_EQ(roomy[5], kUntouched);

  // Three bytes of room for a label of five: not even the first three are copied.
  CK_BYTE small[3];
  std::memset(small, kUntouched, sizeof small);
  CK_ATTRIBUTE cramped{CKA_LABEL, small, sizeof small};
  EXPECT_EQ(C_GetAttributeValue(device.h(), object, &cramped, 1), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(cramped.ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(small[0], kUntouched);

  // One entry that fits and one that does not: the first is filled anyway.
  CK_BYTE labelBuffer[16], idBuffer[2];
  // The second value has six bytes and its buffer two. One short entry sets the result of the
  // whole call, so a caller must look at each ulValueLen to see which values arrived.
  CK_ATTRIBUTE both[] = {{CKA_LABEL, labelBuffer, sizeof labelBuffer}, {CKA_APPLICATION, idBuffer, sizeof idBuffer}};
  EXPECT_EQ(C_GetAttributeValue(device.h(), object, both, 2), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(both[0].ulValueLen, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(labelBuffer), 5), "hello");
  EXPECT_EQ(both[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
}

TEST(HiddenValues, ReportUnavailableAndTheDevicesRefusal) {
  LoggedIn device;
  KeyPair pair = generateRsaPair(device.h(), 1024);
  CK_BYTE buffer[512];
  // The size query is refused just like the read, so the length of the exponent is not given away
  // either.
  CK_ATTRIBUTE sizeOnly{CKA_PRIVATE_EXPONENT, nullptr, 0};
  EXPECT_EQ(C_GetAttributeValue(device.h(), pair.privateKey, &sizeOnly, 1), CKR_ATTRIBUTE_SENSITIVE);
  EXPECT_EQ(sizeOnly.ulValueLen, CK_UNAVAILABLE_INFORMATION);
  CK_ATTRIBUTE withBuffer{CKA_PRIVATE_EXPONENT, buffer, sizeof buffer};
  EXPECT_EQ(C_GetAttributeValue(device.h(), pair.privateKey, &withBuffer, 1), CKR_ATTRIBUTE_SENSITIVE);
  EXPECT_EQ(withBuffer.ulValueLen, CK_UNAVAILABLE_INFORMATION);
}

// Answers written by the test: what a faulty device might send.
// A success that leaves an attribute out would pass the caller's untouched
// buffer off as that attribute's value.
TEST(DeviceAnswers, AnAttributeLeftOutOfASuccessIsADeviceError) {
  LoggedIn device;
  CK_OBJECT_HANDLE object = labelledDataObject(device.h(), "kept", {7});
  // Each attribute of an answer is one field 6, holding the type in field 1, the length in field 2
  // and the bytes in field 3. The object must exist before the answer is set up, or the create
  // call would get it.
  devsim::ProtoWriter onlyLabel;
  onlyLabel.message(6, devsim::ProtoWriter().varint(1, CKA_LABEL).varint(2, 4).bytes(3, bytesOf("kept")));
  answerNextWith(device, CKR_OK, onlyLabel);
  CK_BYTE label[8], id[8];
  std::memset(id, kUntouched, sizeof id);
  CK_ATTRIBUTE tmpl[] = {{CKA_LABEL, label, sizeof label}, {CKA_APPLICATION, id, 5}};
  EXPECT_EQ(C_GetAttributeValue(device.h(), object, tmpl, 2), CKR_DEVICE_ERROR);
  EXPECT_EQ(tmpl[0].ulValueLen, 4u);
  EXPECT_EQ(tmpl[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(id[0], kUntouched);
}

// A refusal answers what it can; entries it left out stay as they were.
TEST(DeviceAnswers, AnAttributeLeftOutOfARefusalLeavesTheEntryAsItWas) {
  LoggedIn device;
  CK_OBJECT_HANDLE object = labelledDataObject(device.h(), "kept", {7});
  devsim::ProtoWriter onlyLabel;
  onlyLabel.message(6, devsim::ProtoWriter().varint(1, CKA_LABEL).varint(2, 4).bytes(3, bytesOf("kept")));
  answerNextWith(device, CKR_ATTRIBUTE_TYPE_INVALID, onlyLabel);
  CK_BYTE label[8], id[8];
  // The 5 is neither the array's size of 8 nor the label's length of 4, so finding it again shows
  // that the entry was not written. After a success the same gap is marked unavailable; here the
  // result code already warns the caller.
  CK_ATTRIBUTE tmpl[] = {{CKA_LABEL, label, sizeof label}, {CKA_APPLICATION, id, 5}};
  EXPECT_EQ(C_GetAttributeValue(device.h(), object, tmpl, 2), CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_EQ(tmpl[0].ulValueLen, 4u);
  EXPECT_EQ(tmpl[1].ulValueLen, 5u);
}

TEST(DeviceAnswers, AStatedLengthBeyondTheBytesSentCopiesNothing) {
  LoggedIn device;
  CK_OBJECT_HANDLE object = labelledDataObject(device.h(), "short", {7});
  devsim::ProtoWriter overstated;
  // Forty bytes are stated, five are sent and 64 would fit, so the mismatch alone fails the call.
  // The entry keeps its 64, unlike one whose buffer is too small.
  overstated.message(6, devsim::ProtoWriter().varint(1, CKA_LABEL).varint(2, 40).bytes(3, bytesOf("short")));
  answerNextWith(device, CKR_OK, overstated);
  CK_BYTE label[64];
  std::memset(label, kUntouched, sizeof label);
  CK_ATTRIBUTE entry{CKA_LABEL, label, sizeof label};
  EXPECT_EQ(C_GetAttributeValue(device.h(), object, &entry, 1), CKR_FUNCTION_FAILED);
  EXPECT_EQ(entry.ulValueLen, sizeof label);
  EXPECT_EQ(label[0], kUntouched);
}

TEST(DeviceAnswers, AnIntegerSentAsFewerBytesReadsOnlyThose) {
  LoggedIn device;
  CK_OBJECT_HANDLE object = labelledDataObject(device.h(), "number", {7});
  devsim::ProtoWriter twoBytes;
  const uint8_t sixteen[] = {0x10, 0x00};
  twoBytes.message(6, devsim::ProtoWriter().varint(1, CKA_VALUE_LEN).varint(2, 2).bytes(3, sixteen, 2));
  answerNextWith(device, CKR_OK, twoBytes);
  // All bits start set, so the six bytes not sent must be cleared: 0x10 0x00, low byte first, then
  // gives 16. The length reported is the 8 written, not the 2 received.
  CK_ULONG value = 0xFFFFFFFFFFFFFFFFULL;
  CK_ATTRIBUTE entry{CKA_VALUE_LEN, &value, sizeof value};
  EXPECT_EQ(C_GetAttributeValue(device.h(), object, &entry, 1), CKR_OK);
  EXPECT_EQ(value, 16u);
  EXPECT_EQ(entry.ulValueLen, sizeof(CK_ULONG));
}

TEST(DeviceAnswers, UnavailableIntegerAndLengthWiden) {
  LoggedIn device;
  CK_OBJECT_HANDLE object = labelledDataObject(device.h(), "unavailable", {7});
  devsim::ProtoWriter answer;
  // The all-ones value arrives in 32 bits, once as an integer in field 4 and once as a length in
  // field 2. Both must widen to the 64-bit constant, or a caller comparing against it would take
  // 4294967295 for a real number.
  answer.message(6, devsim::ProtoWriter().varint(1, CKA_VALUE_LEN).varint(4, 0xFFFFFFFF));
  answer.message(6, devsim::ProtoWriter().varint(1, CKA_LABEL).varint(2, 0xFFFFFFFF));
  answerNextWith(device, CKR_OK, answer);
  CK_ULONG value = 0;
  CK_ATTRIBUTE tmpl[] = {{CKA_VALUE_LEN, &value, sizeof value}, {CKA_LABEL, nullptr, 0}};
  EXPECT_EQ(C_GetAttributeValue(device.h(), object, tmpl, 2), CKR_OK);
  EXPECT_EQ(value, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(tmpl[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
}

TEST(DeviceAnswers, MoreThanFortyAttributesFailTheCall) {
  LoggedIn device;
  CK_OBJECT_HANDLE object = labelledDataObject(device.h(), "many", {7});
  devsim::ProtoWriter many;
  // One entry more than the forty in the test's name. Each one matches the type asked for, yet
  // token must stay CK_TRUE: the answer is refused as a whole, not cut off at forty.
  for (int i = 0; i < 41; ++i) many.message(6, devsim::ProtoWriter().varint(1, CKA_TOKEN).boolean(5, false));
  answerNextWith(device, CKR_OK, many);
  CK_BBOOL token = CK_TRUE;
  CK_ATTRIBUTE entry{CKA_TOKEN, &token, 1};
  EXPECT_EQ(C_GetAttributeValue(device.h(), object, &entry, 1), CKR_FUNCTION_FAILED);
  EXPECT_EQ(token, CK_TRUE);
}

TEST(AttributeRequests, CarryOnlyTheTypes) {
  LoggedIn device;
  CK_OBJECT_HANDLE object = labelledDataObject(device.h(), "types", {7});
  device.clearRequests();
  CK_BYTE label[16];
  CK_ULONG objectClass;
  CK_ATTRIBUTE tmpl[] = {{CKA_LABEL, label, sizeof label}, {CKA_CLASS, &objectClass, sizeof objectClass}};
  ASSERT_EQ(C_GetAttributeValue(device.h(), object, tmpl, 2), CKR_OK);
  auto requests = device.requests(16);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].u(6), object);
  auto types = requests[0].subs(5);
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0].u(1), CKA_LABEL);
  // A lone field per entry means that neither the buffer's size nor its address is sent along with
  // the type.
  EXPECT_EQ(types[0].fields.size(), 1u);
  EXPECT_EQ(types[1].u(1), CKA_CLASS);
  EXPECT_EQ(types[1].fields.size(), 1u);
}

}  // namespace
