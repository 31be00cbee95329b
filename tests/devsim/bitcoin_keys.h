// Deterministic secp256k1 keys of the bitcoin functions: a master key from the
// imported seed, and one child key per key path. The derivation is the
// device's own; the host only carries the bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace devsim::bitcoin {

// The private scalar (32 bytes) of the key that the path names under the seed.
// An empty path names the master key.
std::vector<uint8_t> privateKey(const std::vector<uint8_t>& seed, const std::vector<uint8_t>& path);
// Compressed public key, 33 bytes.
std::vector<uint8_t> publicKey(const std::vector<uint8_t>& privateScalar);
// ECDSA signature of a hash, DER-encoded.
std::vector<uint8_t> sign(const std::vector<uint8_t>& privateScalar, const std::vector<uint8_t>& hash);

}  // namespace devsim::bitcoin
