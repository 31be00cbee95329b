// The program's one listing of FIDO2 keys, used by the device page and the
// FIDO2 dialog.
#include <fido.h>
#include <wx/log.h>

#include "fido2settings.h"

void CFIDO2SettingsDlg::EnumFIDO(std::vector<std::string>& paths, std::vector<std::string>& names) {
  const size_t capacity = 64;
  fido_dev_info_t* list = fido_dev_info_new(capacity);
  if (list == nullptr) {
    wxLogError("fido_dev_info_new");
    return;
  }
  size_t count = 0;
  const int result = fido_dev_info_manifest(list, capacity, &count);
  // A failure does not end the call: the loop adds whatever was counted, nothing if count is still
  // zero, and the list is freed as usual.
  if (result != FIDO_OK) wxLogWarning("fido_dev_info_manifest: %s (0x%x)", fido_strerr(result), result);
  for (size_t i = 0; i < count; ++i) {
    const fido_dev_info_t* entry = fido_dev_info_ptr(list, i);
    const char* product = fido_dev_info_product_string(entry);
    const char* path = fido_dev_info_path(entry);
    // A missing string becomes an empty one: std::string cannot be built from null, and skipping
    // the entry would break the pairing of the two vectors.
    names.push_back(product ? product : "");
    paths.push_back(path ? path : "");
  }
  // The strings were copied above, so the list can go.
  fido_dev_info_free(&list, count);
}
