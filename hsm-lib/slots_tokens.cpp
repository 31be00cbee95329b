// Slot, token and mechanism queries.
#include <algorithm>
#include <cstring>

#include "answer_checks.h"
#include "context.h"
#include "exceptions.h"
#include "device_numbers.h"
#include "exchange_locks.h"
#include "hid_transport.h"
#include "mechanism_table.h"
#include "vexor.pb.h"

namespace {

// PKCS#11 text fields are blank-padded, never NUL-terminated.
void blankPadded(CK_UTF8CHAR* field, size_t size, const std::string& text) {
  // Blanks go over the whole field first, then the text over its start, cut at the field's size:
  // "USB" in the 32-byte manufacturerID leaves 29 blanks.
  std::memset(field, ' ', size);
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

// Writes just the bytes the device sent, at most the field's size, and adds no padding, so the
// caller must have blanked the field before.
template <typename Bytes>
void copyDeviceText(CK_UTF8CHAR* field, size_t size, const Bytes& bytes) {
  std::memcpy(field, bytes.bytes, std::min<size_t>(size, bytes.size));
}

std::string slotDescription(const char* typeName, const std::string& product) {
  if (std::strcmp(typeName, "HID") != 0) return "Vexor";
  if (product == "Vexor") return "Vexor USB";
  if (product == "Pellowen") return "Pellowen USB";
  return "Unknown";
}

// Opens a slot's transport outside an exchange. Opening may talk to the
// device (the U2FHID channel probe), which other programs' exchanges must
// not cross; it is over by the time-out.
void vOpenForQuery(calder::CTransport& transport, int timeoutMs) {
  if (!transport.bLockDevice(calder::deadlineIn(timeoutMs)))
    throw IOException("the device stayed in use by another program", -1);
  transport.setExchangeDeadline(calder::deadlineIn(timeoutMs));
  try {
    transport.Open();
  } catch (...) {
    transport.clearExchangeDeadline();
    transport.vUnlockDevice();
    throw;
  }
  transport.clearExchangeDeadline();
  transport.vUnlockDevice();
}

}  // namespace

std::string CContext::getDeviceName(const calder::CTransport* transport) {
  // dynamic_cast gives null for another kind of transport and for a null pointer, so both end as
  // "Unknown".
  auto* hid = dynamic_cast<calder::CHIDTransport*>(const_cast<calder::CTransport*>(transport));
  if (hid == nullptr) return "Unknown";
  return hid->getProductName();
}

bool CContext::ispellowen(unsigned long slot) {
  TSlot* entry = slot <= INT32_MAX ? slotEntry(static_cast<int>(slot)) : nullptr;
  if (entry == nullptr) return false;
  // The name the last open found; the transport itself may be in another
  // thread's exchange, for as long as its device takes.
  return entry->facts.get().productName == "Pellowen";
}

void CContext::vNoteSlotFacts(TSlot& entry, bool bReached) {
  TSlotFacts facts;
  facts.bKnown = true;
  facts.bReached = bReached;
  facts.productName = getDeviceName(entry.transport.get());
  entry.facts.vSet(std::move(facts));
}

CK_RV CContext::C_GetSlotList(CK_BBOOL, CK_SLOT_ID* pSlotList, CK_ULONG* pulCount) {
  log(calder::LOG_TRACE, std::string("C_GetSlotList"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
  // Without the internal mutex: the table changes only in C_Initialize and
  // C_Finalize, which no other call may overlap, and a thread that holds
  // the mutex may be waiting for its device for a minute.
  const CK_ULONG count = m_slots.size();
  if (pSlotList == nullptr) {
    *pulCount = count;
    return CKR_OK;
  }
  const CK_ULONG room = *pulCount;
  *pulCount = count;
  if (room < count) return CKR_BUFFER_TOO_SMALL;
  for (CK_ULONG slot = 0; slot < count; ++slot) pSlotList[slot] = slot;
  return CKR_OK;
}

CK_RV CContext::C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO* pInfo) {
  log(calder::LOG_TRACE, std::string("C_GetSlotInfo"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
  TSlot* entry = slotID <= INT32_MAX ? slotEntry(static_cast<int>(slotID)) : nullptr;
  if (entry == nullptr) return CKR_SLOT_ID_INVALID;
  calder::CTransport* transport = entry->transport.get();

  // An unreachable device is a slot without a token: flags 0, and blanks
  // in the text fields, which PKCS#11 never leaves unpadded.
  pInfo->flags = 0;
  blankPadded(pInfo->slotDescription, sizeof pInfo->slotDescription, "");
  blankPadded(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "");

  // Opening talks to the device (the U2FHID probe) and replaces the
  // connection that exchanges use: it takes the exchange locks, then the
  // slot's, as an exchange does, and the device's own while it talks to it.
  auto vOpenIfClosed = [&] {
    try {
      if (!transport->IsOpen()) vOpenForQuery(*transport, m_timeout);
      vNoteSlotFacts(*entry, true);
    } catch (const std::exception& e) {
      vNoteSlotFacts(*entry, false);
      log(calder::LOG_ERROR, std::string(e.what()));
    }
  };
  // The device is looked at, and opened when it is closed, only where no
  // other thread's exchange is in the way: that lasts as long as the device
  // takes (a key pair, a minute). Otherwise the answer is what the slot's
  // opens and exchanges found; only before they found anything is the slot
  // waited for.
  bool bLooked = false;
  {
    std::unique_lock<CSlotLock> use(entry->inUse, std::try_to_lock);
    if (use.owns_lock() && transport->IsOpen()) {
      vNoteSlotFacts(*entry, true);
      bLooked = true;
    }
  }
  if (!bLooked) {
    TriedExchangeLocks locks(*this);
    std::unique_lock<CSlotLock> use(entry->inUse, std::defer_lock);
    if (locks.held() && use.try_lock()) {
      vOpenIfClosed();
      bLooked = true;
    }
  }
  if (!bLooked && !entry->facts.get().bKnown) {
    SlotUse use(*this, *entry);
    vOpenIfClosed();
    bLooked = true;
  }
  const TSlotFacts facts = entry->facts.get();
  if (!bLooked && !facts.bReached)
    log(calder::LOG_ERROR, "slot %lu: the device was not reached when last opened", slotID);
  if (!facts.bReached) return CKR_OK;
  blankPadded(pInfo->slotDescription, sizeof pInfo->slotDescription,
              slotDescription(transport->getTypeName(), facts.productName));
  blankPadded(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "USB");
  pInfo->hardwareVersion = {2, 0};
  pInfo->firmwareVersion = {0, 0};
  pInfo->flags = CKF_TOKEN_PRESENT;
  return CKR_OK;
}

CK_RV CContext::C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO* pInfo) {
  log(calder::LOG_TRACE, std::string("C_GetTokenInfo"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
  pInfo->flags = 0;
  // Blank-padded as PKCS#11 requires, whether or not the device answers.
  std::memset(pInfo->label, ' ', sizeof pInfo->label);
  std::memset(pInfo->manufacturerID, ' ', sizeof pInfo->manufacturerID);
  std::memset(pInfo->model, ' ', sizeof pInfo->model);
  std::memset(pInfo->serialNumber, ' ', sizeof pInfo->serialNumber);
  std::memset(pInfo->utcTime, ' ', sizeof pInfo->utcTime);

  CK_SLOT_INFO slotInfo;
  CK_RV rv = C_GetSlotInfo(slotID, &slotInfo);
  if (rv != CKR_OK) return rv;
  if ((slotInfo.flags & CKF_TOKEN_PRESENT) == 0) return CKR_TOKEN_NOT_PRESENT;

  pbCommand command = pbCommand_init_zero;
  pbResponse response = pbResponse_init_zero;
  command.function = FN_GET_TOKEN_INFO;
  execFunction(static_cast<int>(slotID), command, response, true);

  if (response.rv == CKR_OK && response.has_tokenInfo) {
    const pbTokenInfo& token = response.tokenInfo;
    copyDeviceText(pInfo->label, sizeof pInfo->label, token.label);
    copyDeviceText(pInfo->manufacturerID, sizeof pInfo->manufacturerID, token.manufacturerID);
    copyDeviceText(pInfo->model, sizeof pInfo->model, token.model);
    copyDeviceText(pInfo->serialNumber, sizeof pInfo->serialNumber, token.serialNumber);
    copyDeviceText(pInfo->utcTime, sizeof pInfo->utcTime, token.utcTime);
    pInfo->flags = token.flags;
    pInfo->ulMaxSessionCount = ulFromDevice(token.ulMaxSessionCount);
    pInfo->ulSessionCount = ulFromDevice(token.ulSessionCount);
    pInfo->ulMaxRwSessionCount = ulFromDevice(token.ulMaxRwSessionCount);
    pInfo->ulRwSessionCount = ulFromDevice(token.ulRwSessionCount);
    pInfo->ulMaxPinLen = ulFromDevice(token.ulMaxPinLen);
    pInfo->ulMinPinLen = ulFromDevice(token.ulMinPinLen);
    pInfo->ulTotalPublicMemory = ulFromDevice(token.ulTotalPublicMemory);
    pInfo->ulFreePublicMemory = ulFromDevice(token.ulFreePublicMemory);
    pInfo->ulTotalPrivateMemory = ulFromDevice(token.ulTotalPrivateMemory);
    pInfo->ulFreePrivateMemory = ulFromDevice(token.ulFreePrivateMemory);
    pInfo->hardwareVersion = {static_cast<CK_BYTE>(token.hardwareVersionMajor),
                              static_cast<CK_BYTE>(token.hardwareVersionMinor)};
    pInfo->firmwareVersion = {static_cast<CK_BYTE>(token.firmwareVersionMajor),
                              static_cast<CK_BYTE>(token.firmwareVersionMinor)};
  } else if (response.rv == CKR_OK) {
    return rvAnswerLacks(*this, static_cast<int>(slotID), command, "the token information");
  }
  return response.rv;
}

CK_RV CContext::C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE* pList, CK_ULONG* pulCount) {
  log(calder::LOG_TRACE, std::string("C_GetMechanismList"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // A fixed table: no internal mutex (see C_GetSlotList).
  if (slotID > INT32_MAX || transportOf(static_cast<int>(slotID)) == nullptr) return CKR_SLOT_ID_INVALID;
  if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
  if (pList == nullptr) {
    *pulCount = kMechanismCount;
    return CKR_OK;
  }
  const CK_ULONG room = *pulCount;
  *pulCount = kMechanismCount;
  if (room < kMechanismCount) return CKR_BUFFER_TOO_SMALL;
  std::copy(kMechanismList, kMechanismList + kMechanismCount, pList);
  return CKR_OK;
}

CK_RV CContext::C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* pInfo) {
  log(calder::LOG_TRACE, std::string("C_GetMechanismInfo"));
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
  if (slotID > INT32_MAX || transportOf(static_cast<int>(slotID)) == nullptr) return CKR_SLOT_ID_INVALID;
  // The slot check above has to come first, since ispellowen narrows the slot to int without a
  // range check. It takes the exchange locks, so this query can wait for another thread's
  // exchange.
  if (!bLookupMechanismInfo(type, ispellowen(slotID), pInfo)) {
    log(calder::LOG_WARN, "Mechanism not supported: 0x%08lx", type);
    return CKR_MECHANISM_INVALID;
  }
  return CKR_OK;
}
