// Sessions and login. Sessions and logins live on the device; the module
// maps its host session handles back to slots, and knows whether the
// device's login is this program's own to end (own_login.cpp).
#include <algorithm>

#include "answer_checks.h"
#include "device_room.h"
#include "exchange_locks.h"
#include "context.h"
#include "random_bytes.h"
#include "request.h"

namespace {

// Has to pass before a slot ID is cast to int: CK_SLOT_ID is wider, and 0x100000001 would be cut
// down to 1 and reach another slot.
bool knownSlot(CK_SLOT_ID slot) { return slot <= INT32_MAX; }

// The slot starts at bit 56, 16 random bits fill bits 40 to 55, and the device's handle takes the
// low 32 bits; bits 32 to 39 stay 0. Slot 1, random bits 0xABCD1234 and device handle 5 give
// 0x0112340000000005. The slot is later found through m_sessions, not unpacked from the handle.
unsigned long long composeHandle(unsigned long long slot, uint32_t randomBits, unsigned int deviceHandle) {
  return (slot << 56) | (static_cast<unsigned long long>(randomBits & 0xFFFF) << 40) | deviceHandle;
}

}  // namespace

// Only composes a handle and does not enter it in m_sessions, so slotFromSessionHandle answers -1
// until it is entered there. When no random bits can be had, their place holds 0.
unsigned long long CContext::makeSessionHandle(unsigned long long slot, unsigned int deviceHandle) {
  uint32_t randomBits = 0;
  if (!bRandomBytes(&randomBits, sizeof randomBits)) randomBits = 0;
  return composeHandle(slot, randomBits, deviceHandle);
}

// Gives -1 for a handle that is not in the table, such as one already closed. It locks
// m_sessionTable itself, and that mutex is not recursive, so a caller must not hold it.
int CContext::slotFromSessionHandle(unsigned long long handle) {
  std::lock_guard<std::mutex> table(m_sessionTable);
  auto found = m_sessions.find(handle);
  return found == m_sessions.end() ? -1 : found->second.slot;
}

// Passes the handle on whole. The device's own number is its low 32 bits, which a cast to uint32_t
// leaves, as in vCloseOwnSessions: 0x0112340000000005 becomes 5.
unsigned long long CContext::sessionHandleToDeviceHandle(unsigned long long handle) { return handle; }

// The device opens its session first; then the host handle is composed and entered in m_sessions,
// and only after that handed out, so a caller never gets a handle the table lacks.
// s_internal_mutex is held throughout and m_sessionTable is taken inside it; keep that order,
// which the other methods share.
CK_RV CContext::C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, void*, CK_NOTIFY, CK_SESSION_HANDLE* phSession) {
  log(calder::LOG_TRACE, std::string("C_OpenSession"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if ((flags & CKF_SERIAL_SESSION) == 0) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
  if (phSession == nullptr) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  if (!knownSlot(slotID) || transportOf(static_cast<int>(slotID)) == nullptr) return CKR_SLOT_ID_INVALID;

  Request request(FN_OPEN_SESSION);
  request.command.has_flags = true;
  request.command.flags = static_cast<uint32_t>(flags);
  execFunction(static_cast<int>(slotID), request.command, request.response, true);
  if (request.response.rv != CKR_OK) return request.response.rv;
  // The answer starts zeroed, so a missing handle would look like handle 0; only has_handle tells
  // the two apart.
  if (!request.response.has_handle) {
    *phSession = CK_INVALID_HANDLE;
    return rvAnswerLacks(*this, static_cast<int>(slotID), request.command, "the session handle");
  }
  // A device session that gets no host handle is closed again, so that
  // none stays open on the device unnamed.
  auto giveUp = [&](CK_RV rv) {
    // Closed by the device's own number, as no host handle is in the table yet. The caller gets
    // the reason passed in as rv, not the outcome of this close.
    Request close(FN_CLOSE_SESSION);
    close.command.has_session = true;
    close.command.session = request.response.handle;
    execFunction(static_cast<int>(slotID), close.command, close.response, true);
    return rv;
  };
  // Without random bits a handle of an earlier period could be taken for
  // this one.
  uint32_t randomBits;
  if (!bRandomBytes(&randomBits, sizeof randomBits)) {
    log(calder::LOG_ERROR, std::string("no random bits for the session handle"));
    return giveUp(CKR_FUNCTION_FAILED);
  }
  const unsigned long long handle = composeHandle(slotID, randomBits, request.response.handle);
  try {
    std::lock_guard<std::mutex> table(m_sessionTable);
    // Adding to the map can throw when memory runs out. The table lock lives inside the try block,
    // so it is released before giveUp starts another exchange.
    m_sessions[handle] = TSession{static_cast<int>(slotID)};
  } catch (const std::exception&) {
    return giveUp(CKR_HOST_MEMORY);
  }
  *phSession = handle;
  return CKR_OK;
}

CK_RV CContext::C_CloseSession(CK_SESSION_HANDLE hSession) {
  log(calder::LOG_TRACE, std::string("C_CloseSession"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_CLOSE_SESSION);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  if (sessionsOf(slot).size() == 1) vEndOwnLogin(slot, hSession, nullptr);
  execFunction(slot, request.command, request.response, true);
  vForgetSession(hSession);
  return request.response.rv;
}

bool CContext::bLoginMayBeThisPrograms(int slot) {
  TSlot* entry = slotEntry(slot);
  if (entry == nullptr) return false;
  SlotUse use(*this, *entry);
  calder::CDeviceRoom* room = entry->transport->room();
  return room != nullptr && !room->bLoginMadeByAnotherLiveProcess();
}

void CContext::vEndOwnLogin(int slot, unsigned long long hSession, const calder::TDeadline* by) {
  if (!bOwnLogin(slot)) return;
  // The device keeps the one login as long as any program's session lasts:
  // the program that made it ends it as its last session goes, as PKCS#11
  // has an application's login end.
  Request request(FN_LOGOUT);
  request.command.has_session = true;
  request.command.session = static_cast<uint32_t>(hSession);
  const int timeoutMs = by != nullptr ? std::max(calder::iRemainingMs(*by), 1) : 0;
  execFunction(slot, request.command, request.response, true, timeoutMs);
  vDropOwnLogin(slot);
}

// This application's sessions on the slot, as PKCS#11 scopes the call:
// other programs' sessions on the same device, and a login they hold, stay.
CK_RV CContext::C_CloseAllSessions(CK_SLOT_ID slotID) {
  log(calder::LOG_TRACE, std::string("C_CloseAllSessions"));
  // A forked child has not initialised the module by inheriting it.
  if (!m_initialized || bInheritedByFork()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  if (!knownSlot(slotID) || transportOf(static_cast<int>(slotID)) == nullptr) return CKR_SLOT_ID_INVALID;
  const int slot = static_cast<int>(slotID);
  return rvCloseSessions(slot, sessionsOf(slot));
}

std::vector<unsigned long long> CContext::sessionsOf(int slot) {
  std::vector<unsigned long long> handles;
  std::lock_guard<std::mutex> table(m_sessionTable);
  for (const auto& session : m_sessions)
    if (session.second.slot == slot) handles.push_back(session.first);
  return handles;
}

CK_RV CContext::rvCloseSessions(int slot, const std::vector<unsigned long long>& handles,
                                const calder::TDeadline* by) {
  CK_RV result = CKR_OK;
  // A device that answered two closes in a row with silence is taken for
  // gone: the rest are left to the device's room, whose record of them
  // has the next program close them once this one has ended.
  int silent = 0;
  auto bGivesUp = [&] {
    if (silent >= 2 || (by != nullptr && calder::bPassed(*by))) {
      log(calder::LOG_WARN, "slot %d: sessions left open: %s", slot, silent >= 2 ? "the device is silent" : "out of time");
      return true;
    }
    return false;
  };
  // False when the close got no answer.
  auto bClose = [&](unsigned long long handle) {
    Request request(FN_CLOSE_SESSION);
    request.command.has_session = true;
    request.command.session = static_cast<uint32_t>(handle);
    const int timeoutMs = by != nullptr ? std::max(calder::iRemainingMs(*by), 1) : 0;
    if (execFunction(slot, request.command, request.response, true, timeoutMs) != EExchange::Answered) {
      ++silent;
      return false;
    }
    silent = 0;
    const CK_RV rv = request.response.rv;
    if (result == CKR_OK && rv != CKR_OK && rv != CKR_SESSION_HANDLE_INVALID && rv != CKR_SESSION_CLOSED) result = rv;
    return true;
  };

  // Every session gets its close, whatever became of the one before; one
  // that got no answer is sent again once, after the others (the failed
  // exchange reset the connection, or left it in step with what is owed).
  std::vector<unsigned long long> unanswered;
  bool bStopped = false;
  if (!handles.empty()) vEndOwnLogin(slot, handles.front(), by);
  for (unsigned long long handle : handles) {
    if (!bStopped && bGivesUp()) bStopped = true;
    if (!bStopped && !bClose(handle)) unanswered.push_back(handle);
    vForgetSession(handle);
  }
  size_t stillUnanswered = 0;
  for (unsigned long long handle : unanswered) {
    if (!bStopped && bGivesUp()) bStopped = true;
    if (bStopped || !bClose(handle)) ++stillUnanswered;
  }
  if (bStopped || stillUnanswered > 0) return CKR_FUNCTION_FAILED;
  return result;
}

CK_RV CContext::C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO* pInfo) {
  log(calder::LOG_TRACE, std::string("C_GetSessionInfo"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // Tested before pInfo, so handle 0 together with a null pInfo reports the handle.
  if (hSession == 0) return CKR_SESSION_HANDLE_INVALID;
  if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
  // Defaults, in place before the exchange, so these two fields are set even when the answer
  // brings no session information.
  pInfo->state = 0;
  pInfo->flags = CKF_SERIAL_SESSION;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_GET_SESSION_INFO);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  pInfo->slotID = static_cast<CK_SLOT_ID>(slot);
  execFunction(slot, request.command, request.response, true);
  // Copied whenever it came, even beside an error code, which is still returned below. An answer
  // that claims success without it is turned into a failure.
  if (request.response.has_sessionInfo) {
    pInfo->state = request.response.sessionInfo.state;
    pInfo->flags = request.response.sessionInfo.flags;
    pInfo->ulDeviceError = request.response.sessionInfo.ulDeviceError;
  } else if (request.response.rv == CKR_OK) {
    return rvAnswerLacks(*this, slot, request.command, "the session information");
  }
  return request.response.rv;
}

CK_RV CContext::C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR* pPin, CK_ULONG ulPinLen) {
  log(calder::LOG_TRACE, std::string("C_Login"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pPin == nullptr) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_LOGIN);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  DataStruct pin;
  vSetEncodeBytes(request.command.data, pin, pPin, ulPinLen);
  request.command.has_flags = true;
  request.command.flags = static_cast<uint32_t>(userType);
  const EExchange exchange = execFunction(slot, request.command, request.response, true);
  // The login is this program's when its C_Login made it; a refusal,
  // CKR_USER_ALREADY_LOGGED_IN included, leaves it as it was. Where no answer
  // came it may be: the next exchange that gets past the answer learns
  // whether it made one (txRxData), and so does a later C_Login that finds
  // a login that no other live program made. A context-specific login makes
  // no login.
  if (userType == CKU_CONTEXT_SPECIFIC) return request.response.rv;
  const bool bAnswered = exchange == EExchange::Answered;
  if (bAnswered && request.response.rv == CKR_OK) {
    vNoteOwnLogin(slot);
  } else if (!bAnswered) {
    vNoteLoginMaybeOwn(slot);
  } else if (request.response.rv == CKR_USER_ALREADY_LOGGED_IN && bLoginMaybeOwn(slot) &&
             bLoginMayBeThisPrograms(slot)) {
    // The login that a C_Login of this program's made, whose answer was lost.
    vNoteOwnLogin(slot);
  }
  return request.response.rv;
}

CK_RV CContext::C_Logout(CK_SESSION_HANDLE hSession) {
  log(calder::LOG_TRACE, std::string("C_Logout"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_LOGOUT);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  // The device's one login, where another program made it, is not this
  // program's to end. After a C_Login of this program's whose answer was
  // lost, a login that no other live program made may be this program's,
  // and is ended.
  if (!bOwnLogin(slot) && !(bLoginMaybeOwn(slot) && bLoginMayBeThisPrograms(slot)))
    return CKR_USER_NOT_LOGGED_IN;
  const EExchange exchange = execFunction(slot, request.command, request.response, true);
  // Ended, or already over on the device (its session time-out); without an
  // answer the login may still be there, and a repeated C_Logout is sent.
  if (exchange == EExchange::Answered &&
      (request.response.rv == CKR_OK || request.response.rv == CKR_USER_NOT_LOGGED_IN))
    vDropOwnLogin(slot);
  return request.response.rv;
}

// Addressed by slot, not by session, so no handle is looked up. An empty PIN is refused here,
// while C_InitPIN lets one through.
CK_RV CContext::C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR* pPin, CK_ULONG ulPinLen, CK_UTF8CHAR* pLabel) {
  log(calder::LOG_TRACE, std::string("C_InitToken"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (!knownSlot(slotID) || transportOf(static_cast<int>(slotID)) == nullptr) return CKR_SLOT_ID_INVALID;
  if (ulPinLen == 0 || pPin == nullptr || pLabel == nullptr) return CKR_ARGUMENTS_BAD;
  CK_SLOT_INFO slotInfo;
  CK_RV rv = C_GetSlotInfo(slotID, &slotInfo);
  // Checked before slotInfo is read, since it is not initialised here and a failed call may not
  // have filled it.
  if (rv != CKR_OK) return rv;
  if ((slotInfo.flags & CKF_TOKEN_PRESENT) == 0) return CKR_ARGUMENTS_BAD;

  Request request(FN_INIT_TOKEN);
  DataStruct pin, label;
  vSetEncodeBytes(request.command.data, pin, pPin, ulPinLen);
  // Exactly 32 bytes are taken with no search for a terminator, so a caller has to pad a short
  // label to full length; a plain C string would be read past its end.
  vSetEncodeBytes(request.command.data2, label, pLabel, 32);  // the blank-padded 32-byte label
  execFunction(static_cast<int>(slotID), request.command, request.response, true);
  return request.response.rv;
}

CK_RV CContext::C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR* pPin, CK_ULONG ulPinLen) {
  log(calder::LOG_TRACE, std::string("C_InitPIN"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // Null with length 0 passes as an empty PIN; null with length 4 is refused, as there would be
  // nothing to read the 4 bytes from.
  if (pPin == nullptr && ulPinLen != 0) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_INIT_PIN);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  DataStruct pin;
  vSetEncodeBytes(request.command.data, pin, pPin, ulPinLen);
  execFunction(slot, request.command, request.response, true);
  return request.response.rv;
}

CK_RV CContext::C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR* pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR* pNewPin,
                         CK_ULONG ulNewLen) {
  log(calder::LOG_TRACE, std::string("C_SetPIN"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pOldPin == nullptr || pNewPin == nullptr) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(s_internal_mutex);
  Request request(FN_SET_PIN);
  int slot;
  if (setupSessionAndSlot(request.command, hSession, slot) != CKR_OK) return CKR_SESSION_HANDLE_INVALID;
  DataStruct oldPin, newPin;
  // The old PIN goes in data and the new one in data2, each with its own DataStruct because both
  // must last until the request is encoded. The order carries the meaning: swapped, the device
  // would check the new PIN as the old one.
  vSetEncodeBytes(request.command.data, oldPin, pOldPin, ulOldLen);
  vSetEncodeBytes(request.command.data2, newPin, pNewPin, ulNewLen);
  execFunction(slot, request.command, request.response, true);
  return request.response.rv;
}
