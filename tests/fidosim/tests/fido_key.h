// What the tests do to the simulated keys through libfido2, the way a
// program would: list, open, one command, close.
#pragma once

#include <fido.h>

#include <string>
#include <vector>

namespace fidosim_testing {

// Applies setting lines to the stand-in, failing the test on a refused one.
void control(const std::vector<std::string>& lines);

struct TListedKey {
  std::string path;
  std::string manufacturer;
  std::string product;
};

// fido_dev_info_manifest with room for `capacity` keys.
std::vector<TListedKey> listKeys(size_t capacity = 64);

// A key opened with fido_dev_open, closed and freed at the end of the scope.
class COpenedKey {
 public:
  explicit COpenedKey(const std::string& path = "fidosim:0");
  ~COpenedKey();
  COpenedKey(const COpenedKey&) = delete;
  COpenedKey& operator=(const COpenedKey&) = delete;

  int rvOpen() const { return m_rvOpen; }
  fido_dev_t* get() const { return m_pDev; }

 private:
  fido_dev_t* m_pDev;
  int m_rvOpen;
};

// One command each on a key opened for it. Where opening fails, its code.
int setPin(const std::string& newPin, const char* pOldPin = nullptr, const std::string& path = "fidosim:0");
int resetKey(const std::string& path = "fidosim:0");
// Retries left as the key reports them; -1 on failure.
int pinRetries(const std::string& path = "fidosim:0");
// Whether the key told libfido2 at opening that a PIN is set.
bool hasPin(const std::string& path = "fidosim:0");
// A PIN token requested with the PIN and put to use: FIDO_OK only for the
// key's PIN.
int provePin(const std::string& pin, const std::string& path = "fidosim:0");

}  // namespace fidosim_testing
