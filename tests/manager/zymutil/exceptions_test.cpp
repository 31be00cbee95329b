// zymutil's exceptions: message, code and class names.
#include "zymutil/exceptions.h"

#include <gtest/gtest.h>

#include <string>

#include "zymutil/buffer.h"
#include "zymutil/cleanup_stack.h"

namespace {

TEST(Exceptions, MessageAndCode) {
  const zymutil::Throwable throwable("plain text", 7);
  EXPECT_STREQ(throwable.what(), "plain text");
  EXPECT_EQ(throwable.getCode(), 7);
  EXPECT_STREQ(throwable.getClassName(), "Throwable");

  const zymutil::Exception fromText("Update failed: unable to parse server response.");
  // The code was left out above, and -1 is what it then becomes.
  EXPECT_EQ(fromText.getCode(), -1);
  EXPECT_STREQ(fromText.getClassName(), "Exception");
}

// Toolkit strings and standard strings both have to come out of what() as UTF-8. The code is -1
// unless given, as with the 3 below.
TEST(Exceptions, ToolkitTextBecomesUtf8) {
  const zymutil::Exception error(wxString::FromUTF8("Gerät nicht gefunden"));
  EXPECT_STREQ(error.what(), "Gerät nicht gefunden");
  EXPECT_EQ(error.getCode(), -1);
  const zymutil::Exception fromString(std::string("Größe"), 3);
  EXPECT_STREQ(fromString.what(), "Größe");
  EXPECT_EQ(fromString.getCode(), 3);
}

// The wide message widens every byte on its own, UTF-8 sequences included.
TEST(Exceptions, WideMessageWidensBytes) {
  // Three bytes give three wide characters, although the last two together encode a single letter
  // in UTF-8.
  const zymutil::Exception error(std::string("a\xc3\xa4"));
  EXPECT_EQ(error.getMessage(), (std::wstring{L'a', wchar_t(0xc3), wchar_t(0xa4)}));
  EXPECT_EQ(&error.getMessage(), &error.getMessage());  // made once, then kept
}

// Relies on the class deriving from std::exception, so that a general handler gets the text too.
// Otherwise the throw would leave the test body.
TEST(Exceptions, CaughtAsStandardException) {
  try {
    throw zymutil::Exception("failed to init curl");
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "failed to init curl");
  }
}

TEST(ClassNames, RootAndItsPlainDescendants) {
  EXPECT_STREQ(zymutil::CZYMObject().getClassName(), "CZYMObject");
  // Buffers and cleanup stacks report the name of their root class, so the name cannot be used to
  // tell them apart.
  EXPECT_STREQ(zymutil::CBuffer().getClassName(), "CZYMObject");
  EXPECT_STREQ(zymutil::CleanupStack().getClassName(), "CZYMObject");
}

}  // namespace
