#pragma once

// A program's work that must go on while other programs come and go: a
// P-256 signature every 50 ms in a session of this process, from a thread.
#include <p11-kit/pkcs11.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "device_keys.h"

namespace device_testing {

class BackgroundSigner {
 public:
  explicit BackgroundSigner(CK_SESSION_HANDLE session) : m_session(session) {
    m_key = generateEcPair(session, kP256);
    m_thread = std::thread([this] { loop(); });
  }
  ~BackgroundSigner() { stop(); }

  // Stops it; the signatures made and the first failure ("" when none).
  void stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  long signatures() const { return m_signatures; }
  long failures() const { return m_failures; }
  std::string firstFailure() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_first;
  }

 private:
  void loop() {
    CK_BYTE digest[32] = {1, 2, 3};
    while (!m_stop) {
      CK_MECHANISM ecdsa = {CKM_ECDSA, nullptr, 0};
      CK_BYTE signature[128];
      CK_ULONG length = sizeof signature;
      CK_RV rv = C_SignInit(m_session, &ecdsa, m_key.privateKey);
      if (rv == CKR_OK) rv = C_Sign(m_session, digest, sizeof digest, signature, &length);
      if (rv == CKR_OK) {
        ++m_signatures;
      } else {
        ++m_failures;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_first.empty()) m_first = "C_Sign: " + std::to_string(rv);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  CK_SESSION_HANDLE m_session;
  KeyPair m_key;
  std::atomic<bool> m_stop{false};
  std::atomic<long> m_signatures{0}, m_failures{0};
  std::mutex m_mutex;
  std::string m_first;
  std::thread m_thread;
};

}  // namespace device_testing
