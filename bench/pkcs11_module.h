// A PKCS#11 module loaded with dlopen, and the checks every caller makes.
#pragma once

#include <p11-kit/pkcs11.h>

#include <stdexcept>
#include <string>

namespace bench {

// A call that did not return CKR_OK.
class Pkcs11Error : public std::runtime_error {
 public:
  Pkcs11Error(const std::string& call, CK_RV rv);
  CK_RV rv() const { return rv_; }

 private:
  CK_RV rv_;
};

void check(CK_RV rv, const char* call);

class Pkcs11Module {
 public:
  // Loads the library at `path` (RTLD_LOCAL) and asks it for its function
  // list. The library stays loaded for the life of the process: modules with
  // static state are not safe to unload.
  explicit Pkcs11Module(const std::string& path);

  CK_FUNCTION_LIST* operator->() const { return functions_; }
  CK_FUNCTION_LIST* functions() const { return functions_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  CK_FUNCTION_LIST* functions_ = nullptr;
};


// A PKCS#11 text field without its blank padding.
std::string unpadded(const CK_UTF8CHAR* text, size_t size);

}  // namespace bench
