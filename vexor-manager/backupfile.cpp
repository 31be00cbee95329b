/*
 * Builds a backup's file name from a time, with the largest unit first and fixed-width fields, so
 * that names sort in time order.
 */
#include "backupfile.h"

wxString BackupFileName(const wxDateTime& when) {
  return wxString::Format("hsm-backup-%s.qbk", when.Format("%Y-%m-%d-%H-%M-%S"));
}
