// Display records of OpenSSL certificates and names.
#pragma once

#include <openssl/x509.h>

#include <string>

#include "crypto_types.h"

CCertificate X509CertToCCertificate(X509* certificate);
void X509CertToDN(X509_NAME* name, CDN& dn);
// The data of the name's first entry with the NID, up to its first zero
// byte and without character-set conversion; empty when there is none.
std::string X509NameToString(X509_NAME* name, int nid);
