/*
 * Rebuilds a PKCS#11 mechanism from a request, so that its parameter holds pointers valid in this
 * process. OAEP and ECDH1 parameters may come as separate fields and are filled into member
 * structures. Otherwise the parameter is plain bytes: for the mechanisms in the layout table they
 * hold a structure with offsets in place of pointers, and for others they are passed on unchanged.
 * The finished mechanism points into the object's own members, so the object must outlive its use
 * and its buffers must not change.
 */
#include "mechanism.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace devsim {
namespace {

using PointerFields = std::vector<std::pair<size_t, size_t>>;  // (pointer offset, length offset)

// Describes one structure: its size, and for each pointer in it where the pointer and its length
// lie.
struct CarriedLayout {
  size_t size;
  PointerFields pointers;
};

// The parameter structures the module carries, by mechanism.
bool carriedLayout(CK_MECHANISM_TYPE type, CarriedLayout& layout) {
  // A mechanism belongs here when its flat parameter contains pointers. Left out, its bytes would
  // reach the token with offsets where pointers are expected.
  switch (type) {
    case CKM_DES_ECB_ENCRYPT_DATA:
    case CKM_DES3_ECB_ENCRYPT_DATA:
    case CKM_AES_ECB_ENCRYPT_DATA:
    case CKM_ARIA_ECB_ENCRYPT_DATA:
    case CKM_CAMELLIA_ECB_ENCRYPT_DATA:
    case CKM_SEED_ECB_ENCRYPT_DATA:
    case CKM_CONCATENATE_BASE_AND_DATA:
    case CKM_CONCATENATE_DATA_AND_BASE:
    case CKM_XOR_BASE_AND_DATA:
      layout = {sizeof(CK_KEY_DERIVATION_STRING_DATA),
                {{offsetof(CK_KEY_DERIVATION_STRING_DATA, pData), offsetof(CK_KEY_DERIVATION_STRING_DATA, ulLen)}}};
      return true;
    case CKM_DES_CBC_ENCRYPT_DATA:
    case CKM_DES3_CBC_ENCRYPT_DATA:
      layout = {sizeof(CK_DES_CBC_ENCRYPT_DATA_PARAMS),
                {{offsetof(CK_DES_CBC_ENCRYPT_DATA_PARAMS, pData), offsetof(CK_DES_CBC_ENCRYPT_DATA_PARAMS, length)}}};
      return true;
    case CKM_AES_CBC_ENCRYPT_DATA:
    case CKM_ARIA_CBC_ENCRYPT_DATA:
    case CKM_CAMELLIA_CBC_ENCRYPT_DATA:
    case CKM_SEED_CBC_ENCRYPT_DATA:
      layout = {sizeof(CK_AES_CBC_ENCRYPT_DATA_PARAMS),
                {{offsetof(CK_AES_CBC_ENCRYPT_DATA_PARAMS, pData), offsetof(CK_AES_CBC_ENCRYPT_DATA_PARAMS, length)}}};
      return true;
    case CKM_AES_GCM:
      // Two pointer pairs, each checked and replaced on its own. The other fields stay as they
      // were sent.
      layout = {sizeof(CK_GCM_PARAMS),
                {{offsetof(CK_GCM_PARAMS, pIv), offsetof(CK_GCM_PARAMS, ulIvLen)},
                 {offsetof(CK_GCM_PARAMS, pAAD), offsetof(CK_GCM_PARAMS, ulAADLen)}}};
      return true;
    case CKM_RSA_PKCS_OAEP:
      layout = {sizeof(CK_RSA_PKCS_OAEP_PARAMS),
                {{offsetof(CK_RSA_PKCS_OAEP_PARAMS, pSourceData), offsetof(CK_RSA_PKCS_OAEP_PARAMS, ulSourceDataLen)}}};
      return true;
    case CKM_ECDH1_DERIVE:
    case CKM_ECDH1_COFACTOR_DERIVE:
      layout = {sizeof(CK_ECDH1_DERIVE_PARAMS),
                {{offsetof(CK_ECDH1_DERIVE_PARAMS, pSharedData), offsetof(CK_ECDH1_DERIVE_PARAMS, ulSharedDataLen)},
                 {offsetof(CK_ECDH1_DERIVE_PARAMS, pPublicData), offsetof(CK_ECDH1_DERIVE_PARAMS, ulPublicDataLen)}}};
      return true;
    default:
      return false;
  }
}

// Copies eight bytes in host byte order, so pointers and lengths are taken to be 64 bits wide.
// memcpy allows any alignment; the caller must have checked that the bytes are there.
uint64_t word(const std::vector<uint8_t>& bytes, size_t offset) {
  uint64_t value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

}  // namespace

DecodedMechanism::DecodedMechanism(const Request& request) {
  Request mechanism(request.sub(req::kMechanism));
  mechanism_.mechanism = mechanism.ulong(1);
  // Field 4 wins over field 5, and both win over the plain bytes of field 3.
  if (mechanism.has(4)) {
    rebuildOaep(mechanism.sub(4));
    return;
  }
  if (mechanism.has(5)) {
    rebuildEcdh1(mechanism.sub(5));
    return;
  }
  // An absent parameter is treated like an empty one.
  bytes_ = mechanism.optionalBytes(3).value_or(std::vector<uint8_t>{});
  // The stated length is optional, but when present it must match: 16 stated for 12 bytes is
  // refused.
  if (auto stated = mechanism.optionalUlong(2); stated && *stated != bytes_.size())
    throw BadRequest("parameterLen " + std::to_string(*stated) + " for " + std::to_string(bytes_.size()) + " bytes");
  CarriedLayout layout;
  if (carriedLayout(mechanism_.mechanism, layout)) {
    rebuildCarried(layout.size, layout.pointers);
    return;
  }
  // No bytes means a null pointer with length 0, the PKCS#11 form of a mechanism without a
  // parameter.
  mechanism_.pParameter = bytes_.empty() ? nullptr : bytes_.data();
  mechanism_.ulParameterLen = bytes_.size();
}

void DecodedMechanism::rebuildOaep(const Message& message) {
  Request oaep(message);
  oaep_.hashAlg = oaep.ulong(1);
  oaep_.mgf = oaep.ulong(2);
  oaep_.source = oaep.optionalUlong(3).value_or(0);
  if (auto source = oaep.optionalBytes(5)) {
    // Copied into a member because the structure keeps a pointer to it after this function
    // returns.
    data1_ = *source;
    // A missing length defaults to the real one and so passes.
    if (oaep.optionalUlong(4).value_or(data1_.size()) != data1_.size())
      throw BadRequest("OAEP source data length differs from its bytes");
    oaep_.pSourceData = data1_.empty() ? nullptr : data1_.data();
    oaep_.ulSourceDataLen = data1_.size();
  }
  mechanism_.pParameter = &oaep_;
  mechanism_.ulParameterLen = sizeof oaep_;
}

void DecodedMechanism::rebuildEcdh1(const Message& message) {
  Request ecdh1(message);
  ecdh1_.kdf = ecdh1.ulong(1);
  if (auto shared = ecdh1.optionalBytes(2)) {
    data1_ = *shared;
    ecdh1_.pSharedData = data1_.empty() ? nullptr : data1_.data();
    ecdh1_.ulSharedDataLen = data1_.size();
  }
  if (auto pub = ecdh1.optionalBytes(3)) {
    // A second buffer is needed, since the shared data in the first must stay valid beside the
    // public data.
    data2_ = *pub;
    ecdh1_.pPublicData = data2_.empty() ? nullptr : data2_.data();
    ecdh1_.ulPublicDataLen = data2_.size();
  }
  mechanism_.pParameter = &ecdh1_;
  mechanism_.ulParameterLen = sizeof ecdh1_;
}

void DecodedMechanism::rebuildCarried(size_t structureSize, const PointerFields& pointers) {
  // Must come before the loop: it makes sure that the reads and writes at the table's offsets stay
  // inside the buffer.
  if (bytes_.size() < structureSize) throw BadRequest("carried parameter shorter than its structure");
  for (const auto& [pointerOffset, lengthOffset] : pointers) {
    // At this point the pointer field holds a distance from the start of the bytes, not an
    // address.
    const uint64_t offset = word(bytes_, pointerOffset);
    const uint64_t length = word(bytes_, lengthOffset);
    uint8_t* pointer = nullptr;
    if (offset != 0) {
      // The offset is compared with the size before it is subtracted, so the unsigned difference
      // cannot wrap. With a 16-byte structure in 40 bytes, offset 16 allows a length of 24 but not
      // 25. An offset below 16 would point into the structure itself.
      if (offset < structureSize || offset > bytes_.size() || length > bytes_.size() - offset)
        throw BadRequest("carried parameter data outside its bytes");
      pointer = bytes_.data() + offset;
    } else if (length != 0) {
      // Offset 0 stands for a null pointer and is accepted only with length 0.
      throw BadRequest("carried parameter without the data of its length");
    }
    // Overwrites the offset in place with a real address, so the buffer must not be resized from
    // here on.
    std::memcpy(bytes_.data() + pointerOffset, &pointer, sizeof pointer);
  }
  mechanism_.pParameter = bytes_.data();
  // Only the structure counts, not the data behind it: of those 40 bytes, 16 are reported.
  mechanism_.ulParameterLen = structureSize;
}

}  // namespace devsim
