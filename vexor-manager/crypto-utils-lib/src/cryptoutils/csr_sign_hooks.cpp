/*
 * Lets mbed TLS sign with a private key that stays on the device. A binding records the device
 * context under the key's inner context and swaps in a table with a hooked sign operation. mbed
 * TLS passes the hook only that inner context, so the hook looks up session and private key in the
 * shared, mutex-guarded map before calling the module. RSA hashes are wrapped before signing,
 * while EC signatures are re-encoded afterwards. The binding must last until the signature is
 * made.
 */
#include "csr_sign_hooks.h"

#include <mbedtls/asn1write.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/md.h>
#include <mbedtls/oid.h>
#include <mbedtls/rsa.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "cryptoutils.h"
#include "toolbox_text.h"
#include "vexor/module_loader.h"

namespace {

// The contexts of the keys bound now, by their mbed TLS key context.
std::mutex g_bindingsMutex;
// Keyed by pk_ctx, so a key should have one binding at a time: a second would replace the entry,
// and the first to end would remove it.
std::map<const void*, TDeviceSignContext> g_bindings;

// Copies the entry out under the lock, so the device call that follows runs without holding it.
bool bFindBinding(const void* keyContext, TDeviceSignContext& context) {
  std::lock_guard<std::mutex> lock(g_bindingsMutex);
  auto found = g_bindings.find(keyContext);
  if (found == g_bindings.end()) return false;
  context = found->second;
  return true;
}

// The device never gets more room than the CSR writer's signature buffer.
const CK_ULONG kSignatureCapacity = std::min<CK_ULONG>(1024, MBEDTLS_PK_SIGNATURE_MAX_SIZE);

void vLogSigningFailure(const TDeviceSignContext& context, CK_RV rv) {
  if (context.toolbox->m_log != nullptr)
    context.toolbox->m_log->log(calder::LOG_WARN, formatText("Signing failed: %lx", rv));
}

int vexor_rsa_sign_func(void* keyContext, mbedtls_md_type_t mdType, const unsigned char* hash, size_t hashLength,
                        unsigned char* signature, size_t* signatureLength,
                        int (* /*random*/)(void*, unsigned char*, size_t), void* /*randomContext*/) {
  TDeviceSignContext context;
  if (!bFindBinding(keyContext, context)) return -1;
  const char* oid = nullptr;
  size_t oidLength = 0;
  if (mbedtls_md_info_from_type(mdType) == nullptr || mbedtls_oid_get_oid_by_md(mdType, &oid, &oidLength) != 0)
    return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
  // Keeps each length below 128, where DER needs a single length byte. It also bounds the buffer:
  // the sum is at most 127, and with the outer tag and length 129 bytes, within the 130.
  if (oidLength + hashLength + 8 >= 128) return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;

  // PKCS#1 DigestInfo: SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING hash }
  unsigned char digestInfo[130];
  size_t n = 0;
  digestInfo[n++] = 0x30;
  // For SHA-256 the OID has 9 bytes and the hash 32, so this is 49, the inner sequence below is
  // 13, and n ends at 51.
  digestInfo[n++] = static_cast<unsigned char>(oidLength + hashLength + 8);
  digestInfo[n++] = 0x30;
  digestInfo[n++] = static_cast<unsigned char>(oidLength + 4);
  digestInfo[n++] = MBEDTLS_ASN1_OID;
  digestInfo[n++] = static_cast<unsigned char>(oidLength);
  std::memcpy(digestInfo + n, oid, oidLength);
  n += oidLength;
  digestInfo[n++] = MBEDTLS_ASN1_NULL;
  digestInfo[n++] = 0x00;
  digestInfo[n++] = MBEDTLS_ASN1_OCTET_STRING;
  digestInfo[n++] = static_cast<unsigned char>(hashLength);
  std::memcpy(digestInfo + n, hash, hashLength);
  n += hashLength;

  // In: the room in the buffer. Out: the signature's length, 256 for a 2048-bit key.
  CK_ULONG capacity = kSignatureCapacity;
  CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
  CK_RV rv = g_ptr->C_SignInit(context.session, &mechanism, context.privateKey);
  if (rv != CKR_OK) {
    *signatureLength = 0;
  } else {
    // The mechanism pads the DigestInfo and applies the private key; it adds no hash identifier,
    // which is why one was built above.
    rv = g_ptr->C_Sign(context.session, digestInfo, n, signature, &capacity);
    if (rv == CKR_OK) {
      *signatureLength = capacity;
      return 0;
    }
  }
  vLogSigningFailure(context, rv);
  return -1;
}

// DER SEQUENCE { INTEGER r, INTEGER s }, as mbed TLS's own ECDSA writes it.
int iWriteSignatureDer(const mbedtls_mpi* r, const mbedtls_mpi* s, unsigned char* signature, size_t* signatureLength) {
  unsigned char work[MBEDTLS_ECDSA_MAX_LEN];
  unsigned char* p = work + sizeof work;
  size_t length = 0;
  int ret = 0;
  // mbed TLS writes ASN.1 backwards from the end of the buffer, so s comes before r, and length
  // and tag last. The macro returns from this function on an error; r and s belong to the caller,
  // which still frees them.
  MBEDTLS_ASN1_CHK_ADD(length, mbedtls_asn1_write_mpi(&p, work, s));
  MBEDTLS_ASN1_CHK_ADD(length, mbedtls_asn1_write_mpi(&p, work, r));
  MBEDTLS_ASN1_CHK_ADD(length, mbedtls_asn1_write_len(&p, work, length));
  MBEDTLS_ASN1_CHK_ADD(length, mbedtls_asn1_write_tag(&p, work, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE));
  // p now points at the sequence tag. For a 256-bit curve at most 72 bytes follow: two integers of
  // up to 35 each, plus 2.
  std::memcpy(signature, p, length);
  *signatureLength = length;
  return 0;
}

// The device's r‖s (each `half` bytes) as a DER signature over the same buffer.
int iEncodeEcdsaSignature(unsigned char* signature, size_t half, size_t* signatureLength) {
  mbedtls_mpi r, s;
  mbedtls_mpi_init(&r);
  mbedtls_mpi_init(&s);
  // Both halves are read into numbers before the DER form overwrites the buffer they came from.
  int ret = mbedtls_mpi_read_binary(&r, signature, half);
  if (ret == 0) ret = mbedtls_mpi_read_binary(&s, signature + half, half);
  if (ret == 0) ret = iWriteSignatureDer(&r, &s, signature, signatureLength);
  mbedtls_mpi_free(&r);
  mbedtls_mpi_free(&s);
  return ret;
}

int vexor_ec_sign_func(void* keyContext, mbedtls_md_type_t /*mdType*/, const unsigned char* hash, size_t hashLength,
                       unsigned char* signature, size_t* signatureLength,
                       int (* /*random*/)(void*, unsigned char*, size_t), void* /*randomContext*/) {
  TDeviceSignContext context;
  if (keyContext == nullptr || hash == nullptr || signatureLength == nullptr) return -1;
  if (!bFindBinding(keyContext, context)) return -1;
  CK_ULONG capacity = kSignatureCapacity;
  CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
  if (g_ptr->C_SignInit(context.session, &mechanism, context.privateKey) != CKR_OK) {
    *signatureLength = 0;
    return -1;
  }
  // CKM_ECDSA takes the bare hash, so there is no DigestInfo here and the digest type is not
  // needed.
  if (g_ptr->C_Sign(context.session, const_cast<unsigned char*>(hash), hashLength, signature, &capacity) != CKR_OK)
    return -1;
  // r and s, each padded to the byte length of the group's order.
  const mbedtls_ecp_keypair* key = static_cast<const mbedtls_ecp_keypair*>(keyContext);
  // Rounded up to whole bytes: 256 bits give 32, 521 bits give 66.
  size_t half = (key->grp.nbits + 7) / 8;
  // Only the plain r‖s form is accepted, 64 bytes for a 256-bit order. A group with no order set
  // gives 0 and is refused too.
  if (half == 0 || capacity != 2 * half) return -1;
  return iEncodeEcdsaSignature(signature, half, signatureLength) == 0 ? 0 : -1;
}

}  // namespace

// The key must already be set up, as its table is copied here. Every operation but signing keeps
// its own function, so the writer still reads type and public key as usual.
CDeviceSigningBinding::CDeviceSigningBinding(mbedtls_pk_context* key, const TDeviceSignContext& context)
    : m_key(key), m_ownInfo(key->pk_info), m_hookedInfo(*key->pk_info), m_context(context) {
  m_hookedInfo.sign_func = mbedtls_pk_get_type(key) == MBEDTLS_PK_RSA ? vexor_rsa_sign_func : vexor_ec_sign_func;
  {
    std::lock_guard<std::mutex> lock(g_bindingsMutex);
    // Entered before the table is swapped, so a hook reached through this key finds its context.
    g_bindings[key->pk_ctx] = m_context;
  }
  m_key->pk_info = &m_hookedInfo;
}

CDeviceSigningBinding::~CDeviceSigningBinding() {
  // The hooked table is a member of this object, so the key must be pointed away from it before it
  // goes. The key therefore has to outlive the binding.
  m_key->pk_info = m_ownInfo;
  std::lock_guard<std::mutex> lock(g_bindingsMutex);
  g_bindings.erase(m_key->pk_ctx);
}
