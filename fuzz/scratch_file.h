#pragma once

// A file for fuzz targets that read their input from a file, in a fresh
// directory on /dev/shm when there is one (it is rewritten at every run, so
// it stays off the disk), else in the temporary directory. The directory
// goes when the object does.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

class ScratchFile {
 public:
  explicit ScratchFile(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "vexor-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    m_dir = pattern;
    m_path = m_dir + "/" + name;
  }
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return m_path; }
  void write(const uint8_t* data, size_t size) const {
    std::ofstream(m_path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  }

 private:
  std::string m_dir;
  std::string m_path;
};
