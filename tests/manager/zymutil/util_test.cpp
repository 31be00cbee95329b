// zymutil::Util: formatting, byte copies, the UTC offset, file replacement.
#include "zymutil/util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "log_capture.h"
#include "work_dir.h"
#include "zymutil/exceptions.h"

using testing_support::LogRecord;
using testing_support::ScopedLogCapture;
using zymutil::Util;

namespace {

// The parameter counts the text with its terminator: 256 means 252 filler characters, two brackets
// and a digit, 255 in all, plus the final zero. So 256 just fits into 256 bytes and 257 is the
// first that does not.
class Fmt : public ::testing::TestWithParam<size_t> {};

// Around the first buffer's 256 bytes, and far beyond.
TEST_P(Fmt, WholeText) {
  const size_t length = GetParam();
  // The sizes are unsigned, so without the test a length below 4 would wrap round to an enormous
  // filler.
  const std::string filler(length > 4 ? length - 4 : 0, 'x');
  const std::string formatted = Util::fmt("<%s%zu>", filler.c_str(), length % 10);
  EXPECT_EQ(formatted, "<" + filler + std::to_string(length % 10) + ">");
  EXPECT_EQ(formatted.size(), filler.size() + 3);
}

INSTANTIATE_TEST_SUITE_P(Lengths, Fmt, ::testing::Values(5, 254, 255, 256, 257, 300, 511, 512, 100000));

TEST(Util, FmtOfSeveralArguments) {
  EXPECT_EQ(Util::fmt("%d-%s-%05.1f-%lx", -3, "ab", 2.25, 0xBEEFul), "-3-ab-002.2-beef");
  EXPECT_EQ(Util::fmt("%s", ""), "");
}

// A text the C library cannot convert fails instead of growing the buffer for ever.
TEST(Util, FmtThatCannotFormatThrows) {
  // A lone half of a surrogate pair is no character, so %ls has nothing to convert it to and the C
  // library reports an error in place of a length.
  const wchar_t unpaired[] = {static_cast<wchar_t>(0xD800), 0};
  try {
    Util::fmt("%ls", unpaired);
    ADD_FAILURE() << "no exception";
  } catch (const zymutil::Exception& error) {
    EXPECT_EQ(error.getCode(), -1);
  }
}

TEST(Util, StringToBufCopiesTheBytes) {
  // The length is given because a string made from the literal alone would end at the zero byte.
  const std::string text("a\0b", 3);
  const zymutil::CBuffer buffer = Util::stringToBuf(text);
  ASSERT_EQ(buffer.getDataLen(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.getData()), 3), text);
  EXPECT_EQ(Util::stringToBuf("").getDataLen(), 0u);
}

TEST(Util, MilliesAndSleep) {
  const long long before = Util::getMillies();
  // The argument is in microseconds: 20000 of them are the 20 milliseconds expected below.
  Util::sleep(20000);
  EXPECT_GE(Util::getMillies() - before, 20);
}

// The offset under a TZ setting, from a process of its own.
int offsetUnder(const char* zone, long* fromLibrary) {
  // The assignment before the program name sets TZ for that process alone and leaves the test's
  // own zone as it is. The quotes keep the shell from interpreting the zone text.
  const std::string command = std::string("TZ='") + zone + "' " + UTC_OFFSET_PROBE;
  FILE* probe = popen(command.c_str(), "r");
  if (probe == nullptr) return INT_MIN;
  // Stays in place if the probe prints no number, so the caller's comparison then fails with an
  // evident value.
  int offset = INT_MIN;
  const int fields = std::fscanf(probe, "%d %ld", &offset, fromLibrary);
  // The exit status has to be zero too, as the probe returns 2 when the toolkit does not start.
  // EXPECT is used because ASSERT would need a function without a result.
  EXPECT_EQ(pclose(probe), 0);
  EXPECT_EQ(fields, 2);
  return offset;
}

struct ZoneCase {
  const char* name;
  const char* zone;
  long offset;  // seconds east; LONG_MIN: as the C library says for today
};

void PrintTo(const ZoneCase& c, std::ostream* out) { *out << c.zone; }

class UtcOffset : public ::testing::TestWithParam<ZoneCase> {};

// The offset is checked against the C library for each zone. Zones with a changing summer time
// have no fixed value to compare with, as the right one depends on the day the test runs.
TEST_P(UtcOffset, EastOfGreenwichPositive) {
  long fromLibrary = 0;
  const int offset = offsetUnder(GetParam().zone, &fromLibrary);
  EXPECT_EQ(offset, fromLibrary);
  if (GetParam().offset != LONG_MIN) {
    EXPECT_EQ(offset, GetParam().offset);
  }
}

// TZ texts count hours west of Greenwich as positive, the reverse of the result: IST-5:30 gives 5
// * 3600 + 30 * 60 = 19800, and NST3:30 gives -12600. XST5XDT would be -18000 in winter, but its
// summer time adds an hour and gives -14400.
INSTANTIATE_TEST_SUITE_P(Zones, UtcOffset,
                         ::testing::Values(ZoneCase{"Utc", "UTC0", 0}, ZoneCase{"India", "IST-5:30", 19800},
                                           ZoneCase{"Newfoundland", "NST3:30", -12600},
                                           ZoneCase{"Chatham", "CHAST-12:45", 45900},
                                           // Summer time all year round: the offset includes it.
                                           ZoneCase{"AlwaysSummer", "XST5XDT,J1/0,J365/25", -14400},
                                           ZoneCase{"NewYork", "America/New_York", LONG_MIN},
                                           ZoneCase{"Sydney", "Australia/Sydney", LONG_MIN}),
                         [](const ::testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.name); });

// Source and target with modification times set by the test.
class ReplaceFile : public ::testing::Test {
 protected:
  // The time is set after the content, since writing would stamp the file with the current time.
  // The two entries are the access and the modification time.
  void write(const std::string& name, const std::string& content, time_t mtime) {
    dir.write(name, content);
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, dir.file(name).c_str(), times, 0);
  }
  // Returns a temporary that lives until the end of the calling statement, so c_str() on it can be
  // passed straight to the function under test.
  std::wstring wide(const std::string& name) { return std::filesystem::path(dir.file(name)).wstring(); }

  testing_support::ScopedWorkDir dir{""};
  ScopedLogCapture log;
  // A fixed moment, so that files can be made 10 seconds apart without waiting.
  const time_t base = 1700000000;
};

TEST_F(ReplaceFile, OlderTargetIsReplaced) {
  write("source", "new", base);
  write("target", "old", base - 10);
  Util::replaceFileIfNewer(wide("source").c_str(), wide("target").c_str());
  EXPECT_EQ(dir.read("target"), "new");
  EXPECT_TRUE(log.records().empty());
}

// Equal times do not count as newer, so repeating the call after nothing has changed copies
// nothing.
TEST_F(ReplaceFile, SameTimeKeepsTarget) {
  write("source", "new", base);
  write("target", "old", base);
  Util::replaceFileIfNewer(wide("source").c_str(), wide("target").c_str());
  EXPECT_EQ(dir.read("target"), "old");
  EXPECT_TRUE(log.records().empty());
}

TEST_F(ReplaceFile, NewerTargetIsLeftAndNothingLogged) {
  write("source", "new", base);
  write("target", "old", base + 10);
  Util::replaceFileIfNewer(wide("source").c_str(), wide("target").c_str());
  EXPECT_EQ(dir.read("target"), "old");
  EXPECT_TRUE(log.records().empty());
}

// Without a target there is no time to compare, and the source is copied.
TEST_F(ReplaceFile, MissingTargetIsCreated) {
  write("source", "new", base);
  Util::replaceFileIfNewer(wide("source").c_str(), wide("target").c_str());
  EXPECT_EQ(dir.read("target"), "new");
}

// A missing source is no exception: it leaves a log record with the full path, and the target
// stays.
TEST_F(ReplaceFile, MissingSourceIsLogged) {
  write("target", "old", base);
  Util::replaceFileIfNewer(wide("source").c_str(), wide("target").c_str());
  EXPECT_EQ(dir.read("target"), "old");
  EXPECT_EQ(log.records(), (std::vector<LogRecord>{{'M', "File " + dir.file("source") + " does not exist"}}));
}

// The two blanks in the expected text enclose the empty path.
TEST_F(ReplaceFile, NullSourceIsTheEmptyPath) {
  Util::replaceFileIfNewer(nullptr, wide("target").c_str());
  EXPECT_EQ(log.records(), (std::vector<LogRecord>{{'M', "File  does not exist"}}));
}

// The target's directory does not exist and is not created. The comparison takes the last record,
// so others may come before it.
TEST_F(ReplaceFile, CopyThatFailsIsLogged) {
  write("source", "new", base);
  Util::replaceFileIfNewer(wide("source").c_str(), wide("missing/target").c_str());
  ASSERT_FALSE(log.records().empty());
  EXPECT_EQ(log.records().back(), (LogRecord{'M', "Failed to copy file"}));
}

}  // namespace
