#pragma once

// The caller's output buffer of the calls that return bytes (encrypt,
// decrypt, sign, digest, wrap): the device's answer field 3 lands in it
// directly, and its length is set afterwards from what really came.

#include "answer_checks.h"
#include "attribute_codec.h"
#include "context.h"
#include "cryptoki.h"
#include "request.h"
#include "vexor.pb.h"

struct TOutputBuffer {
  DataStruct ref;  // first member: the plain decoder works on it
  bool bReceived;
  CK_BYTE* pBuffer;
  CK_ULONG ulCapacity;
  // An empty output is routine for the call (the update and final steps of
  // encryption and decryption: a partial block held back, the end of an
  // unpadded mode, a last block that was only padding), and a device may
  // send it as no field at all.
  bool bMayBeEmpty = false;
  // Cleared by rvFinishOutput when the answer does not fit the call: it was
  // no answer to this request, whose own answer is unknown.
  bool bFits = true;
};

// Records that the field came, beside what the plain decoder does.
inline bool bDecodeOutput(pb_istream_t* stream, const pb_field_t* field, void** arg) {
  if (arg == nullptr || *arg == nullptr) return false;
  TOutputBuffer* out = static_cast<TOutputBuffer*>(*arg);
  if (!bDecodeData(stream, field, arg)) return false;
  out->bReceived = true;
  return true;
}

// Installs the output buffer on answer field 3. A null buffer only counts
// the bytes that come.
inline void vSetOutput(pbResponse& response, TOutputBuffer& out, CK_BYTE* pBuffer, CK_ULONG ulCapacity) {
  out.pBuffer = pBuffer;
  out.ulCapacity = pBuffer != nullptr ? ulCapacity : 0;
  out.ref.data = pBuffer;
  out.ref.length = pBuffer != nullptr ? (ulCapacity > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ulCapacity))
                                      : UINT32_MAX;
  out.bReceived = false;
  response.data.funcs.decode = bDecodeOutput;
  response.data.arg = &out;
}

// Sets the caller's length after the exchange and gives the call's result.
// With a buffer, the length is the number of bytes that landed in it; a
// device that claims success for more than fits reports CKR_BUFFER_TOO_SMALL
// with the length it needs; one that states more than it sent, or neither
// sends bytes (an empty field counts) nor states a length, is a device error.
// Without a buffer (a length query) the length is the device's stated
// length, else the bytes it sent; a success with neither is a device error.
// Where an empty output is routine (bMayBeEmpty), a success with neither is
// an output of 0 bytes, with a buffer or without. A refusal keeps the caller's length unless the device states one (the
// length it needs). An answer that does not fit resets the slot's connection.
inline CK_RV rvFinishOutput(CContext& context, int slot, const Request& request, TOutputBuffer& out,
                            CK_ULONG* pulLength, bool bReadLengthField = true) {
  const pbResponse& response = request.response;
  CK_RV rv = response.rv;
  const bool bStated = bReadLengthField && response.has_length;
  if (pulLength == nullptr) return rv;
  // Without a buffer the caller asked only for the length, which a device
  // that finds the (absent) buffer too small has given.
  if (out.pBuffer == nullptr && rv == CKR_BUFFER_TOO_SMALL && bStated) {
    *pulLength = response.length;
    return CKR_OK;
  }
  if (rv != CKR_OK) {
    if (bStated) *pulLength = response.length;
    return rv;
  }
  if (!out.bReceived && !bStated) {
    if (out.bMayBeEmpty) {
      *pulLength = 0;
      return rv;
    }
    out.bFits = false;
    return rvAnswerLacks(context, slot, request.command, out.pBuffer != nullptr ? "its output" : "the output length");
  }
  const uint32_t received = out.bReceived ? out.ref.length : 0;
  if (out.pBuffer != nullptr) {
    if (bStated && response.length > out.ulCapacity) {
      *pulLength = response.length;
      return CKR_BUFFER_TOO_SMALL;
    }
    // More stated than delivered: the rest of the caller's buffer would be
    // passed off as output.
    if (bStated && response.length > received) {
      context.log(calder::LOG_ERROR, "device stated %u output bytes and sent %u (function %u)", response.length,
                  received, request.command.function);
      context.vAnswerDoesNotFit(slot);
      out.bFits = false;
      return CKR_DEVICE_ERROR;
    }
    *pulLength = received;
    return rv;
  }
  *pulLength = bStated ? response.length : received;
  return rv;
}
