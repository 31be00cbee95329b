// mbed TLS contexts freed when their scope ends.
#pragma once

#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>
#include <mbedtls/x509_csr.h>

// Initialising at construction makes the free valid even when nothing was parsed. Copies are
// barred because both would free the same key.
struct CPkContext {
  CPkContext() { mbedtls_pk_init(&pk); }
  ~CPkContext() { mbedtls_pk_free(&pk); }
  CPkContext(const CPkContext&) = delete;
  CPkContext& operator=(const CPkContext&) = delete;
  mbedtls_pk_context pk;
};

// The certificate is the head of a linked list; freeing it releases the parsed ones behind it too.
struct CCertificateChain {
  CCertificateChain() { mbedtls_x509_crt_init(&crt); }
  ~CCertificateChain() { mbedtls_x509_crt_free(&crt); }
  CCertificateChain(const CCertificateChain&) = delete;
  CCertificateChain& operator=(const CCertificateChain&) = delete;
  mbedtls_x509_crt crt;
};

// The writer only refers to the key set on it, so that key must outlive it.
struct CCsrWriter {
  CCsrWriter() { mbedtls_x509write_csr_init(&csr); }
  ~CCsrWriter() { mbedtls_x509write_csr_free(&csr); }
  CCsrWriter(const CCsrWriter&) = delete;
  CCsrWriter& operator=(const CCsrWriter&) = delete;
  mbedtls_x509write_csr csr;
};
