// How large each kind of file the toolbox reads may be. Beyond it a file is
// refused with a message: it cannot be what it claims to be, or the manager,
// which holds it in memory, would be the one to suffer.
#pragma once

#include <cstdint>

#include "tls_client.h"

// A certificate file (PEM, maybe a chain) or a key file: a few KiB.
constexpr uint64_t kMaxCertificateFileSize = 1024 * 1024;
constexpr uint64_t kMaxKeyFileSize = 1024 * 1024;
// A CA bundle: the same limit as the TLS client's.
constexpr uint64_t kMaxCaBundleSize = calder::kMaxCaFileSize;
// A file to sign or the data of a detached signature, and an attached
// signature, which holds such data.
constexpr uint64_t kMaxSignedDataSize = 1024ull * 1024 * 1024;
constexpr uint64_t kMaxSignatureFileSize = kMaxSignedDataSize;
