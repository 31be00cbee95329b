// Token fields, page text and whole-file saves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "gui_testing.h"
#include "htmltext.h"
#include "savefile.h"
#include "tokenfields.h"
#include "tokenpage.h"

using gui_testing::ReadFile;
using gui_testing::WriteFile;

namespace {

// Copies exactly 16 bytes without a terminator, as the token field is defined, so the argument
// must be padded with blanks to at least that length.
CK_TOKEN_INFO WithSerial(const char* serial16) {
  CK_TOKEN_INFO token{};
  std::memcpy(token.serialNumber, serial16, 16);
  return token;
}

TEST(TokenFields, SerialNumbersAreCutAtTheFirstBlank) {
  struct Case {
    const char* field;  // 16 bytes
    const char* text;
  };
  // A serial that fills all 16 bytes loses its last character, because the cut form needs one byte
  // for the terminator: sixteen letters A to P become fifteen, A to O.
  for (const Case& c : {Case{"DE5100000001    ", "DE5100000001"}, Case{"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNO"},
                        Case{"AB CD           ", "AB"}, Case{"                ", ""}}) {
    SCOPED_TRACE(c.field);
    CK_TOKEN_INFO token = WithSerial(c.field);
    EXPECT_EQ(SerialNumberText(token), c.text);  // the blank-padded form
    vCutSerialNumber(token);
    EXPECT_STREQ(reinterpret_cast<const char*>(token.serialNumber), c.text);
    // Reading the text must give the same result before and after the cut, so callers need not
    // know which form a record is in.
    EXPECT_EQ(SerialNumberText(token), c.text);  // the cut form
  }
}

TEST(TokenFields, TheInitialisationLabel) {
  struct Case {
    std::string utf8;
    std::string label;  // 32 bytes
  };
  const std::string e = "\xc3\xa9";  // é, two bytes
  const std::vector<Case> cases = {
      {"HSM1", "HSM1" + std::string(28, ' ')},
      {"", std::string(32, ' ')},
      {std::string(40, 'a'), std::string(32, 'a')},
      {std::string(30, 'a') + e + "b", std::string(30, 'a') + e},
      {std::string(31, 'a') + e, std::string(31, 'a') + " "},  // é would not fit whole
      {std::string(29, 'a') + "\xe2\x82\xac" + "z", std::string(29, 'a') + "\xe2\x82\xac"},
      {std::string(30, 'a') + "\xe2\x82\xac", std::string(30, 'a') + "  "},
  };
  for (const Case& c : cases) {
    // Left uninitialised on purpose: the function has to fill all 32 bytes. The result has no
    // terminator, hence the explicit length in the comparison.
    CK_UTF8CHAR label[32];
    vMakeTokenLabel(c.utf8, label);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(label), 32), c.label) << c.utf8;
  }
}

TEST(TokenPage, TextFieldsAndRows) {
  // The byte 0xE9 is not valid UTF-8 here and is read as the single Latin-1 letter. The text ends
  // at the first blank, so "cd" is lost.
  unsigned char text[8] = {'a', 'b', 0xE9, ' ', 'c', 'd', ' ', ' '};
  EXPECT_EQ(spaceEncodedToString(text, 8), std::wstring(L"ab\u00e9"));
  // The length bounds the read when no blank comes earlier.
  EXPECT_EQ(spaceEncodedToString(text, 2), std::wstring(L"ab"));

  wxString html;
  AddDeviceProperty(html, "Label:", "<x> & \"y\"");
  EXPECT_EQ(html, "<tr><td>Label:</td><td><b>&lt;x&gt; &amp; &quot;y&quot;</b></td></tr>");
  html.clear();
  // A masked flag is passed as it is, so any nonzero value has to count as Yes, not just 1.
  AddDeviceBoolProperty(html, "Initialized:", 0x400);
  AddDeviceBoolProperty(html, "User PIN locked:", 0);
  EXPECT_EQ(html,
            "<tr><td>Initialized:</td><td><b>Yes</b></td></tr><tr><td>User PIN locked:</td><td><b>No</b></td></tr>");
  EXPECT_EQ(EscapeHtml("a'b"), "a&#39;b");
}

class SaveWhole : public testing::Test {
 protected:
  // Counts regular files directly in the folder, so a temporary file left by a save shows up as
  // one too many; directories are not counted.
  size_t Files() const {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir)) n += entry.is_regular_file() ? 1 : 0;
    return n;
  }
  // Declared ahead of m_dir, whose initialiser reads its path; members are initialised in order of
  // declaration.
  gui_testing::CTempDir m_folder{"save"};
  const std::string m_dir = m_folder.path();
};

TEST_F(SaveWhole, WritesReplacesAndSetsTheMode) {
  const std::string path = m_dir + "/file.pem";
  ASSERT_TRUE(bSaveFileWhole(path, "first", 5));
  EXPECT_EQ(ReadFile(path), "first");
  ASSERT_TRUE(bSaveFileWhole(path, "second", 6, 0600));
  EXPECT_EQ(ReadFile(path), "second");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(Files(), 1u);
}

TEST_F(SaveWhole, AFailureLeavesNothingBehind) {
  EXPECT_FALSE(bSaveFileWhole(m_dir + "/absent/file.pem", "x", 1));
  // The target is a directory: the rename fails, the temporary file goes.
  std::filesystem::create_directories(m_dir + "/taken");
  WriteFile(m_dir + "/taken/inside", "kept");
  EXPECT_FALSE(bSaveFileWhole(m_dir + "/taken", "x", 1));
  // The directory "taken" does not count, so zero means that no temporary file stayed behind.
  EXPECT_EQ(Files(), 0u);
  EXPECT_EQ(ReadFile(m_dir + "/taken/inside"), "kept");
  EXPECT_FALSE(bSaveFileWhole("", "x", 1));
}

TEST_F(SaveWhole, AWriteFailingMidwayKeepsTheFileThatWasThere) {
  const std::string path = m_dir + "/key.pem";
  WriteFile(path, "old key");
  signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails instead
  rlimit before;
  getrlimit(RLIMIT_FSIZE, &before);
  rlimit small = before;
  // The data is 200 bytes long, so the write can begin and then fails at byte 64. Only the soft
  // limit is lowered, which allows it to be raised again.
  small.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &small);
  const std::string data(200, 'k');
  const bool saved = bSaveFileWhole(path, data.data(), data.size());
  // The limit holds for the whole process, so it is lifted before the checks and before anything
  // else writes a file.
  setrlimit(RLIMIT_FSIZE, &before);
  EXPECT_FALSE(saved);
  EXPECT_EQ(ReadFile(path), "old key");
  EXPECT_EQ(Files(), 1u);
}

}  // namespace
