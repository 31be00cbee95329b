/*
 * Sets up a device's token and carries its clock, log, factory reset and storage backup.
 * Construction opens the store and, for a fresh one, may initialise the token through PKCS#11.
 * Export and import handle policy, bitcoin seed and token files as one unit. mutex_ covers only
 * the clock and the log, not that storage.
 */
#include "device_state.h"

#include <ctime>
#include <stdexcept>

#include "storage_image.h"

namespace devsim {

// identity_ is declared before store_ and firmware_, which read it after the parameter has been
// moved from. Version 2.3 is packed as 0x0203.
DeviceState::DeviceState(DeviceIdentity identity, const std::string& dir, const std::string& softhsmLibrary, Pins pins)
    : identity_(std::move(identity)),
      pins_(std::move(pins)),
      store_(dir, softhsmLibrary, identity_.tokenDir),
      firmware_(static_cast<uint16_t>(identity_.firmwareMajor << 8 | identity_.firmwareMinor)) {
  // A token directory given from outside is left as it is, because C_InitToken would destroy the
  // objects in it.
  if (identity_.initialised && identity_.tokenDir.empty()) {
    std::string label = identity_.label.empty() ? "Token " + identity_.serial : identity_.label;
    CK_RV rv = initialiseToken(label, pins_.so, pins_.user);
    if (rv != CKR_OK) throw std::runtime_error("cannot initialise the token of " + identity_.name);
  }
}

void DeviceState::setTime(uint64_t secondsSince1970) {
  std::lock_guard<std::mutex> lock(mutex_);
  clockSet_ = true;
  clockBase_ = secondsSince1970;
  // The steady clock measures the time since, so changes to the host's clock have no effect: set
  // to 1000, the device reads 1005 five seconds later.
  clockSetAt_ = std::chrono::steady_clock::now();
}

uint64_t DeviceState::now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!clockSet_) return static_cast<uint64_t>(std::time(nullptr));
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - clockSetAt_);
  return clockBase_ + static_cast<uint64_t>(elapsed.count());
}

void DeviceState::log(const std::string& text) {
  // now() locks mutex_ itself, so it has to run before the lock below; the mutex is not recursive.
  const std::time_t t = static_cast<std::time_t>(now());
  std::tm parts{};
  gmtime_r(&t, &parts);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &parts);
  std::lock_guard<std::mutex> lock(mutex_);
  log_.push_back(std::string(stamp) + ":" + text);
}

std::vector<std::string> DeviceState::logLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

// Also drops half-done transfers, so an old continuation is refused afterwards. The clock, the
// earlier log lines and the installed firmware version stay.
void DeviceState::factoryReset() {
  store_.wipe();
  policy_ = DevicePolicy{};
  bitcoinSeed_.clear();
  backup_ = BackupTransfer{};
  restore_ = RestoreTransfer{};
  log("factory reset");
}

std::vector<uint8_t> DeviceState::exportStorage() {
  StorageImage image{policy_, bitcoinSeed_, readTokenFiles(store_.tokenDir())};
  return packStorage(image);
}

CK_RV DeviceState::importStorage(const std::vector<uint8_t>& blob) {
  // Unpacked before anything changes, so a refused blob leaves policy, seed and token as they
  // were.
  std::optional<StorageImage> image = unpackStorage(blob);
  if (!image) {
    log("restore refused: not a backup of this device type");
    return CKR_DATA_INVALID;
  }
  store_.restart([&](const std::filesystem::path& tokens) { writeTokenFiles(tokens, image->files); });
  policy_ = image->policy;
  bitcoinSeed_ = image->bitcoinSeed;
  log("storage restored");
  return CKR_OK;
}

CK_RV DeviceState::initialiseToken(const std::string& label, const std::string& soPin, const std::string& userPin) {
  CK_FUNCTION_LIST& f = p11();
  // C_InitToken takes no label length: it reads exactly 32 bytes, padded with blanks and without a
  // terminator.
  std::string label32 = padded(label, 32);
  auto so = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(soPin.data()));
  auto user = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(userPin.data()));
  CK_RV rv = f.C_InitToken(slot(), so, soPin.size(), reinterpret_cast<CK_UTF8CHAR*>(label32.data()));
  if (rv != CKR_OK) return rv;
  CK_SESSION_HANDLE session;
  rv = f.C_OpenSession(slot(), CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
  if (rv != CKR_OK) return rv;
  // PKCS#11 lets only the logged-in SO set the user PIN, in a read-write session. The results of
  // logout and close are ignored, so rv keeps the first failure.
  rv = f.C_Login(session, CKU_SO, so, soPin.size());
  if (rv == CKR_OK) rv = f.C_InitPIN(session, user, userPin.size());
  f.C_Logout(session);
  f.C_CloseSession(session);
  if (rv == CKR_OK) log("token initialised");
  return rv;
}

}  // namespace devsim
