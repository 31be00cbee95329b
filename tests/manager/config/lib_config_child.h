#pragma once

// CLibConfig as the preferences dialog uses it, run in a child process whose
// user has no password-database entry, so that HOME is its home directory.
#include <nlohmann/json.hpp>
#include <string>

#include "child_process.h"
#include "work_dir.h"

namespace testing_support {

// A temporary home directory open to the child's user.
class ChildHome {
 public:
  ChildHome();
  const std::string& path() const { return m_dir.path(); }
  std::string configDir() const { return path() + "/.vexor"; }
  std::string configFile() const { return configDir() + "/vexorconfig.json"; }

  // Runs body as the user without an entry, with this HOME; the JSON it
  // returns comes back parsed (a failed child fails the test).
  nlohmann::json run(const std::function<nlohmann::json()>& body) const;

  // A copy of the built module in this home, for the children to load: the
  // build tree may lie in a folder their user cannot enter (a clone in
  // root's home, mode 0700). Empty when that user cannot read the copy
  // either (a temporary folder out of its reach).
  std::string moduleCopy() const;

 private:
  ScopedWorkDir m_dir{""};
};

// Reads a whole file; empty when missing.
std::string fileText(const std::string& path);
void writeFile(const std::string& path, const std::string& text);

}  // namespace testing_support
