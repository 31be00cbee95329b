// Vendor device functions: the device policy, factory reset, backup and
// restore of the device storage, and the device log. Each takes a slot number
// of the last C_Initialize and talks to that slot's device only.
#include <algorithm>

#include "context.h"
#include "output_buffer.h"
#include "request.h"

namespace {

// rv of a backup or restore reply: more data follows, or the next piece is expected.
constexpr uint32_t kMoreData = 0x90;
// Largest restore piece: with the other fields it fits the exchange buffer.
constexpr unsigned long kRestoreChunk = 1536;

// A slot number as the exchange takes it; a number that cannot be a slot maps
// to one that is never in the slot table, so the exchange reports it.
int slotIndex(unsigned long slot) { return slot <= INT32_MAX ? static_cast<int>(slot) : -1; }

uint32_t cut32(unsigned long value) { return static_cast<uint32_t>(value); }

}  // namespace

uint32_t CContext::u32GetVEXORConfig(unsigned long slot, tVEXORConfig* config) {
  log(calder::LOG_TRACE, std::string("u32GetTokenConfig"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (config == nullptr || config->version != 1 || config->size != sizeof(tVEXORConfig)) return CKR_ARGUMENTS_BAD;

  Request request(FN_GET_TOKEN_CONFIG);
  execFunction(slotIndex(slot), request.command, request.response, true);
  if (request.response.has_config) {
    const pbVEXORConfig& policy = request.response.config;
    config->maxUserLoginFailures = static_cast<uint8_t>(policy.maxUserLoginFailures);
    config->maxSOLoginFailures = static_cast<uint8_t>(policy.maxSOLoginFailures);
    config->sessionTimeoutMinutes = static_cast<uint8_t>(policy.sessionTimeoutMinutes);
    config->bitOptions = static_cast<uint16_t>(policy.bitOptions);
  } else if (request.response.rv == CKR_OK) {
    return rvAnswerLacks(*this, slotIndex(slot), request.command, "the policy");
  }
  return request.response.rv;
}

uint32_t CContext::u32SetMaxLoginFailCnt(unsigned long slot, unsigned long userType, unsigned char count) {
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  Request request(FN_SET_MAX_LOGIN_FAIL_CNT);
  request.command.has_flags = true;
  request.command.flags = cut32(userType);  // the device decides which user types it takes
  request.command.has_handle = true;
  request.command.handle = count;
  execFunction(slotIndex(slot), request.command, request.response, true);
  return request.response.rv;
}

uint32_t CContext::u32SetSessionTimeout(unsigned long slot, unsigned char minutes) {
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  Request request(FN_SET_SESSION_TIMEOUT);
  request.command.has_handle = true;
  request.command.handle = minutes;
  execFunction(slotIndex(slot), request.command, request.response, true);
  return request.response.rv;
}

uint32_t CContext::u32SetPasswordLengths(unsigned long slot, unsigned char minimum, unsigned char maximum) {
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  Request request(FN_SET_PASSWORD_LENGTHS);
  request.command.has_handle = true;
  request.command.handle = minimum;
  request.command.has_handle2 = true;
  request.command.handle2 = maximum;
  execFunction(slotIndex(slot), request.command, request.response, true);
  return request.response.rv;
}

uint32_t CContext::u32SetBitOptions(unsigned long slot, unsigned short options) {
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  Request request(FN_SET_BIT_OPTIONS);
  // Only the option bits: the device keeps the rest of its policy.
  request.command.has_config = true;
  request.command.config.has_bitOptions = true;
  request.command.config.bitOptions = options;
  execFunction(slotIndex(slot), request.command, request.response, true);
  return request.response.rv;
}

uint32_t CContext::u32FactoryReset(unsigned long slot) {
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  Request request(FN_FACTORY_RESET);
  execFunction(slotIndex(slot), request.command, request.response, true);
  return request.response.rv;
}

uint32_t CContext::u32BackupStorage(unsigned long slot, unsigned char* buffer, unsigned long* length) {
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (transportOf(slotIndex(slot)) == nullptr) return CKR_SLOT_ID_INVALID;
  if (buffer == nullptr || length == nullptr || *length == 0) return CKR_ARGUMENTS_BAD;

  const unsigned long capacity = *length;
  unsigned long received = 0;
  bool continuing = false;
  uint32_t continuation = 0;
  uint32_t rv;
  do {
    Request request(FN_BACKUP_STORAGE);
    request.command.has_outLen = true;
    request.command.outLen = cut32(capacity);
    if (continuing) {
      request.command.has_handle = true;
      request.command.handle = continuation;
    }
    TOutputBuffer piece;
    vSetOutput(request.response, piece, buffer + received, capacity - received);
    execFunction(slotIndex(slot), request.command, request.response, false);
    const unsigned long pieceLength = piece.bReceived ? piece.ref.length : 0;
    rv = request.response.rv;
    if (rv != CKR_OK && rv != kMoreData) break;
    // Every piece comes as bytes (the last may be empty), and a piece with
    // more to follow names the continuation.
    if (!piece.bReceived) {
      rv = rvAnswerLacks(*this, slotIndex(slot), request.command, "backup data");
      break;
    }
    if (rv == kMoreData && !request.response.has_handle) {
      rv = rvAnswerLacks(*this, slotIndex(slot), request.command, "the continuation");
      break;
    }

    received += pieceLength;
    continuing = true;
    continuation = request.response.handle;
    if (rv != kMoreData) break;
    // More is promised, but this piece was empty or the buffer is full:
    // asking again could only loop for ever or fail.
    if (pieceLength == 0) {
      log(calder::LOG_ERROR, std::string("backup piece without data"));
      vAnswerDoesNotFit(slotIndex(slot));
      rv = CKR_DEVICE_ERROR;
    } else if (received >= capacity) {
      log(calder::LOG_ERROR, std::string("backup does not fit the buffer"));
      rv = CKR_BUFFER_TOO_SMALL;
    }
  } while (rv == kMoreData);

  *length = received;
  return rv;
}

uint32_t CContext::u32RestoreStorage(unsigned long slot, unsigned char* data, unsigned long length) {
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (transportOf(slotIndex(slot)) == nullptr) return CKR_SLOT_ID_INVALID;
  if (data == nullptr || length == 0) return CKR_ARGUMENTS_BAD;

  unsigned long sent = 0;
  uint32_t rv;
  do {
    const unsigned long chunk = std::min(length - sent, kRestoreChunk);
    Request request(FN_RESTORE_STORAGE);
    DataStruct piece;
    vSetEncodeBytes(request.command.data, piece, data + sent, chunk);
    request.command.has_handle = true;
    request.command.handle = cut32(length);
    // Bytes sent including this piece: the device sees from it where the piece ends.
    request.command.has_handle2 = true;
    request.command.handle2 = cut32(sent + chunk);
    execFunction(slotIndex(slot), request.command, request.response, true);
    rv = request.response.rv;
    sent += chunk;
  } while (rv == kMoreData && sent < length);
  return rv;
}

bool CContext::bReadLogEntries(unsigned long slot, char* buffer, unsigned long* length) {
  log(calder::LOG_TRACE, std::string("bReadLogEntries"));
  if (length == nullptr) return false;
  if (buffer == nullptr && *length != 0) return false;
  if (!m_initialized) return false;

  Request request(FN_READ_LOG_ENTRIES);
  request.command.has_outLen = true;
  request.command.outLen = cut32(*length);
  TOutputBuffer text;
  vSetOutput(request.response, text, reinterpret_cast<CK_BYTE*>(buffer), *length);
  execFunction(slotIndex(slot), request.command, request.response, false);
  if (request.response.rv == CKR_OK) {
    // An empty log comes as empty text; no text at all is no answer.
    if (!text.bReceived) {
      rvAnswerLacks(*this, slotIndex(slot), request.command, "the log text");
      return false;
    }
    *length = text.ref.length;
    return true;
  }
  // A size answer: the device reports how much room the log needs.
  if (request.response.has_length) *length = request.response.length;
  return false;
}
