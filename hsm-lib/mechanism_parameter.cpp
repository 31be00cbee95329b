/*
 * Lets a mechanism parameter that holds host pointers travel to a device. Each supported parameter
 * structure has a layout giving its size and its pointer and length field offsets, and checking,
 * measuring and encoding all walk that same layout, so the announced length and the written bytes
 * follow one set of rules. The check must come first, because measuring reads the structure
 * without testing it. rvSetupRawMechanism applies that order and leaves the mechanism in the
 * request for an encoder callback to read later.
 */
#include "mechanism_parameter.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "context.h"

namespace {

// The carried form puts an offset where the host layout has a pointer.
static_assert(sizeof(void*) == sizeof(uint64_t), "carried offsets take the place of 64-bit pointers");

// One pointer field of a parameter structure and the length field that
// gives the size of what it points to.
struct TPointerField {
  // Both offsets are in bytes from the start of the structure. They are kept separately because
  // the length does not always follow its pointer.
  size_t pointerOffset;
  size_t lengthOffset;
};

// The layout of a pointer-holding parameter structure.
struct TCarriedLayout {
  // Also the offset of the first piece of carried data, since the data starts right behind the
  // structure.
  size_t size;
  // The order here is the order of the data on the wire. Offsets are handed out in one loop and
  // data written in another, so both must walk this same list.
  std::vector<TPointerField> pointers;
};

const TCarriedLayout kStringData{sizeof(CK_KEY_DERIVATION_STRING_DATA),
                                 {{offsetof(CK_KEY_DERIVATION_STRING_DATA, pData),
                                   offsetof(CK_KEY_DERIVATION_STRING_DATA, ulLen)}}};
// The IV is an array inside the structure, so it travels with the structure bytes and needs no
// pointer entry. DES and AES need separate layouts because their IVs are 8 and 16 bytes long,
// which moves pData and length.
const TCarriedLayout kDesCbcData{sizeof(CK_DES_CBC_ENCRYPT_DATA_PARAMS),
                                 {{offsetof(CK_DES_CBC_ENCRYPT_DATA_PARAMS, pData),
                                   offsetof(CK_DES_CBC_ENCRYPT_DATA_PARAMS, length)}}};
const TCarriedLayout kAesCbcData{sizeof(CK_AES_CBC_ENCRYPT_DATA_PARAMS),
                                 {{offsetof(CK_AES_CBC_ENCRYPT_DATA_PARAMS, pData),
                                   offsetof(CK_AES_CBC_ENCRYPT_DATA_PARAMS, length)}}};
const TCarriedLayout kGcm{sizeof(CK_GCM_PARAMS),
                          {{offsetof(CK_GCM_PARAMS, pIv), offsetof(CK_GCM_PARAMS, ulIvLen)},
                           {offsetof(CK_GCM_PARAMS, pAAD), offsetof(CK_GCM_PARAMS, ulAADLen)}}};
const TCarriedLayout kOaep{sizeof(CK_RSA_PKCS_OAEP_PARAMS),
                           {{offsetof(CK_RSA_PKCS_OAEP_PARAMS, pSourceData),
                             offsetof(CK_RSA_PKCS_OAEP_PARAMS, ulSourceDataLen)}}};
const TCarriedLayout kEcdh1{sizeof(CK_ECDH1_DERIVE_PARAMS),
                            {{offsetof(CK_ECDH1_DERIVE_PARAMS, pSharedData),
                              offsetof(CK_ECDH1_DERIVE_PARAMS, ulSharedDataLen)},
                             {offsetof(CK_ECDH1_DERIVE_PARAMS, pPublicData),
                              offsetof(CK_ECDH1_DERIVE_PARAMS, ulPublicDataLen)}}};

// Carried form of the pointer-holding parameters this module knows how to
// carry; null for every other mechanism.
const TCarriedLayout* carriedLayout(CK_MECHANISM_TYPE type) {
  switch (type) {
    // These mechanisms all take a plain pointer and length pair as their parameter, so one layout
    // serves them.
    case CKM_DES_ECB_ENCRYPT_DATA:
    case CKM_DES3_ECB_ENCRYPT_DATA:
    case CKM_AES_ECB_ENCRYPT_DATA:
    case CKM_ARIA_ECB_ENCRYPT_DATA:
    case CKM_CAMELLIA_ECB_ENCRYPT_DATA:
    case CKM_SEED_ECB_ENCRYPT_DATA:
    case CKM_CONCATENATE_BASE_AND_DATA:
    case CKM_CONCATENATE_DATA_AND_BASE:
    case CKM_XOR_BASE_AND_DATA:
      return &kStringData;
    case CKM_DES_CBC_ENCRYPT_DATA:
    case CKM_DES3_CBC_ENCRYPT_DATA:
      return &kDesCbcData;
    // The ARIA, Camellia and SEED structures have the same arrangement as the AES one: a 16-byte
    // IV, a pointer and a length.
    case CKM_AES_CBC_ENCRYPT_DATA:
    case CKM_ARIA_CBC_ENCRYPT_DATA:
    case CKM_CAMELLIA_CBC_ENCRYPT_DATA:
    case CKM_SEED_CBC_ENCRYPT_DATA:
      return &kAesCbcData;
    case CKM_AES_GCM:
      return &kGcm;
    case CKM_RSA_PKCS_OAEP:
      return &kOaep;
    case CKM_ECDH1_DERIVE:
    case CKM_ECDH1_COFACTOR_DERIVE:
      return &kEcdh1;
    default:
      return nullptr;
  }
}

// Mechanisms whose parameter structures hold pointers (or nest other
// structures that do) and that have no carried form here.
bool bHoldsPointersUncarried(CK_MECHANISM_TYPE type) {
  // The password-based mechanisms in this range have consecutive type numbers. PBKD2 and the SHA-1
  // PBA mechanism lie outside it and are listed below.
  if (type >= CKM_PBE_MD2_DES_CBC && type <= CKM_PBE_SHA1_RC2_40_CBC) return true;
  switch (type) {
    case CKM_X9_42_DH_DERIVE:
    case CKM_X9_42_DH_HYBRID_DERIVE:
    case CKM_X9_42_MQV_DERIVE:
    case CKM_SSL3_MASTER_KEY_DERIVE:
    case CKM_SSL3_KEY_AND_MAC_DERIVE:
    case CKM_SSL3_MASTER_KEY_DERIVE_DH:
    case CKM_TLS_MASTER_KEY_DERIVE:
    case CKM_TLS_KEY_AND_MAC_DERIVE:
    case CKM_TLS_MASTER_KEY_DERIVE_DH:
    case CKM_TLS_PRF:
    case CKM_PKCS5_PBKD2:
    case CKM_PBA_SHA1_WITH_SHA1_HMAC:
    case CKM_WTLS_MASTER_KEY_DERIVE:
    case CKM_WTLS_MASTER_KEY_DERIVE_DH_ECC:
    case CKM_WTLS_PRF:
    case CKM_WTLS_SERVER_KEY_AND_MAC_DERIVE:
    case CKM_WTLS_CLIENT_KEY_AND_MAC_DERIVE:
    case CKM_TLS12_KDF:
    case CKM_TLS12_MASTER_KEY_DERIVE:
    case CKM_TLS12_KEY_AND_MAC_DERIVE:
    case CKM_TLS12_MASTER_KEY_DERIVE_DH:
    case CKM_TLS12_KEY_SAFE_DERIVE:
    case CKM_TLS_KDF:
    case CKM_CMS_SIG:
    case CKM_KIP_DERIVE:
    case CKM_KIP_WRAP:
    case CKM_KIP_MAC:
    case CKM_ECMQV_DERIVE:
    case CKM_ECDH_AES_KEY_WRAP:
    case CKM_RSA_AES_KEY_WRAP:
    case CKM_AES_CCM:
    case CKM_GOSTR3410_KEY_WRAP:
    case CKM_GOSTR3410_DERIVE:
      return true;
    default:
      return false;
  }
}

// Copies the bytes instead of casting, so the caller's structure may sit at any alignment.
CK_ULONG readULong(const unsigned char* structure, size_t offset) {
  CK_ULONG value;
  std::memcpy(&value, structure + offset, sizeof value);
  return value;
}

const unsigned char* readPointer(const unsigned char* structure, size_t offset) {
  const unsigned char* pointer;
  std::memcpy(&pointer, structure + offset, sizeof pointer);
  return pointer;
}

}  // namespace

CK_RV rvCheckMechanismParameter(const CK_MECHANISM* pMechanism) {
  // This test must precede the layout lookup: these mechanisms have no layout either, and would
  // pass below as plain bytes with host addresses in them.
  if (bHoldsPointersUncarried(pMechanism->mechanism)) return CKR_MECHANISM_PARAM_INVALID;
  const TCarriedLayout* layout = carriedLayout(pMechanism->mechanism);
  if (layout == nullptr) return CKR_OK;
  // The size must match exactly, because the field offsets and the start of the carried data both
  // depend on it.
  if (pMechanism->pParameter == nullptr || pMechanism->ulParameterLen != layout->size)
    return CKR_MECHANISM_PARAM_INVALID;
  const auto* structure = static_cast<const unsigned char*>(pMechanism->pParameter);
  uint64_t total = layout->size;
  for (const TPointerField& field : layout->pointers) {
    const CK_ULONG length = readULong(structure, field.lengthOffset);
    // A null pointer with length 0 means the optional data is absent. With any other length there
    // would be nothing to read the promised bytes from.
    if (readPointer(structure, field.pointerOffset) == nullptr) {
      if (length != 0) return CKR_MECHANISM_PARAM_INVALID;
      continue;
    }
    total += length;
    if (total > UINT32_MAX) return CKR_MECHANISM_PARAM_INVALID;
  }
  return CKR_OK;
}

// For a 48-byte structure with a 12-byte first field and a null second pointer the result is 48 +
// 12 = 60. The same walk in bEncodeMechanismParameter gives the length prefix.
uint32_t u32MechanismParameterLength(const CK_MECHANISM* pMechanism) {
  const TCarriedLayout* layout = carriedLayout(pMechanism->mechanism);
  if (layout == nullptr) return static_cast<uint32_t>(pMechanism->ulParameterLen);
  const auto* structure = static_cast<const unsigned char*>(pMechanism->pParameter);
  uint64_t total = layout->size;
  for (const TPointerField& field : layout->pointers) {
    if (readPointer(structure, field.pointerOffset) != nullptr) total += readULong(structure, field.lengthOffset);
  }
  return static_cast<uint32_t>(total);
}

// nanopb runs the callbacks of a submessage once to size it and once to write it, so equal input
// must give equal bytes. The caller's structure is only read here, and must not change between the
// two passes.
bool bEncodeMechanismParameter(pb_ostream_t* stream, const CK_MECHANISM* pMechanism) {
  const TCarriedLayout* layout = carriedLayout(pMechanism->mechanism);
  if (layout == nullptr) {
    // An absent parameter still writes a string, with length 0.
    if (pMechanism->pParameter == nullptr || pMechanism->ulParameterLen == 0) return pb_encode_string(stream, nullptr, 0);
    if (pMechanism->ulParameterLen > UINT32_MAX) return false;
    return pb_encode_string(stream, static_cast<const pb_byte_t*>(pMechanism->pParameter), pMechanism->ulParameterLen);
  }
  // Guarantees a non-null structure of the full layout size before the copy below reads that many
  // bytes.
  if (rvCheckMechanismParameter(pMechanism) != CKR_OK) return false;

  // The structure with offsets in place of pointers, then the data.
  const auto* structure = static_cast<const unsigned char*>(pMechanism->pParameter);
  // The offsets go into a copy, because the original pointers are still needed to find the data.
  std::vector<unsigned char> head(structure, structure + layout->size);
  uint64_t offset = layout->size;
  for (const TPointerField& field : layout->pointers) {
    // With a 48-byte structure, 12 bytes behind the first pointer and 5 behind the second, the
    // offsets become 48 and 60 and the total 65. A null pointer keeps 0, which no real data can
    // have, as the structure comes first.
    uint64_t carried = 0;
    if (readPointer(structure, field.pointerOffset) != nullptr) {
      carried = offset;
      offset += readULong(structure, field.lengthOffset);
    }
    std::memcpy(head.data() + field.pointerOffset, &carried, sizeof carried);
  }
  // The loop has left offset at the total size, which is the length prefix of the string. The
  // bytes written after it must add up to exactly this number, or the receiver loses its place in
  // the message.
  if (!pb_encode_varint(stream, offset) || !pb_write(stream, head.data(), head.size())) return false;
  for (const TPointerField& field : layout->pointers) {
    const unsigned char* data = readPointer(structure, field.pointerOffset);
    if (data != nullptr && !pb_write(stream, data, readULong(structure, field.lengthOffset))) return false;
  }
  return true;
}

CK_RV rvSetupRawMechanism(pbCommand& command, CK_MECHANISM* pMechanism, bool bWithLength) {
  // Refusing here leaves the command untouched and gives the caller a precise return code, where
  // the encoder could only report failure.
  const CK_RV rv = rvCheckMechanismParameter(pMechanism);
  if (rv != CKR_OK) return rv;
  command.has_mechanism = true;
  // Clears has_parameterLen as well, so no length is sent unless bWithLength sets it below.
  command.mechanism = pbMechanism_init_zero;
  command.mechanism.mechanism = static_cast<uint32_t>(pMechanism->mechanism);
  command.mechanism.parameter.funcs.encode = CContext::encodeMechanismValue;
  // Only the address is stored. The parameter is read when the command is encoded, after this
  // function has returned.
  command.mechanism.parameter.arg = pMechanism;
  if (bWithLength) {
    command.mechanism.has_parameterLen = true;
    command.mechanism.parameterLen = u32MechanismParameterLength(pMechanism);
  }
  return CKR_OK;
}
