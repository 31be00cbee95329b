// The device storage as one blob: what a backup hands out and a restore takes
// back. It carries the policy, the bitcoin seed and the token's files, and
// ends with a SHA-256 digest of everything before it, so that a damaged or
// foreign blob is refused instead of half restored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device_state.h"

namespace devsim {

struct StorageImage {
  DevicePolicy policy;
  std::vector<uint8_t> bitcoinSeed;
  // Token files, by path relative to the token directory.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
};

std::vector<uint8_t> packStorage(const StorageImage& image);
// Nothing when the blob is not one that packStorage made.
std::optional<StorageImage> unpackStorage(const std::vector<uint8_t>& blob);

// The token directory's files, in name order.
std::vector<std::pair<std::string, std::vector<uint8_t>>> readTokenFiles(const std::filesystem::path& tokenDir);
// Empties the token directory and writes the files back.
void writeTokenFiles(const std::filesystem::path& tokenDir,
                     const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files);

}  // namespace devsim
