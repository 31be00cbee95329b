// The exported vendor and bitcoin functions, C linkage as declared in
// vexor_vendor.h. Each is a one-line forwarder to the context method.
#include "context.h"
#include "guarded_call.h"
#include "vexor_vendor.h"

// Passes C calls on to the shared context object, the first group addressed by slot number and the
// bitcoin group by session handle. Each call runs as a lambda inside guarded, which hands the
// lambda's result back as the function's own. CContext::i() is evaluated inside the lambda too, so
// fetching the context happens under the guard like the method call itself. No argument is checked
// or changed here; null pointers and bad slots reach the context method as they came.
uint32_t u32GetTokenConfig(unsigned long slot, tVEXORConfig* config) {
  return guarded([&] { return CContext::i()->u32GetVEXORConfig(slot, config); });
}
uint32_t u32SetMaxLoginFailCnt(unsigned long slot, unsigned long userType, unsigned char count) {
  return guarded([&] { return CContext::i()->u32SetMaxLoginFailCnt(slot, userType, count); });
}
uint32_t u32SetSessionTimeout(unsigned long slot, unsigned char minutes) {
  return guarded([&] { return CContext::i()->u32SetSessionTimeout(slot, minutes); });
}
uint32_t u32SetPasswordLengths(unsigned long slot, unsigned char minimum, unsigned char maximum) {
  return guarded([&] { return CContext::i()->u32SetPasswordLengths(slot, minimum, maximum); });
}
uint32_t u32SetBitOptions(unsigned long slot, unsigned short options) {
  return guarded([&] { return CContext::i()->u32SetBitOptions(slot, options); });
}
uint32_t u32FactoryReset(unsigned long slot) {
  return guarded([&] { return CContext::i()->u32FactoryReset(slot); });
}
// length goes in as the buffer's capacity and comes out as the bytes received, also when the
// transfer breaks off midway; the early argument and state refusals leave it alone.
uint32_t u32BackupStorage(unsigned long slot, unsigned char* buffer, unsigned long* length) {
  return guarded([&] { return CContext::i()->u32BackupStorage(slot, buffer, length); });
}
uint32_t u32RestoreStorage(unsigned long slot, unsigned char* data, unsigned long length) {
  return guarded([&] { return CContext::i()->u32RestoreStorage(slot, data, length); });
}
// False covers a refusal as well as a size answer, in which case length has been set to the room
// the log needs.
bool bReadLogEntries(unsigned long slot, char* buffer, unsigned long* length) {
  return guarded([&] { return CContext::i()->bReadLogEntries(slot, buffer, length); });
}

uint32_t u32HasBitcoinKey(unsigned long session, unsigned long* handle) {
  return guarded([&] { return CContext::i()->u32HasBitcoinKey(session, handle); });
}
uint32_t u32ImportBitcoinKey(unsigned long session, const unsigned char* key, unsigned long length) {
  return guarded([&] { return CContext::i()->u32ImportBitcoinKey(session, key, length); });
}
uint32_t u32GetBitcoinPub(unsigned long session, unsigned int* path, unsigned long count, unsigned char* out,
                          unsigned long* outLength) {
  return guarded([&] { return CContext::i()->u32GetBitcoinPub(session, path, count, out, outLength); });
}
uint32_t u32SignBitcoinHash(unsigned long session, const unsigned char* hash, unsigned long hashLength,
                            unsigned int* path, unsigned long count, unsigned char* signature,
                            unsigned long* signatureLength) {
  return guarded([&] {
    return CContext::i()->u32SignBitcoinHash(session, hash, hashLength, path, count, signature, signatureLength);
  });
}
