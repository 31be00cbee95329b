/*
 * Acts out the command side of a security key: the first byte of a request picks the command, the
 * CBOR helpers decode its parameters, and the reply is a status byte with any CBOR after it. A
 * platform first fetches the key agreement's public point; the secret derived from it then
 * protects the PIN data in both directions. A correct PIN earns the PIN token, which in turn
 * authenticates the metadata request. PIN hash, retry counter, run of mismatches and token carry
 * over between commands.
 */
#include "authenticator.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace fidosim {

namespace {

// Lasts across power cycles, unlike the run of mismatches. From 8, three wrong PINs leave 5 and
// block; after a power cycle three more leave 2; after another, two more reach 0, and then only a
// reset helps.
constexpr int kMaxRetries = 8;
constexpr int kMismatchesBeforeBlock = 3;
constexpr size_t kPinHashLength = 16;
constexpr size_t kPinAuthLength = 16;

enum ECommand : uint8_t {
  kGetInfo = 0x04,
  kClientPin = 0x06,
  kReset = 0x07,
  kCredentialManagement = 0x0A,
  kCredentialManagementPreview = 0x41,
};
constexpr int64_t kGetCredentialsMetadata = 1;
constexpr int kResidentCredentialSlots = 25;
// The model's identifier, the same on every simulated key.
const TBytes kAaguid = {0x5c, 0x1a, 0x7e, 0x02, 0x93, 0x4d, 0x4b, 0x1f, 0xa6, 0x20, 0x3e, 0x58, 0xc4, 0x0d, 0x71, 0x9b};
enum ESubCommand : int64_t { kGetRetries = 1, kGetKeyAgreement = 2, kSetPin = 3, kChangePin = 4, kGetPinToken = 5 };

TBytes status(uint8_t u8Status) { return TBytes{u8Status}; }

// Clears the script before answering, so that it serves a single command.
TBytes takeScriptedStatus(TKeyInputs& inputs) {
  uint8_t u8Scripted = static_cast<uint8_t>(inputs.iScriptedStatus);
  inputs.iScriptedStatus = -1;
  return status(u8Scripted);
}

TBytes concat(TBytes a, const TBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

CAuthenticator::CAuthenticator() : m_iRetries(kMaxRetries), m_pinToken(randomBytes(32)) {}

// Leaves m_pinHash and m_iRetries alone, so replugging does not win back spent tries. The new
// token makes any token handed out before useless for credentialsMetadata.
void CAuthenticator::powerCycle() {
  m_keyAgreement.renew();
  m_iMismatchesInRow = 0;
  m_pinToken = randomBytes(32);
}

TBytes CAuthenticator::answer(const TBytes& request, TKeyInputs& inputs) {
  if (request.empty()) return status(kStatusInvalidLength);
  switch (request[0]) {
    case kGetInfo:
      return encodeInfo(!m_pinHash.empty(), kAaguid);
    case kClientPin: {
      TClientPinRequest fields;
      // The CBOR starts after the command byte. A request of that byte alone passes length 0,
      // which the parser rejects as invalid CBOR.
      uint8_t u8Parsed = parseClientPin(request.data() + 1, request.size() - 1, fields);
      return u8Parsed == kStatusOk ? clientPin(fields, inputs) : status(u8Parsed);
    }
    case kReset:
      return reset(inputs);
    case kCredentialManagement:
    case kCredentialManagementPreview: {
      TCredentialManagementRequest fields;
      uint8_t u8Parsed = parseCredentialManagement(request.data() + 1, request.size() - 1, fields);
      return u8Parsed == kStatusOk ? credentialsMetadata(fields) : status(u8Parsed);
    }
    default:
      return status(kStatusInvalidCommand);
  }
}

TBytes CAuthenticator::clientPin(const TClientPinRequest& request, TKeyInputs& inputs) {
  // A negative number counts as a missing field, so one sent explicitly gets this answer too.
  if (request.iProtocol < 0 || request.iSubCommand < 0) return status(kStatusMissingParameter);
  if (request.iProtocol != 1) return status(kStatusInvalidParameter);
  if (request.iSubCommand == kGetRetries) return encodeRetries(m_iRetries);
  if (request.iSubCommand == kGetKeyAgreement) {
    TBytes x, y;
    m_keyAgreement.publicPoint(x, y);
    return encodeKeyAgreement(x, y);
  }
  // Relies on kSetPin, kChangePin and kGetPinToken being consecutive (3 to 5). Past this line only
  // those three remain, which is why the last return needs no test.
  if (request.iSubCommand < kSetPin || request.iSubCommand > kGetPinToken) return status(kStatusInvalidSubcommand);
  // Comes before the parameter checks, so a scripted answer changes no PIN state. kGetPinToken
  // leaves the script waiting for a later command.
  if (request.iSubCommand != kGetPinToken && inputs.iScriptedStatus >= 0) return takeScriptedStatus(inputs);
  if (!request.bHasKeyAgreement) return status(kStatusMissingParameter);
  TBytes secret = m_keyAgreement.sharedSecret(request.platformX, request.platformY);
  if (secret.empty()) return status(kStatusInvalidParameter);
  if (request.iSubCommand == kSetPin) return setPin(request, secret);
  if (request.iSubCommand == kChangePin) return changePin(request, secret);
  return pinToken(request, secret);
}

TBytes CAuthenticator::setPin(const TClientPinRequest& request, const TBytes& secret) {
  if (request.pinAuth.empty() || request.newPinEnc.empty()) return status(kStatusMissingParameter);
  // Sets a first PIN only; replacing one goes through changePin, which demands the current PIN.
  if (!m_pinHash.empty()) return status(kStatusPinAuthInvalid);
  if (!authentic(secret, request.newPinEnc, request.pinAuth)) return status(kStatusPinAuthInvalid);
  return status(storeNewPin(secret, request.newPinEnc));
}

TBytes CAuthenticator::changePin(const TClientPinRequest& request, const TBytes& secret) {
  if (request.pinAuth.empty() || request.newPinEnc.empty() || request.pinHashEnc.empty())
    return status(kStatusMissingParameter);
  if (uint8_t u8Usable = pinUsable()) return status(u8Usable);
  // The MAC covers newPinEnc followed by pinHashEnc, in that order. A mismatch here costs no
  // retry, since checkCurrentPin has not run yet.
  if (!authentic(secret, concat(request.newPinEnc, request.pinHashEnc), request.pinAuth))
    return status(kStatusPinAuthInvalid);
  uint8_t u8Checked = checkCurrentPin(secret, request.pinHashEnc);
  // If the new PIN is refused, the old one stays in force, and its correct entry has already
  // restored the retry counter.
  return status(u8Checked != kStatusOk ? u8Checked : storeNewPin(secret, request.newPinEnc));
}

// Takes no pinAuth: the encrypted hash of the current PIN is the proof. Repeated requests get the
// same token until powerCycle renews it.
TBytes CAuthenticator::pinToken(const TClientPinRequest& request, const TBytes& secret) {
  if (request.pinHashEnc.empty()) return status(kStatusMissingParameter);
  if (uint8_t u8Usable = pinUsable()) return status(u8Usable);
  uint8_t u8Checked = checkCurrentPin(secret, request.pinHashEnc);
  TBytes encrypted;
  if (u8Checked != kStatusOk) return status(u8Checked);
  if (!aes256Cbc(true, secret, m_pinToken, encrypted)) return status(kStatusInvalidParameter);
  return encodePinToken(encrypted);
}

TBytes CAuthenticator::credentialsMetadata(const TCredentialManagementRequest& request) const {
  if (request.iSubCommand < 0) return status(kStatusMissingParameter);
  if (request.iSubCommand != kGetCredentialsMetadata) return status(kStatusInvalidSubcommand);
  if (request.pinAuth.empty()) return status(kStatusPinRequired);
  if (request.iProtocol != 1) return status(kStatusInvalidParameter);
  // The authenticated message is the single sub-command byte 0x01, with the plain PIN token as the
  // HMAC key.
  if (m_pinHash.empty() || !authentic(m_pinToken, TBytes{kGetCredentialsMetadata}, request.pinAuth))
    return status(kStatusPinAuthInvalid);
  return encodeCredentialsMetadata(0, kResidentCredentialSlots);  // no credential is ever made
}

TBytes CAuthenticator::reset(TKeyInputs& inputs) {
  // A scripted status wins over the button and leaves the PIN in place.
  if (inputs.iScriptedStatus >= 0) return takeScriptedStatus(inputs);
  if (!inputs.bButtonPressed) return status(kStatusOperationDenied);
  m_pinHash.clear();
  m_iRetries = kMaxRetries;
  powerCycle();
  return status(kStatusOk);
}

uint8_t CAuthenticator::pinUsable() const {
  if (m_pinHash.empty()) return kStatusPinNotSet;
  // Tested before the run of mismatches, because a power cycle lifts that block but not this one.
  if (m_iRetries == 0) return kStatusPinBlocked;
  return m_iMismatchesInRow >= kMismatchesBeforeBlock ? kStatusPinAuthBlocked : kStatusOk;
}

// Call only after pinUsable returned kStatusOk: that ensures a try is left to count down and that
// m_pinHash holds the 16 bytes compared here.
uint8_t CAuthenticator::checkCurrentPin(const TBytes& secret, const TBytes& pinHashEnc) {
  --m_iRetries;
  TBytes pinHash;
  // A failed decryption or a wrong length counts as a wrong PIN, and the length test keeps the
  // comparison within the buffer.
  bool bMatch = aes256Cbc(false, secret, pinHashEnc, pinHash) && pinHash.size() == kPinHashLength &&
                CRYPTO_memcmp(pinHash.data(), m_pinHash.data(), kPinHashLength) == 0;
  if (bMatch) {
    m_iRetries = kMaxRetries;
    m_iMismatchesInRow = 0;
    return kStatusOk;
  }
  // A platform that guesses must start over with a new key agreement.
  m_keyAgreement.renew();
  ++m_iMismatchesInRow;
  if (m_iRetries == 0) return kStatusPinBlocked;
  return m_iMismatchesInRow >= kMismatchesBeforeBlock ? kStatusPinAuthBlocked : kStatusPinInvalid;
}

uint8_t CAuthenticator::storeNewPin(const TBytes& secret, const TBytes& newPinEnc) {
  TBytes padded;
  if (!aes256Cbc(false, secret, newPinEnc, padded)) return kStatusInvalidParameter;
  // The PIN ends at the first zero byte: "1234" padded with zeros to 64 bytes gives 4 bytes.
  // Without any zero the whole 64 bytes are taken, and the limit of 63 below refuses them. Lengths
  // are in bytes, not characters.
  TBytes pin(padded.begin(), std::find(padded.begin(), padded.end(), 0));
  if (pin.size() < 4 || pin.size() > 63) return kStatusPinPolicyViolation;
  TBytes digest = sha256(pin);
  m_pinHash.assign(digest.begin(), digest.begin() + kPinHashLength);
  m_iRetries = kMaxRetries;
  return kStatusOk;
}

// Compares only the first 16 of the 32 HMAC bytes. The size test comes first, so a shorter pinAuth
// is not read past its end.
bool CAuthenticator::authentic(const TBytes& secret, const TBytes& message, const TBytes& pinAuth) const {
  TBytes mac = hmacSha256(secret, message);
  return pinAuth.size() == kPinAuthLength && CRYPTO_memcmp(mac.data(), pinAuth.data(), kPinAuthLength) == 0;
}

}  // namespace fidosim
