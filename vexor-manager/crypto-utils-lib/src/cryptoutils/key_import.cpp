// RSA private keys from key files, and secret keys from bytes, put on the device.
#include <mbedtls/rsa.h>

#include <new>
#include <vector>

#include "cryptoutils.h"
#include "file_limits.h"
#include "key_file.h"
#include "mbedtls_holders.h"
#include "regular_file.h"
#include "secret_wipe.h"
#include "toolbox_text.h"
#include "vexor/module_loader.h"

namespace {

// The big-number components of an RSA key as attribute values, wiped and
// freed with the object.
class CKeyComponents {
 public:
  CKeyComponents() = default;
  // The buffers come from bMPIToAttribAlloc as unsigned char arrays, and the cast restores that
  // type because a void pointer cannot be deleted. Wiping has to come first, while the memory is
  // still owned.
  ~CKeyComponents() {
    for (CK_ATTRIBUTE& attribute : m_attributes) {
      calder::vWipeBytes(attribute.pValue, attribute.ulValueLen);
      delete[] static_cast<unsigned char*>(attribute.pValue);
    }
  }
  // A copy would hold the same pointers and free them a second time.
  CKeyComponents(const CKeyComponents&) = delete;
  CKeyComponents& operator=(const CKeyComponents&) = delete;

  // Takes ownership of the new buffer once it is in the list. On false nothing was added.
  bool bAdd(mbedtls_mpi* number, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE attribute;
    if (!bMPIToAttribAlloc(attribute, number, type)) return false;
    m_attributes.push_back(attribute);
    return true;
  }
  // Returns the attribute, not a copy of its bytes: a template built from it is valid only as long
  // as this object lives. The index is not checked.
  const CK_ATTRIBUTE& operator[](size_t i) const { return m_attributes[i]; }

 private:
  std::vector<CK_ATTRIBUTE> m_attributes;
};

// The eight components in the order of the private-key template.
bool bExportComponents(mbedtls_rsa_context* rsa, CKeyComponents& components) {
  // Exports the numbers into temporaries, then turns each into an attribute. The array fixes the
  // order and must match types entry by entry: all[1] is d and types[1] is CKA_PRIVATE_EXPONENT.
  // The export call takes its arguments in another order, n, p, q, d, e.
  mbedtls_mpi n, d, p, q, dp, dq, qp, e;
  mbedtls_mpi* all[] = {&n, &d, &p, &q, &dp, &dq, &qp, &e};
  // All are initialised before the first export, so that freeing them is valid however far the
  // exports get.
  for (mbedtls_mpi* number : all) mbedtls_mpi_init(number);
  bool exported = mbedtls_rsa_export(rsa, &n, &p, &q, &d, &e) == 0 && mbedtls_rsa_export_crt(rsa, &dp, &dq, &qp) == 0;
  const CK_ATTRIBUTE_TYPE types[] = {CKA_MODULUS,    CKA_PRIVATE_EXPONENT, CKA_PRIME_1,     CKA_PRIME_2,
                                     CKA_EXPONENT_1, CKA_EXPONENT_2,       CKA_COEFFICIENT, CKA_PUBLIC_EXPONENT};
  // Stops at the first failed allocation; what was added until then is wiped and freed by the
  // components object.
  for (size_t i = 0; exported && i < 8; ++i) exported = components.bAdd(all[i], types[i]);
  // Runs on failure too. mbed TLS overwrites a number's memory before releasing it, so no private
  // component stays behind in the temporaries.
  for (mbedtls_mpi* number : all) mbedtls_mpi_free(number);
  return exported;
}

}  // namespace

// Writes the number big-endian without leading zeros: 65537 becomes the three bytes 01 00 01. For
// zero the size is 0, so one byte is allocated but the attribute's length stays 0. On success the
// caller owns the buffer and releases it with delete[]; on false the attribute is untouched.
bool bMPIToAttribAlloc(CK_ATTRIBUTE& attribute, mbedtls_mpi* number, CK_ATTRIBUTE_TYPE type) {
  size_t length = mbedtls_mpi_size(number);
  auto* buffer = new (std::nothrow) unsigned char[length ? length : 1];
  if (buffer == nullptr) return false;
  mbedtls_mpi_write_binary(number, buffer, length);
  attribute = {type, buffer, length};
  return true;
}

// Reads the file and leaves the rest to rvImportPrivateKeyPEM. The detailed reason of a read
// failure goes to the log, while err gets a short general text.
CK_RV CCryptoUtils::rvImportPrivateKey(std::string& err, const std::string& keyPassword, const std::string& pin,
                                       CK_SLOT_ID slot, const std::string& label, const std::string& id,
                                       const std::string& path) {
  vLog(calder::LOG_INFO, formatText("Importing private key from %s to id %s", path.c_str(),
                                    idText(reinterpret_cast<const unsigned char*>(id.data()), id.size()).c_str()));
  // Wiped whenever a buffer of it is released, also on the failures.
  calder::TSecretBytes file;
  calder::TFileProblem problem;
  if (!calder::bReadRegularFile(path, kMaxKeyFileSize, file, problem)) {
    vLog(calder::LOG_WARN, calder::fileProblemText(path, problem, kMaxKeyFileSize));
    err = "Failed to read key from file.";
    return CKR_FUNCTION_FAILED;
  }
  // Handed on as zero-terminated text (a DER key ends at its first zero byte).
  file.push_back(0);
  return rvImportPrivateKeyPEM(err, keyPassword, pin, slot, label, id, reinterpret_cast<const char*>(file.data()));
}

// Parses and takes the key apart before the module is initialised, so an unusable file or wrong
// password never reaches the device. Then it creates two token objects with the same ID and label,
// private key first.
CK_RV CCryptoUtils::rvImportPrivateKeyPEM(std::string& err, const std::string& keyPassword, const std::string& pin,
                                          CK_SLOT_ID slot, const std::string& label, const std::string& id,
                                          const char* keyText) {
  CPkContext key;
  std::string libraryText;
  if (iParsePrivateKey(&key.pk, keyText, keyPassword, libraryText) != 0) {
    vLog(calder::LOG_WARN, libraryText);
    err = "Failed to read key from file.";
    return CKR_FUNCTION_FAILED;
  }
  // The RSA templates cannot describe another kind of key.
  if (mbedtls_pk_get_type(&key.pk) != MBEDTLS_PK_RSA) {
    err = "Only RSA keys can be imported.";
    return CKR_FUNCTION_FAILED;
  }
  CKeyComponents components;
  // mbedtls_pk_rsa only reinterprets the context's inner pointer, so it is valid here only because
  // the type was checked above.
  if (!bExportComponents(mbedtls_pk_rsa(key.pk), components)) {
    err = "Failed to read key from file.";
    return CKR_HOST_MEMORY;
  }

  CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY, publicClass = CKO_PUBLIC_KEY;
  CK_KEY_TYPE keyType = CKK_RSA;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_ATTRIBUTE idAttribute{CKA_ID, const_cast<char*>(id.data()), id.size()};
  CK_ATTRIBUTE labelAttribute{CKA_LABEL, const_cast<char*>(label.data()), label.size()};
  // The components are copied as pointers and lengths, so components, id and label must live until
  // both objects are created.
  CK_ATTRIBUTE privateTemplate[] = {
      components[0],
      components[1],
      components[2],
      components[3],
      components[4],
      components[5],
      components[6],
      components[7],
      idAttribute,
      labelAttribute,
      {CKA_CLASS, &privateClass, sizeof privateClass},
      {CKA_KEY_TYPE, &keyType, sizeof keyType},
      {CKA_PRIVATE, &yes, sizeof yes},
      {CKA_TOKEN, &yes, sizeof yes},
      {CKA_SENSITIVE, &yes, sizeof yes},
      {CKA_EXTRACTABLE, &no, sizeof no},
  };
  // Only the modulus (0) and the public exponent (7) belong here. This object is readable without
  // login, so any other index would expose a private component.
  CK_ATTRIBUTE publicTemplate[] = {
      components[0],
      components[7],
      idAttribute,
      labelAttribute,
      {CKA_CLASS, &publicClass, sizeof publicClass},
      {CKA_KEY_TYPE, &keyType, sizeof keyType},
      {CKA_PRIVATE, &no, sizeof no},
      {CKA_TOKEN, &yes, sizeof yes},
  };

  CModuleBracket module;
  if (CK_RV rv = module.rvInitialize()) {
    err = "Failed to initialize library.";
    vLog(calder::LOG_WARN, formatText("Initialize failed %lx", rv));
    return rv;
  }
  ManagedSession session;
  if (CK_RV rv = rvGetLoggedInSession(session, err, slot, pin, CKU_USER, CKF_RW_SESSION | CKF_SERIAL_SESSION))
    return rv;
  // Receives both handles in turn; neither is returned, and the keys are found later by ID or
  // label.
  CK_OBJECT_HANDLE handle = 0;
  // The 16 is eight components, ID, label and six fixed attributes; the public template's 8 is
  // counted the same way.
  CK_RV rv = g_ptr->C_CreateObject(session.handle, privateTemplate, 16, &handle);
  if (rv != CKR_OK) {
    err = "Failed to create private key.";
    vLog(calder::LOG_WARN, formatText("C_CreateObject failed %lx", rv));
    return rv;
  }
  // If this fails, the private key created just before stays on the device.
  rv = g_ptr->C_CreateObject(session.handle, publicTemplate, 8, &handle);
  if (rv != CKR_OK) {
    err = "Failed to create public key.";
    vLog(calder::LOG_WARN, formatText("C_CreateObject failed %lx", rv));
    return rv;
  }
  return CKR_OK;
}

// Stores raw bytes as a secret key that is sensitive and not extractable. The session must already
// be open, and read/write, since the key is a token object. value is taken by value so that this
// method has its own copy to wipe; a caller that passes a copy still has to wipe the original.
CK_RV CCryptoUtils::rvImportKey(ManagedSession& session, const std::string& label, const std::string& id,
                                std::vector<unsigned char> value, CK_KEY_TYPE keyType, bool bPrivate,
                                CK_OBJECT_HANDLE* key) {
  CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE, isPrivate = bPrivate ? CK_TRUE : CK_FALSE;
  CK_ATTRIBUTE keyTemplate[] = {
      {CKA_ID, const_cast<char*>(id.data()), id.size()},
      {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
      {CKA_VALUE, value.data(), value.size()},
      {CKA_EXTRACTABLE, &no, sizeof no},
      {CKA_CLASS, &secretClass, sizeof secretClass},
      {CKA_KEY_TYPE, &keyType, sizeof keyType},
      {CKA_TOKEN, &yes, sizeof yes},
      {CKA_PRIVATE, &isPrivate, sizeof isPrivate},
      {CKA_SENSITIVE, &yes, sizeof yes},
  };
  CK_RV rv = g_ptr->C_CreateObject(session.handle, keyTemplate, 9, key);
  // The template points into value, so wiping has to wait for the device call, and it happens
  // whether or not that call succeeded.
  calder::vWipeSecret(value);
  return rv;
}
