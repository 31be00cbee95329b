/* A PKCS#11 module for the loader tests: one source, one variant per case,
 * chosen by the definitions below. Exported counters tell a test which calls
 * the loader made; the test keeps its own handle on the file, so that they
 * survive the loader's unload. */
#include <p11-kit/pkcs11.h>
#include <string.h>

#include "vexor_vendor.h"

#ifndef FIXTURE_LIST_MAJOR
/* The list version goes into both the function list and the CK_INFO answer, so a variant cannot
   make the two disagree. */
#define FIXTURE_LIST_MAJOR 2
#endif
#ifndef FIXTURE_LIST_MINOR
#define FIXTURE_LIST_MINOR 40
#endif
#ifndef FIXTURE_MANUFACTURER
#define FIXTURE_MANUFACTURER "Calderix"
#endif
#ifndef FIXTURE_LIB_MAJOR
#define FIXTURE_LIB_MAJOR 2
#endif
#ifndef FIXTURE_LIB_MINOR
#define FIXTURE_LIB_MINOR 10
#endif
#ifndef FIXTURE_INITIALIZE_RV
#define FIXTURE_INITIALIZE_RV CKR_OK
#endif
#ifndef FIXTURE_GET_INFO_RV
#define FIXTURE_GET_INFO_RV CKR_OK
#endif
#ifndef FIXTURE_GET_LIST_RV
#define FIXTURE_GET_LIST_RV CKR_OK
#endif
/* FIXTURE_NULL_LIST: C_GetFunctionList gives no list.
 * FIXTURE_NO_GET_FUNCTION_LIST: the file does not export C_GetFunctionList.
 * FIXTURE_VENDOR_FUNCTIONS: the file exports the 15 vendor functions...
 * FIXTURE_NO_READ_LOG: ...except bReadLogEntries. */

#define EXPORT __attribute__((visibility("default")))

/* FixtureFile looks these up by name and reads them through int and CK_FLAGS pointers, so a
   changed name or type must be changed there too. Opening the same file twice gives one shared
   copy, which is how the test's handle sees the loader's calls. */
EXPORT int fixture_initialize_calls;
EXPORT int fixture_finalize_calls;
EXPORT int fixture_get_info_calls;
EXPORT CK_FLAGS fixture_initialize_flags;
EXPORT int fixture_initialize_had_mutex_functions;

static CK_RV fixture_initialize(void* pInitArgs) {
  /* Counted before the result is chosen, so a variant whose C_Initialize fails still shows that it
     was called. */
  ++fixture_initialize_calls;
  if (pInitArgs != NULL) {
    CK_C_INITIALIZE_ARGS* args = (CK_C_INITIALIZE_ARGS*)pInitArgs;
    fixture_initialize_flags = args->flags;
    /* Also set by a non-null pReserved, not just by mutex callbacks. The loader test expects 0
       here together with CKF_OS_LOCKING_OK, meaning that the module is to use the system's own
       locks. */
    fixture_initialize_had_mutex_functions = args->CreateMutex != NULL || args->DestroyMutex != NULL ||
                                             args->LockMutex != NULL || args->UnlockMutex != NULL ||
                                             args->pReserved != NULL;
  }
  return FIXTURE_INITIALIZE_RV;
}

static CK_RV fixture_finalize(void* pReserved) {
  ++fixture_finalize_calls;
  return CKR_OK;
}

/* CK_INFO text fields are filled with blanks and carry no NUL. "Calderix" takes 8 of the 32 bytes
   and 24 blanks follow; a text of 32 characters fills the field, and a longer one is cut. */
static void blank_padded(unsigned char* field, size_t size, const char* text) {
  size_t length = strlen(text) < size ? strlen(text) : size;
  memset(field, ' ', size);
  memcpy(field, text, length);
}

static CK_RV fixture_get_info(CK_INFO* info) {
  ++fixture_get_info_calls;
  /* On failure info is left untouched, so a caller has no version or manufacturer to go by. */
  if (FIXTURE_GET_INFO_RV != CKR_OK) return FIXTURE_GET_INFO_RV;
  memset(info, 0, sizeof *info);
  info->cryptokiVersion.major = FIXTURE_LIST_MAJOR;
  info->cryptokiVersion.minor = FIXTURE_LIST_MINOR;
  blank_padded(info->manufacturerID, sizeof info->manufacturerID, FIXTURE_MANUFACTURER);
  blank_padded(info->libraryDescription, sizeof info->libraryDescription, "Loader test module");
  info->libraryVersion.major = FIXTURE_LIB_MAJOR;
  info->libraryVersion.minor = FIXTURE_LIB_MINOR;
  return CKR_OK;
}

/* Members not named here are null, so a loader may call just these three through the list. The
   attribute quiets the warning in variants where C_GetFunctionList is left out or hands back NULL
   and nothing refers to the list. */
__attribute__((unused)) static CK_FUNCTION_LIST fixture_list = {
    .version = {FIXTURE_LIST_MAJOR, FIXTURE_LIST_MINOR},
    .C_Initialize = fixture_initialize,
    .C_Finalize = fixture_finalize,
    .C_GetInfo = fixture_get_info,
};

#ifndef FIXTURE_NO_GET_FUNCTION_LIST
EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST** ppFunctionList) {
#ifdef FIXTURE_NULL_LIST
  *ppFunctionList = NULL;
#else
  *ppFunctionList = &fixture_list;
#endif
  /* The result is independent of the list, so a variant can pair an error with a usable list. The
     loader tests expect such a module to load, and a null list to be refused with or without an
     error. */
  return FIXTURE_GET_LIST_RV;
}
#endif

#ifdef FIXTURE_VENDOR_FUNCTIONS
/* Stubs: the loader only looks them up. */
uint32_t u32GetTokenConfig(unsigned long slot, tVEXORConfig* config) { return 0; }
uint32_t u32SetMaxLoginFailCnt(unsigned long slot, unsigned long userType, unsigned char count) { return 0; }
uint32_t u32SetSessionTimeout(unsigned long slot, unsigned char minutes) { return 0; }
uint32_t u32SetPasswordLengths(unsigned long slot, unsigned char minimum, unsigned char maximum) { return 0; }
uint32_t u32SetBitOptions(unsigned long slot, unsigned short options) { return 0; }
uint32_t u32FactoryReset(unsigned long slot) { return 0; }
uint32_t u32BackupStorage(unsigned long slot, unsigned char* buffer, unsigned long* length) { return 0; }
uint32_t u32RestoreStorage(unsigned long slot, unsigned char* data, unsigned long length) { return 0; }
#ifndef FIXTURE_NO_READ_LOG
/* Has its own guard so that a module can export fourteen of the fifteen names, which lets a test
   check that a single missing one is noticed. */
bool bReadLogEntries(unsigned long slot, char* buffer, unsigned long* length) { return true; }
#endif
void* pOpenPort(unsigned short vid, unsigned short pid, int timeout, const char* product, const char* serial) {
  return NULL;
}
void vClosePort(void* port) {}
bool bWrite(void* port, const char* data, unsigned int length) { return false; }
bool bRead(void* port, char* buffer, unsigned int* length) { return false; }
DeviceSerialList pListDevices(unsigned short vid, unsigned short pid) { return NULL; }
void vFreeDeviceList(DeviceSerialList list) {}
#endif
