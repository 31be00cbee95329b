/*
 * Loads a PKCS#11 library and fetches its function list, turning a failure at each step into an
 * exception. Callers pass the results of their own calls through `check`, so that an error carries
 * both the call's name and its return code in hex.
 */
#include "pkcs11_module.h"

#include <dlfcn.h>

#include <cstdio>
#include <vector>

namespace bench {

namespace {

std::string hex(CK_RV rv) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%lx", rv);
  return text;
}

}  // namespace

Pkcs11Error::Pkcs11Error(const std::string& call, CK_RV rv) : std::runtime_error(call + " returned " + hex(rv)), rv_(rv) {}

void check(CK_RV rv, const char* call) {
  if (rv != CKR_OK) throw Pkcs11Error(call, rv);
}

Pkcs11Module::Pkcs11Module(const std::string& path) : path_(path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw std::runtime_error("cannot load " + path + ": " + dlerror());
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
  if (getList == nullptr) throw std::runtime_error(path + " has no C_GetFunctionList");
  check(getList(&functions_), "C_GetFunctionList");
}

std::string unpadded(const CK_UTF8CHAR* text, size_t size) {
  std::string out(reinterpret_cast<const char*>(text), size);
  // Blanks inside the text stay: "ab c  " gives "ab c", and a field of blanks alone gives an empty
  // string.
  const size_t end = out.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : out.substr(0, end + 1);
}

}  // namespace bench
