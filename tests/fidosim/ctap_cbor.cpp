/*
 * Translates between CTAP2's CBOR and the request structures, using libcbor. For decoding,
 * parseIntegerMap loads a single map and passes each entry to a function for the command, which
 * stores the known fields and refuses wrong types; fields that are absent leave the request as it
 * was. For encoding, each function builds a map with put, and answerWith serializes it behind the
 * status byte. Items are reference counted: TItem gives up one reference, and put hands the
 * caller's over to the map.
 */
#include "ctap_cbor.h"

#include <cbor.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace fidosim {

namespace {

// cbor_decref wants the address of a pointer, which the by-value parameter provides. It drops one
// reference, so an item that a map also holds lives on.
struct TItemRelease {
  void operator()(cbor_item_t* pItem) const { cbor_decref(&pItem); }
};
using TItem = std::unique_ptr<cbor_item_t, TItemRelease>;

// A CBOR integer map key or value as a signed number; false for other types.
bool integerOf(const cbor_item_t* pItem, int64_t& iValue) {
  if (cbor_isa_uint(pItem))
    iValue = static_cast<int64_t>(cbor_get_int(pItem));
  else if (cbor_isa_negint(pItem))
    iValue = -1 - static_cast<int64_t>(cbor_get_int(pItem));
  else
    return false;
  return true;
}

bool bytesOf(const cbor_item_t* pItem, TBytes& out) {
  // An indefinite byte string consists of chunks and has no single buffer to copy from.
  if (!cbor_isa_bytestring(pItem) || !cbor_bytestring_is_definite(pItem)) return false;
  const uint8_t* pData = cbor_bytestring_handle(pItem);
  out.assign(pData, pData + cbor_bytestring_length(pItem));
  return true;
}

// Takes the coordinates from labels -2 (x) and -3 (y) and passes over other integer labels. A map
// without them still succeeds and leaves the vectors unchanged.
bool parseCoseKey(const cbor_item_t* pMap, TClientPinRequest& request) {
  if (!cbor_isa_map(pMap) || !cbor_map_is_definite(pMap)) return false;
  const cbor_pair* pPairs = cbor_map_handle(pMap);
  for (size_t i = 0; i < cbor_map_size(pMap); ++i) {
    int64_t iKey;
    if (!integerOf(pPairs[i].key, iKey)) return false;
    if (iKey == -2 && !bytesOf(pPairs[i].value, request.platformX)) return false;
    if (iKey == -3 && !bytesOf(pPairs[i].value, request.platformY)) return false;
  }
  return true;
}

bool parseClientPinField(int64_t iKey, const cbor_item_t* pValue, TClientPinRequest& request) {
  switch (iKey) {
    case 1:
      return integerOf(pValue, request.iProtocol);
    case 2:
      return integerOf(pValue, request.iSubCommand);
    case 3:
      // The flag is set only when the whole key parsed; clientPin reads it before it uses the
      // coordinates.
      return (request.bHasKeyAgreement = parseCoseKey(pValue, request));
    case 4:
      return bytesOf(pValue, request.pinAuth);
    case 5:
      return bytesOf(pValue, request.newPinEnc);
    case 6:
      return bytesOf(pValue, request.pinHashEnc);
    default:
      return true;  // fields of later protocol versions
  }
}

// The numbering differs from ClientPIN's: here 1 is the sub-command and 3 the protocol, there 1 is
// the protocol and 2 the sub-command.
bool parseCredentialManagementField(int64_t iKey, const cbor_item_t* pValue, TCredentialManagementRequest& request) {
  switch (iKey) {
    case 1:
      return integerOf(pValue, request.iSubCommand);
    case 3:
      return integerOf(pValue, request.iProtocol);
    case 4:
      return bytesOf(pValue, request.pinAuth);
    default:
      return true;  // the sub-command's parameters: none for the metadata
  }
}

// Hands each entry of a CBOR map with integer keys to `field`.
template <typename TField>
uint8_t parseIntegerMap(const uint8_t* pData, size_t length, TField field) {
  cbor_load_result result;
  TItem pMap(cbor_load(pData, length, &result));
  // Bytes after the map are an error too: a 5-byte map in a 6-byte request gives read 5 against
  // length 6.
  if (!pMap || result.error.code != CBOR_ERR_NONE || result.read != length) return kStatusInvalidCbor;
  if (!cbor_isa_map(pMap.get()) || !cbor_map_is_definite(pMap.get())) return kStatusCborUnexpectedType;
  const cbor_pair* pPairs = cbor_map_handle(pMap.get());
  for (size_t i = 0; i < cbor_map_size(pMap.get()); ++i) {
    int64_t iKey;
    // Stops at the first bad entry with earlier ones already stored, so the request may be used
    // only after kStatusOk. If a key occurs twice, the later value replaces the earlier.
    if (!integerOf(pPairs[i].key, iKey) || !field(iKey, pPairs[i].value)) return kStatusCborUnexpectedType;
  }
  return kStatusOk;
}

// cbor_map_add takes its own references and cbor_move gives up the caller's, which leaves the map
// as sole owner of freshly built items. An item that a TItem still holds must go through
// cbor_incref first.
void put(cbor_item_t* pMap, cbor_item_t* pKey, cbor_item_t* pValue) {
  cbor_map_add(pMap, cbor_pair{cbor_move(pKey), cbor_move(pValue)});
}

cbor_item_t* bytes(const TBytes& data) { return cbor_build_bytestring(data.data(), data.size()); }

// Status 0 followed by the map.
TBytes answerWith(const TItem& pMap) {
  unsigned char* pBuffer = nullptr;
  size_t capacity = 0;
  // Returns 0 when serializing fails; the answer is then the status byte alone.
  size_t length = cbor_serialize_alloc(pMap.get(), &pBuffer, &capacity);
  TBytes out(1 + length, kStatusOk);
  if (length > 0) std::memcpy(out.data() + 1, pBuffer, length);
  free(pBuffer);
  return out;
}

}  // namespace

uint8_t parseClientPin(const uint8_t* pData, size_t length, TClientPinRequest& request) {
  return parseIntegerMap(pData, length, [&](int64_t iKey, const cbor_item_t* pValue) {
    return parseClientPinField(iKey, pValue, request);
  });
}

uint8_t parseCredentialManagement(const uint8_t* pData, size_t length, TCredentialManagementRequest& request) {
  return parseIntegerMap(pData, length, [&](int64_t iKey, const cbor_item_t* pValue) {
    return parseCredentialManagementField(iKey, pValue, request);
  });
}

TBytes encodeInfo(bool bPinSet, const TBytes& aaguid) {
  TItem pVersions(cbor_new_definite_array(1));
  cbor_array_push(pVersions.get(), cbor_move(cbor_build_string("FIDO_2_0")));
  TItem pOptions(cbor_new_definite_map(3));
  // CTAP2's canonical CBOR sorts shorter keys first, and libcbor writes entries in the order they
  // were added, so the order of these calls matters.
  put(pOptions.get(), cbor_build_string("rk"), cbor_build_bool(false));
  put(pOptions.get(), cbor_build_string("up"), cbor_build_bool(true));
  put(pOptions.get(), cbor_build_string("clientPin"), cbor_build_bool(bPinSet));
  TItem pProtocols(cbor_new_definite_array(1));
  cbor_array_push(pProtocols.get(), cbor_move(cbor_build_uint8(1)));
  // The size must match the number of put calls: a definite map refuses further entries, and put
  // does not report that.
  TItem pMap(cbor_new_definite_map(5));
  // The count goes from 1 to 2 with cbor_incref, to 1 with cbor_move and back to 2 in the map;
  // pMap and pVersions then release one each.
  put(pMap.get(), cbor_build_uint8(1), cbor_incref(pVersions.get()));
  put(pMap.get(), cbor_build_uint8(3), bytes(aaguid));
  put(pMap.get(), cbor_build_uint8(4), cbor_incref(pOptions.get()));
  // 1200 does not fit into 8 bits, hence the 16-bit item.
  put(pMap.get(), cbor_build_uint8(5), cbor_build_uint16(1200));
  put(pMap.get(), cbor_build_uint8(6), cbor_incref(pProtocols.get()));
  return answerWith(pMap);
}

TBytes encodeRetries(int iRetries) {
  TItem pMap(cbor_new_definite_map(1));
  put(pMap.get(), cbor_build_uint8(3), cbor_build_uint8(static_cast<uint8_t>(iRetries)));
  return answerWith(pMap);
}

TBytes encodeKeyAgreement(const TBytes& x, const TBytes& y) {
  // COSE key: EC2, ECDH-ES+HKDF-256, P-256.
  TItem pKey(cbor_new_definite_map(5));
  put(pKey.get(), cbor_build_uint8(1), cbor_build_uint8(2));
  // cbor_build_negint8 takes the stored form, so 24 means -25. Likewise 0, 1 and 2 below mean -1,
  // -2 and -3, the last two being the labels parseCoseKey reads.
  put(pKey.get(), cbor_build_uint8(3), cbor_build_negint8(24));
  put(pKey.get(), cbor_build_negint8(0), cbor_build_uint8(1));
  put(pKey.get(), cbor_build_negint8(1), bytes(x));
  put(pKey.get(), cbor_build_negint8(2), bytes(y));
  TItem pMap(cbor_new_definite_map(1));
  put(pMap.get(), cbor_build_uint8(1), cbor_incref(pKey.get()));
  return answerWith(pMap);
}

TBytes encodePinToken(const TBytes& encryptedToken) {
  TItem pMap(cbor_new_definite_map(1));
  put(pMap.get(), cbor_build_uint8(2), bytes(encryptedToken));
  return answerWith(pMap);
}

// Both counts are cut to 8 bits, so they must lie within 0 to 255.
TBytes encodeCredentialsMetadata(int iExisting, int iRemaining) {
  TItem pMap(cbor_new_definite_map(2));
  put(pMap.get(), cbor_build_uint8(1), cbor_build_uint8(static_cast<uint8_t>(iExisting)));
  put(pMap.get(), cbor_build_uint8(2), cbor_build_uint8(static_cast<uint8_t>(iRemaining)));
  return answerWith(pMap);
}

}  // namespace fidosim
