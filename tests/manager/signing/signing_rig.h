#pragma once

// What the signing tests make outside the manager, with the tools a person
// would use: device keys and certificate objects with pkcs11-tool, a test
// CA, certificates and reference signatures with OpenSSL, and OpenSSL's
// verdict on the manager's signatures.
#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <string>

#include "tools.h"

namespace signing_testing {

// `openssl <arguments>` in the working directory; fails the test unless it succeeds.
std::string Openssl(const std::string& arguments);

// The slot's token, through pkcs11-tool with the user PIN 123456.
testing_support::ToolRun Pkcs11Tool(CK_SLOT_ID slot, const std::string& arguments);

// A CA in the working directory ("<name>.pem" and its key) that issues
// certificates for public keys.
class CTestCa {
 public:
  explicit CTestCa(const std::string& name = "Signing Test CA");
  const std::string& certificatePath() const { return m_certificate; }
  // A certificate for the public key (PEM file) with the subject
  // ("/CN=.../mail=...") and serial number (hexadecimal) into `path`.
  void Issue(const std::string& publicKeyPath, const std::string& subject, const std::string& serialHex,
             const std::string& path) const;
  // A software key and its certificate ("<name>.key", "<name>.pem").
  void IssueSoftware(const std::string& name, const std::string& subject, const std::string& serialHex) const;

 private:
  std::string m_certificate;
  std::string m_key;
};

// An RSA key pair generated on the device by pkcs11-tool, with this ID (hex)
// and label; its public key as a PEM file in the working directory.
std::string MakeDeviceKey(CK_SLOT_ID slot, const std::string& idHex, const std::string& label);
// A certificate (PEM file) stored on the device as a certificate object.
void PutCertificate(CK_SLOT_ID slot, const std::string& idHex, const std::string& label,
                    const std::string& certificatePath);
// A certificate for the device key, signed by that key itself (OpenSSL's
// pkcs11 engine on the module), into `path`.
void SelfSignByDevice(const std::string& tokenSerial, const std::string& idHex, const std::string& subject,
                      const std::string& serialHex, const std::string& path);

// `openssl cms -verify` of a DER signature (with its data when detached),
// binary or with text canonicalisation, against the CA.
bool OpensslVerifies(const std::string& signaturePath, const std::string& dataPath, bool bDetached, bool bBinary,
                     const std::string& caPath);

// A certificate's validity as the verify dialog writes it
// (YYYY-MM-DDTHH:MM:SS, UTC).
std::string NotBefore(const std::string& certificatePath);
std::string NotAfter(const std::string& certificatePath);

// The block the verify dialog shows for one signer.
std::string SignerBlock(const std::string& commonName, const std::string& mail, const std::string& issuerName,
                        const std::string& certificatePath, const std::string& serialHex);
// The whole "Signature Verified" text for the blocks.
std::string VerifiedText(const std::string& blocks);

}  // namespace signing_testing
