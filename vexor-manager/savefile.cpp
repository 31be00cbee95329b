/*
 * Replaces a file by writing a sibling and renaming it over the target, so readers find the old
 * content or the new, not a half-written mix.
 */
#include "savefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

mode_t currentUmask() {
  // umask can only be read by setting it, hence the second call.
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

bool bWriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // A write may be short: of 10 bytes 4 may go out, and the loop carries on with the other 6.
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

bool bSaveFileWhole(const wxString& path, const void* data, size_t size, mode_t mode) {
  const std::string target(path.fn_str());
  if (target.empty()) return false;
  std::vector<char> temporary(target.begin(), target.end());
  const char suffix[] = ".XXXXXX";
  temporary.insert(temporary.end(), suffix, suffix + sizeof suffix);  // with the terminator

  const int fd = mkstemp(temporary.data());  // created 0600
  if (fd < 0) return false;
  // fchmod ignores the umask, so it is taken off here: 0666 under 022 gives 0644.
  bool ok = fchmod(fd, mode & ~currentUmask()) == 0 && bWriteAll(fd, static_cast<const char*>(data), size);
  // close comes first in the test, so it runs even after a failed write.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temporary.data(), target.c_str()) == 0;
  if (!ok) unlink(temporary.data());
  return ok;
}

bool bSaveFileOrTell(wxWindow* parent, const wxString& path, const std::string& data, const wxString& logFormat,
                     mode_t mode) {
  if (bSaveFileWhole(path, data.data(), data.size(), mode)) return true;
  wxLogError(logFormat, path);
  wxMessageBox(_("Unable to save to file."), _("Error"), wxOK | wxICON_ERROR | wxCENTRE, parent);
  return false;
}
