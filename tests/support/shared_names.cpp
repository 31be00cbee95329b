/*
 * Turns a device's path and serial number into a file name that is the same on each call, so
 * separate programs meet at one file; daemons go through the same naming as USB devices.
 */
#include "shared_names.h"

#include <unistd.h>

#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace devsim {

std::string sharedFolder() {
  std::error_code error;
  if (std::filesystem::is_directory("/run/lock", error)) return "/run/lock";
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  return error || temporary.empty() ? "/tmp" : temporary.string();
}

std::string usbSharedFile(const std::string& path, const std::string& serial, const std::string& suffix) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : path) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  std::string name;
  // Dropping separators and dots keeps the name inside the folder: "../../etc/0A" becomes "etc0A".
  for (char c : serial)
    if (std::isalnum(static_cast<unsigned char>(c)) != 0 && name.size() < 64) name.push_back(c);
  char hashText[17];
  std::snprintf(hashText, sizeof hashText, "%016" PRIx64, hash);
  return sharedFolder() + "/vexor-" + name + "-" + hashText + suffix;
}

// The effective user id stands in for the serial, so user 1000 gets "daemon1000" and shares no
// room with other users.
std::string daemonRoom(const std::string& address, int port) {
  return usbSharedFile(address + ":" + std::to_string(port), "daemon" + std::to_string(::geteuid()), ".room");
}

}  // namespace devsim
