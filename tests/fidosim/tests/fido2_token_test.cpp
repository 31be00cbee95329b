// fido2-token (libfido2's own tool) with the stand-in preloaded: settings from
// the environment and from a control file, counters in a file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fidosim_testing {
namespace {

namespace fs = std::filesystem;

// iExit is -1 when the pipe could not be started or the shell did not exit normally. Since the
// command line ends in 2>&1, output holds error messages as well as normal output.
struct TRun {
  int iExit;
  std::string output;
};

class FidosimFido2Token : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so it needs a writable string, and pattern holds the
    // real directory name afterwards. A directory for each test keeps one test's control and
    // counters files away from the next.
    std::string pattern = (fs::temp_directory_path() / "fidosim-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // fido2-token with the stand-in (and the sanitizer runtime) preloaded, the
  // control and counters files of this test, and `environment` in front.
  TRun fido2Token(const std::string& environment, const std::string& arguments) const {
    // These are shell assignments in front of the command, so they reach fido2-token alone and the
    // test process keeps its own environment. The shell splits environment and arguments at
    // spaces, which is how several settings or an option with its device fit in one string.
    std::string line = environment + " FIDOSIM_CONTROL='" + file("control") + "' FIDOSIM_COUNTERS='" +
                       file("counters") + "' LD_PRELOAD='" FIDOSIM_PRELOAD "' " +
                       (FIDOSIM_SANITIZED ? "ASAN_OPTIONS=detect_leaks=0 " : "") + "fido2-token " + arguments + " 2>&1";
    FILE* pPipe = popen(line.c_str(), "r");
    if (pPipe == nullptr) return {-1, ""};
    std::string output;
    char buffer[4096];
    // Reads until fread returns 0, so all of the output is collected before pclose waits for the
    // command to end.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pPipe)) > 0;) output.append(buffer, n);
    int iStatus = pclose(pPipe);
    // pclose returns a wait status, not the exit code, so the code has to be taken out with the
    // macros.
    return {WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1, output};
  }

  std::string file(const std::string& name) const { return (m_dir / name).string(); }
  // The temporary stream is closed at the end of the statement, so the settings are on disk before
  // a command starts. Each call replaces the earlier contents.
  void writeControl(const std::string& lines) const { std::ofstream(file("control")) << lines; }
  std::string counters() const {
    std::ostringstream text;
    // A counters file that does not exist gives an empty string here, not an error.
    text << std::ifstream(file("counters")).rdbuf();
    return text.str();
  }

 private:
  fs::path m_dir;
};

TEST_F(FidosimFido2Token, NoKeyByDefault) {
  TRun run = fido2Token("", "-L");
  EXPECT_EQ(run.iExit, 0) << run.output;
  EXPECT_EQ(run.output, "");
}

TEST_F(FidosimFido2Token, ListsTheConfiguredKey) {
  TRun run = fido2Token("FIDOSIM_KEYS=1", "-L");
  EXPECT_EQ(run.iExit, 0) << run.output;
  EXPECT_EQ(run.output, "fidosim:0: vendor=0x0000, product=0x0000 (Calderix Calderix FIDO2 Key)\n");
}

TEST_F(FidosimFido2Token, InfoShowsPinProtocolOne) {
  TRun run = fido2Token("FIDOSIM_KEYS=1", "-I fidosim:0");
  EXPECT_EQ(run.iExit, 0) << run.output;
  // The newlines on both sides make this match a whole line, so a longer list of protocols would
  // fail.
  EXPECT_NE(run.output.find("\npin protocols: 1\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("proto: 0x02\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\ncaps: 0x05 (wink, cbor, msg)\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\nversion strings: FIDO_2_0\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\noptions: nork, up, noclientPin\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\npin retries: 8\n"), std::string::npos) << run.output;
  // The expected text is 16 characters long, so only the start of the counters is compared and
  // whatever follows is left open.
  EXPECT_EQ(counters().substr(0, 16), "opens=1 closes=1");
}

TEST_F(FidosimFido2Token, ControlFileSteersTheChild) {
  // The bar separates the product names in key order. Capabilities 0x01 has the wink bit but not
  // the CBOR bit 0x04.
  writeControl("# two keys\nkeys=2\nproducts=First Key|Second Key\ncapabilities=0x01\n");
  TRun listing = fido2Token("", "-L");
  EXPECT_EQ(listing.output,
            "fidosim:0: vendor=0x0000, product=0x0000 (Calderix First Key)\n"
            "fidosim:1: vendor=0x0000, product=0x0000 (Calderix Second Key)\n");
  TRun info = fido2Token("", "-I fidosim:1");
  EXPECT_NE(info.output.find("caps: 0x01 (wink, nocbor, msg)\n"), std::string::npos) << info.output;
  EXPECT_EQ(info.output.find("pin protocols"), std::string::npos) << "a key without CBOR has no GetInfo";
}

TEST_F(FidosimFido2Token, RefusedOpenFailsTheTool) {
  writeControl("keys=1\nrefuse-open=1\n");
  TRun run = fido2Token("", "-I fidosim:0");
  EXPECT_NE(run.iExit, 0) << run.output;
  EXPECT_EQ(run.output.find("pin protocols"), std::string::npos) << run.output;
}

TEST_F(FidosimFido2Token, EnvironmentSetsTheBytes) {
  // 0x0d is 0x08 + 0x04 + 0x01. Bit 0x08 means that plain messages are not supported, hence nomsg
  // in the expected line.
  TRun run = fido2Token("FIDOSIM_KEYS=1 FIDOSIM_PROTOCOL=1 FIDOSIM_CAPABILITIES=0x0d", "-I fidosim:0");
  EXPECT_NE(run.output.find("proto: 0x01\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("caps: 0x0d (wink, cbor, nomsg)\n"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace fidosim_testing
