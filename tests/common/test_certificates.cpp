/*
 * Makes a test CA and the server certificates it issues with OpenSSL, and stores them as PEM
 * files. The TestCertificates constructor creates the trusted CA; server() then picks issuer,
 * host, validity, digest and key size for the kind asked for, changing one property from the good
 * case each time. Both CAs and servers go through makeCertificate, which builds, extends and signs
 * in that order. A failed check throws std::runtime_error, and the unique_ptr aliases release
 * OpenSSL objects on the way out.
 */
#include "test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace testing_support {

namespace {

constexpr long kDay = 24 * 60 * 60;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

// Turns an OpenSSL or file failure into an exception; what names the step, as in "test
// certificates: X509_sign failed".
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what + " failed");
}

Key rsaKey(unsigned bits) {
  Key key(EVP_RSA_gen(bits));
  check(key != nullptr, "RSA key generation");
  return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context supplies the data behind symbolic values: "hash" is computed from the subject's
  // public key, and "keyid" is copied from the issuer's subject key identifier. So the key must be
  // set on the certificate before its extensions are added.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, "extension");
  X509_add_ext(certificate, extension, -1);
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(extension);
}

// Offsets from the moment of creation, negative for the past: {-kDay, 365 * kDay} is valid from
// yesterday until a year from now.
struct Validity {
  long notBefore;  // seconds from now
  long notAfter;
};

// issuer null: self-signed.
Certificate makeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
                            bool authority, Validity validity, const EVP_MD* digest, long serial) {
  Certificate certificate(X509_new());
  check(certificate != nullptr, "X509_new");
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), validity.notBefore);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validity.notAfter);
  X509_set_pubkey(certificate.get(), key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Vexor Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  // A self-signed certificate is its own issuer. Its subject name has to be complete by now, since
  // it is copied as the issuer name next.
  X509* signer = issuer != nullptr ? issuer : certificate.get();
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
  if (authority) {
    addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The server certificates' "keyid" extension depends on the CA carrying this identifier.
    addExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    addExtension(certificate.get(), signer, NID_basic_constraints, "CA:FALSE");
    addExtension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
    // The host also goes into the subject alternative name, where TLS clients look for it before
    // the common name.
    addExtension(certificate.get(), signer, NID_subject_alt_name, ("DNS:" + commonName).c_str());
    addExtension(certificate.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers every field and extension set above. Without
  // an issuer key the certificate's own key signs.
  check(X509_sign(certificate.get(), issuerKey != nullptr ? issuerKey : key, digest) > 0, "X509_sign");
  return certificate;
}

void writeCertificate(const std::string& path, X509* certificate) {
  FILE* file = std::fopen(path.c_str(), "w");
  check(file != nullptr, ("writing " + path).c_str());
  const bool ok = PEM_write_X509(file, certificate) == 1;
  std::fclose(file);
  check(ok, "PEM_write_X509");
}

void writeKey(const std::string& path, EVP_PKEY* key) {
  FILE* file = std::fopen(path.c_str(), "w");
  check(file != nullptr, ("writing " + path).c_str());
  // No cipher and no passphrase: the key is written unencrypted, so a daemon can load it without a
  // prompt.
  const bool ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(file);
  check(ok, "PEM_write_PrivateKey");
}

}  // namespace

// A CA's key and certificate with the serial its next certificate gets. Serial 1 is the CA's own,
// so issued ones start at 2 and stay distinct within one issuer.
struct TestCertificates::Authority {
  Key key;
  Certificate certificate;
  long nextSerial = 2;
};

const char* certificateName(ServerCertificate kind) {
  switch (kind) {
    case ServerCertificate::Good:
      return "good";
    case ServerCertificate::WrongHost:
      return "wrong-host";
    case ServerCertificate::UntrustedCa:
      return "untrusted-ca";
    case ServerCertificate::Expired:
      return "expired";
    case ServerCertificate::Rsa1024:
      return "rsa1024";
    case ServerCertificate::Sha1Signed:
      return "sha1-signed";
  }
  return "unknown";
}

TestCertificates::TestCertificates(const std::string& directory)
    : m_directory(directory), m_caFile(directory + "/ca.pem"), m_trusted(new Authority) {
  // An existing directory is kept, but a new CA is made and ca.pem overwritten each time, so
  // server certificates left from an earlier object would not chain to it.
  std::filesystem::create_directories(directory);
  m_trusted->key = rsaKey(2048);
  m_trusted->certificate = makeCertificate(m_trusted->key.get(), "Vexor Test CA", nullptr, nullptr, true,
                                           {-kDay, 3650 * kDay}, EVP_sha256(), 1);
  writeCertificate(m_caFile, m_trusted->certificate.get());
}

TestCertificates::~TestCertificates() {
  delete m_trusted;
  // Null unless an UntrustedCa certificate was made, and deleting null does nothing.
  delete m_untrusted;
}

ServerIdentity TestCertificates::server(ServerCertificate kind) {
  const std::string base = m_directory + "/" + certificateName(kind);
  ServerIdentity identity{base + ".crt.pem", base + ".key.pem"};
  // Each kind is made once; later calls return the same paths. The key is written before the
  // certificate, so finding the certificate means the key was written too.
  if (std::filesystem::exists(identity.certificateFile)) return identity;

  Authority* issuer = m_trusted;
  if (kind == ServerCertificate::UntrustedCa) {
    // This second CA is never written to a file, so a client given only ca.pem cannot build a
    // chain to it.
    if (m_untrusted == nullptr) {
      m_untrusted = new Authority;
      m_untrusted->key = rsaKey(2048);
      m_untrusted->certificate = makeCertificate(m_untrusted->key.get(), "Vexor Other CA", nullptr, nullptr, true,
                                                 {-kDay, 3650 * kDay}, EVP_sha256(), 1);
    }
    issuer = m_untrusted;
  }
  const std::string host = kind == ServerCertificate::WrongHost ? "wrong-host.example" : "localhost";
  // The expired range runs from 30 days ago to one day ago. The others begin a day back, which
  // leaves room for clocks that differ a little.
  const Validity validity = kind == ServerCertificate::Expired ? Validity{-30 * kDay, -kDay} : Validity{-kDay, 365 * kDay};
  const EVP_MD* digest = kind == ServerCertificate::Sha1Signed ? EVP_sha1() : EVP_sha256();
  Key key = rsaKey(kind == ServerCertificate::Rsa1024 ? 1024 : 2048);
  Certificate certificate = makeCertificate(key.get(), host, issuer->certificate.get(), issuer->key.get(), false,
                                            validity, digest, issuer->nextSerial++);
  writeKey(identity.keyFile, key.get());
  writeCertificate(identity.certificateFile, certificate.get());
  return identity;
}

}  // namespace testing_support
