// Not built yet: answers CKR_FUNCTION_NOT_SUPPORTED until its family lands.
#include "context.h"

uint32_t CContext::u32HasBitcoinKey(unsigned long, unsigned long*) { return CKR_FUNCTION_NOT_SUPPORTED; }
uint32_t CContext::u32ImportBitcoinKey(unsigned long, const unsigned char*, unsigned long) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
uint32_t CContext::u32GetBitcoinPub(unsigned long, unsigned int*, unsigned long, unsigned char*, unsigned long*) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
uint32_t CContext::u32SignBitcoinHash(unsigned long, const unsigned char*, unsigned long, unsigned int*, unsigned long,
                                      unsigned char*, unsigned long*) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}
