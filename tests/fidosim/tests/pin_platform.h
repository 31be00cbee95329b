// The host's side of ClientPIN protocol 1 written out by hand, for messages
// libfido2 would never send: PINs of the wrong length, a wrong pinAuth,
// missing fields. The ECDH, AES and HMAC are the stand-in's own (libfido2
// checks those against it in the other tests); the CBOR is built here.
#pragma once

#include <cstdint>
#include <string>

#include "key_crypto.h"

namespace fidosim_testing {

using fidosim::TBytes;

// A CTAP2 command to a key through fidosim_transact: the status byte and the
// answer's CBOR; empty when the key gave no answer.
TBytes ctap(size_t key, const TBytes& message);

struct TPinRequest {
  int64_t iSubCommand = 0;
  int64_t iProtocol = 1;
  bool bKeyAgreement = true;
  TBytes pinAuth, newPinEnc, pinHashEnc;
};

class CPinPlatform {
 public:
  explicit CPinPlatform(size_t key = 0) : m_key(key) {}
  // getKeyAgreement, then the shared secret with the key's point; returns
  // the point (x then y), empty on failure.
  TBytes agree();
  // The padded PIN encrypted under the shared secret, with its pinAuth.
  uint8_t setPin(const TBytes& paddedPin, bool bRightPinAuth = true);
  uint8_t changePin(const std::string& currentPin, const TBytes& paddedPin);
  // A ClientPIN message with these fields; the status byte of the answer
  // (0xFF for none).
  uint8_t send(const TPinRequest& request);

  // The PIN followed by zero bytes up to `length`.
  static TBytes padded(const std::string& pin, size_t length = 64);

 private:
  TBytes exchange(const TPinRequest& request);

  size_t m_key;
  fidosim::CKeyAgreement m_own;
  TBytes m_secret;
};

}  // namespace fidosim_testing
