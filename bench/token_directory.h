// SoftHSM2 token directories that every stack under test reaches: the shared
// token with an EC P-256 key pair and its certificate, and sets of plain
// tokens for the C_Initialize cases.
#pragma once

#include <string>
#include <vector>

#include "pkcs11_module.h"

namespace bench {

constexpr const char* kUserPin = "123456";
constexpr const char* kSoPin = "12345678";
constexpr const char* kSharedLabel = "bench";
constexpr const char* kKeyLabel = "bench-key";
constexpr const char* kCertificateLabel = "bench-cert";

struct TokenDirectory {
  std::string tokens;              // the token directory
  std::string config;              // a softhsm2.conf naming it
  std::vector<std::string> labels;  // the labels of its tokens
};

// Makes one initialised token per label, with the PINs above, in
// `where`/tokens, through SoftHSM2 loaded in this process.
TokenDirectory makeTokens(const Pkcs11Module& softhsm, const std::string& where, const std::vector<std::string>& labels);

// The shared token: one token labelled kSharedLabel holding an EC P-256 key
// pair (kKeyLabel) and a self-signed certificate of it (kCertificateLabel).
TokenDirectory makeSharedToken(const Pkcs11Module& softhsm, const std::string& where);

// Points SoftHSM2's next C_Initialize in this process at the directory.
void useTokens(const TokenDirectory& tokens);

}  // namespace bench
