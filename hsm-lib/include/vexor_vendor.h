/* The module's own C interface beside PKCS#11: the device policy record, the
 * vendor, bitcoin and raw port functions, and the order of the vendor table
 * through which the manager calls them. Used by the module and the manager. */
#ifndef VEXOR_VENDOR_H
#define VEXOR_VENDOR_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Device policy, 8 bytes. The caller sets version 1 and size 8. */
typedef struct tVEXORConfig {
  uint8_t version;
  uint8_t size;
  uint8_t maxUserLoginFailures;  /* 0: no limit */
  uint8_t maxSOLoginFailures;    /* 0: no limit */
  uint8_t sessionTimeoutMinutes; /* 0: never */
  uint8_t reserved;
  uint16_t bitOptions;           /* host byte order */
} tVEXORConfig;

#ifdef __cplusplus
static_assert(sizeof(tVEXORConfig) == 8, "the policy record is 8 bytes");
#else
_Static_assert(sizeof(tVEXORConfig) == 8, "the policy record is 8 bytes");
#endif

/* Option bits of tVEXORConfig.bitOptions. */
#define VEXOR_OPTION_BUTTON_FOR_BACKUP 0x0001u
#define VEXOR_OPTION_FIDO2 0x0002u
#define VEXOR_OPTION_FIDO 0x0004u

/* Serial numbers of the attached devices: NUL-terminated strings, ascending,
 * ended by a null pointer; freed with vFreeDeviceList. */
typedef char** DeviceSerialList;

/* Results beside those of PKCS#11. */
#define CKR_NO_BITCOIN_KEY 0x80000001u
#define CKR_BITCOIN_KEY_EXISTS 0x80000002u

#define VEXOR_API __attribute__((visibility("default")))

VEXOR_API uint32_t u32GetTokenConfig(unsigned long slot, tVEXORConfig* config);
VEXOR_API uint32_t u32SetMaxLoginFailCnt(unsigned long slot, unsigned long userType, unsigned char count);
VEXOR_API uint32_t u32SetSessionTimeout(unsigned long slot, unsigned char minutes);
VEXOR_API uint32_t u32SetPasswordLengths(unsigned long slot, unsigned char minimum, unsigned char maximum);
VEXOR_API uint32_t u32SetBitOptions(unsigned long slot, unsigned short options);
VEXOR_API uint32_t u32FactoryReset(unsigned long slot);
VEXOR_API uint32_t u32BackupStorage(unsigned long slot, unsigned char* buffer, unsigned long* length);
VEXOR_API uint32_t u32RestoreStorage(unsigned long slot, unsigned char* data, unsigned long length);
VEXOR_API bool bReadLogEntries(unsigned long slot, char* buffer, unsigned long* length);

VEXOR_API uint32_t u32HasBitcoinKey(unsigned long session, unsigned long* handle);
VEXOR_API uint32_t u32ImportBitcoinKey(unsigned long session, const unsigned char* key, unsigned long length);
VEXOR_API uint32_t u32GetBitcoinPub(unsigned long session, unsigned int* path, unsigned long count,
                                    unsigned char* out, unsigned long* outLength);
VEXOR_API uint32_t u32SignBitcoinHash(unsigned long session, const unsigned char* hash, unsigned long hashLength,
                                      unsigned int* path, unsigned long count, unsigned char* signature,
                                      unsigned long* signatureLength);

VEXOR_API DeviceSerialList pListDevices(unsigned short vid, unsigned short pid);
VEXOR_API void vFreeDeviceList(DeviceSerialList list);
VEXOR_API void* pOpenPort(unsigned short vid, unsigned short pid, int timeout, const char* product,
                          const char* serial);
VEXOR_API void vClosePort(void* port);
VEXOR_API bool bWrite(void* port, const char* data, unsigned int length);
VEXOR_API bool bRead(void* port, char* buffer, unsigned int* length);

/* The vendor table: a flag byte, then the 15 functions in this order. */
typedef uint32_t (*pfnGetTokenConfig)(unsigned long, tVEXORConfig*);
typedef uint32_t (*pfnSetMaxLoginFailCnt)(unsigned long, unsigned long, unsigned char);
typedef uint32_t (*pfnSetSessionTimeout)(unsigned long, unsigned char);
typedef uint32_t (*pfnSetPasswordLengths)(unsigned long, unsigned char, unsigned char);
typedef uint32_t (*pfnSetBitOptions)(unsigned long, unsigned short);
typedef uint32_t (*pfnFactoryReset)(unsigned long);
typedef uint32_t (*pfnBackupStorage)(unsigned long, unsigned char*, unsigned long*);
typedef uint32_t (*pfnRestoreStorage)(unsigned long, unsigned char*, unsigned long);
typedef bool (*pfnReadLogEntries)(unsigned long, char*, unsigned long*);
typedef void* (*pfnOpenPort)(unsigned short, unsigned short, int, const char*, const char*);
typedef void (*pfnClosePort)(void*);
typedef bool (*pfnWrite)(void*, const char*, unsigned int);
typedef bool (*pfnRead)(void*, char*, unsigned int*);
typedef DeviceSerialList (*pfnListDevices)(unsigned short, unsigned short);
typedef void (*pfnFreeDeviceList)(DeviceSerialList);

/* The bitcoin functions, not part of the table, for callers that look them up. */
typedef uint32_t (*pfnHasBitcoinKey)(unsigned long, unsigned long*);
typedef uint32_t (*pfnImportBitcoinKey)(unsigned long, const unsigned char*, unsigned long);
typedef uint32_t (*pfnGetBitcoinPub)(unsigned long, unsigned int*, unsigned long, unsigned char*, unsigned long*);
typedef uint32_t (*pfnSignBitcoinHash)(unsigned long, const unsigned char*, unsigned long, unsigned int*,
                                       unsigned long, unsigned char*, unsigned long*);

#define VEXOR_VENDOR_FUNCTION_COUNT 15
#define VEXOR_VENDOR_FLAG_ALL 0x0F

/* Export names in table order. */
#define VEXOR_VENDOR_FUNCTION_NAMES                                                                         \
  {"u32GetTokenConfig", "u32SetMaxLoginFailCnt", "u32SetSessionTimeout", "u32SetPasswordLengths",       \
   "u32SetBitOptions",  "u32FactoryReset",       "u32BackupStorage",     "u32RestoreStorage",           \
   "bReadLogEntries",   "pOpenPort",             "vClosePort",           "bWrite",                      \
   "bRead",             "pListDevices",          "vFreeDeviceList"}

typedef struct TVexorFunctions {
  uint8_t flag;
  pfnGetTokenConfig u32GetTokenConfig;
  pfnSetMaxLoginFailCnt u32SetMaxLoginFailCnt;
  pfnSetSessionTimeout u32SetSessionTimeout;
  pfnSetPasswordLengths u32SetPasswordLengths;
  pfnSetBitOptions u32SetBitOptions;
  pfnFactoryReset u32FactoryReset;
  pfnBackupStorage u32BackupStorage;
  pfnRestoreStorage u32RestoreStorage;
  pfnReadLogEntries bReadLogEntries;
  pfnOpenPort pOpenPort;
  pfnClosePort vClosePort;
  pfnWrite bWrite;
  pfnRead bRead;
  pfnListDevices pListDevices;
  pfnFreeDeviceList vFreeDeviceList;
} TVexorFunctions;

#ifdef __cplusplus
}
#endif

#endif /* VEXOR_VENDOR_H */
