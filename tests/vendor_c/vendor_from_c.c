/* A plain C program using libvexor as the manager does: loaded with dlopen,
 * the vendor functions looked up by name in the order of the vendor table.
 * Against one simulated device it changes the policy, backs the storage up,
 * resets the device to its factory state, restores the backup and reads the
 * device log; the restored token must hold the objects and the policy it held
 * before. Usage: vendor_from_c <path of libvexor.so>. Exit status 0: success. */
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vexor_vendor.h"

#define USER_PIN "123456"
#define BACKUP_CAPACITY (512ul * 1024ul)
#define SLOT 0ul

static CK_FUNCTION_LIST* p11;
static TVexorFunctions vendor;

static int failed(const char* what, unsigned long rv) {
  fprintf(stderr, "vendor_from_c: %s (0x%lx)\n", what, rv);
  return 0;
}

#define CHECK_RV(call)                                   \
  do {                                                   \
    unsigned long rv_ = (unsigned long)(call);           \
    if (rv_ != CKR_OK) return failed(#call, rv_);        \
  } while (0)
#define CHECK(condition)                                 \
  do {                                                   \
    if (!(condition)) return failed(#condition, 0);      \
  } while (0)

/* The slot-taking vendor functions: the first nine entries of the table. */
static int loadModule(const char* path) {
  static const char* const names[VEXOR_VENDOR_FUNCTION_COUNT] = VEXOR_VENDOR_FUNCTION_NAMES;
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "vendor_from_c: %s\n", dlerror());
    return 0;
  }
  CK_C_GetFunctionList getFunctionList;
  *(void**)&getFunctionList = dlsym(module, "C_GetFunctionList");
  CHECK(getFunctionList != NULL);
  CHECK_RV(getFunctionList(&p11));

  void** slots[] = {(void**)&vendor.u32GetTokenConfig,    (void**)&vendor.u32SetMaxLoginFailCnt,
                    (void**)&vendor.u32SetSessionTimeout, (void**)&vendor.u32SetPasswordLengths,
                    (void**)&vendor.u32SetBitOptions,     (void**)&vendor.u32FactoryReset,
                    (void**)&vendor.u32BackupStorage,     (void**)&vendor.u32RestoreStorage,
                    (void**)&vendor.bReadLogEntries};
  for (size_t i = 0; i < sizeof slots / sizeof slots[0]; ++i) {
    *slots[i] = dlsym(module, names[i]);
    if (*slots[i] == NULL) return failed(names[i], 0);
  }
  return 1;
}

static int openUserSession(CK_SESSION_HANDLE* session) {
  CHECK_RV(p11->C_OpenSession(SLOT, CKF_SERIAL_SESSION | CKF_RW_SESSION, NULL, NULL, session));
  CHECK_RV(p11->C_Login(*session, CKU_USER, (CK_UTF8CHAR*)USER_PIN, strlen(USER_PIN)));
  return 1;
}

static int createDataObject(CK_SESSION_HANDLE session, const char* label, const char* value) {
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE object[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                           {CKA_TOKEN, &yes, sizeof yes},
                           {CKA_PRIVATE, &yes, sizeof yes},
                           {CKA_LABEL, (void*)label, strlen(label)},
                           {CKA_VALUE, (void*)value, strlen(value)}};
  CK_OBJECT_HANDLE handle;
  CHECK_RV(p11->C_CreateObject(session, object, sizeof object / sizeof object[0], &handle));
  return 1;
}

/* The one data object with that label must hold that value. */
static int findDataObject(CK_SESSION_HANDLE session, const char* label, const char* value) {
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_ATTRIBUTE search[] = {{CKA_CLASS, &dataClass, sizeof dataClass}, {CKA_LABEL, (void*)label, strlen(label)}};
  CK_OBJECT_HANDLE found[2];
  CK_ULONG count = 0;
  CHECK_RV(p11->C_FindObjectsInit(session, search, 2));
  CHECK_RV(p11->C_FindObjects(session, found, 2, &count));
  CHECK_RV(p11->C_FindObjectsFinal(session));
  if (count != 1) return failed(label, count);

  char stored[64] = {0};
  CK_ATTRIBUTE read = {CKA_VALUE, stored, sizeof stored};
  CHECK_RV(p11->C_GetAttributeValue(session, found[0], &read, 1));
  CHECK(read.ulValueLen == strlen(value) && memcmp(stored, value, read.ulValueLen) == 0);
  return 1;
}

static int tokenInitialised(int* initialised) {
  CK_TOKEN_INFO info;
  CHECK_RV(p11->C_GetTokenInfo(SLOT, &info));
  *initialised = (info.flags & CKF_TOKEN_INITIALIZED) != 0;
  return 1;
}

static int readPolicy(tVEXORConfig* config) {
  memset(config, 0, sizeof *config);
  config->version = 1;
  config->size = sizeof *config;
  CHECK_RV(vendor.u32GetTokenConfig(SLOT, config));
  return 1;
}

static int run(void) {
  CK_SESSION_HANDLE session;
  tVEXORConfig policy;
  int initialised = 0;

  CHECK_RV(p11->C_Initialize(NULL));
  CHECK(openUserSession(&session));
  CHECK(createDataObject(session, "first record", "alpha"));
  CHECK(createDataObject(session, "second record", "beta, longer"));
  CHECK_RV(p11->C_CloseSession(session));

  /* Policy change. */
  CHECK_RV(vendor.u32SetMaxLoginFailCnt(SLOT, CKU_USER, 4));
  CHECK_RV(vendor.u32SetSessionTimeout(SLOT, 25));
  CHECK_RV(vendor.u32SetBitOptions(SLOT, VEXOR_OPTION_FIDO2));
  CHECK(readPolicy(&policy));
  CHECK(policy.maxUserLoginFailures == 4 && policy.sessionTimeoutMinutes == 25 &&
        policy.bitOptions == VEXOR_OPTION_FIDO2);

  /* Backup. */
  unsigned char* backup = malloc(BACKUP_CAPACITY);
  CHECK(backup != NULL);
  unsigned long length = BACKUP_CAPACITY;
  CHECK_RV(vendor.u32BackupStorage(SLOT, backup, &length));
  CHECK(length > 0 && length < BACKUP_CAPACITY);

  /* Factory reset: an uninitialised token with the default policy. */
  CHECK_RV(vendor.u32FactoryReset(SLOT));
  CHECK(tokenInitialised(&initialised));
  CHECK(!initialised);
  CHECK(readPolicy(&policy));
  CHECK(policy.sessionTimeoutMinutes == 0 && policy.maxUserLoginFailures == 0 && policy.bitOptions == 0);

  /* Restore: the token, its objects and the policy are back. */
  CHECK_RV(vendor.u32RestoreStorage(SLOT, backup, length));
  free(backup);
  CHECK(tokenInitialised(&initialised));
  CHECK(initialised);
  CHECK(readPolicy(&policy));
  CHECK(policy.maxUserLoginFailures == 4 && policy.sessionTimeoutMinutes == 25 &&
        policy.bitOptions == VEXOR_OPTION_FIDO2);
  CHECK(openUserSession(&session));
  CHECK(findDataObject(session, "first record", "alpha"));
  CHECK(findDataObject(session, "second record", "beta, longer"));
  CHECK_RV(p11->C_CloseSession(session));

  /* Log: the size first, then the text. */
  unsigned long size = 0;
  CHECK(!vendor.bReadLogEntries(SLOT, NULL, &size));
  CHECK(size > 0);
  char* text = malloc(size + 1);
  CHECK(text != NULL);
  unsigned long read = size;
  CHECK(vendor.bReadLogEntries(SLOT, text, &read));
  CHECK(read == size);
  text[read] = '\0';
  CHECK(strstr(text, ":factory reset\n") != NULL);
  CHECK(strstr(text, ":storage restored") != NULL);
  free(text);

  CHECK_RV(p11->C_Finalize(NULL));
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: vendor_from_c <path of libvexor.so>\n");
    return 2;
  }
  if (!loadModule(argv[1])) return 1;
  return run() ? 0 : 1;
}
