// The file a signature is written to: a temporary file beside it, renamed
// over it only when the whole signature was written, so that a failure
// leaves neither a partial file nor a damaged earlier one.
#pragma once

#include <openssl/bio.h>

#include <string>

class CSignatureOutput {
 public:
  CSignatureOutput() = default;
  ~CSignatureOutput();  // removes the temporary file unless committed
  CSignatureOutput(const CSignatureOutput&) = delete;
  CSignatureOutput& operator=(const CSignatureOutput&) = delete;

  bool bOpen(const std::string& path);
  BIO* bio() const { return m_bio; }
  // Flushes, closes and renames the temporary file over the output.
  bool bCommit();

 private:
  void vDiscard();

  std::string m_path;
  std::string m_temporaryPath;
  BIO* m_bio = nullptr;
};

// Whether both paths name one existing file (same device and inode).
bool bSameFile(const std::string& first, const std::string& second);
