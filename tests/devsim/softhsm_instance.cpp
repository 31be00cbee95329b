/*
 * Prepares a directory with a library copy and a configuration file, loads the copy and drives it
 * through its PKCS#11 function list. The constructor must write the configuration and fetch the
 * function list before start(), which initialises the library and picks a slot. A restart goes
 * through stop() and start() on the same loaded library, so the function list stays valid while
 * sessions and the slot do not. Failures on the way up are thrown as std::runtime_error or as
 * filesystem errors.
 */
#include "softhsm_instance.h"

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "legacy_ciphers.h"

namespace devsim {
namespace fs = std::filesystem;
namespace {

// SoftHSM reads SOFTHSM2_CONF during C_Initialize; instances start one at a
// time so that each sees its own configuration.
std::mutex& configEnvironmentMutex() {
  static std::mutex m;
  return m;
}

std::string hex(CK_RV rv) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", rv);
  return text;
}

}  // namespace

std::string padded(const std::string& text, size_t width) {
  // Counts bytes and adds no terminator: "Vexor" at width 8 becomes "Vexor" and three blanks, and
  // at width 3 "Vex".
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

SoftHsmInstance::SoftHsmInstance(const fs::path& dir, const fs::path& library, const fs::path& tokenDir)
    : tokenDir_(tokenDir.empty() ? dir / "tokens" : fs::absolute(tokenDir)), config_(dir / "softhsm2.conf") {
  fs::create_directories(dir);
  fs::create_directories(tokenDir_);
  fs::path copy = dir / "libsofthsm2.so";
  fs::copy_file(library, copy, fs::copy_options::overwrite_existing);
  std::ofstream conf(config_);
  conf << "directories.tokendir = " << tokenDir_.string() << "\n"
       << "objectstore.backend = file\n"
       << "log.level = ERROR\n"
       << "slots.removable = false\n"
       << "slots.mechanisms = ALL\n"
       << "library.reset_on_fork = false\n";
  conf.close();
  // Checked after close(), so that a failure to flush the last buffered bytes is noticed too.
  if (!conf) throw std::runtime_error("cannot write " + config_.string());

  offerLegacyCiphers();  // single DES, which the device lists
  handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw std::runtime_error(std::string("cannot load SoftHSM: ") + dlerror());
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle_, "C_GetFunctionList"));
  if (!getList || getList(&functions_) != CKR_OK) throw std::runtime_error("SoftHSM has no function list");
  start();
}

SoftHsmInstance::~SoftHsmInstance() {
  stop();
  // The library stays mapped: unloading a C++ library with static state at
  // run time is not safe, and the process ends soon after anyway.
}

void SoftHsmInstance::start() {
  {
    // Held until C_Initialize returns: the variable belongs to the whole process, and another
    // instance could otherwise replace it before this one has read it.
    std::lock_guard<std::mutex> lock(configEnvironmentMutex());
    ::setenv("SOFTHSM2_CONF", config_.c_str(), 1);
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    CK_RV rv = functions_->C_Initialize(&args);
    if (rv != CKR_OK) throw std::runtime_error("SoftHSM C_Initialize failed: " + hex(rv));
  }
  // Set before the slot is chosen, so that if chooseSlot throws during a restart, the destructor
  // still finalises the library.
  running_ = true;
  chooseSlot();
}

void SoftHsmInstance::stop() {
  // Also covers a restart that failed between stop and start: the destructor then does not
  // finalise a second time.
  if (!running_) return;
  functions_->C_Finalize(nullptr);
  running_ = false;
}

void SoftHsmInstance::wipe() {
  // The files are removed while the library is finalised, so it holds no session on them; the
  // directory itself stays, as the configuration names it.
  restart([](const fs::path& tokens) {
    for (const auto& entry : fs::directory_iterator(tokens)) fs::remove_all(entry.path());
  });
}

void SoftHsmInstance::chooseSlot() {
  CK_ULONG count = 0;
  if (functions_->C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK || count == 0)
    throw std::runtime_error("SoftHSM lists no slot");
  std::vector<CK_SLOT_ID> slots(count);
  functions_->C_GetSlotList(CK_FALSE, slots.data(), &count);
  // The fallback for a store without an initialised token, as after wipe().
  slot_ = slots[0];
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_TOKEN_INFO info;
    if (functions_->C_GetTokenInfo(slots[i], &info) == CKR_OK && (info.flags & CKF_TOKEN_INITIALIZED)) {
      slot_ = slots[i];
      return;
    }
  }
}

}  // namespace devsim
