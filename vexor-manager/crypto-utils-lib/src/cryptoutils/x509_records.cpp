/*
 * Copies the fields of an OpenSSL certificate into plain records for display.
 * X509CertToCCertificate fills the subject and issuer through X509CertToDN, which looks up each
 * part with X509NameToString. The names and times stay the certificate's own and are not freed
 * here.
 */
#include "x509_records.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/obj_mac.h>

std::string X509NameToString(X509_NAME* name, int nid) {
  // Starting from -1 searches the name from its first entry.
  int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return std::string();
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  if (data == nullptr) return std::string();
  std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                   static_cast<size_t>(ASN1_STRING_length(data)));
  // Going through c_str() makes the cut at the first zero byte.
  return text.c_str();
}

void X509CertToDN(X509_NAME* name, CDN& dn) {
  dn.commonName = X509NameToString(name, NID_commonName);
  dn.countryName = X509NameToString(name, NID_countryName);
  dn.localityName = X509NameToString(name, NID_localityName);
  dn.organizationName = X509NameToString(name, NID_organizationName);
  dn.mail = X509NameToString(name, NID_rfc822Mailbox);
}

CCertificate X509CertToCCertificate(X509* certificate) {
  CCertificate record;
  X509CertToDN(X509_get_subject_name(certificate), record.subject);
  X509CertToDN(X509_get_issuer_name(certificate), record.issuer);
  ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &record.notAfter);
  ASN1_TIME_to_tm(X509_get0_notBefore(certificate), &record.notBefore);
  // The number and its hex text are separate allocations, each freed here. If either cannot be
  // made, the serial stays empty. BN_bn2hex writes whole bytes, so 10 becomes "0A".
  if (BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr)) {
    if (char* hex = BN_bn2hex(serial)) {
      record.serial = hex;
      OPENSSL_free(hex);
    }
    BN_free(serial);
  }
  return record;
}
