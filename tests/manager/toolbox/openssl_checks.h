#pragma once

// What OpenSSL (and pkcs11-tool) say of the files the toolbox writes.
#include <gtest/gtest.h>

#include <string>

#include "token_rig.h"

namespace toolbox_testing {

// `openssl req -verify` on a PEM request: its self-signature checks out.
::testing::AssertionResult requestVerifies(const std::string& csrPath);
// The request's public key, and its text form.
std::string requestPublicKey(const std::string& csrPath);
std::string requestText(const std::string& csrPath);
// The public key of the device key pair with the ID, in PEM, as OpenSSL reads
// it from the key's attribute values.
std::string devicePublicKey(const CTokenRig& rig, size_t token, const std::string& id);

// `openssl cms -verify` of a signature (with its data when detached) against the CA.
::testing::AssertionResult opensslVerifies(const std::string& signaturePath, const std::string& dataPath, bool detached,
                                           bool binary, const std::string& caPath);

}  // namespace toolbox_testing
