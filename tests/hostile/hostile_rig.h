// A device in the framing of the test registration, with the module
// configured with the normal exchange time-out and two data objects whose
// 1000-byte values and whose labels ("first", "second") tell their answers
// apart: an answer that belongs to another request shows.
#pragma once

#include <p11-kit/pkcs11.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "exchange_timeout.h"
#include "framed_simulator.h"
#include "p11.h"

namespace hostile {

using Bytes = std::vector<uint8_t>;

// The exchange time-out the module is configured with (the normal one: it
// bounds the rig's set-up too), and how far past it a failing call may end
// on a loaded machine. The hostile device's pace makes a call that waited per
// read, not per exchange, take several times longer than both together.
constexpr int kTimeoutMs = testing_support::kExchangeTimeoutMs;
constexpr int kMarginMs = testing_support::kExchangeTimeoutMs;

constexpr size_t kValueSize = 1000;

struct Outcome {
  CK_RV rv;
  Bytes value;
  std::chrono::milliseconds elapsed;
};

// How long a call took.
template <typename TCall>
std::chrono::milliseconds timed(TCall call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

class HostileRig {
 public:
  HostileRig();

  testing_support::Framing framing() const { return m_rig.framing(); }
  devsim::Simulator& sim() { return m_rig.sim(); }
  const std::string& name() const { return m_rig.name(); }
  std::string moduleLog() const { return m_rig.dir().read("module.log"); }

  // C_Initialize, a session and the two objects. Separate, so that a test
  // can make the device hostile before the module first reaches it.
  CK_RV initialize();
  void openSessionWithObjects();

  // One C_GetAttributeValue of an object's value, or of its label.
  Outcome readFirst() { return read(m_first, CKA_VALUE); }
  Outcome readSecond() { return read(m_second, CKA_VALUE); }
  Outcome readFirstLabel() { return read(m_first, CKA_LABEL); }
  Outcome readSecondLabel() { return read(m_second, CKA_LABEL); }
  const Bytes& firstValue() const { return m_firstValue; }
  const Bytes& secondValue() const { return m_secondValue; }
  static Bytes firstLabel() { return {'f', 'i', 'r', 's', 't'}; }
  static Bytes secondLabel() { return {'s', 'e', 'c', 'o', 'n', 'd'}; }
  CK_SESSION_HANDLE session() const { return m_session->handle(); }

 private:
  Outcome read(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);

  testing_support::FramedSimulator m_rig;
  std::unique_ptr<testing_support::Initialized> m_init;
  std::unique_ptr<testing_support::Session> m_session;
  Bytes m_firstValue;
  Bytes m_secondValue;
  CK_OBJECT_HANDLE m_first = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE m_second = CK_INVALID_HANDLE;
};

}  // namespace hostile
