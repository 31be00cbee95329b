// Searches, attribute reads, key-type names, label and ID changes and
// deletion in a session the caller holds.
#include <gtest/gtest.h>

#include <cstring>

#include "cryptoutils/cryptoutils.h"
#include "device_objects.h"
#include "token_rig.h"
#include "toolbox_files.h"
#include "toolbox_log.h"
#include "vexor/module_loader.h"

namespace {

using namespace toolbox_testing;

// Exercises CCryptoUtils on objects that already exist, in a session held open by CSessionScope,
// so the calls carry no slot or PIN. The tests first create objects with small helpers, then
// search, read, rename or delete them and compare both return codes and output arguments. Outputs
// start with marker values, because a failing call must leave some of them alone and clear others.
// One test queues hand-written device answers in the simulator and is skipped on any other token.
CK_OBJECT_HANDLE createKey(CK_SESSION_HANDLE session, const std::string& label, const std::vector<unsigned char>& id,
                           CK_KEY_TYPE keyType = CKK_GENERIC_SECRET, size_t length = 20) {
  return createSecretKey(session, label, id, keyType, length);
}

CK_OBJECT_HANDLE createRsaPublicKey(CK_SESSION_HANDLE session, const std::vector<unsigned char>& id) {
  CK_KEY_TYPE rsa = CKK_RSA;
  // The modulus is 128 bytes of filler, 1024 bits with the top bit set. That is enough because the
  // object is only stored and searched for, not used to verify anything.
  std::vector<unsigned char> modulus(128, 0xC3), exponent{1, 0, 1};
  return createPublicKey(session,
                         {{CKA_KEY_TYPE, &rsa, sizeof rsa},
                          {CKA_MODULUS, modulus.data(), modulus.size()},
                          {CKA_PUBLIC_EXPONENT, exponent.data(), exponent.size()}},
                         id);
}

TEST(Objects, SearchesReturnWhatFitsTheCapacity) {
  CTokenRig rig;
  CCryptoUtils toolbox(nullptr, rig.serial());
  CSessionScope scope(rig, toolbox);
  ManagedSession& session = scope.session;
  // Three keys share a label under different IDs. The next key repeats id-0 under another label,
  // and the data object repeats the label in another class, so each filter has something to leave
  // out.
  for (int i = 0; i < 3; ++i) createKey(session.handle, "same label", bytes("id-" + std::to_string(i)));
  createKey(session.handle, "other", bytes("id-0"));
  createData(session.handle, "same label");

  CK_OBJECT_HANDLE handles[8];
  // The count goes in as the capacity of the array and comes out as the number of handles written.
  CK_ULONG count = 1;
  EXPECT_EQ(toolbox.rvFindByLabelAndClass(session, CKO_SECRET_KEY, handles, &count, "same label"), CKR_OK);
  EXPECT_EQ(count, 1u);  // what was returned, not what exists
  // Each search overwrites the count, so the capacity has to be set again before the next one.
  count = 8;
  EXPECT_EQ(toolbox.rvFindByLabelAndClass(session, CKO_SECRET_KEY, handles, &count, "same label"), CKR_OK);
  EXPECT_EQ(count, 3u);
  count = 8;
  std::vector<unsigned char> id = bytes("id-0");
  EXPECT_EQ(toolbox.rvFindByIDAndClass(session, CKO_SECRET_KEY, handles, &count, id.data(), id.size()), CKR_OK);
  // The matches are the first key with the shared label and the one labelled other.
  EXPECT_EQ(count, 2u);
  count = 8;
  EXPECT_EQ(toolbox.rvFindByIDAndClass(session, CKO_CERTIFICATE, handles, &count, id.data(), id.size()), CKR_OK);
  // Finding nothing is a success with count 0, not an error.
  EXPECT_EQ(count, 0u);
  count = 8;
  EXPECT_EQ(toolbox.rvFindByClass(session, CKO_SECRET_KEY, handles, &count), CKR_OK);
  EXPECT_EQ(count, 4u);
  count = 8;
  EXPECT_EQ(toolbox.rvFindByClass(session, CKO_DATA, handles, &count), CKR_OK);
  EXPECT_EQ(count, 1u);

  // A search that cannot start leaves the count alone.
  count = 8;
  ManagedSession closed;  // handle 0: no such session
  EXPECT_EQ(toolbox.rvFindByClass(closed, CKO_DATA, handles, &count), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(count, 8u);
}

TEST(Objects, LabelsAndIdsReadAsText) {
  CTokenRig rig;
  CCryptoUtils toolbox(nullptr, rig.serial());
  CSessionScope scope(rig, toolbox);
  CK_SESSION_HANDLE session = scope.session.handle;
  // An ID of printable characters reads as itself. One other byte turns the whole ID into
  // lower-case hex: a, zero, b becomes 610062, and 0x7F, though ASCII, becomes 7f.
  struct {
    std::vector<unsigned char> id;
    std::string text;
  } cases[] = {
      {bytes("ab-01"), "ab-01"}, {{0x01, 0xFF}, "01ff"}, {{}, ""}, {{'a', 0x00, 'b'}, "610062"}, {{0x7F}, "7f"},
  };
  for (const auto& c : cases) {
    CK_OBJECT_HANDLE object = createKey(session, "label", c.id);
    std::string err, label, id;
    EXPECT_EQ(toolbox.rvLoadObjectLabelAndID(err, session, object, label, id), CKR_OK);
    EXPECT_EQ(label, "label");
    EXPECT_EQ(id, c.text);
    // The same read gives the ID's own bytes, which its text may not show.
    std::vector<unsigned char> idBytes{0x55};
    // Both strings are emptied so that the second read cannot pass on what the first one left.
    label.clear();
    id.clear();
    EXPECT_EQ(toolbox.rvLoadObjectLabelAndID(err, session, object, label, id, idBytes), CKR_OK);
    EXPECT_EQ(label, "label");
    EXPECT_EQ(id, c.text);
    // For the empty ID this also shows that the marker byte is removed, so the vector is replaced
    // even when there is nothing to copy.
    EXPECT_EQ(idBytes, c.id);
  }
  // A label ends at its first zero byte.
  CK_OBJECT_HANDLE object = createKey(session, std::string("visible\0hidden", 14), bytes("x"));
  std::string err, label, id;
  EXPECT_EQ(toolbox.rvLoadObjectLabelAndID(err, session, object, label, id), CKR_OK);
  // The label was created with its full length of 14, zero byte included; the text read back stops
  // after the first 7.
  EXPECT_EQ(label, "visible");
}

TEST(Objects, AnEmptyAttributeLeavesTheValueAlone) {
  CTokenRig rig;
  CToolboxLog log;
  CCryptoUtils toolbox(&log, rig.serial());
  CSessionScope scope(rig, toolbox);
  CK_SESSION_HANDLE session = scope.session.handle;
  CK_OBJECT_HANDLE object = createKey(session, "", bytes("x"));
  std::vector<unsigned char> value{1, 2, 3};
  std::string err;
  EXPECT_EQ(toolbox.rvLoadObjectAttribValue(err, session, object, CKA_LABEL, value), CKR_OK);
  // The call reports success yet keeps the old bytes, so a caller that reuses a vector cannot tell
  // an empty attribute from a stale value unless it clears the vector first.
  EXPECT_EQ(value, (std::vector<unsigned char>{1, 2, 3}));
  EXPECT_EQ(toolbox.rvLoadObjectAttribValue(err, session, object, CKA_ID, value), CKR_OK);
  // A non-empty attribute replaces the whole vector: three bytes become one.
  EXPECT_EQ(value, bytes("x"));
  EXPECT_TRUE(log.records().empty());

  // A sensitive value: the module's answer, logged.
  CK_OBJECT_HANDLE key = createKey(session, "k", bytes("k"), CKK_AES, 16);
  // The refusal comes at the length query, before any value is read; CKR_ATTRIBUTE_SENSITIVE is
  // the 0x11 in the logged text.
  EXPECT_EQ(toolbox.rvLoadObjectAttribValue(err, session, key, CKA_VALUE, value), CKR_ATTRIBUTE_SENSITIVE);
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0],
            std::make_pair(40, std::string("C_GetAttributeValue failed while determining size, 0x11")));
}

TEST(Objects, KeyTypesHaveNames) {
  CTokenRig rig;
  CToolboxLog log;
  CCryptoUtils toolbox(&log, rig.serial());
  CSessionScope scope(rig, toolbox);
  // The lengths have to suit the types for the token to accept the keys: 16 bytes for AES-128 and
  // 24 for three DES keys.
  struct {
    CK_KEY_TYPE type;
    size_t length;
    const char* name;
  } cases[] = {{CKK_AES, 16, "AES"}, {CKK_GENERIC_SECRET, 20, "Generic"}, {CKK_DES3, 24, "DES3"}};
  for (const auto& c : cases) {
    CK_OBJECT_HANDLE key = createKey(scope.session.handle, "k", bytes("k"), c.type, c.length);
    std::string err, name;
    EXPECT_EQ(CCryptoUtils::rvGetKeyTypeStr(toolbox, err, scope.session, key, name), CKR_OK);
    EXPECT_EQ(name, c.name);
  }
  // An object without a key type: the module's answer, the name untouched.
  CK_OBJECT_HANDLE data = createData(scope.session.handle, "d");
  std::string err, name = "before";
  EXPECT_EQ(CCryptoUtils::rvGetKeyTypeStr(toolbox, err, scope.session, data, name), CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_EQ(name, "before");
  // back() on an empty vector is undefined, so the test stops here if nothing was logged.
  ASSERT_FALSE(log.records().empty());
  EXPECT_EQ(log.records().back().first, 40);
}

// pbResponse of a successful C_GetAttributeValue carrying these attribute records.
std::vector<uint8_t> attributeAnswer(std::initializer_list<devsim::ProtoWriter> attributes) {
  devsim::ProtoWriter answer;
  // Field 1 holds the return code; field 6 is repeated, one record for each attribute in the order
  // given.
  answer.varint(1, CKR_OK);
  for (const devsim::ProtoWriter& attribute : attributes) answer.message(6, attribute);
  return answer.data();
}

TEST(Objects, WhatADeviceAnswersForKeyTypesAndLengths) {
  CTokenRig rig;
  if (!rig.simulated()) GTEST_SKIP() << "answers written by the test need the simulator";
  CToolboxLog log;
  CCryptoUtils toolbox(&log, rig.serial());
  CSessionScope scope(rig, toolbox);
  CK_OBJECT_HANDLE key = createKey(scope.session.handle, "k", bytes("k"));
  // The device answers both the length query and the read with the value.
  auto valueOf = [](CK_ULONG type, const std::vector<uint8_t>& value) {
    // An attribute record holds the type in field 1, the length in field 2 and the bytes in field
    // 3.
    return devsim::ProtoWriter().varint(1, type).varint(2, value.size()).bytes(3, value);
  };
  auto numberOf = [](CK_ULONG type, uint32_t number) {
    // A numeric attribute comes in field 4 instead, without length or bytes.
    return devsim::ProtoWriter().varint(1, type).varint(4, number);
  };
  auto twice = [](const devsim::ProtoWriter& attribute) {
    // Reading an attribute takes two calls, one for the length and one for the value, so the same
    // answer is queued twice.
    return std::vector<std::vector<uint8_t>>{attributeAnswer({attribute}), attributeAnswer({attribute})};
  };
  // The first row gives the key type as a single byte, shorter than a CK_ULONG, and it must still
  // read as EC. A type without a name gives Unknown and success, not an error.
  struct {
    std::vector<std::vector<uint8_t>> answers;
    const char* name;
  } cases[] = {
      {twice(valueOf(CKA_KEY_TYPE, {0x03})), "EC"},
      {twice(numberOf(CKA_KEY_TYPE, 0x1F)), "AES"},
      {twice(numberOf(CKA_KEY_TYPE, 0x40)), "Unknown"},
  };
  for (const auto& c : cases) {
    // The answers go to the next requests on this device, so they are queued directly before the
    // call they are meant for.
    rig.simulator().answerNextWith(rig.deviceName(), c.answers);
    std::string err, name;
    EXPECT_EQ(CCryptoUtils::rvGetKeyTypeStr(toolbox, err, scope.session, key, name), CKR_OK);
    EXPECT_EQ(name, c.name);
  }

  // A length the module cannot give, with success: nothing is allocated or read.
  rig.clearRequests();
  // Taken as a real size, this length would ask for a buffer of about 4 GB.
  auto unavailable = [](CK_ULONG type) { return devsim::ProtoWriter().varint(1, type).varint(2, 0xFFFFFFFF); };
  // Label and ID are asked for in one request. Only the ID's length is unavailable here, yet the
  // whole read must fail.
  rig.simulator().answerNextWith(rig.deviceName(), {attributeAnswer({unavailable(CKA_ID), valueOf(CKA_LABEL, {'k'})})});
  std::string err, label = "x", id = "y";
  EXPECT_EQ(toolbox.rvLoadObjectLabelAndID(err, scope.session.handle, key, label, id), CKR_FUNCTION_FAILED);
  // Both strings are cleared, even the label, whose own length was usable.
  EXPECT_EQ(label, "");
  EXPECT_EQ(id, "");
  EXPECT_EQ(rig.requests().size(), 1u);  // no second read
  rig.simulator().answerNextWith(rig.deviceName(), {attributeAnswer({unavailable(CKA_LABEL)})});
  std::vector<unsigned char> value{7};
  EXPECT_EQ(toolbox.rvLoadObjectAttribValue(err, scope.session.handle, key, CKA_LABEL, value), CKR_FUNCTION_FAILED);
  // Unlike the label and ID read, this call leaves its output as it was when it fails.
  EXPECT_EQ(value, std::vector<unsigned char>{7});
}

TEST(Objects, LabelAndIdChangeAndObjectsAreDeletedById) {
  CTokenRig rig;
  CCryptoUtils toolbox(nullptr, rig.serial());
  CSessionScope scope(rig, toolbox);
  ManagedSession& session = scope.session;
  CK_OBJECT_HANDLE object = createKey(session.handle, "old", bytes("old-id"));
  EXPECT_EQ(toolbox.rvSetLabel(session, object, "new label"), CKR_OK);
  // These two bytes are not printable, so the ID is read back below as the hex text 0a0b.
  EXPECT_EQ(toolbox.rvSetID(session, object, {0x0A, 0x0B}), CKR_OK);
  std::string err, label, id;
  EXPECT_EQ(toolbox.rvLoadObjectLabelAndID(err, session.handle, object, label, id), CKR_OK);
  EXPECT_EQ(label, "new label");
  EXPECT_EQ(id, "0a0b");
  // A handle that belongs to no object brings back the module's own error.
  EXPECT_EQ(toolbox.rvSetLabel(session, 0xDEAD, "x"), CKR_OBJECT_HANDLE_INVALID);

  // Three keys share the ID, so deleting only the first match would leave two behind.
  for (int i = 0; i < 3; ++i) createKey(session.handle, "gone", bytes("bye"));
  CK_OBJECT_HANDLE otherId = createKey(session.handle, "kept", bytes("stay"));
  // This key has the deleted ID but another class, and must survive.
  CK_OBJECT_HANDLE otherClass = createRsaPublicKey(session.handle, bytes("bye"));
  EXPECT_EQ(toolbox.rvDeleteObjects(session, CKO_SECRET_KEY, bytes("bye")), CKR_OK);
  CK_OBJECT_HANDLE handles[8];
  CK_ULONG count = 8;
  EXPECT_EQ(toolbox.rvFindByClass(session, CKO_SECRET_KEY, handles, &count), CKR_OK);
  ASSERT_EQ(count, 2u);  // the changed key and the one with another ID
  // The order of search results is not fixed, so the kept key may be in either place.
  EXPECT_TRUE(handles[0] == otherId || handles[1] == otherId);
  count = 8;
  EXPECT_EQ(toolbox.rvFindByClass(session, CKO_PUBLIC_KEY, handles, &count), CKR_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(handles[0], otherClass);
}

}  // namespace
