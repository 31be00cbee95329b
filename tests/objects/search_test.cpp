// Object search: templates, counts, and a device that sends more than asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "crafted_answer.h"
#include "device_keys.h"
#include "logged_in.h"

namespace {

using namespace device_testing;

// Runs object searches against a simulated device, first with its own answers and then with
// scripted handle lists and a broken exchange. A search is C_FindObjectsInit, then one or more
// C_FindObjects. Init talks to the device too, so a scripted answer or fault must be queued after
// it to hit C_FindObjects. createLabelled supplies objects that share a label and returns their
// handles in order of creation.
std::vector<CK_OBJECT_HANDLE> createLabelled(CK_SESSION_HANDLE session, const std::string& label, int count) {
  std::vector<CK_OBJECT_HANDLE> handles;
  for (int i = 0; i < count; ++i) {
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_BBOOL no = CK_FALSE;
    Bytes text = bytesOf(label);
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                           {CKA_TOKEN, &no, 1},
                           {CKA_LABEL, text.data(), text.size()}};
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    EXPECT_EQ(C_CreateObject(session, tmpl, 3, &object), CKR_OK);
    // A failed create is recorded but still adds an entry, so the result has `count` elements
    // either way.
    handles.push_back(object);
  }
  return handles;
}

TEST(Search, FindsWhatTheTemplateNamesInBatches) {
  LoggedIn device;
  std::vector<CK_OBJECT_HANDLE> wanted = createLabelled(device.h(), "find-me", 3);
  // Objects that must not be found: without them a search that ignored its template would pass as
  // well.
  createLabelled(device.h(), "other", 2);

  Bytes label = bytesOf("find-me");
  CK_ATTRIBUTE tmpl{CKA_LABEL, label.data(), label.size()};
  ASSERT_EQ(C_FindObjectsInit(device.h(), &tmpl, 1), CKR_OK);
  std::vector<CK_OBJECT_HANDLE> found;
  CK_OBJECT_HANDLE batch[2];
  CK_ULONG count = 0;
  // An empty batch is the end mark. Three matches with room for two give counts of 2, 1 and 0 when
  // the device fills its batches.
  do {
    ASSERT_EQ(C_FindObjects(device.h(), batch, 2, &count), CKR_OK);
    // Has to stand before the insert, which would otherwise read past the end of `batch`.
    ASSERT_LE(count, 2u);
    found.insert(found.end(), batch, batch + count);
  } while (count > 0);
  EXPECT_EQ(C_FindObjectsFinal(device.h()), CKR_OK);
  // Compared as sets because the order in which the device lists its matches does not matter.
  EXPECT_EQ(std::set<CK_OBJECT_HANDLE>(found.begin(), found.end()),
            std::set<CK_OBJECT_HANDLE>(wanted.begin(), wanted.end()));

  auto finds = device.requests(37);
  // Without this the loop below would pass on an empty list.
  ASSERT_FALSE(finds.empty());
  // Field 11 carries the room the caller offered, so the device itself is asked for no more than
  // two.
  for (const devsim::Message& m : finds) EXPECT_EQ(m.u(11), 2u);
}

TEST(Search, ANullTemplateMatchesEverythingAndSendsNone) {
  LoggedIn device;
  std::vector<CK_OBJECT_HANDLE> created = createLabelled(device.h(), "any", 2);
  ASSERT_EQ(C_FindObjectsInit(device.h(), nullptr, 0), CKR_OK);
  auto init = device.requests(33);
  ASSERT_EQ(init.size(), 1u);
  EXPECT_FALSE(init[0].has(5));
  CK_OBJECT_HANDLE found[16];
  CK_ULONG count = 0;
  ASSERT_EQ(C_FindObjects(device.h(), found, 16, &count), CKR_OK);
  // Tests membership only, because a search without a filter may return other objects as well.
  for (CK_OBJECT_HANDLE h : created) EXPECT_NE(std::find(found, found + count, h), found + count);
  EXPECT_EQ(C_FindObjectsFinal(device.h()), CKR_OK);
}

TEST(Search, NeverStoresMoreHandlesThanTheCallerHasRoomFor) {
  LoggedIn device;
  ASSERT_EQ(C_FindObjectsInit(device.h(), nullptr, 0), CKR_OK);
  // Three handles for a caller that asked for two.
  const uint8_t handles[] = {5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0};
  // Field 3 packs the handles at four bytes each, so these 12 bytes are three handles.
  answerNextWith(device, CKR_OK, devsim::ProtoWriter().bytes(3, handles, sizeof handles));
  // The third slot lies beyond the room of two given in the call; its marker value shows a write
  // past that limit.
  CK_OBJECT_HANDLE found[3] = {0, 0, 0xCAFE};
  CK_ULONG count = 0;
  EXPECT_EQ(C_FindObjects(device.h(), found, 2, &count), CKR_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(found[0], 5u);
  EXPECT_EQ(found[1], 6u);
  EXPECT_EQ(found[2], 0xCAFEu);
}

TEST(Search, HandlesAreWidenedFromLittleEndian) {
  LoggedIn device;
  ASSERT_EQ(C_FindObjectsInit(device.h(), nullptr, 0), CKR_OK);
  // The lowest byte comes first, so 78 56 34 12 reads as 0x12345678.
  const uint8_t handles[] = {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF};
  answerNextWith(device, CKR_OK, devsim::ProtoWriter().bytes(3, handles, sizeof handles));
  CK_OBJECT_HANDLE found[10];
  CK_ULONG count = 0;
  EXPECT_EQ(C_FindObjects(device.h(), found, 10, &count), CKR_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(found[0], 0x12345678u);
  // Sign extension would turn this handle into 0xFFFFFFFFFFFFFFFF on a 64-bit handle type.
  EXPECT_EQ(found[1], 0xFFFFFFFFu);
}

TEST(Search, AListThatIsNotWholeHandlesIsADeviceError) {
  LoggedIn device;
  ASSERT_EQ(C_FindObjectsInit(device.h(), nullptr, 0), CKR_OK);
  const uint8_t handles[] = {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA};  // a stray byte at the end
  answerNextWith(device, CKR_OK, devsim::ProtoWriter().bytes(3, handles, sizeof handles));
  CK_OBJECT_HANDLE found[10];
  // Starts nonzero so that the reset to 0 can be seen.
  CK_ULONG count = 99;
  EXPECT_EQ(C_FindObjects(device.h(), found, 10, &count), CKR_DEVICE_ERROR);
  // The two whole handles in front of the stray byte are not reported either: nine bytes are
  // rejected as a list.
  EXPECT_EQ(count, 0u);
}

TEST(Search, AFailedExchangeFindsNothing) {
  LoggedIn device;
  // Gives the search something to match, so a count of 0 comes from the failed exchange and not
  // from an empty device.
  createLabelled(device.h(), "x", 1);
  ASSERT_EQ(C_FindObjectsInit(device.h(), nullptr, 0), CKR_OK);
  device.sim.injectFault(kSerial, devsim::Fault::Garbage);
  CK_OBJECT_HANDLE found[4];
  CK_ULONG count = 99;
  EXPECT_EQ(C_FindObjects(device.h(), found, 4, &count), CKR_FUNCTION_FAILED);
  EXPECT_EQ(count, 0u);
}

}  // namespace
