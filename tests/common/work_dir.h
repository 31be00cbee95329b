#pragma once

#include <string>

namespace testing_support {

// A fresh temporary directory that becomes the working directory for the
// life of the object, optionally holding a module configuration file. The
// module reads "vexorconfig.json" from the working directory first, so every
// test that loads the module gives it one.
class ScopedWorkDir {
 public:
  explicit ScopedWorkDir(const std::string& config = R"({"logging": {"enabled": false}})");
  ~ScopedWorkDir();
  ScopedWorkDir(const ScopedWorkDir&) = delete;
  ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }
  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;

 private:
  std::string m_path;
  std::string m_previous;
};

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace testing_support
