#pragma once

// Running part of a test in a child process: for code that reads the password
// database (the child's user then has no entry, so HOME is its home), and for
// code that the toolkit or the module lets run only once per process.
#include <functional>
#include <string>

namespace testing_support {

struct ChildResult {
  int status;          // the child's exit code; 100 and above: it did not finish
  std::string output;  // what the body returned
};

// Runs body in a forked child; its result string comes back in output.
ChildResult runInChild(const std::function<std::string()>& body);

// The same, as a user without a password-database entry whose HOME is home.
// Needs root; the directories the child writes must be open to it.
ChildResult runAsUserWithoutEntry(const std::string& home, const std::function<std::string()>& body);

// The user id such children run under.
inline constexpr unsigned kUserWithoutEntry = 54321;

}  // namespace testing_support
