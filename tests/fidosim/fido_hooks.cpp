// libfido2's device listing and opening, extended by the simulated keys, and
// the I/O and transport hooks that carry whole CTAPHID messages to them.
#include <dlfcn.h>
#include <fido.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fidosim.h"
#include "key_rack.h"

using fidosim::CKeyRack;
using fidosim::TBytes;

namespace {

// The prefix is also the test by which an open tells a simulated key from real hardware, so
// listing and opening both build on it.
constexpr char kPathPrefix[] = "fidosim:";
constexpr char kManufacturer[] = "Calderix";
constexpr size_t kNonceLength = 8;
constexpr uint8_t kVersion[] = {1, 0, 0};  // major, minor, build

enum ECtapHidCommand : uint8_t { kMsg = 0x03, kInit = 0x06, kWink = 0x08, kCbor = 0x10, kCancel = 0x11 };
// In transportTx() kNotAttached fails the send itself, while kNoAnswer lets the send succeed and
// the next receive fail.
enum class EExchange { kNotAttached, kNoAnswer, kAnswer };

// One per open: ioOpen() makes it, libfido2 keeps it as the device's I/O handle, ioClose() deletes
// it. It holds the key's index and not its CAuthenticator, because a "clear" destroys the
// authenticators while connections may still be open.
struct TConnection {
  explicit TConnection(size_t keyIndex) : key(keyIndex) {}
  size_t key;
  bool bHasReply = false;
  TBytes reply;
};

// strtoul alone would take a sign or leading blanks, hence the digit check: "fidosim:1" gives key
// 1, while "fidosim:", "fidosim:-1" and "fidosim:1x" are refused. key may be overwritten even
// then. Whether the key is attached is not checked here.
bool keyOfPath(const char* pPath, size_t& key) {
  if (pPath == nullptr || std::strncmp(pPath, kPathPrefix, sizeof kPathPrefix - 1) != 0) return false;
  const char* pNumber = pPath + sizeof kPathPrefix - 1;
  char* pEnd = nullptr;
  key = std::strtoul(pNumber, &pEnd, 10);
  return *pNumber >= '0' && *pNumber <= '9' && *pEnd == '\0';
}

// One CTAPHID message to a key, the rack locked.
EExchange exchange(CKeyRack& rack, size_t key, uint8_t u8Command, const unsigned char* pData, size_t length,
                   TBytes& reply) {
  // Polled before counting and before the key is looked up: a "clear" in the control file zeroes
  // the counters and destroys the authenticators, so a pointer fetched earlier would dangle.
  rack.pollControlFile();
  rack.count(CKeyRack::ECounter::kCommand);
  fidosim::CAuthenticator* pKey = rack.key(key);
  if (pKey == nullptr) return EExchange::kNotAttached;
  const fidosim::TSettings& settings = rack.settings();
  // The frame bit is masked off, so 0x86 and 0x06 both mean kInit.
  switch (u8Command & 0x7F) {
    case kInit:
      if (length != kNonceLength) return EExchange::kNoAnswer;
      reply.assign(pData, pData + length);
      // The channel is the index plus one, so key 0 gets 00 00 00 01 and none gets zero. The whole
      // answer is 8 + 4 + 1 + 3 + 1 = 17 bytes.
      reply.insert(reply.end(), {0, 0, 0, static_cast<uint8_t>(key + 1), settings.u8Protocol});  // channel, protocol
      reply.insert(reply.end(), std::begin(kVersion), std::end(kVersion));
      reply.push_back(settings.u8Capabilities);
      return EExchange::kAnswer;
    case kCbor:
      reply = pKey->answer(TBytes(pData, pData + length), rack.settings().inputs);
      return EExchange::kAnswer;
    case kWink:
      reply.clear();
      return EExchange::kAnswer;
    default:
      return EExchange::kNoAnswer;  // cancel, and U2F messages, which the key does not speak
  }
}

void* ioOpen(const char* pPath) {
  CKeyRack& rack = CKeyRack::instance();
  auto lock = rack.lock();
  rack.pollControlFile();
  size_t key;
  // keyOfPath() must come first, since it fills key. Refused opens return before the count, so
  // each counted open has a handle to close.
  if (!keyOfPath(pPath, key) || rack.settings().bRefuseOpen || rack.key(key) == nullptr) return nullptr;
  rack.count(CKeyRack::ECounter::kOpen);
  return new TConnection(key);
}

void ioClose(void* pHandle) {
  CKeyRack& rack = CKeyRack::instance();
  auto lock = rack.lock();
  rack.count(CKeyRack::ECounter::kClose);
  delete static_cast<TConnection*>(pHandle);
}

// The transport hooks carry every message; HID reports are never used.
int ioRead(void*, unsigned char*, size_t, int) { return -1; }
// libfido2 does not accept an I/O table with a null read or write, so these stubs fill the places
// and fail if called.
int ioWrite(void*, const unsigned char*, size_t) { return -1; }

int transportTx(fido_dev_t* pDev, uint8_t u8Command, const unsigned char* pData, size_t length) {
  auto* pConnection = static_cast<TConnection*>(fido_dev_io_handle(pDev));
  if (pConnection == nullptr) return -1;
  CKeyRack& rack = CKeyRack::instance();
  auto lock = rack.lock();
  EExchange result = exchange(rack, pConnection->key, u8Command, pData, length, pConnection->reply);
  // Every send replaces the flag, so an unread answer to an earlier message cannot be taken for
  // this one's.
  pConnection->bHasReply = result == EExchange::kAnswer;
  return result == EExchange::kNotAttached ? -1 : 0;
}

// Hands out each answer once. The timeout is not needed, as the answer was complete when
// transportTx() returned. An answer too large for the buffer gives -1 and stays pending; an empty
// one, as for wink, gives 0.
int transportRx(fido_dev_t* pDev, uint8_t, unsigned char* pBuffer, size_t capacity, int) {
  auto* pConnection = static_cast<TConnection*>(fido_dev_io_handle(pDev));
  if (pConnection == nullptr || !pConnection->bHasReply || pConnection->reply.size() > capacity) return -1;
  pConnection->bHasReply = false;
  std::memcpy(pBuffer, pConnection->reply.data(), pConnection->reply.size());
  return static_cast<int>(pConnection->reply.size());
}

const fido_dev_io_t kIo = {ioOpen, ioClose, ioRead, ioWrite};
const fido_dev_transport_t kTransport = {transportRx, transportTx};

// RTLD_NEXT searches the libraries after this one; a plain lookup could find the hook itself and
// recurse without end.
template <typename TFunction>
TFunction* libfido2Function(const char* pName) {
  auto* pFunction = reinterpret_cast<TFunction*>(dlsym(RTLD_NEXT, pName));
  if (pFunction == nullptr) std::abort();  // linked after libfido2, or libfido2 missing
  return pFunction;
}

// Whether programs reach this library's fido_dev_open rather than libfido2's:
// not so when libfido2 was linked first.
bool hooksInFront() {
  // Looks the symbol up as a program would, then compares the load address of the library it came
  // from with that of ioOpen, which is surely in this one. Being static, the check and its message
  // happen once.
  static const bool bInFront = [] {
    Dl_info found{}, own{};
    void* pFound = dlsym(RTLD_DEFAULT, "fido_dev_open");
    bool bOwn = pFound != nullptr && dladdr(pFound, &found) != 0 &&
                dladdr(reinterpret_cast<void*>(&ioOpen), &own) != 0 && found.dli_fbase == own.dli_fbase;
    if (!bOwn) std::fprintf(stderr, "libfidosim: libfido2 comes first; link or preload libfidosim before it\n");
    return bOwn;
  }();
  return bInFront;
}

}  // namespace

extern "C" {

int fido_dev_info_manifest(fido_dev_info_t* pList, size_t capacity, size_t* pCount) {
  static auto* pReal = libfido2Function<decltype(fido_dev_info_manifest)>("fido_dev_info_manifest");
  int rvReal = pReal(pList, capacity, pCount);
  if (rvReal != FIDO_OK || pList == nullptr || pCount == nullptr) return rvReal;
  CKeyRack& rack = CKeyRack::instance();
  auto lock = rack.lock();
  rack.pollControlFile();
  // Simulated keys go after the real entries and only into free slots: with 2 real devices, 2 keys
  // and room for 3, "fidosim:0" takes slot 2 and "fidosim:1" is left out.
  for (size_t key = 0; key < rack.attachedKeys() && *pCount < capacity; ++key) {
    std::string path = kPathPrefix + std::to_string(key);
    if (fido_dev_info_set(pList, *pCount, path.c_str(), kManufacturer, rack.product(key).c_str(), &kIo, &kTransport) !=
        FIDO_OK)
      break;
    ++*pCount;
  }
  return FIDO_OK;
}

int fido_dev_open(fido_dev_t* pDev, const char* pPath) {
  static auto* pReal = libfido2Function<decltype(fido_dev_open)>("fido_dev_open");
  size_t key;
  if (pDev != nullptr && keyOfPath(pPath, key)) {
    // The hooks must be in place before the real open, which calls ioOpen() and sends INIT through
    // them. A well-formed path of an absent key gets this far too, and then fails in ioOpen().
    int rv = fido_dev_set_io_functions(pDev, &kIo);
    if (rv == FIDO_OK) rv = fido_dev_set_transport_functions(pDev, &kTransport);
    if (rv != FIDO_OK) return rv;
  }
  return pReal(pDev, pPath);
}

int fidosim_control(const char* pLine) {
  if (pLine == nullptr || !hooksInFront()) return -1;
  CKeyRack& rack = CKeyRack::instance();
  auto lock = rack.lock();
  return rack.control(pLine) ? 0 : -1;
}

// Does not poll the control file, so a "clear" waiting there shows only after the next listing,
// open or message.
fidosim_counters_t fidosim_counters(void) {
  CKeyRack& rack = CKeyRack::instance();
  auto lock = rack.lock();
  return rack.counters();
}

// Works without a connection, so opens and closes do not move. The key has already acted on the
// request when its answer turns out not to fit.
int fidosim_transact(size_t key, uint8_t command, const unsigned char* pRequest, size_t length, unsigned char* pReply,
                     size_t capacity) {
  CKeyRack& rack = CKeyRack::instance();
  auto lock = rack.lock();
  TBytes reply;
  if (exchange(rack, key, command, pRequest, length, reply) != EExchange::kAnswer || reply.size() > capacity) return -1;
  std::memcpy(pReply, reply.data(), reply.size());
  return static_cast<int>(reply.size());
}

}  // extern "C"
