#pragma once

#include <wx/dialog.h>

#include <string>
#include <vector>

// The FIDO2 authenticator dialog.
class CFIDO2SettingsDlg : public wxDialog {
 public:
  // Lists the attached FIDO2 keys through libfido2 (at most 64): appends each
  // key's device path to `paths` and its product string to `names`, in the
  // order libfido2 gives them, so that entry i of both describes one key.
  // What the vectors held stays in front; failures are only logged.
  static void EnumFIDO(std::vector<std::string>& paths, std::vector<std::string>& names);
};
