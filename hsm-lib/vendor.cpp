// Not built yet: answers CKR_FUNCTION_NOT_SUPPORTED until its family lands.
#include "context.h"

uint32_t CContext::u32GetVEXORConfig(unsigned long, tVEXORConfig*) { return CKR_FUNCTION_NOT_SUPPORTED; }
uint32_t CContext::u32SetMaxLoginFailCnt(unsigned long, unsigned long, unsigned char) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
uint32_t CContext::u32SetSessionTimeout(unsigned long, unsigned char) { return CKR_FUNCTION_NOT_SUPPORTED; }
uint32_t CContext::u32SetPasswordLengths(unsigned long, unsigned char, unsigned char) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
uint32_t CContext::u32SetBitOptions(unsigned long, unsigned short) { return CKR_FUNCTION_NOT_SUPPORTED; }
uint32_t CContext::u32FactoryReset(unsigned long) { return CKR_FUNCTION_NOT_SUPPORTED; }
uint32_t CContext::u32BackupStorage(unsigned long, unsigned char*, unsigned long*) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
uint32_t CContext::u32RestoreStorage(unsigned long, unsigned char*, unsigned long) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
bool CContext::bReadLogEntries(unsigned long, char*, unsigned long*) { return false; }
