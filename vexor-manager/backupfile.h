#pragma once

#include <wx/datetime.h>
#include <wx/string.h>

#include <cstddef>
#include <vector>

// A device backup file (".qbk") is the device's backup blob as the module
// returned it, nothing added; it is never larger than the buffer the backup
// hands to the module.
constexpr size_t kBackupCapacity = 524288;

// "hsm-backup-%Y-%m-%d-%H-%M-%S.qbk" with that local time.
wxString BackupFileName(const wxDateTime& when);

enum class EBackupRead {
  OK,
  CANNOT_OPEN,  // the file does not open
  TOO_LARGE,    // more than kBackupCapacity bytes: no backup of ours
  READ_FAILED,  // it opened but could not be read to its end
};

// Reads a backup file whole, never more than kBackupCapacity + 1 bytes of it,
// so that a file of whatever size (or one whose size is not known beforehand)
// costs no more memory than a backup.
EBackupRead eReadBackupFile(const wxString& path, std::vector<unsigned char>& data);
