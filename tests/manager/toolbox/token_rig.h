#pragma once

// The tokens a toolbox test works on, reached through the manager's module
// loader (g_ptr) as the manager reaches them: libvexor on simulated devices
// ("sim"), or SoftHSM2 loaded directly as another maker's module
// ("softhsm"). Each test is registered once per backend; VEXOR_TOOLBOX_BACKEND
// names the one it runs on.
#include <p11-kit/pkcs11.h>

#include <memory>
#include <string>
#include <vector>

#include "devsim_client.h"
#include "tools.h"
#include "work_dir.h"

namespace toolbox_testing {

enum class EBackend { Simulator, SoftHsm };
EBackend backend();
std::string backendName();  // "sim" or "softhsm"

class CTokenRig {
 public:
  // `tokens` initialised tokens with the user PIN below, the module loaded
  // into g_ptr and left uninitialised. The working directory is the rig's
  // temporary directory.
  explicit CTokenRig(size_t tokens = 1);
  ~CTokenRig();
  CTokenRig(const CTokenRig&) = delete;
  CTokenRig& operator=(const CTokenRig&) = delete;

  CK_SLOT_ID slot(size_t token = 0) const { return m_slots.at(token); }
  // The token's serial number as the manager lists it: what a toolbox for
  // that token is given.
  const std::string& serial(size_t token = 0) const { return m_serials.at(token); }
  const std::string& userPin() const { return m_userPin; }
  const std::string& modulePath() const { return m_modulePath; }
  std::string file(const std::string& name) const { return m_dir->file(name); }
  const std::string& dir() const { return m_dir->path(); }

  bool simulated() const { return m_simulator != nullptr; }
  devsim::Simulator& simulator() const { return *m_simulator; }
  std::string deviceName(size_t token = 0) const;  // the simulated device's serial
  // The device's decoded requests since the last clear (simulator only).
  std::vector<devsim::Message> requests(size_t token = 0) const;
  void clearRequests(size_t token = 0) const;

  // pkcs11-tool on the rig's module and the token's slot.
  testing_support::ToolRun pkcs11Tool(size_t token, const std::string& arguments) const;

 private:
  std::unique_ptr<testing_support::ScopedWorkDir> m_dir;
  std::unique_ptr<devsim::Simulator> m_simulator;
  std::string m_modulePath;
  std::string m_userPin = "123456";
  std::vector<CK_SLOT_ID> m_slots;
  std::vector<std::string> m_serials;
};

}  // namespace toolbox_testing
