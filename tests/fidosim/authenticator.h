// One simulated FIDO2 key's CTAP2 side: GetInfo, ClientPIN protocol 1,
// Reset, and the credentials metadata, which proves a PIN token; with the
// key's PIN state.
#pragma once

#include "ctap_cbor.h"
#include "key_crypto.h"

namespace fidosim {

// What the person at the key and the test script add to a command.
struct TKeyInputs {
  bool bButtonPressed = false;
  int iScriptedStatus = -1;  // answers the next setPIN, changePIN or Reset; -1: none. Used once.
};

class CAuthenticator {
 public:
  CAuthenticator();
  // One CTAP2 command (its command byte, then its CBOR); the answer is the
  // status byte followed by the answer's CBOR.
  TBytes answer(const TBytes& request, TKeyInputs& inputs);
  // Unplugged and plugged in again: a fresh key agreement, and a PIN blocked
  // by wrong tries in a row may be tried again.
  void powerCycle();

 private:
  TBytes clientPin(const TClientPinRequest& request, TKeyInputs& inputs);
  TBytes setPin(const TClientPinRequest& request, const TBytes& secret);
  TBytes changePin(const TClientPinRequest& request, const TBytes& secret);
  TBytes pinToken(const TClientPinRequest& request, const TBytes& secret);
  TBytes credentialsMetadata(const TCredentialManagementRequest& request) const;
  TBytes reset(TKeyInputs& inputs);
  // kStatusOk while the current PIN may be tried.
  uint8_t pinUsable() const;
  // Decrypts pinHashEnc and compares it with the stored PIN, counting a try.
  uint8_t checkCurrentPin(const TBytes& secret, const TBytes& pinHashEnc);
  // Decrypts newPinEnc and keeps it as the PIN.
  uint8_t storeNewPin(const TBytes& secret, const TBytes& newPinEnc);
  bool authentic(const TBytes& secret, const TBytes& message, const TBytes& pinAuth) const;

  CKeyAgreement m_keyAgreement;
  TBytes m_pinHash;  // first 16 bytes of SHA-256 of the PIN; empty while none is set
  int m_iRetries;
  int m_iMismatchesInRow = 0;  // since power-up; the third blocks the PIN until the next
  TBytes m_pinToken;
};

}  // namespace fidosim
