#include "fido_key.h"

#include <fido/credman.h>
#include <gtest/gtest.h>

#include "fidosim.h"

namespace fidosim_testing {

void control(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    EXPECT_EQ(fidosim_control(line.c_str()), 0) << line;
  }
}

std::vector<TListedKey> listKeys(size_t capacity) {
  std::vector<TListedKey> keys;
  fido_dev_info_t* pList = fido_dev_info_new(capacity);
  size_t count = 0;
  EXPECT_EQ(fido_dev_info_manifest(pList, capacity, &count), FIDO_OK);
  for (size_t i = 0; i < count; ++i) {
    const fido_dev_info_t* pInfo = fido_dev_info_ptr(pList, i);
    // The strings belong to the list, so they are copied before it is freed.
    keys.push_back(
        {fido_dev_info_path(pInfo), fido_dev_info_manufacturer_string(pInfo), fido_dev_info_product_string(pInfo)});
  }
  // Freeing takes the allocated capacity, not the number of keys found.
  fido_dev_info_free(&pList, capacity);
  return keys;
}

// Members are initialized in the order of their declaration, so m_pDev must stay declared before
// m_rvOpen, whose initializer uses it.
COpenedKey::COpenedKey(const std::string& path)
    : m_pDev(fido_dev_new()), m_rvOpen(fido_dev_open(m_pDev, path.c_str())) {}

COpenedKey::~COpenedKey() {
  // A key that never opened is not closed, but its handle is still freed.
  if (m_rvOpen == FIDO_OK) {
    EXPECT_EQ(fido_dev_close(m_pDev), FIDO_OK);
  }
  fido_dev_free(&m_pDev);
}

int setPin(const std::string& newPin, const char* pOldPin, const std::string& path) {
  COpenedKey key(path);
  return key.rvOpen() != FIDO_OK ? key.rvOpen() : fido_dev_set_pin(key.get(), newPin.c_str(), pOldPin);
}

int resetKey(const std::string& path) {
  COpenedKey key(path);
  return key.rvOpen() != FIDO_OK ? key.rvOpen() : fido_dev_reset(key.get());
}

int pinRetries(const std::string& path) {
  COpenedKey key(path);
  int iRetries = -1;
  if (key.rvOpen() != FIDO_OK || fido_dev_get_retry_count(key.get(), &iRetries) != FIDO_OK) return -1;
  return iRetries;
}

bool hasPin(const std::string& path) {
  COpenedKey key(path);
  return key.rvOpen() == FIDO_OK && fido_dev_has_pin(key.get());
}

// Reading the credential metadata makes libfido2 request a PIN token first. The metadata itself is
// thrown away; only the status matters.
int provePin(const std::string& pin, const std::string& path) {
  COpenedKey key(path);
  if (key.rvOpen() != FIDO_OK) return key.rvOpen();
  fido_credman_metadata_t* pMetadata = fido_credman_metadata_new();
  int rv = fido_credman_get_dev_metadata(key.get(), pMetadata, pin.c_str());
  fido_credman_metadata_free(&pMetadata);
  return rv;
}

}  // namespace fidosim_testing
