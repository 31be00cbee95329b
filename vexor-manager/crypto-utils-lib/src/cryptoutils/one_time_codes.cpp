// HMAC with a device key, and the HOTP codes (RFC 4226) built on it.
#include <cstdio>

#include "cryptoutils.h"
#include "vexor/module_loader.h"

// Runs one sign operation on the session, from C_SignInit to C_SignFinal. On success mac holds
// exactly the bytes the module reported; it is emptied when the last step fails and left as it was
// when an earlier one does.
CK_RV CCryptoUtils::rvHMAC(ManagedSession& session, CK_MECHANISM_TYPE mechanismType, CK_OBJECT_HANDLE key,
                           const std::vector<unsigned char>& data, std::vector<unsigned char>& mac) {
  CK_MECHANISM mechanism{mechanismType, nullptr, 0};
  CK_RV rv = g_ptr->C_SignInit(session.handle, &mechanism, key);
  if (rv != CKR_OK) return rv;
  rv = g_ptr->C_SignUpdate(session.handle, const_cast<unsigned char*>(data.data()), data.size());
  if (rv != CKR_OK) return rv;
  mac.resize(1024);
  CK_ULONG length = mac.size();
  rv = g_ptr->C_SignFinal(session.handle, mac.data(), &length);
  // A length beyond the buffer is a failure, since the resize below would otherwise pad mac with
  // zero bytes that are no part of the MAC.
  if (rv == CKR_OK && length > mac.size()) rv = CKR_FUNCTION_FAILED;
  if (rv != CKR_OK) {
    mac.clear();
    return rv;
  }
  mac.resize(length);
  return CKR_OK;
}

CK_RV CCryptoUtils::rvHOTP(ManagedSession& session, CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key, CK_ULONG digits,
                           uint64_t counter, std::string& code) {
  std::vector<unsigned char> message(8);
  // The counter goes in big-endian, filled from the last byte: 258 ends in 01 02 after six zero
  // bytes.
  for (int i = 7; i >= 0; --i, counter >>= 8) message[i] = static_cast<unsigned char>(counter & 0xFF);
  std::vector<unsigned char> mac;
  CK_RV rv = rvHMAC(session, mechanism, key, message, mac);
  if (rv != CKR_OK) return rv;
  // digits indexes kModuli below, whose last entry, 8, is the largest modulus a code can use.
  if (digits < 1 || digits > 8) return CKR_ARGUMENTS_BAD;
  // The truncation reads up to 19 bytes; anything shorter than SHA-1's 20 is not a usable MAC.
  if (mac.size() < 20) return CKR_FUNCTION_FAILED;

  static const uint32_t kModuli[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  // The low four bits of the last byte choose where to read: 0x5A gives offset 10, so bytes 10 to
  // 13. Masking the first of them with 0x7F keeps the value below 2^31.
  size_t offset = mac.back() & 0x0F;
  uint32_t value = (static_cast<uint32_t>(mac[offset] & 0x7F) << 24) | (static_cast<uint32_t>(mac[offset + 1]) << 16) |
                   (static_cast<uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
  char text[16];
  // Leading zeros belong to the code: with 6 digits, 5000042 becomes "000042".
  std::snprintf(text, sizeof text, "%0*u", static_cast<int>(digits), value % kModuli[digits]);
  code = text;
  return CKR_OK;
}
