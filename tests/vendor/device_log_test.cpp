// bReadLogEntries: the size query, the read, and the false answers.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "device_requests.h"
#include "p11.h"
#include "vexor_vendor.h"
#include "work_dir.h"

namespace {

using vendor_test::describe;
using vendor_test::device;
using vendor_test::reply;

const std::string kSerial = "1F0000000009";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A newline at the end of the text adds no empty last entry, so back() is the last real log
  // line.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class DeviceLog : public ::testing::Test {
 protected:
  devsim::Simulator sim{{{device(kSerial)}}};
  testing_support::ScopedWorkDir dir;
};

TEST_F(DeviceLog, SizeQueryThenRead) {
  testing_support::Initialized init;
  ASSERT_EQ(u32SetSessionTimeout(0, 10), CKR_OK);
  // The reset comes last because the test expects its entry at the end of the log.
  ASSERT_EQ(u32FactoryReset(0), CKR_OK);
  sim.clearLogs(kSerial);

  unsigned long size = 0;
  // The size query answers false even when it works; the caller learns of success from the size it
  // filled in.
  EXPECT_FALSE(bReadLogEntries(0, nullptr, &size));
  ASSERT_GT(size, 0u);

  std::string text(size, '\0');
  unsigned long length = size;
  ASSERT_TRUE(bReadLogEntries(0, text.data(), &length));
  EXPECT_EQ(length, size);

  const std::vector<std::string> entries = lines(text);
  ASSERT_GE(entries.size(), 2u);
  const std::regex entry(R"(^[0-9]{14}:.+$)");
  for (const std::string& line : entries) EXPECT_TRUE(std::regex_match(line, entry)) << line;
  // 14 digits and the colon take up 15 characters, so the entry's text starts at index 15.
  EXPECT_EQ(entries.back().substr(15), "factory reset");
  auto requests = sim.requests(kSerial);
  ASSERT_EQ(requests.size(), 2u);
  // Field 11 carries the room offered: 0 for the size query, then the size that came back.
  EXPECT_EQ(describe(requests[0]), "1=45 11=0");
  EXPECT_EQ(describe(requests[1]), "1=45 11=" + std::to_string(size));
}

// The length that comes back is what the device sent, not the room given.
TEST_F(DeviceLog, ReadIntoALargerBufferReportsTheBytesSent) {
  testing_support::Initialized init;
  unsigned long size = 0;
  ASSERT_FALSE(bReadLogEntries(0, nullptr, &size));
  ASSERT_GT(size, 0u);

  // The 500 extra '#' characters show whether anything is written past the log's end.
  std::string text(size + 500, '#');
  unsigned long length = text.size();
  ASSERT_TRUE(bReadLogEntries(0, text.data(), &length));

  EXPECT_EQ(length, size);
  EXPECT_EQ(text[size], '#');
  EXPECT_NE(text.substr(0, size).find(":token initialised"), std::string::npos);
}

TEST_F(DeviceLog, SizeOfALogLargerThanOneReply) {
  testing_support::Initialized init;
  // The device refuses with a code but names the needed length in field 4, and that number becomes
  // the size.
  sim.answerNextWith(kSerial, {reply(CKR_BUFFER_TOO_SMALL).varint(4, 3000).data()});
  unsigned long size = 0;

  EXPECT_FALSE(bReadLogEntries(0, nullptr, &size));
  EXPECT_EQ(size, 3000u);
}

TEST_F(DeviceLog, FailureWithoutALengthKeepsTheCallersLength) {
  testing_support::Initialized init;
  // Without field 4 there is no length to pass on, so the caller's 64 must survive.
  sim.answerNextWith(kSerial, {reply(CKR_DEVICE_ERROR).data()});
  std::string text(64, '\0');
  unsigned long length = text.size();

  EXPECT_FALSE(bReadLogEntries(0, text.data(), &length));
  EXPECT_EQ(length, 64u);
}

TEST_F(DeviceLog, MissingPointersAnswerFalseWithoutTraffic) {
  testing_support::Initialized init;
  sim.clearLogs(kSerial);
  char buffer[16];
  unsigned long length = sizeof buffer;

  EXPECT_FALSE(bReadLogEntries(0, buffer, nullptr));
  // A null buffer counts as a size query only with a length of 0. With 16 it is a bad argument,
  // and the length stays 16.
  EXPECT_FALSE(bReadLogEntries(0, nullptr, &length));
  EXPECT_EQ(length, sizeof buffer);
  EXPECT_TRUE(sim.requests(kSerial).empty());
}

TEST_F(DeviceLog, NeedsAnInitialisedModule) {
  unsigned long size = 0;
  EXPECT_FALSE(bReadLogEntries(0, nullptr, &size));
  // False is also the answer to a working size query, so the size still being 0 is what marks the
  // failure.
  EXPECT_EQ(size, 0u);
}

TEST_F(DeviceLog, SlotWithoutDeviceAnswersFalse) {
  testing_support::Initialized init;
  unsigned long size = 0;
  // The fixture simulates one device, so slot 4 has none behind it.
  EXPECT_FALSE(bReadLogEntries(4, nullptr, &size));
  EXPECT_EQ(size, 0u);
}

}  // namespace
