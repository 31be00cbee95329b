// Value types that the crypto toolbox's callers pass in or get back.
#pragma once

#include <ctime>
#include <string>

// Curve family of EC key generation, in the order of the EC key-pair dialog.
enum EECCurve {
  EC_SEC_R1 = 0,        // secp192r1, secp224r1, secp256r1, secp384r1, secp521r1
  EC_SEC_K1 = 1,        // secp192k1, secp224k1, secp256k1
  EC_BRAINPOOL_R1 = 2,  // brainpoolP256r1, brainpoolP384r1, brainpoolP512r1
  EC_CURVE25519 = 3,
  EC_CURVE448 = 4,
};

// Key-usage bits of a certificate signing request; other bits are ignored.
using TKeyExtensions = int;
constexpr TKeyExtensions KEY_USAGE_DIGITAL_SIGNATURE = 1;
constexpr TKeyExtensions KEY_USAGE_CERTIFICATE_SIGNING = 2;
constexpr TKeyExtensions KEY_USAGE_NON_REPUDIATION = 4;

// The display fields of a distinguished name; empty when the name lacks one.
struct CDN {
  std::string commonName;
  std::string countryName;
  std::string localityName;
  std::string organizationName;
  std::string mail;  // rfc822Mailbox, not the PKCS#9 emailAddress
};

// What a signature check reports of each signer's certificate.
struct CCertificate {
  CDN subject;
  CDN issuer;
  struct tm notBefore {};
  struct tm notAfter {};
  std::string serial;  // upper-case hexadecimal, empty when the certificate has none
};
