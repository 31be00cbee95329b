// The manager's log file: its name, its line format and the levels of the
// application object's log target.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/log.h>
#include <wx/thread.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "gui_testing.h"
#include "logfile.h"
#include "logtostream.h"
#include "shell_test_support.h"
#include "vexorconfigapp.h"

using gui_testing::ReadFile;
using gui_testing::WriteFile;
using shell_testing::Lines;
using testing::ElementsAre;

namespace {

// A folder of its own, and this test's own log file made active.
class LogFile : public testing::Test {
 protected:
  void TearDown() override {
    // Stays null in tests that never call StartLog and manage their own streams.
    if (m_target) {
      // Detached before the delete, or wxLog would go on writing to a destroyed target.
      wxLog::SetActiveTarget(nullptr);
      delete m_target;
    }
  }
  // Constructing the target is enough to make it the active one; m_path receives the name that was
  // chosen and is read back by Written.
  void StartLog() { m_target = new LogToStream(OpenNewLogFile(m_dir, "2031-02-03", m_path)); }
  // The lines written so far, without the time, elapsed count and thread
  // (a line break inside a message starts a line of its own).
  std::vector<std::string> Written() {
    // Records may still be held back by wxLog, so they are flushed before the file is read.
    wxLog::FlushActive();
    // Matches a head such as "12:34:56:301 T:77 ", where 301 is the elapsed count and 77 the
    // thread. A continuation line has no such head and passes through unchanged.
    const std::regex head("^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]:[0-9]+ T:[0-9]+ ");
    std::vector<std::string> lines;
    for (const std::string& line : Lines(ReadFile(std::string(m_path.utf8_str()))))
      lines.push_back(std::regex_replace(line, head, "", std::regex_constants::format_first_only));
    return lines;
  }

  gui_testing::CTempDir m_folder{"log"};
  const std::string m_dir = m_folder.path();
  wxString m_path;
  LogToStream* m_target = nullptr;
};

TEST_F(LogFile, TakesTheFirstFreeName) {
  wxString path;
  // Deleting the stream closes the file but leaves it on disk, so the next call finds the name
  // taken and appends a number.
  delete OpenNewLogFile(m_dir, "2031-02-03", path);
  EXPECT_EQ(path, m_dir + "/vexor-manager-2031-02-03.log");
  delete OpenNewLogFile(m_dir, "2031-02-03", path);
  EXPECT_EQ(path, m_dir + "/vexor-manager-2031-02-03-1.log");
  // A name taken by anything, a dangling link included, is skipped.
  std::filesystem::create_symlink(m_dir + "/nowhere", m_dir + "/vexor-manager-2031-02-03-2.log");
  WriteFile(m_dir + "/vexor-manager-2031-02-03-3.log", "kept");
  delete OpenNewLogFile(m_dir, "2031-02-03", path);
  EXPECT_EQ(path, m_dir + "/vexor-manager-2031-02-03-4.log");
  // The dangling link was not followed: opening through it would have created its target.
  EXPECT_FALSE(std::filesystem::exists(m_dir + "/nowhere"));
  EXPECT_EQ(ReadFile(m_dir + "/vexor-manager-2031-02-03-3.log"), "kept");
}

TEST_F(LogFile, AFolderThatCannotBeWrittenLosesTheLines) {
  wxString path;
  wxOutputStream* stream = OpenNewLogFile(m_dir + "/absent", "2031-02-03", path);
  // An empty path is the sign that no file could be opened. The returned stream is still handed to
  // a target below, which must cope with it.
  EXPECT_TRUE(path.empty());
  LogToStream* target = new LogToStream(stream);
  wxLogMessage("lost");
  wxLog::FlushActive();
  // The same order as in TearDown, done by hand because m_target is not used here.
  wxLog::SetActiveTarget(nullptr);
  delete target;
}

TEST_F(LogFile, EachRecordIsOneTaggedLine) {
  StartLog();
  wxLogError("an error");
  wxLogWarning("a warning");
  wxLogMessage("a message");
  wxLogInfo("information");
  // wxLogGeneric passes the level at run time, whereas the wxLogDebug and wxLogTrace macros can be
  // compiled out or filtered by a mask.
  wxLogGeneric(wxLOG_Debug, "debugging");
  wxLogGeneric(wxLOG_Trace, "tracing");
  wxLogStatus("a status");
  wxLogMessage("two\nlines");
  wxLogMessage(
      wxString::FromUTF8("Gr\xc3\xbc\xc3\x9f"
                         "e"));
  // A status record carries no level tag, and only the first line of a message with a line break
  // gets a head.
  EXPECT_THAT(Written(), ElementsAre("(E): an error", "(W): a warning", "(M): a message", "(I): information",
                                     "(D): debugging", "(T): tracing", "a status", "(M): two", "lines",
                                     "(M): Gr\xc3\xbc\xc3\x9f"
                                     "e"));
}

TEST_F(LogFile, TheElapsedTimeAndTheThread) {
  // Taken before the log is opened, so the measured span includes the whole life of the target and
  // can serve as an upper bound.
  const auto begin = std::chrono::steady_clock::now();
  StartLog();
  wxLogMessage("first");
  usleep(300 * 1000);
  wxLogMessage("second");
  const auto upToTheSecond =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
  std::thread worker([] { wxLogMessage("from a worker"); });
  // Joined before the flush: wxLog buffers records from other threads until the main thread
  // flushes them, which also puts this one last.
  worker.join();
  wxLog::FlushActive();
  const std::vector<std::string> lines = Lines(ReadFile(std::string(m_path.utf8_str())));
  ASSERT_EQ(lines.size(), 3u);
  // Returns the first captured number, or 0 after reporting a failure when the line does not
  // match.
  auto field = [](const std::string& line, const char* regex) {
    std::smatch match;
    EXPECT_TRUE(std::regex_search(line, match, std::regex(regex))) << line;
    return match.size() > 1 ? std::stoul(match[1]) : 0ul;
  };
  const unsigned long elapsed = field(lines[1], "^[0-9:]+:([0-9]+) T:");
  // The sleep lasts at least 300 ms; the 10 ms of slack allow for clock rounding. The upper bound
  // is the time measured around both messages, not a fixed number, so a slow machine does not
  // break it.
  EXPECT_GE(elapsed, 290u);
  EXPECT_LE(elapsed, static_cast<unsigned long>(upToTheSecond) + 2);  // however long the machine took
  const unsigned long mainThread = field(lines[0], " T:([0-9]+) ");
  EXPECT_EQ(mainThread, static_cast<unsigned long>(wxThread::GetCurrentId()));
  EXPECT_EQ(field(lines[1], " T:([0-9]+) "), mainThread);
  EXPECT_NE(field(lines[2], " T:([0-9]+) "), mainThread);
}

// Levels below 30 are dropped. Exactly 40 is a warning and exactly 50 an error; the other levels
// used here from 30 up, such as 35, 45 and 51, are written as information.
TEST_F(LogFile, TheApplicationsLevels) {
  StartLog();
  VEXORConfigApp& app = wxGetApp();
  app.log(10, "trace, dropped");
  app.log(20, "debug, dropped");
  app.log(29, "dropped too");
  app.log(30, std::string("100% sure %s %n"));  // never read as a format
  app.log(35, "between");
  app.log(40, "warning %d", 40);
  app.log(45, "between again");
  app.log(50, "error %s", "text");
  app.log(51, "above");
  // The longest text that fits: 2047 characters and the terminator make 2048. One character more
  // is not cut; an error record takes the place of the message.
  app.log(30, "%s", std::string(2047, 'x').c_str());
  app.log(30, "%s", std::string(2048, 'y').c_str());
  app.log(30, "%s", "");
  EXPECT_THAT(Written(), ElementsAre("(I): 100% sure %s %n", "(I): between", "(W): warning 40", "(I): between again",
                                     "(E): error text", "(I): above", "(I): " + std::string(2047, 'x'),
                                     "(E): log printbuf too small.", "(E): log printbuf too small."));
}

}  // namespace
