// The locale: the test entry point leaves the C library's "C", as a program
// starts; the manager takes the user's at start (LANG here), so that the
// multibyte encoding in which paths reach the C library is the user's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <string>

#include "files_test_support.h"
#include "gui_testing.h"

namespace {

using files_testing::CFilesTest;
using testing::HasSubstr;
using testing::Not;

class Locale : public CFilesTest {
 protected:
  void TearDown() override {
    CFilesTest::TearDown();
    setenv("LANG", "C.UTF-8", 1);
  }
};

TEST_F(Locale, TheProgramTakesTheUsersLocaleAtStart) {
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C") << "the test entry point set a locale";
  StartManager();
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C.UTF-8");
  EXPECT_THAT(LogText(), Not(HasSubstr("locale")));
}

// A locale the system does not have leaves "C" (ASCII): names outside it are
// then refused, and the log says why.
TEST_F(Locale, ALocaleTheSystemLacksIsLogged) {
  setenv("LANG", "xx_YY.UTF-8", 1);
  StartManager();
  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
  EXPECT_THAT(LogText(), HasSubstr("(W): The user's locale is not available; file names are taken as ASCII.\n"));
}

}  // namespace
