// What a device keeps besides its token: the state the request handlers read
// and change. The USB side (plugging, framing, faults) is Device's business.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "softhsm_instance.h"

namespace devsim {

struct DeviceIdentity {
  std::string name;  // the control interface's key; the serial unless given
  std::string serial;
  std::string product = "Vexor";
  std::string manufacturer = "Calderix";
  uint16_t vid = 0x0483, pid = 0xA2AC, usagePage = 0xFF00, usage = 0x0001, release = 0x0100;
  int interfaceNumber = 0;
  uint8_t firmwareMajor = 2, firmwareMinor = 3;
  bool u2fhid = false;       // framing: U2FHID (and HID reports) rather than HID reports only
  bool answersProbe = true;  // U2FHID devices only
  bool initialised = true;   // token initialised at creation
  std::string label;         // token label at creation; empty: "Token " + serial
  // An existing SoftHSM2 token directory to use as the store instead of a
  // fresh one, so that another program can use the same token (in turn).
  // The device's token is its first initialised one; `initialised` and
  // `label` do not apply.
  std::string tokenDir;
};

// Device policy as the vendor functions read and set it.
struct DevicePolicy {
  uint32_t maxUserLoginFailures = 0;
  uint32_t maxSOLoginFailures = 0;
  uint32_t sessionTimeoutMinutes = 0;
  uint32_t bitOptions = 0;
  uint32_t minPinLength = 4;
  uint32_t maxPinLength = 255;
};

// A backup being read out piece by piece, and a restore being received.
struct BackupTransfer {
  bool active = false;
  std::vector<uint8_t> blob;
  size_t offset = 0;
  uint32_t expectedHandle = 0;  // the continuation the next request must carry
};

struct RestoreTransfer {
  bool active = false;
  uint32_t total = 0;
  std::vector<uint8_t> data;
};

struct Pins {
  std::string user = "123456";
  std::string so = "12345678";
};

class DeviceState {
 public:
  DeviceState(DeviceIdentity identity, const std::string& dir, const std::string& softhsmLibrary, Pins pins);

  const DeviceIdentity& identity() const { return identity_; }
  CK_FUNCTION_LIST& p11() { return store_.p11(); }
  CK_SLOT_ID slot() const { return store_.slot(); }
  SoftHsmInstance& store() { return store_; }
  const Pins& defaultPins() const { return pins_; }

  DevicePolicy& policy() { return policy_; }
  bool buttonPressed() const { return button_; }
  void setButton(bool pressed) { button_ = pressed; }

  // Firmware version now installed (the identity keeps the one at creation).
  uint8_t firmwareMajor() const { return static_cast<uint8_t>(firmware_ >> 8); }
  uint8_t firmwareMinor() const { return static_cast<uint8_t>(firmware_ & 0xFF); }
  void setFirmware(uint8_t major, uint8_t minor) { firmware_ = static_cast<uint16_t>(major << 8 | minor); }
  // A restart the device carries out once its current answer is sent: out of
  // the enumeration for that many milliseconds, then back with its state.
  void requestRestart(int offlineMs) { restartMs_ = offlineMs; }
  std::optional<int> takeRestart() { return std::exchange(restartMs_, std::nullopt); }

  // Device clock: the host sets it; it runs on from there.
  void setTime(uint64_t secondsSince1970);
  uint64_t now() const;

  // Device log: each line "YYYYMMDDhhmmss:text", stamped with the device clock (UTC); oldest first.
  void log(const std::string& text);
  std::vector<std::string> logLines() const;

  // Factory state: a fresh uninitialised token, the default policy, no bitcoin key.
  void factoryReset();

  // Secret behind the token's bitcoin key; empty when none was imported.
  std::vector<uint8_t>& bitcoinSeed() { return bitcoinSeed_; }

  BackupTransfer& backupTransfer() { return backup_; }
  RestoreTransfer& restoreTransfer() { return restore_; }
  // The whole storage (policy, bitcoin seed, token files) as one checked blob.
  std::vector<uint8_t> exportStorage();
  // Puts a blob of exportStorage back: CKR_DATA_INVALID for anything else.
  // Every session of the token ends.
  CK_RV importStorage(const std::vector<uint8_t>& blob);
  // Initialises the token with a label and both PINs; returns the first failing CK_RV.
  CK_RV initialiseToken(const std::string& label, const std::string& soPin, const std::string& userPin);

 private:
  DeviceIdentity identity_;
  Pins pins_;
  SoftHsmInstance store_;
  DevicePolicy policy_;
  std::atomic<bool> button_{true};
  std::atomic<uint16_t> firmware_;
  std::optional<int> restartMs_;  // only touched while serving a request
  std::vector<uint8_t> bitcoinSeed_;
  BackupTransfer backup_;
  RestoreTransfer restore_;

  mutable std::mutex mutex_;  // clock and log: read by the control thread too
  bool clockSet_ = false;
  uint64_t clockBase_ = 0;
  std::chrono::steady_clock::time_point clockSetAt_;
  std::vector<std::string> log_;
};

}  // namespace devsim
