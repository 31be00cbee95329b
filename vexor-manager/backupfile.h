#pragma once

#include <wx/datetime.h>
#include <wx/string.h>

#include <cstddef>

// A device backup file (".qbk") is the device's backup blob as the module
// returned it, nothing added; it is never larger than the buffer the backup
// hands to the module.
constexpr size_t kBackupCapacity = 524288;

// "hsm-backup-%Y-%m-%d-%H-%M-%S.qbk" with that local time.
wxString BackupFileName(const wxDateTime& when);
