// The manager's preferences file, under a temporary HOME: its exact bytes,
// what loading makes of odd files, and when the weekly update check is due.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "log_capture.h"
#include "managerconfig/config.h"
#include "work_dir.h"

namespace fs = std::filesystem;
using testing_support::LogRecord;
using testing_support::ScopedLogCapture;
using testing_support::ScopedWorkDir;

namespace {

// A text that does not parse marks the test as failed but does not stop it; the time returned is
// then invalid.
wxDateTime at(const char* isoLocal) {
  wxDateTime time;
  EXPECT_TRUE(time.ParseISOCombined(isoLocal, 'T')) << isoLocal;
  return time;
}

// Whole seconds without a zone, so times that differ only in milliseconds compare equal as text.
std::string iso(const wxDateTime& time) { return time.FormatISOCombined('T').utf8_string(); }

// A HOME of its own with the user data directory the manager makes at start.
class Preferences : public ::testing::Test {
 protected:
  void SetUp() override {
    // HOME has to be set before a test builds its CConfig, since the file's path depends on it.
    // The directory is made here because saving does not create it.
    setenv("HOME", home.path().c_str(), 1);
    fs::create_directory(dataDir());
  }

  std::string dataDir() const { return home.path() + "/.Calderix Device Manager"; }
  std::string file() const { return dataDir() + "/vexor_manager.json"; }
  void write(const std::string& content) const { std::ofstream(file(), std::ios::binary) << content; }
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The file's directory holds nothing but the file: no temporary file left.
  std::vector<std::string> dataDirEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dataDir())) names.push_back(entry.path().filename().string());
    return names;
  }

  ScopedWorkDir home{""};
};

TEST_F(Preferences, FileInTheUserDataDirectory) { EXPECT_EQ(CConfig().getPath(), file()); }

TEST_F(Preferences, FirstStartWritesTheDefaults) {
  ScopedLogCapture log;
  CConfig config;
  config.LoadConfig();
  EXPECT_TRUE(config.m_modulePath.empty());
  EXPECT_TRUE(config.m_updateCheck);
  EXPECT_FALSE(config.m_modified);
  // The last check is the start itself, so no check runs before a week has passed.
  EXPECT_FALSE(config.ShouldCheckForUpdate());

  // SaveConfig writes whether or not this is set, as later tests show by saving unmodified
  // settings. It is set here so that the check after the save can see it cleared.
  config.m_modified = true;
  config.SaveConfig();
  EXPECT_FALSE(config.m_modified);
  // One compact line in key order, without a line end.
  EXPECT_EQ(read(), R"({"lastCheck":")" + iso(config.m_lastCheck) + R"(","pkcs11_lib":null,"updatechk":true})");
  EXPECT_TRUE(log.records().empty());
}

// One file content and what loading must make of it, including the exact log records.
struct LoadCase {
  const char* name;
  const char* content;
  std::string modulePath;
  bool updateCheck;
  const char* lastCheck;  // null: the construction time stays
  std::vector<LogRecord> records;
};

// GoogleTest finds this by argument type and prints the case's name in its messages in place of
// the struct's bytes.
void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

class PreferencesLoad : public Preferences, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(PreferencesLoad, Reads) {
  const LoadCase& c = GetParam();
  write(c.content);
  CConfig config;
  // Read before loading, as it is the value that must remain when the file has no usable date.
  const wxDateTime constructed = config.m_lastCheck;
  // Set against the default on purpose. A case that expects true without a usable updatechk, such
  // as NullModulePath or NotJson, passes only if loading resets the value and does not just leave
  // it alone.
  config.m_updateCheck = false;
  config.m_modified = true;
  ScopedLogCapture log;
  config.LoadConfig();
  EXPECT_EQ(config.m_modulePath, c.modulePath);
  EXPECT_EQ(config.m_updateCheck, c.updateCheck);
  EXPECT_FALSE(config.m_modified);
  // The null test comes first because a std::string must not be built from a null pointer.
  EXPECT_EQ(iso(config.m_lastCheck), c.lastCheck == nullptr ? iso(constructed) : std::string(c.lastCheck));
  EXPECT_EQ(log.records(), c.records);
}

// Members of the wrong type fall back to their defaults silently, while a text that is not a date
// logs one record and the other members still count. A file that does not parse whole gives
// nothing: Truncated holds a good module path, yet it is not taken. Valid JSON whose top level is
// not an object is logged like a parse error.
const LoadCase kLoadCases[] = {
    {"AllThree",
     R"({"pkcs11_lib":"/opt/other.so","updatechk":false,"lastCheck":"2023-05-06T07:08:09"})",
     "/opt/other.so",
     false,
     "2023-05-06T07:08:09",
     {}},
    {"NullModulePath", R"({"pkcs11_lib":null})", "", true, nullptr, {}},
    {"EmptyModulePath", R"({"pkcs11_lib":""})", "", true, nullptr, {}},
    {"ModulePathOfOtherType", R"({"pkcs11_lib":42})", "", true, nullptr, {}},
    {"UpdateCheckAsText", R"({"updatechk":"false"})", "", true, nullptr, {}},
    {"UpdateCheckTrue", R"({"updatechk":true})", "", true, nullptr, {}},
    {"DateNotADate",
     R"({"lastCheck":"yesterday","updatechk":false})",
     "",
     false,
     nullptr,
     {{'M', "Failed to parse date"}}},
    {"DateWithBlankSeparator",
     R"({"lastCheck":"2023-05-06 07:08:09"})",
     "",
     true,
     nullptr,
     {{'M', "Failed to parse date"}}},
    {"DateOfOtherType", R"({"lastCheck":20230506})", "", true, nullptr, {}},
    {"NotJson", "pkcs11_lib=/opt/other.so", "", true, nullptr, {{'M', "Failed to parse config"}}},
    {"Truncated",
     R"({"pkcs11_lib":"/opt/other.so","updatechk":fal)",
     "",
     true,
     nullptr,
     {{'M', "Failed to parse config"}}},
    {"TrailingText", R"({"updatechk":false} and more)", "", true, nullptr, {{'M', "Failed to parse config"}}},
    {"EmptyFile", "", "", true, nullptr, {{'M', "Failed to parse config"}}},
    {"TopLevelArray", R"(["pkcs11_lib"])", "", true, nullptr, {{'M', "Failed to parse config"}}},
    {"TopLevelString", R"("/opt/other.so")", "", true, nullptr, {{'M', "Failed to parse config"}}},
};

// The case names become part of the test names, so they must be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Files, PreferencesLoad, ::testing::ValuesIn(kLoadCases),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST_F(Preferences, UnreadableFileKeepsWhatIsInMemory) {
  write("{");
  CConfig config;
  // Set after construction so that there is something to keep. A failed parse leaves the module
  // path alone, whereas the NotJson case above shows the update check going back to true.
  config.m_modulePath = "/kept.so";
  config.LoadConfig();
  EXPECT_EQ(config.m_modulePath, "/kept.so");
}

TEST_F(Preferences, UnknownMembersSurviveInKeyOrder) {
  write(R"({"zeta":[1,2],"updatechk":false,"alpha":{"b":"c"},"pkcs11_lib":""})");
  CConfig config;
  config.LoadConfig();
  // The file has no lastCheck, so the construction time would end up in the output; a fixed time
  // makes the bytes predictable.
  config.m_lastCheck = at("2024-02-29T23:59:58");
  config.SaveConfig();
  EXPECT_EQ(
      read(),
      R"({"alpha":{"b":"c"},"lastCheck":"2024-02-29T23:59:58","pkcs11_lib":null,"updatechk":false,"zeta":[1,2]})");
}

TEST_F(Preferences, ModulePathWrittenAsText) {
  CConfig config;
  config.LoadConfig();
  config.m_modulePath = "/opt/Ärger/module.so";
  config.m_lastCheck = at("2024-01-02T03:04:05");
  config.SaveConfig();
  EXPECT_EQ(read(), R"({"lastCheck":"2024-01-02T03:04:05","pkcs11_lib":"/opt/Ärger/module.so","updatechk":true})");
  CConfig reread;
  reread.LoadConfig();
  EXPECT_EQ(reread.m_modulePath, "/opt/Ärger/module.so");
}

// A file whose top level is not an object is replaced by the next save.
TEST_F(Preferences, NonObjectFileIsReplacedOnSave) {
  write("[1,2]");
  CConfig config;
  config.LoadConfig();
  config.m_lastCheck = at("2024-01-02T03:04:05");
  // Opened only after loading, which logs a parse failure for an array; the records checked below
  // are those of the save alone.
  ScopedLogCapture log;
  config.SaveConfig();
  EXPECT_EQ(read(), R"({"lastCheck":"2024-01-02T03:04:05","pkcs11_lib":null,"updatechk":true})");
  EXPECT_TRUE(log.records().empty());
}

// A save that fails while the text is made leaves the old file whole.
TEST_F(Preferences, FailedSaveKeepsTheOldFile) {
  const std::string old = R"({"lastCheck":"2024-01-02T03:04:05","pkcs11_lib":"/opt/a.so","updatechk":true})";
  write(old);
  CConfig config;
  config.LoadConfig();
  config.m_modulePath = "/opt/\xff\xfe.so";  // not UTF-8
  config.m_modified = true;
  ScopedLogCapture log;
  config.SaveConfig();
  EXPECT_EQ(log.records(), (std::vector<LogRecord>{{'M', "Failed to save config"}}));
  // The flag stays set, so the change still counts as unsaved.
  EXPECT_TRUE(config.m_modified);
  EXPECT_EQ(read(), old);
  EXPECT_EQ(dataDirEntries(), std::vector<std::string>{"vexor_manager.json"});
}

TEST_F(Preferences, DirectoryMissingSavesNothingSilently) {
  // remove deletes a directory only when it is empty, which holds here because SetUp made it and
  // no file has been written.
  fs::remove(dataDir());
  CConfig config;
  config.LoadConfig();
  config.m_modified = true;
  ScopedLogCapture log;
  config.SaveConfig();
  EXPECT_TRUE(log.records().empty());
  // No log record tells of the lost save; the flag that stays set is its only trace.
  EXPECT_TRUE(config.m_modified);
  EXPECT_FALSE(fs::exists(dataDir()));
}

TEST_F(Preferences, SaveKeepsModeAndLink) {
  write("{}");
  // The real file lies outside the data directory and only a link stays in its place. A save that
  // simply renamed a new file over the link would replace the link and leave the old content here.
  const std::string elsewhere = home.file("kept.json");
  fs::rename(file(), elsewhere);
  fs::create_symlink(elsewhere, file());
  // An unusual mode, readable by others but not by the group, so that a newly created file would
  // hardly have it by chance.
  chmod(elsewhere.c_str(), 0604);
  CConfig config;
  config.LoadConfig();
  config.m_lastCheck = at("2024-01-02T03:04:05");
  config.SaveConfig();
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(read(), R"({"lastCheck":"2024-01-02T03:04:05","pkcs11_lib":null,"updatechk":true})");
  struct stat info;
  ASSERT_EQ(stat(elsewhere.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions with the setuid, setgid and sticky
  // bits.
  EXPECT_EQ(info.st_mode & 07777, 0604u);
}

struct DueCase {
  const char* name;
  const char* lastCheck;
  const char* now;
  bool updateCheck;
  bool due;
};

void PrintTo(const DueCase& c, std::ostream* out) { *out << c.name; }

class UpdateCheckDue : public ::testing::TestWithParam<DueCase> {};

TEST_P(UpdateCheckDue, AfterMoreThanAWeek) {
  const DueCase& c = GetParam();
  CConfig config;
  config.m_updateCheck = c.updateCheck;
  config.m_lastCheck = at(c.lastCheck);
  // The current time is passed in, so the result does not depend on when the test runs.
  EXPECT_EQ(config.ShouldCheckForUpdate(at(c.now)), c.due);
}

// The limit itself is not yet due: a check on 1 January at 10:00:00 makes 8 January 10:00:00 false
// and 10:00:01 true. A last check in the future is treated alike: from 1 February, 20 January is
// too early and 8 February 10:00:01 is due. SwitchedOff is years late and still false.
INSTANTIATE_TEST_SUITE_P(
    Times, UpdateCheckDue,
    ::testing::Values(DueCase{"ExactlyAWeek", "2024-01-01T10:00:00", "2024-01-08T10:00:00", true, false},
                      DueCase{"AWeekAndASecond", "2024-01-01T10:00:00", "2024-01-08T10:00:01", true, true},
                      DueCase{"SixDays", "2024-01-01T10:00:00", "2024-01-07T10:00:00", true, false},
                      DueCase{"SwitchedOff", "2020-01-01T10:00:00", "2024-01-08T10:00:01", false, false},
                      DueCase{"LastCheckInTheFuture", "2024-02-01T10:00:00", "2024-01-20T10:00:00", true, false},
                      DueCase{"AWeekAfterAFutureCheck", "2024-02-01T10:00:00", "2024-02-08T10:00:01", true, true}),
    [](const ::testing::TestParamInfo<DueCase>& info) { return std::string(info.param.name); });

// A week is seven calendar days: across the start of summer time it is an
// hour short of 168 hours.
TEST(UpdateCheckDueAcrossSummerTime, SevenCalendarDays) {
  // Runs in a child process so that the changed time zone does not reach the other tests.
  const auto result = testing_support::runInChild([] {
    // One hour ahead of UTC, with summer time from the last Sunday in March to the last Sunday in
    // October. tzset then makes the C library take up the new value.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    CConfig config;
    config.m_lastCheck = at("2024-03-26T11:30:00");  // before the change on 31 March
    // 167 hours and a second later: due, a calendar week having passed.
    const bool dueASecondAfter = config.ShouldCheckForUpdate(at("2024-04-02T11:30:01"));
    // The two times around the limit. Noon-side clock times count, not elapsed hours: 11:30:00 on
    // 2 April is 7*24 - 1 = 167 hours after the check and is still not due, as the limit must be
    // passed.
    const bool dueASecondBefore = config.ShouldCheckForUpdate(at("2024-04-02T11:29:59"));
    const bool dueAtTheSameTime = config.ShouldCheckForUpdate(at("2024-04-02T11:30:00"));
    return std::string(dueASecondAfter ? "1" : "0") + (dueASecondBefore ? "1" : "0") + (dueAtTheSameTime ? "1" : "0");
  });
  EXPECT_EQ(result.status, 0) << result.output;
  // One digit for each question in the order joined above: due a second after, not a second
  // before, not at the same time. Counting 168 hours would give 000.
  EXPECT_EQ(result.output, "100");
}

}  // namespace
