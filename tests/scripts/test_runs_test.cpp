// scripts/test-runs, through which `make test` sends each of its ctest runs,
// on real ctest runs of a small project of shell tests: ctest's own output
// stays as it is, a failing run does not stop the next one, and the end sums
// up each run (passed of how many, skipped as ctest counts them, failed) with
// a verdict, a closing line of totals and an exit status that fails when a
// run failed or ran no test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "work_dir.h"

using testing::ContainsRegex;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

namespace {

// Two passing tests, one failing with a reason, one that is not there, and
// two that skip themselves: as a Google Test does (the regular expression
// that CMake's GoogleTest module sets) and by their exit code.
const char* const kProject = R"(cmake_minimum_required(VERSION 3.25)
project(runs NONE)
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME also_passes COMMAND true)
add_test(NAME gtest_skip COMMAND sh -c "echo '[  SKIPPED ] Suite.Name (0 ms)'")
set_tests_properties(gtest_skip PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
add_test(NAME fails COMMAND sh -c "echo the reason it failed; exit 3")
add_test(NAME missing COMMAND /nonexistent/program)
add_test(NAME code_skip COMMAND sh -c "exit 77")
set_tests_properties(code_skip PROPERTIES SKIP_RETURN_CODE 77)
set_tests_properties(passes also_passes gtest_skip PROPERTIES LABELS good)
)";

struct CShellRun {
  int status;
  std::string output;  // standard output and error
};

CShellRun Shell(const std::string& script) {
  FILE* pipe = popen(("cd '" SOURCE_DIR "' && { " + script + "; } 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output};
}

class TestRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_work.file("project"));
    m_work.write("project/CMakeLists.txt", kProject);
    const CShellRun configured =
        Shell("'" CMAKE_COMMAND "' -S '" + m_work.file("project") + "' -B '" + m_work.file("b") + "'");
    ASSERT_EQ(configured.status, 0) << configured.output;
  }

  // scripts/test-runs with this test's record.
  CShellRun TestRunsScript(const std::string& arguments) {
    return Shell("scripts/test-runs '" + m_work.file("record") + "' " + arguments);
  }
  // A run in the project's build directory, as the Makefile writes one.
  CShellRun Run(const std::string& name, const std::string& ctestArguments, const std::string& option = "") {
    return TestRunsScript("run " + option + " " + name + " '" + m_work.file("b") + "' '" CTEST_COMMAND
                          "' --output-on-failure " + ctestArguments);
  }

  testing_support::ScopedWorkDir m_work{""};
};

TEST_F(TestRuns, AFailingRunLetsTheNextRunAndFailsTheEndWithItsFailuresNamed) {
  ASSERT_EQ(TestRunsScript("begin").status, 0);
  const CShellRun first = Run("first", "-j 2");
  EXPECT_EQ(first.status, 0) << "the next run must start\n" << first.output;
  EXPECT_THAT(first.output, ContainsRegex("make test: first \\(b\\) starts at [0-9:]+: 6 tests, 2 at a time\n"));
  EXPECT_THAT(first.output, HasSubstr("the reason it failed")) << "ctest's output of a failure is kept";
  EXPECT_THAT(first.output, HasSubstr("tests failed out of"));
  const CShellRun second = Run("second", "-L good");
  EXPECT_EQ(second.status, 0) << second.output;

  const CShellRun end = TestRunsScript("end");
  EXPECT_EQ(end.status, 1) << end.output;
  EXPECT_THAT(end.output, ContainsRegex("  first \\(b\\)   2 of 6 passed, 2 skipped, 2 failed  \\([0-9]+ s\\)\n"
                                        " +failed: fails\n +failed: missing\n"));
  EXPECT_THAT(end.output, ContainsRegex("  second \\(b\\)  2 of 3 passed, 1 skipped, 0 failed  \\([0-9]+ s\\)\n"));
  EXPECT_THAT(end.output, HasSubstr("\nmake test FAILED: 1 of 2 runs failed (first)\n"));
  EXPECT_THAT(end.output, EndsWith("\ntotal: 4 passed, 2 failed, 3 skipped\n"));
}

TEST_F(TestRuns, PassingRunsPassTheEnd) {
  ASSERT_EQ(TestRunsScript("begin").status, 0);
  for (const char* name : {"one", "two"}) ASSERT_EQ(Run(name, "-L good").status, 0);
  const CShellRun end = TestRunsScript("end");
  EXPECT_EQ(end.status, 0) << end.output;
  EXPECT_THAT(end.output, HasSubstr("\nmake test PASSED: all 2 runs passed\n"));
  EXPECT_THAT(end.output, EndsWith("\ntotal: 4 passed, 0 failed, 2 skipped\n"));

  // begin forgets the runs noted before.
  ASSERT_EQ(TestRunsScript("begin").status, 0);
  ASSERT_EQ(Run("three", "-L good").status, 0);
  EXPECT_THAT(TestRunsScript("end").output, EndsWith("\ntotal: 2 passed, 0 failed, 1 skipped\n"));
}

// Tests that run a fixed time (fuzz targets): the start says how long the
// run takes, in rounds of as many tests as run at once.
TEST_F(TestRuns, ARunOfTestsOfAFixedTimeSaysHowLongItTakes) {
  ASSERT_EQ(TestRunsScript("begin").status, 0);
  const CShellRun run = Run("fuzzing", "-j 2 -L good", "--each-test-takes 90");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, ContainsRegex("make test: fuzzing \\(b\\) starts at [0-9:]+: 3 tests of 1 min 30 s each, "
                                        "2 at a time: it takes about 3 min, until about [0-9:]+\n"));
}

// A run that ran no test, and an end that no run came before, fail.
TEST_F(TestRuns, NoTestRunIsAFailure) {
  ASSERT_EQ(TestRunsScript("begin").status, 0);
  const CShellRun empty = TestRunsScript("end");
  EXPECT_EQ(empty.status, 1);
  EXPECT_THAT(empty.output, HasSubstr("make test FAILED: no run noted its results"));

  ASSERT_EQ(Run("none", "-R nothing-matches").status, 0);
  const CShellRun end = TestRunsScript("end");
  EXPECT_EQ(end.status, 1) << end.output;
  EXPECT_THAT(end.output, HasSubstr("0 of 0 passed, 0 skipped, 0 failed"));
  EXPECT_THAT(end.output, HasSubstr("ran no test"));
  EXPECT_THAT(end.output, EndsWith("\ntotal: 0 passed, 1 failed, 0 skipped\n"));
  EXPECT_THAT(end.output, Not(HasSubstr("PASSED")));
}

}  // namespace
