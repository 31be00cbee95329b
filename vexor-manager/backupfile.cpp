#include "backupfile.h"

#include <fstream>

wxString BackupFileName(const wxDateTime& when) {
  return wxString::Format("hsm-backup-%s.qbk", when.Format("%Y-%m-%d-%H-%M-%S"));
}

EBackupRead eReadBackupFile(const wxString& path, std::vector<unsigned char>& data) {
  std::ifstream file(path.fn_str(), std::ios::binary);
  if (!file.is_open()) return EBackupRead::CANNOT_OPEN;
  data.assign(kBackupCapacity + 1, 0);
  file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (file.bad() || (file.fail() && !file.eof())) return EBackupRead::READ_FAILED;
  data.resize(static_cast<size_t>(file.gcount()));
  if (data.size() > kBackupCapacity) return EBackupRead::TOO_LARGE;
  return EBackupRead::OK;
}
