// The networked daemon as a person tries it: started with scripts/devsim,
// listed by OpenSC's pkcs11-tool run in the directory that holds the
// configuration the script wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "tools.h"
#include "work_dir.h"

namespace {

struct CommandRun {
  int status;
  std::string output;
};

CommandRun run(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  return {pclose(pipe), output};
}

// scripts/devsim with its pid file kept apart from any simulator started by hand.
class ScriptedSimulator {
 public:
  explicit ScriptedSimulator(const std::string& runDir)
      : m_prefix("BUILD_DIR=" + std::string(BUILD_DIR) + " DEVSIM_RUN_DIR=" + runDir + " " + DEVSIM_SCRIPT) {}
  ~ScriptedSimulator() { run(m_prefix + " stop"); }
  CommandRun start(const std::string& options) { return run(m_prefix + " start " + options); }

 private:
  std::string m_prefix;
};

TEST(ScriptedDaemon, Pkcs11ToolListsOneSlotNamedVexor) {
  testing_support::ScopedWorkDir scratch("");
  const std::string configDir = scratch.file("daemon");
  ScriptedSimulator simulator(scratch.path());
  const CommandRun started = simulator.start("--tls --config-dir " + configDir);
  ASSERT_EQ(started.status, 0) << started.output;

  std::filesystem::current_path(configDir);  // the scratch directory puts the old one back
  const testing_support::ToolRun listing =
      testing_support::runTool("pkcs11-tool --module " + testing_support::modulePath() + " -L");
  ASSERT_EQ(listing.status, 0) << listing.output;
  const std::regex oneSlot("Available slots:\nSlot 0 \\(0x0\\): Vexor\n[^]*token label +: Token DE5100000001");
  EXPECT_TRUE(std::regex_search(listing.output, oneSlot)) << listing.output;
  EXPECT_EQ(listing.output.find("Slot 1"), std::string::npos) << listing.output;
}

}  // namespace
