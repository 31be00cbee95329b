/*
 * Runs test code in a child process under a temporary home and brings its result back as JSON
 * text. The constructor opens the folder to other users when running as root, moduleCopy puts a
 * module there for the child to load, and run dumps the body's value in the child and parses it in
 * the parent.
 */
#include "lib_config_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "manager_environment.h"

namespace fs = std::filesystem;

namespace testing_support {

ChildHome::ChildHome() {
  if (geteuid() != 0) return;
  fs::permissions(m_dir.path(), fs::perms::all);
}

nlohmann::json ChildHome::run(const std::function<nlohmann::json()>& body) const {
  const ChildResult result = runAsUserWithoutEntry(path(), [&] { return body().dump(); });
  EXPECT_EQ(result.status, 0) << result.output;
  // Left before parsing: a failed child's output need not be JSON.
  if (result.status != 0) return nullptr;
  return nlohmann::json::parse(result.output);
}

std::string ChildHome::moduleCopy() const {
  const std::string copy = path() + "/libvexor.so";
  fs::copy_file(builtModulePath(), copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // The parent's own access proves nothing about the child's, so the child tries to open the copy
  // itself.
  const ChildResult reached = runAsUserWithoutEntry(path(), [&] {
    const int fd = open(copy.c_str(), O_RDONLY);
    if (fd < 0) return std::string("no");
    close(fd);
    return std::string("yes");
  });
  return reached.status == 0 && reached.output == "yes" ? copy : std::string();
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace testing_support
