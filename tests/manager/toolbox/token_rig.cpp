/*
 * The rig prepares fresh tokens on the chosen backend, loads the matching PKCS#11 module into
 * g_ptr and records the slot and serial number of each token. The order matters: devices or token
 * files and their configuration come first, then the module is loaded, then its slots are listed.
 * Tests address a token by index, which leads into m_slots and m_serials, both filled in label
 * order. The module is shared through globals, and the destructor releases it before the simulator
 * and the directory go.
 */
#include "token_rig.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "cryptoutils/slot_token.h"
#include "manager_environment.h"
#include "vexor/module_loader.h"

namespace toolbox_testing {

namespace {

const char kSoftHsmModule[] = "/usr/lib/softhsm/libsofthsm2.so";
const char kSoPin[] = "12345678";

std::string trimmed(const CK_UTF8CHAR* text, size_t size) {
  // PKCS#11 text fields are padded with blanks and have no terminating zero, hence the explicit
  // size. For a field of blanks only, npos + 1 wraps to 0 and the result is empty.
  std::string value(reinterpret_cast<const char*>(text), size);
  return value.substr(0, value.find_last_not_of(' ') + 1);
}

struct TListedToken {
  std::string label;
  CK_SLOT_ID slot;
  std::string serial;
  bool operator<(const TListedToken& other) const { return label < other.label; }
};

// The slots with an initialised token, in the order of their labels.
std::vector<TListedToken> initialisedTokens() {
  if (g_ptr->C_Initialize(nullptr) != CKR_OK) throw std::runtime_error("C_Initialize failed");
  CK_ULONG count = 0;
  // The first call, without a buffer, only asks for the count; the second fills the list and may
  // report fewer slots, hence the resize.
  g_ptr->C_GetSlotList(CK_TRUE, nullptr, &count);
  std::vector<CK_SLOT_ID> all(count);
  g_ptr->C_GetSlotList(CK_TRUE, all.data(), &count);
  all.resize(count);
  std::vector<TListedToken> labelled;
  for (CK_SLOT_ID slot : all) {
    CK_TOKEN_INFO info;
    // SoftHSM also offers a slot with an uninitialised token. Without the flag check it would be
    // listed and upset the count in the constructor.
    if (g_ptr->C_GetTokenInfo(slot, &info) == CKR_OK && (info.flags & CKF_TOKEN_INITIALIZED))
      labelled.push_back({trimmed(info.label, sizeof info.label), slot, tokenSerialNumber(info)});
  }
  // Tests open their own C_Initialize bracket and expect to be the first, so the listing must not
  // leave the module initialised.
  g_ptr->C_Finalize(nullptr);
  std::sort(labelled.begin(), labelled.end());
  return labelled;
}

}  // namespace

EBackend backend() {
  const char* name = std::getenv("VEXOR_TOOLBOX_BACKEND");
  if (name == nullptr || std::string(name) == "sim") return EBackend::Simulator;
  if (std::string(name) == "softhsm") return EBackend::SoftHsm;
  // An unknown name throws instead of falling back, so a misspelt setting cannot quietly test the
  // wrong backend.
  throw std::runtime_error(std::string("unknown VEXOR_TOOLBOX_BACKEND ") + name);
}

std::string backendName() { return backend() == EBackend::SoftHsm ? "softhsm" : "sim"; }

CTokenRig::CTokenRig(size_t tokens) {
  if (backend() == EBackend::Simulator) {
    m_dir = std::make_unique<testing_support::ScopedWorkDir>();
    devsim::SimulatorOptions options;
    for (size_t i = 0; i < tokens; ++i) {
      devsim::DeviceSpec device;
      device.serial = deviceName(i);
      options.devices.push_back(device);
    }
    options.userPin = m_userPin;
    options.soPin = kSoPin;
    m_simulator = std::make_unique<devsim::Simulator>(options);
    m_modulePath = testing_support::builtModulePath();
  } else {
    m_dir = std::make_unique<testing_support::ScopedWorkDir>("");
    std::filesystem::create_directory(file("tokens"));
    m_dir->write("softhsm2.conf", "directories.tokendir = " + file("tokens") +
                                      "\nobjectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n");
    // This must come before softhsm2-util runs and before the module is loaded, as both find the
    // token directory through this variable.
    setenv("SOFTHSM2_CONF", file("softhsm2.conf").c_str(), 1);
    for (size_t i = 0; i < tokens; ++i) {
      testing_support::ToolRun made =
          testing_support::runTool("softhsm2-util --init-token --free --label 'Token " + std::to_string(i + 1) +
                                   "' --pin " + m_userPin + " --so-pin " + kSoPin);
      if (made.status != 0) throw std::runtime_error("softhsm2-util failed: " + made.output);
    }
    m_modulePath = kSoftHsmModule;
  }
  if (iLoadLib(&gs_p11Library, &g_ptr, m_modulePath.c_str()) != 0)
    throw std::runtime_error("the loader refused " + m_modulePath);
  for (const TListedToken& token : initialisedTokens()) {
    m_slots.push_back(token.slot);
    m_serials.push_back(token.serial);
  }
  // After this check, slot(i) and serial(i) are valid for each i below the number of tokens asked
  // for.
  if (m_slots.size() != tokens) throw std::runtime_error("not every token has a slot");
}

CTokenRig::~CTokenRig() { releaseLib(gs_p11Library); }

std::string CTokenRig::deviceName(size_t token) const {
  // The module takes serial numbers of 12 hexadecimal digits.
  char serial[16];
  // Seven fixed characters and five decimal digits make the 12: token 0 is 70C0B0A00001.
  std::snprintf(serial, sizeof serial, "70C0B0A%05zu", token + 1);
  return serial;
}

std::vector<devsim::Message> CTokenRig::requests(size_t token) const {
  // There is no simulator on SoftHSM, so callers check simulated() first.
  return m_simulator->requests(deviceName(token));
}

void CTokenRig::clearRequests(size_t token) const { m_simulator->clearLogs(deviceName(token)); }

testing_support::ToolRun CTokenRig::pkcs11Tool(size_t token, const std::string& arguments) const {
  return testing_support::runTool("pkcs11-tool --module '" + m_modulePath + "' --slot " + std::to_string(slot(token)) +
                                  " " + arguments);
}

}  // namespace toolbox_testing
