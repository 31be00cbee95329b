#pragma once

// 2FA keys on a simulated device, and the codes oathtool computes for them.
#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <string>

#include "tools.h"

namespace otp_testing {

// The secret of RFC 6238's SHA-1 test vectors, and its base32 form.
inline constexpr const char* kRfcSecret = "12345678901234567890";
inline constexpr const char* kRfcSecretBase32 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

struct TRfcVector {
  uint64_t seconds;
  const char* code;  // 8 digits
};
inline constexpr TRfcVector kRfcVectors[] = {{59, "94287082"},         {1111111109, "07081804"},
                                             {1111111111, "14050471"}, {1234567890, "89005924"},
                                             {2000000000, "69279037"}, {20000000000ull, "65353130"}};

// A 2FA key object (label "2fa", generic secret, sensitive, private) on the
// slot's token (of that serial number), as the enrolment stores one; the
// module is initialised for the call only.
void AddTwoFactorKey(CK_SLOT_ID slot, const std::string& serial, const std::string& pin, const std::string& id,
                     const std::string& secret);

// oathtool's TOTP code of the key (hexadecimal) at the time in seconds.
std::string Oathtool(const std::string& keyHex, int digits, uint64_t seconds);
std::string HexOf(const std::string& bytes);

// The user PIN changed with pkcs11-tool, as on another computer.
testing_support::ToolRun PinChange(CK_SLOT_ID slot, const std::string& pin, const std::string& newPin);

}  // namespace otp_testing
