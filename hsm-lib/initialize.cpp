// Library life: C_Initialize, C_Finalize, C_GetInfo, the exchange locks,
// the device listers and transport factories, and the clock setting.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "context.h"
#include "exceptions.h"
#include "exchange_locks.h"
#include "function_list.h"
#include "hid_transport.h"
#include "vexor.pb.h"

namespace {

constexpr size_t kSerialLength = 12;

// PKCS#11 text fields are filled with blanks and carry no terminator, so the NUL is left out. The
// text must not be longer than size, since its own length alone bounds the copy.
void blankPadded(CK_UTF8CHAR* field, size_t size, const char* text) {
  std::memset(field, ' ', size);
  std::memcpy(field, text, std::strlen(text));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

}  // namespace

// The devices are listed once: the slots' transports open theirs from the
// same list (pHIDTransportCreator), instead of each listing all devices again.
std::vector<unsigned long long> listHIDDeviceIds(CContext* context) {
  const unsigned short vid = context != nullptr ? context->vendorId() : 0x0483;
  const unsigned short pid = context != nullptr ? context->productId() : 0xA2AC;
  calder::THidDeviceList devices = calder::CHIDTransport::listDevices(vid, pid);
  std::vector<unsigned long long> ids;
  for (const std::string& serial : calder::CHIDTransport::serialsOf(devices.get(), vid)) {
    // A serial number of another length has no id form here, so its device gets no slot.
    if (serial.size() != kSerialLength) continue;
    // Six bytes, two hexadecimal digits each, the first as the lowest byte.
    unsigned long long id = 0;
    // For "0A1B2C3D4E5F" byte 0 gives 0x0A and byte 5 gives 0x5F shifted by 40 bits, so the id is
    // 0x5F4E3D2C1B0A.
    for (size_t byte = 0; byte < kSerialLength / 2; ++byte) {
      const int value = hexDigit(serial[2 * byte]) * 16 + hexDigit(serial[2 * byte + 1]);
      // The value is widened before the shift, since shifts of up to 40 bits do not fit an int.
      id |= static_cast<unsigned long long>(value) << (8 * byte);
    }
    ids.push_back(id);
  }
  if (context != nullptr) context->m_hidDevices = std::move(devices);
  return ids;
}

// Undoes the conversion of listHIDDeviceIds: the id 0x5F4E3D2C1B0A becomes the serial number
// "0A1B2C3D4E5F" that selects the device at Open. The caller owns the returned transport;
// C_Initialize puts it in a unique_ptr.
calder::CTransport* pHIDTransportCreator(unsigned long long id, void* context) {
  CContext* owner = static_cast<CContext*>(context);
  auto* transport = new calder::CHIDTransport();
  transport->setLogTarget(owner);
  transport->setTimeouts(10000, 0);
  char serial[kSerialLength + 1];
  for (size_t byte = 0; byte < kSerialLength / 2; ++byte)
    std::snprintf(serial + 2 * byte, 3, "%02X", static_cast<unsigned>((id >> (8 * byte)) & 0xFF));
  transport->setSerialNumber(serial);
  if (owner != nullptr) {
    transport->setUsagePage(owner->usagePage());
    // The ids the device was listed with, so that a listed device is found.
    transport->setVidPid(owner->vendorId(), owner->productId());
    transport->useDeviceList(owner->m_hidDevices);
  }
  return transport;
}

std::vector<unsigned long long> listTCPDeviceIds(CContext*) { return {0}; }

// A thread that got the lock through bTryLockMutexBy passes straight through, as locking the same
// mutex again would block it on itself. The user count goes up before the wait, so it covers
// waiting threads as well as the holder.
bool CContext::bLockMutex() {
  if (m_triedLocksHolder.load() == std::this_thread::get_id()) return true;
  ++m_exchangeLockUsers;
  if (m_osLocking) s_port_mutex.lock();
  if (m_appLocking) m_initArgs.LockMutex(m_appMutex);
  return true;
}

void CContext::vUnlockMutex() {
  if (m_triedLocksHolder.load() == std::this_thread::get_id()) return;
  if (m_osLocking) s_port_mutex.unlock();
  if (m_appLocking) m_initArgs.UnlockMutex(m_appMutex);
  --m_exchangeLockUsers;
}

bool CContext::bTryLockMutex() {
  if (m_triedLocksHolder.load() == std::this_thread::get_id()) return true;
  if (m_osLocking && !s_port_mutex.try_lock()) return false;
  // The application's mutex cannot be tried: it is taken only while no
  // thread of ours holds or waits for it. One that comes for it between the
  // check and LockMutex still holds this one up, for at most its exchange.
  if (m_appLocking && m_exchangeLockUsers.load() != 0) {
    if (m_osLocking) s_port_mutex.unlock();
    return false;
  }
  ++m_exchangeLockUsers;
  if (m_appLocking) m_initArgs.LockMutex(m_appMutex);
  return true;
}

// The application's mutex functions have no try form, so this waits for the user count to reach
// zero and only then calls LockMutex. On false nothing is held. After success, nested bLockMutex
// and vUnlockMutex calls of this thread do nothing until vUnlockTriedMutex.
bool CContext::bTryLockMutexBy(calder::TDeadline deadline) {
  if (m_osLocking && !calder::bTryUntil([] { return s_port_mutex.try_lock(); }, deadline)) return false;
  // A thread that comes for the application's mutex between the check and
  // LockMutex still holds this one up, for at most its exchange.
  if (m_appLocking) {
    if (!calder::bTryUntil([this] { return m_exchangeLockUsers.load() == 0; }, deadline)) {
      if (m_osLocking) s_port_mutex.unlock();
      return false;
    }
    m_initArgs.LockMutex(m_appMutex);
  }
  ++m_exchangeLockUsers;
  m_triedLocksHolder = std::this_thread::get_id();
  return true;
}

void CContext::vUnlockTriedMutex() {
  // The holder is cleared first; otherwise vUnlockMutex would take this for a nested call and
  // return with the lock still held.
  m_triedLocksHolder = std::thread::id();
  vUnlockMutex();
}

CK_RV CContext::C_Initialize(void* pInitArgs) {
  // A forked child's C_Initialize starts from nothing, as a new
  // application's does.
  if (bInheritedByFork()) vLetGoOfParentsState();
  if (m_initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
  m_osLocking = false;
  m_appLocking = false;

  if (pInitArgs == nullptr) {
    log(calder::LOG_TRACE, std::string("C_Initialize"));
  } else {
    log(calder::LOG_DEBUG, std::string("C_Initialize with non-null args"));
    const CK_C_INITIALIZE_ARGS* args = static_cast<const CK_C_INITIALIZE_ARGS*>(pInitArgs);
    if (args->pReserved != nullptr) return CKR_ARGUMENTS_BAD;
    if (args->flags & CKF_OS_LOCKING_OK) {
      log(calder::LOG_DEBUG, std::string("C_Initialize with locking requested"));
      m_osLocking = true;
    } else if (args->CreateMutex != nullptr) {
      log(calder::LOG_DEBUG, std::string("C_Initialize with locking functions requested"));
      if (args->UnlockMutex == nullptr || args->LockMutex == nullptr || args->DestroyMutex == nullptr)
        return CKR_ARGUMENTS_BAD;
      if (args->CreateMutex(&m_appMutex) != CKR_OK) return CKR_CANT_LOCK;
      m_initArgs = *args;
      m_appLocking = true;
    }
  }

  bLockMutex();
  m_initialized = true;
  m_initPid = getpid();
  std::vector<unsigned long long> ids;
  try {
    ids = m_deviceLister(this);
  } catch (const std::exception&) {
    ids.clear();
  }
  m_slots.clear();
  int slot = 0;
  for (unsigned long long id : ids) {
    std::unique_ptr<calder::CTransport> transport(m_transportFactory(id, this));
    if (!transport) continue;
    transport->setTimeouts(m_timeout, 0);
    m_slots[slot++] = std::make_unique<TSlot>(transport.release());
  }
  m_hidDevices.reset();  // the transports hold it until their first open
  vUnlockMutex();

  for (int i = 0; i < slot; ++i) {
    try {
      bSetDateTime(i);
    } catch (const std::exception&) {
      log(calder::LOG_WARN, std::string("Failed to set time"));
    }
    vCloseSessionsOfEndedPrograms(i);
  }
  vArrangeClosingAtEnd();
  return CKR_OK;
}

CK_RV CContext::C_Finalize(void* pReserved) {
  log(calder::LOG_TRACE, std::string("C_Finalize"));
  if (pReserved != nullptr) return CKR_ARGUMENTS_BAD;
  // A forked child has not initialised the module by inheriting it.
  if (!m_initialized || bInheritedByFork()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  // This program's sessions only: another program's, and the login they
  // hold, live on.
  for (CK_SLOT_ID slot = 0; slot < m_slots.size(); ++slot) {
    try {
      C_CloseAllSessions(slot);
      vGetPastOwedAnswersBeforeClosing(static_cast<int>(slot));
      vCloseSessionsOfEndedPrograms(static_cast<int>(slot));
    } catch (const std::exception&) {
    }
    try {
      if (TSlot* entry = slotEntry(static_cast<int>(slot))) {
        SlotUse use(*this, *entry);
        entry->transport->Close();
      }
    } catch (const std::exception&) {
    }
  }
  m_initialized = false;
  m_slots.clear();
  {
    std::lock_guard<std::mutex> table(m_sessionTable);
    m_sessions.clear();
    m_ownLogins.clear();
  }
  if (m_appLocking) m_initArgs.DestroyMutex(m_appMutex);
  return CKR_OK;
}

CK_RV CContext::C_GetInfo(CK_INFO* pInfo) {
  if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
  pInfo->cryptokiVersion.major = 2;
  pInfo->cryptokiVersion.minor = 40;
  blankPadded(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "Calderix");
  pInfo->flags = 0;
  blankPadded(pInfo->libraryDescription, sizeof pInfo->libraryDescription, "Calderix PKCS11 Library");
  pInfo->libraryVersion.major = 2;
  pInfo->libraryVersion.minor = 10;
  return CKR_OK;
}

// m_initialized is not checked, because an application may need this table to reach C_Initialize
// at all.
CK_RV CContext::C_GetFunctionList(CK_FUNCTION_LIST** ppList) {
  log(calder::LOG_TRACE, std::string("C_GetFunctionList"));
  if (ppList == nullptr) return CKR_ARGUMENTS_BAD;
  *ppList = &g_functionList;
  return CKR_OK;
}

bool CContext::bSetDateTime(unsigned long slot) {
  log(calder::LOG_TRACE, std::string("bSetDateTime"));
  if (!m_initialized) return false;
  pbCommand command = pbCommand_init_zero;
  pbResponse response = pbResponse_init_zero;
  command.function = FN_SET_DATE_TIME;
  command.has_handle = true;
  // The time travels in the handle field as 32-bit seconds since 1970; nanopb encodes the optional
  // field only with has_handle set.
  command.handle = static_cast<uint32_t>(std::time(nullptr));
  execFunction(static_cast<int>(slot), command, response, true);
  return response.rv == CKR_OK;
}

// Two characters make a byte and an odd last one is dropped: "4fA" writes the single byte 0x4F and
// returns 1. The output needs room for half the text's length and gets no terminator.
int hex2bin(const char* text, char* out) {
  const size_t pairs = std::strlen(text) / 2;
  for (size_t i = 0; i < pairs; ++i) {
    const int high = static_cast<unsigned char>(text[2 * i]);
    const int low = static_cast<unsigned char>(text[2 * i + 1]);
    // The remainder gives letters of both cases their value: 'A' is 65 + 9 = 74 and 'a' is 97 + 9
    // = 106, both 10 modulo 16, while '7' is 55 and gives 7.
    const int highValue = ((high >= 'A' && high <= 'F') || high > 0x60) ? (high + 9) % 16 : high % 16;
    int lowValue;
    if (low >= 'A' && low <= 'F') {
      lowValue = low - 55;
    } else if (low >= 'a') {
      lowValue = low - 87;
    } else {
      lowValue = low - 48;
    }
    out[i] = static_cast<char>(highValue * 16 + lowValue);
  }
  return static_cast<int>(pairs);
}
