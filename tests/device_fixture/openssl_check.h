// Results of the device checked with OpenSSL: the public keys the device
// reports, signatures, ciphertexts, digests and MACs computed independently.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "device_keys.h"

namespace device_testing {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The public key of a device key pair, from its attributes.
Pkey rsaPublicKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE publicKey);
Pkey ecPublicKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE publicKey);

enum class RsaPadding { Pkcs1, Pss };

// digest: an OpenSSL digest name ("SHA256"). PSS uses MGF1 with the same
// digest and a salt of the digest's length.
bool verifyRsa(EVP_PKEY* key, const std::string& digest, RsaPadding padding, const Bytes& data,
               const Bytes& signature);
// signature: r || s as PKCS#11 gives it.
bool verifyEcdsa(EVP_PKEY* key, const std::string& digest, const Bytes& data, const Bytes& signature);

// Fresh DSA domain parameters of those sizes, made by OpenSSL; the public
// key of a device DSA pair; a DSA signature (r || s) checked.
DsaDomain dsaDomain(int primeBits, int subprimeBits);
Pkey dsaPublicKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE publicKey);
bool verifyDsa(EVP_PKEY* key, const std::string& digest, const Bytes& data, const Bytes& signature);

Bytes digestOf(const std::string& digest, const Bytes& data);
Bytes hmacOf(const std::string& digest, const Bytes& key, const Bytes& data);
// cipher: an OpenSSL cipher name ("AES-128-CBC", also the legacy "DES-CBC");
// iv empty for ECB.
Bytes encryptWith(const std::string& cipher, const Bytes& key, const Bytes& iv, const Bytes& data, bool padding);
Bytes rsaEncryptPkcs1(EVP_PKEY* key, const Bytes& data);

// An ephemeral key on the same curve, its uncompressed public point, and the
// ECDH secret it shares with peer.
struct EcdhPeer {
  Pkey key;
  Bytes publicPoint;
};
EcdhPeer ecdhPeer(EVP_PKEY* onCurveOf);
Bytes ecdhSecret(EVP_PKEY* own, EVP_PKEY* peer);

}  // namespace device_testing
