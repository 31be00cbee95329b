// vexor_bench's report of its runs, written to a pipe as to a file: colour
// escapes only when --benchmark_color asks for them, none by default
// (Google Benchmark colours a terminal only), so that `make bench > file`
// leaves a plain file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct TProbeRun {
  int status;
  std::string output;
};

// The probe with these arguments, its standard output a pipe.
TProbeRun RunProbe(const std::string& arguments) {
  const std::string command = std::string(BENCH_REPORT_PROBE) + " " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  return {pclose(pipe), output};
}

struct TColourCase {
  const char* name;
  const char* arguments;
  bool coloured;
};

class ReportColours : public testing::TestWithParam<TColourCase> {};

TEST_P(ReportColours, AsTheFlagSays) {
  const TProbeRun run = RunProbe(GetParam().arguments);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("nothing"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find('\x1b') != std::string::npos, GetParam().coloured) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Flags, ReportColours,
                         testing::Values(TColourCase{"NoFlag", "", false},
                                         TColourCase{"Auto", "--benchmark_color=auto", false},
                                         TColourCase{"Off", "--benchmark_color=false", false},
                                         TColourCase{"On", "--benchmark_color=true", true}),
                         [](const testing::TestParamInfo<TColourCase>& info) { return info.param.name; });

}  // namespace
