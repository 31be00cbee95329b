// Random numbers from the device, asked for in chunks of at most 1024 bytes;
// a chunk answered short is a failure, never random bytes that are not there.
#include <gtest/gtest.h>

#include <algorithm>

#include "context.h"
#include "crafted_answer.h"
#include "device_keys.h"
#include "logged_in.h"

namespace {

using namespace device_testing;

// Reads back how a call was split: field 11 of each request with function code 42 holds the byte
// count asked for, in the order sent.
std::vector<uint64_t> askedCounts(LoggedIn& device) {
  std::vector<uint64_t> counts;
  for (const devsim::Message& m : device.requests(42)) counts.push_back(m.u(11));
  return counts;
}

TEST(Random, ComesInChunksOf1024) {
  LoggedIn device;
  // The 16 bytes past the requested 2500 stay zero unless a chunk is written too far.
  Bytes buffer(2500 + 16, 0);
  ASSERT_EQ(C_GenerateRandom(device.h(), buffer.data(), 2500), CKR_OK);
  // 2500 = 1024 + 1024 + 452: the last request asks for the remainder, not for a full chunk.
  EXPECT_EQ(askedCounts(device), (std::vector<uint64_t>{1024, 1024, 452}));
  // Each chunk landed in its place: no run of 64 untouched zero bytes.
  for (size_t at = 0; at + 64 <= 2500; at += 64)
    EXPECT_FALSE(std::all_of(buffer.begin() + at, buffer.begin() + at + 64, [](uint8_t b) { return b == 0; })) << at;
  EXPECT_TRUE(std::all_of(buffer.begin() + 2500, buffer.end(), [](uint8_t b) { return b == 0; }));
}

TEST(Random, NothingAskedIsNothingSent) {
  LoggedIn device;
  CK_BYTE buffer[1];
  // A count of zero is a success, not a bad argument, and must not turn into a request for an
  // empty chunk.
  EXPECT_EQ(C_GenerateRandom(device.h(), buffer, 0), CKR_OK);
  EXPECT_TRUE(device.requests().empty());
}

TEST(Random, AShortChunkFailsTheCallAndEndsTheSeries) {
  LoggedIn device;
  Bytes buffer(3000, 0);
  device.sim.injectFault(kSerial, devsim::Fault::ShortRandom);
  EXPECT_EQ(C_GenerateRandom(device.h(), buffer.data(), buffer.size()), CKR_FUNCTION_FAILED);
  // 3000 bytes would take three requests; the series ends after the first because its answer was
  // short.
  EXPECT_EQ(askedCounts(device), (std::vector<uint64_t>{1024}));

}

TEST(Random, AShortChunkInTheMiddleStopsTheSeriesThere) {
  LoggedIn device;
  Bytes buffer(3000, 0);
  // The crafted answer serves the first chunk in full, which leaves the injected fault to hit the
  // second.
  answerNextWith(device, CKR_OK, devsim::ProtoWriter().bytes(3, Bytes(1024, 0x5A)));
  device.sim.injectFault(kSerial, devsim::Fault::ShortRandom);
  EXPECT_EQ(C_GenerateRandom(device.h(), buffer.data(), buffer.size()), CKR_FUNCTION_FAILED);
  EXPECT_EQ(askedCounts(device), (std::vector<uint64_t>{1024, 1024}));
  // The last byte of the first chunk: what arrived before the failure stays in the caller's
  // buffer, so only the return code tells that the whole is unusable.
  EXPECT_EQ(buffer[1023], 0x5A);
}

// Calls the layer below C_GenerateRandom directly, with 600 bytes so that one request suffices.
// The same call is made before and after the fault is injected, which ties the failure to the
// short answer.
TEST(SingleRandomRequest, AnswerShortOfTheCountIsAFailure) {
  LoggedIn device;
  Bytes buffer(600, 0);
  EXPECT_EQ(CContext::i()->generateRandomIntl(device.h(), buffer.data(), buffer.size()), CKR_OK);
  EXPECT_EQ(askedCounts(device), (std::vector<uint64_t>{600}));
  device.sim.injectFault(kSerial, devsim::Fault::ShortRandom);
  EXPECT_EQ(CContext::i()->generateRandomIntl(device.h(), buffer.data(), buffer.size()), CKR_FUNCTION_FAILED);
  // Without this the two earlier requests would still be in the log and the check for no traffic
  // would fail.
  device.clearRequests();
  EXPECT_EQ(CContext::i()->generateRandomIntl(device.h(), buffer.data(), 0), CKR_OK);
  EXPECT_TRUE(device.requests().empty());
}

TEST(Random, SeedingSendsTheSeed) {
  LoggedIn device;
  Bytes seed = bytesOf("more entropy");
  EXPECT_EQ(C_SeedRandom(device.h(), seed.data(), seed.size()), CKR_OK);
  auto requests = device.requests(51);
  ASSERT_EQ(requests.size(), 1u);
  // The seed travels whole and unchanged in field 4 of a single request.
  EXPECT_EQ(requests[0].bytes(4), seed);
}

}  // namespace
