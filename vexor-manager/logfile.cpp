/*
 * Picks the first free log name by trying to create it, not by testing for it beforehand.
 */
#include "logfile.h"

#include <fcntl.h>
#include <unistd.h>
#include <wx/filefn.h>
#include <wx/wfstream.h>

#include <cerrno>
#include <climits>

wxOutputStream* OpenNewLogFile(const wxString& directory, const wxString& date, wxString& path) {
  for (int n = 0; n < INT_MAX; ++n) {
    const wxString name =
        n == 0 ? wxString::Format("vexor-manager-%s.log", date) : wxString::Format("vexor-manager-%s-%d.log", date, n);
    path = directory + wxFILE_SEP_PATH + name;
    const int fd = open(path.fn_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return new wxFileOutputStream(fd);
    // Only a taken name moves on to the next number; a missing directory or denied access would
    // fail for every n alike.
    if (errno != EEXIST) break;
  }
  // Logging never stops the program: the lines are lost.
  path.clear();
  return new wxCountingOutputStream;
}
