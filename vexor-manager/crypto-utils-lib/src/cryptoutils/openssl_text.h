// OpenSSL's error queue as text for the toolbox's log.
#pragma once

#include <openssl/bio.h>

#include <string>

// A memory BIO that collects error lines; freed with the object.
class CMemoryBio {
 public:
  CMemoryBio();
  ~CMemoryBio();
  CMemoryBio(const CMemoryBio&) = delete;
  CMemoryBio& operator=(const CMemoryBio&) = delete;

  BIO* get() const { return m_bio; }
  // Moves OpenSSL's error queue into the BIO.
  void vTakeErrorQueue();
  std::string text() const;

 private:
  BIO* m_bio;
};

// OpenSSL's error queue as text, emptying it.
std::string openSslErrors();
