// One SoftHSM2 library instance with its own configuration and token
// directory. Each instance loads a private copy of the library, because the
// dynamic loader shares the state of one file between all its users.
#pragma once

#include <p11-kit/pkcs11.h>

#include <filesystem>
#include <string>

namespace devsim {

class SoftHsmInstance {
 public:
  // Prepares dir (library copy, configuration, token directory) and starts.
  // A non-empty tokenDir is used as the token directory instead of dir/tokens.
  SoftHsmInstance(const std::filesystem::path& dir, const std::filesystem::path& library,
                  const std::filesystem::path& tokenDir = {});
  ~SoftHsmInstance();
  SoftHsmInstance(const SoftHsmInstance&) = delete;
  SoftHsmInstance& operator=(const SoftHsmInstance&) = delete;

  CK_FUNCTION_LIST& p11() { return *functions_; }
  // The token this device uses: the first initialised one, else the first slot.
  CK_SLOT_ID slot() const { return slot_; }
  const std::filesystem::path& tokenDir() const { return tokenDir_; }

  // Finalises the library (closing every session), runs `change` on the
  // stopped store, and starts again; the slot is chosen anew.
  template <typename Change>
  void restart(Change change) {
    stop();
    change(tokenDir_);
    start();
  }
  // A store without any token: the next start shows one uninitialised slot.
  void wipe();

 private:
  void start();
  void stop();
  void chooseSlot();

  std::filesystem::path tokenDir_;
  std::filesystem::path config_;
  void* handle_ = nullptr;
  CK_FUNCTION_LIST* functions_ = nullptr;
  CK_SLOT_ID slot_ = 0;
  bool running_ = false;
};

// Blank-pads (or cuts) text to a fixed PKCS#11 field width.
std::string padded(const std::string& text, size_t width);

}  // namespace devsim
