/*
 * Builds ClientPIN messages byte by byte and hands them to a simulated key without going through
 * libfido2. agree() has to succeed first, because it stores the shared secret that setPin and
 * changePin encrypt and authenticate with. Both fill a TPinRequest and pass it through send to
 * exchange, which writes only the fields that are set, so a test can leave out whichever it likes.
 * Every answer is a status byte followed by CBOR, or empty if the key gave none.
 */
#include "pin_platform.h"

#include <cbor.h>

#include "fidosim.h"

namespace fidosim_testing {

namespace {

constexpr uint8_t kCtapHidCbor = 0x10;
constexpr uint8_t kClientPin = 0x06;

// CBOR heads for the small values these messages hold.
void head(TBytes& out, uint8_t u8Major, uint64_t value) {
  // Values below 24 fit into the first byte; larger ones follow in a second byte, so 255 is the
  // limit. A byte string of 64 bytes starts with 0x58 0x40.
  if (value < 24) {
    out.push_back(static_cast<uint8_t>(u8Major << 5 | value));
  } else {
    out.push_back(static_cast<uint8_t>(u8Major << 5 | 24));
    out.push_back(static_cast<uint8_t>(value));
  }
}

// CBOR stores a negative number n as -1 - n, so -3 is written as 2 with major type 1, the byte
// 0x22.
void integer(TBytes& out, int64_t value) {
  if (value >= 0)
    head(out, 0, static_cast<uint64_t>(value));
  else
    head(out, 1, static_cast<uint64_t>(-1 - value));
}

void byteString(TBytes& out, const TBytes& data) {
  head(out, 2, data.size());
  out.insert(out.end(), data.begin(), data.end());
}

// The data must hold at least 16 bytes; the callers pass SHA-256 and HMAC results of 32.
TBytes left16(const TBytes& data) { return TBytes(data.begin(), data.begin() + 16); }

TBytes joined(TBytes a, const TBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The coordinates of the COSE key in a getKeyAgreement answer.
bool keyPoint(const TBytes& answer, TBytes& x, TBytes& y) {
  cbor_load_result result;
  // Skips the status byte, so the answer must not be empty; agree() checks that before calling.
  cbor_item_t* pMap = cbor_load(answer.data() + 1, answer.size() - 1, &result);
  if (pMap == nullptr) return false;
  for (size_t i = 0; i < cbor_map_size(pMap); ++i) {
    cbor_item_t* pCose = cbor_map_handle(pMap)[i].value;
    for (size_t j = 0; cbor_isa_map(pCose) && j < cbor_map_size(pCose); ++j) {
      const cbor_pair& pair = cbor_map_handle(pCose)[j];
      // The curve also has a negative label, but its value is an integer, so the byte string test
      // leaves only the coordinates.
      if (!cbor_isa_negint(pair.key) || !cbor_isa_bytestring(pair.value)) continue;
      TBytes value(cbor_bytestring_handle(pair.value),
                   cbor_bytestring_handle(pair.value) + cbor_bytestring_length(pair.value));
      (cbor_get_int(pair.key) == 1 ? x : y) = value;  // -2 is x, -3 is y
    }
  }
  cbor_decref(&pMap);
  // A coordinate that was not found is still empty and fails here.
  return x.size() == 32 && y.size() == 32;
}

}  // namespace

TBytes ctap(size_t key, const TBytes& message) {
  TBytes reply(2048);
  int iLength = fidosim_transact(key, kCtapHidCbor, message.data(), message.size(), reply.data(), reply.size());
  reply.resize(iLength < 0 ? 0 : static_cast<size_t>(iLength));
  return reply;
}

TBytes CPinPlatform::agree() {
  TPinRequest request;
  request.iSubCommand = 2;
  request.bKeyAgreement = false;
  TBytes answer = exchange(request), x, y;
  if (answer.empty() || answer[0] != 0 || !keyPoint(answer, x, y)) return {};
  // A failed agreement returns before this line and leaves the earlier secret in place.
  m_secret = m_own.sharedSecret(x, y);
  return joined(x, y);
}

uint8_t CPinPlatform::setPin(const TBytes& paddedPin, bool bRightPinAuth) {
  TPinRequest request;
  request.iSubCommand = 3;
  fidosim::aes256Cbc(true, m_secret, paddedPin, request.newPinEnc);
  // The authentication covers the encrypted PIN, so the encryption has to come first.
  request.pinAuth = left16(fidosim::hmacSha256(m_secret, request.newPinEnc));
  // Flipping one bit gives a wrong value that still has the right length.
  if (!bRightPinAuth) request.pinAuth[0] ^= 1;
  return send(request);
}

uint8_t CPinPlatform::changePin(const std::string& currentPin, const TBytes& paddedPin) {
  TPinRequest request;
  request.iSubCommand = 4;
  fidosim::aes256Cbc(true, m_secret, paddedPin, request.newPinEnc);
  fidosim::aes256Cbc(true, m_secret, left16(fidosim::sha256(TBytes(currentPin.begin(), currentPin.end()))),
                     request.pinHashEnc);
  // Covers both encrypted values, the new PIN before the hash of the current one.
  request.pinAuth = left16(fidosim::hmacSha256(m_secret, joined(request.newPinEnc, request.pinHashEnc)));
  return send(request);
}

uint8_t CPinPlatform::send(const TPinRequest& request) {
  TBytes answer = exchange(request);
  return answer.empty() ? 0xFF : answer[0];
}

TBytes CPinPlatform::exchange(const TPinRequest& request) {
  TBytes fields;
  uint8_t u8Count = 0;
  auto field = [&](int64_t iKey) {
    integer(fields, iKey);
    ++u8Count;
  };
  // A negative number leaves the field out, as an empty byte string does for the later ones. The
  // keys are written in ascending order, as CTAP2's canonical CBOR demands.
  if (request.iProtocol >= 0) field(1), integer(fields, request.iProtocol);
  if (request.iSubCommand >= 0) field(2), integer(fields, request.iSubCommand);
  if (request.bKeyAgreement) {
    TBytes x, y;
    m_own.publicPoint(x, y);
    field(3);
    fields.insert(fields.end(), {0xA5, 0x01, 0x02, 0x03, 0x38, 0x18, 0x20, 0x01});  // EC2, ECDH-ES+HKDF-256, P-256
    integer(fields, -2), byteString(fields, x), integer(fields, -3), byteString(fields, y);
  }
  if (!request.pinAuth.empty()) field(4), byteString(fields, request.pinAuth);
  if (!request.newPinEnc.empty()) field(5), byteString(fields, request.newPinEnc);
  if (!request.pinHashEnc.empty()) field(6), byteString(fields, request.pinHashEnc);
  TBytes message{kClientPin};
  // The map head carries the number of fields, which is known only now; that is why they were
  // collected separately. All six give 0xA6.
  head(message, 5, u8Count);
  return ctap(m_key, joined(message, fields));
}

// A PIN longer than length is cut off, not refused.
TBytes CPinPlatform::padded(const std::string& pin, size_t length) {
  TBytes out(pin.begin(), pin.end());
  out.resize(length, 0);
  return out;
}

}  // namespace fidosim_testing
