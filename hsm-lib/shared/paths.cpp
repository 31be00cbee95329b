#include "paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

// The home directory of the real user's password-database entry; HOME only
// for a user without an entry. Empty when neither names one.
std::string homeDirectory() {
  if (const passwd* entry = getpwuid(getuid())) return entry->pw_dir != nullptr ? entry->pw_dir : std::string();
  if (const char* home = std::getenv("HOME")) return home;
  return std::string();
}

bool readable(const std::string& path) { return std::ifstream(path).is_open(); }

}  // namespace

const char* separatorChar() { return "/"; }

void getHomeDir(std::string& path) {
  std::string home = homeDirectory();
  if (!home.empty()) path = home + separatorChar();
}

std::string getCurrentDir() {
  // Grow the buffer until the path fits: working directories can be long.
  std::vector<char> buffer(1024);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data()) + separatorChar();
}

int MakeDir(const char* path) { return mkdir(path, 0750) == 0 ? 0 : -1; }

bool DirExists(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

std::string getConfigPath(const char* name) {
  if (readable(name)) return getCurrentDir();
  std::string home = homeDirectory();
  std::string directory = (home.empty() ? std::string() : home + separatorChar()) + ".vexor" + separatorChar();
  if (DirExists(directory.c_str()) && readable(directory + name)) return directory;
  return "/usr/local/etc/vexor/";
}
