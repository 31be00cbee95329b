// The module log: line format, levels, sinks.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "context.h"
#include "work_dir.h"

using testing_support::ScopedWorkDir;

namespace {

// The length is compared first because the sizes are unsigned: for a text of 2 and a tail of 3
// characters, 2 - 3 would wrap to a huge position and compare would throw.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A final newline adds no empty entry, so "a\nb\n" gives two lines and an empty text gives none.
// The line counts in the tests rely on this.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(ModuleLog, LineFormat) {
  ScopedWorkDir dir(R"({"logging": {"loglevel": 10, "logfile": "module.log"}})");
  CContext* context = CContext::i();
  // The overload taking a std::string writes the text as it is, so the percent sign is not read as
  // a conversion. The next call goes through the formatting overload.
  context->log(calder::LOG_INFO, std::string("plain text with 100% kept"));
  context->log(35, "formatted %d", 42);
  CK_FUNCTION_LIST* list = nullptr;
  context->C_GetFunctionList(&list);

  const std::vector<std::string> written = lines(dir.read("module.log"));
  // Four lines from three calls: the context logs its own creation at DEBUG before anything else.
  ASSERT_EQ(written.size(), 4u);
  const std::regex prefix(R"(^[0-9]+\.[0-9]{2} t:0x[0-9a-f]+ )");
  for (const std::string& line : written) EXPECT_TRUE(std::regex_search(line, prefix)) << line;
  EXPECT_TRUE(endsWith(written[0], " DEBUG : New Instance")) << written[0];
  EXPECT_TRUE(endsWith(written[1], " INFO : plain text with 100% kept")) << written[1];
  EXPECT_TRUE(endsWith(written[2], "  : formatted 42")) << written[2];  // a level without a name
  EXPECT_TRUE(endsWith(written[3], " TRACE : C_GetFunctionList")) << written[3];
}

TEST(ModuleLog, LevelFiltersLines) {
  ScopedWorkDir dir(R"({"logging": {"loglevel": 40, "logfile": "module.log"}})");
  CContext* context = CContext::i();
  context->log(calder::LOG_INFO, std::string("dropped"));
  context->log(calder::LOG_WARN, std::string("kept"));
  // The creation line is filtered as well, being DEBUG, so only the warning is left.
  EXPECT_EQ(lines(dir.read("module.log")).size(), 1u);
}

TEST(ModuleLog, DisabledLoggingIgnoresTheOtherSettings) {
  ScopedWorkDir dir(R"({"logging": {"enabled": false, "loglevel": 10, "logfile": "module.log"}})");
  CContext* context = CContext::i();
  context->log(calder::LOG_ERROR, std::string("never written"));
  // Switching logging off overrides the configured level 10, and the level reported instead is
  // high enough to drop even an ERROR line. The log file is not even created.
  EXPECT_EQ(context->getLogLevel(), 1050);
  EXPECT_FALSE(std::ifstream(dir.file("module.log")).is_open());
}

TEST(ModuleLog, ConsoleSink) {
  ScopedWorkDir dir(R"({"logging": {"loglevel": 10, "logconsole": true}})");
  // Capturing starts before the context is first asked for, so the lines written while it is built
  // are caught too.
  testing::internal::CaptureStdout();
  CK_FUNCTION_LIST* list = nullptr;
  CContext::i()->C_GetFunctionList(&list);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" TRACE : C_GetFunctionList\n"), std::string::npos) << out;
}

TEST(ModuleLog, PrintBufferLimits) {
  ScopedWorkDir dir(R"({"logging": {"loglevel": 30, "logfile": "module.log"}})");
  CContext* context = CContext::i();
  // 2047 characters and the terminating null make 2048 bytes, the most that gets through; one
  // character more does not. A formatted result that is empty counts as a failure too. In both
  // cases an ERROR line takes the message's place, which is why three calls still give three
  // lines.
  const std::string fits(2047, 'a');
  const std::string tooLong(2048, 'b');
  context->log(calder::LOG_INFO, "%s", "");
  context->log(calder::LOG_INFO, "%s", fits.c_str());
  context->log(calder::LOG_INFO, "%s", tooLong.c_str());
  const std::vector<std::string> written = lines(dir.read("module.log"));
  ASSERT_EQ(written.size(), 3u);
  EXPECT_TRUE(endsWith(written[0], " ERROR : log printbuf too small.")) << written[0];
  EXPECT_TRUE(endsWith(written[1], " INFO : " + fits));
  EXPECT_TRUE(endsWith(written[2], " ERROR : log printbuf too small.")) << written[2];
}

TEST(ModuleLog, AppendsToAnExistingFile) {
  ScopedWorkDir dir("");
  // Both files have to be there before the first CContext::i(), which reads the configuration.
  // Level 50 keeps the DEBUG creation line out, so one new line follows the old one.
  dir.write("module.log", "earlier line\n");
  dir.write("vexorconfig.json", R"({"logging": {"loglevel": 50, "logfile": "module.log"}})");
  CContext::i()->log(calder::LOG_ERROR, std::string("later line"));
  const std::vector<std::string> written = lines(dir.read("module.log"));
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], "earlier line");
}

}  // namespace
