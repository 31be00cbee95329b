/*
 * Gives a test its own temporary current directory and file helpers within it. The current
 * directory belongs to the whole process, so nested objects must end in reverse order of creation.
 */
#include "work_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

ScopedWorkDir::ScopedWorkDir(const std::string& config) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vexor-test-XXXXXX").string();
  // mkdtemp replaces the X's in pattern itself, which then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
  m_previous = std::filesystem::current_path().string();
  std::filesystem::current_path(m_path);
  if (!config.empty()) write("vexorconfig.json", config);
}

ScopedWorkDir::~ScopedWorkDir() {
  // The error_code overloads keep cleanup from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::current_path(m_previous, ignored);
  std::filesystem::remove_all(m_path, ignored);
}

void ScopedWorkDir::write(const std::string& name, const std::string& content) const {
  std::ofstream(file(name), std::ios::binary) << content;
}

std::string ScopedWorkDir::read(const std::string& name) const { return readFile(file(name)); }

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testing_support
