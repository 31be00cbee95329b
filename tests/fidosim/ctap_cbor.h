// The CBOR of the CTAP2 messages the simulated key understands: ClientPIN
// requests in, the answers (status byte 0 and their CBOR) out.
#pragma once

#include <cstdint>

#include "key_crypto.h"

namespace fidosim {

// CTAP status bytes used by the key.
enum ECtapStatus : uint8_t {
  kStatusOk = 0x00,
  kStatusInvalidCommand = 0x01,
  kStatusInvalidParameter = 0x02,
  kStatusInvalidLength = 0x03,
  kStatusCborUnexpectedType = 0x11,
  kStatusInvalidCbor = 0x12,
  kStatusMissingParameter = 0x14,
  kStatusOperationDenied = 0x27,
  kStatusPinInvalid = 0x31,
  kStatusPinBlocked = 0x32,
  kStatusPinAuthInvalid = 0x33,
  kStatusPinAuthBlocked = 0x34,
  kStatusPinNotSet = 0x35,
  kStatusPinRequired = 0x36,
  kStatusPinPolicyViolation = 0x37,
  kStatusInvalidSubcommand = 0x3E,
};

// The fields of a ClientPIN request; absent ones empty or -1.
struct TClientPinRequest {
  int64_t iProtocol = -1;
  int64_t iSubCommand = -1;
  bool bHasKeyAgreement = false;
  TBytes platformX, platformY;  // the platform's COSE key (-2, -3)
  TBytes pinAuth, newPinEnc, pinHashEnc;
};

// The fields of a credential management request that the key reads.
struct TCredentialManagementRequest {
  int64_t iSubCommand = -1;
  int64_t iProtocol = -1;
  TBytes pinAuth;
};

// kStatusOk, or the status that answers a malformed request.
uint8_t parseClientPin(const uint8_t* pData, size_t length, TClientPinRequest& request);
uint8_t parseCredentialManagement(const uint8_t* pData, size_t length, TCredentialManagementRequest& request);

TBytes encodeInfo(bool bPinSet, const TBytes& aaguid);
TBytes encodeRetries(int iRetries);
TBytes encodeKeyAgreement(const TBytes& x, const TBytes& y);
TBytes encodePinToken(const TBytes& encryptedToken);
// Credentials metadata: how many resident credentials there are and how many more fit.
TBytes encodeCredentialsMetadata(int iExisting, int iRemaining);

}  // namespace fidosim
