#pragma once

// The test's own handle on a fixture module file: it keeps the file loaded
// while the loader loads and unloads it, so that the call counters survive.
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <string>

namespace testing_support {

// Path of the fixture module of one variant (fixture_module.c).
inline std::string fixturePath(const std::string& variant) {
  return std::string(LOADER_FIXTURE_DIR) + "/fixture_" + variant + ".so";
}

class FixtureFile {
 public:
  explicit FixtureFile(const std::string& variant) : m_path(fixturePath(variant)) {
    m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  ~FixtureFile() {
    if (m_handle != nullptr) dlclose(m_handle);
  }
  FixtureFile(const FixtureFile&) = delete;
  FixtureFile& operator=(const FixtureFile&) = delete;

  const std::string& path() const { return m_path; }
  void* handle() const { return m_handle; }
  void* symbol(const char* name) const { return m_handle == nullptr ? nullptr : dlsym(m_handle, name); }

  int counter(const char* name) const {
    auto* value = static_cast<int*>(symbol(name));
    return value == nullptr ? -1 : *value;
  }
  int initializeCalls() const { return counter("fixture_initialize_calls"); }
  int finalizeCalls() const { return counter("fixture_finalize_calls"); }
  unsigned long initializeFlags() const {
    auto* value = static_cast<CK_FLAGS*>(symbol("fixture_initialize_flags"));
    return value == nullptr ? ~0ul : *value;
  }
  bool initializeHadMutexFunctions() const { return counter("fixture_initialize_had_mutex_functions") != 0; }

  // The function list the file hands out, null when it gives none.
  CK_FUNCTION_LIST* functionList() const {
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(symbol("C_GetFunctionList"));
    CK_FUNCTION_LIST* list = nullptr;
    if (getList != nullptr) getList(&list);
    return list;
  }

 private:
  std::string m_path;
  void* m_handle = nullptr;
};

}  // namespace testing_support
