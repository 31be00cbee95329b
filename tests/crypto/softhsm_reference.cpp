// softhsm_reference SCENARIO: the calls of one reference scenario on
// SoftHSM2 (SOFTHSM2_CONF names its configuration; its first token with the
// user PIN 123456), what they answered printed one line each. A program of
// its own: a program linked with the module exports the module's C_
// functions, which would stand in for SoftHSM2's own.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "reference_scenarios.h"

namespace {

const char kSoftHsm[] = "/usr/lib/softhsm/libsofthsm2.so";

int fail(const char* what, CK_RV rv) {
  std::fprintf(stderr, "%s: 0x%lx\n", what, rv);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: softhsm_reference SCENARIO", 0);
  const reference::Scenario* scenario = nullptr;
  for (const reference::Scenario& candidate : reference::scenarios())
    if (std::strcmp(candidate.name, argv[1]) == 0) scenario = &candidate;
  if (scenario == nullptr) return fail("no such scenario", 0);
  void* library = dlopen(kSoftHsm, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return fail(dlerror(), 0);
  auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
  reference::Token token{nullptr, CK_INVALID_HANDLE};
  if (getFunctionList == nullptr || getFunctionList(&token.p) != CKR_OK) return fail("C_GetFunctionList", 0);
  CK_RV rv = token.p->C_Initialize(nullptr);
  if (rv != CKR_OK) return fail("C_Initialize", rv);
  CK_SLOT_ID slots[8];
  CK_ULONG count = 8;
  rv = token.p->C_GetSlotList(CK_TRUE, slots, &count);
  if (rv != CKR_OK || count == 0) return fail("C_GetSlotList", rv);
  rv = token.p->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &token.h);
  if (rv != CKR_OK) return fail("C_OpenSession", rv);
  CK_UTF8CHAR pin[] = "123456";
  rv = token.p->C_Login(token.h, CKU_USER, pin, 6);
  if (rv != CKR_OK) return fail("C_Login", rv);
  reference::Transcript transcript;
  scenario->calls(token, transcript);
  for (const std::string& line : transcript) std::printf("%s\n", line.c_str());
  token.p->C_Finalize(nullptr);
  dlclose(library);
  return 0;
}
