#include "lib_config_child.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace testing_support {

ChildHome::ChildHome() {
  if (geteuid() != 0) return;
  fs::permissions(m_dir.path(), fs::perms::all);
}

nlohmann::json ChildHome::run(const std::function<nlohmann::json()>& body) const {
  const ChildResult result = runAsUserWithoutEntry(path(), [&] { return body().dump(); });
  EXPECT_EQ(result.status, 0) << result.output;
  if (result.status != 0) return nullptr;
  return nlohmann::json::parse(result.output);
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace testing_support
