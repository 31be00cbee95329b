/*
 * Writes a configuration per transport and loads a separate library copy for it, kept as long as
 * this object lives. usb() and tls() load on first use through load(), while usbConfigDir() only
 * provides the file.
 */
#include "vexor_modules.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace bench {
namespace fs = std::filesystem;

namespace {

const nlohmann::json kQuiet = {{"logging", {{"enabled", false}}}};

void writeConfig(const fs::path& dir, const std::string& config) {
  fs::create_directories(dir);
  std::ofstream file(dir / "vexorconfig.json");
  file << config;
  if (!file) throw std::runtime_error("cannot write " + (dir / "vexorconfig.json").string());
}

}  // namespace

VexorModules::VexorModules(std::string library, std::string root) : library_(std::move(library)), root_(std::move(root)) {}

// The working directory belongs to the whole process, so no other thread should depend on relative
// paths during a load. The copy is opened after the change of directory, which calls for an
// absolute root_.
std::unique_ptr<Pkcs11Module> VexorModules::load(const std::string& name, const std::string& config) {
  const fs::path dir = fs::path(root_) / name;
  writeConfig(dir, config);
  const fs::path copy = dir / "libvexor.so";
  fs::copy_file(library_, copy, fs::copy_options::overwrite_existing);
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  std::unique_ptr<Pkcs11Module> module;
  try {
    module = std::make_unique<Pkcs11Module>(copy.string());  // its first call reads the configuration
  } catch (...) {
    fs::current_path(previous);
    throw;
  }
  fs::current_path(previous);
  return module;
}

std::string VexorModules::usbConfigDir() {
  const fs::path dir = fs::path(root_) / "usb-config";
  if (!fs::exists(dir / "vexorconfig.json")) writeConfig(dir, kQuiet.dump());
  return dir.string();
}

const Pkcs11Module& VexorModules::usb() {
  if (!usb_) usb_ = load("usb", kQuiet.dump());
  return *usb_;
}

const Pkcs11Module& VexorModules::tls(int port, const std::string& caFile) {
  if (!tls_) {
    // Works on a copy, so the transport settings do not reach the USB configuration.
    nlohmann::json config = kQuiet;
    config["transport"] = {{"address", "localhost"}, {"port", port}, {"cacertbundle", caFile}};
    tls_ = load("tls", config.dump());
  }
  return *tls_;
}

}  // namespace bench
