/*
 * Checks a file the user picked before a command works on it, and words the errors. The path is
 * first converted to the locale's encoding, and the converted bytes are then opened under the size
 * limit for the file's kind. A failure at either stage is logged as a warning and shown in a box
 * with the same text, so callers need only stop on false. Check and message take the limit from
 * u64SizeLimit, so the size shown is the one applied.
 */
#include "chosenfile.h"

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/strconv.h>

#include <cstdint>

#include "backupfile.h"
#include "cryptoutils/file_limits.h"
#include "messageboxes.h"

namespace {

// "512 KiB", "1 MiB", "1 GiB": the limits are whole units.
wxString SizeText(uint64_t bytes) {
  const char* const units[] = {"bytes", "KiB", "MiB", "GiB"};
  size_t unit = 0;
  // Divides only while nothing is lost: 524288 becomes 512 and stops there as "512 KiB", while
  // 1536 is not a multiple of 1024 and stays "1536 bytes". The first condition keeps the index
  // within the table, so larger sizes remain in GiB.
  while (unit + 1 < sizeof units / sizeof units[0] && bytes >= 1024 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++unit;
  }
  return wxString::Format("%llu %s", static_cast<unsigned long long>(bytes), units[unit]);
}

// Each text takes two strings in this order: the file's path, then the limit as SizeText words it.
// A translation or a new kind has to keep both.
wxString TooLargeFormat(EChosenFile kind) {
  switch (kind) {
    case EChosenFile::Certificate:
      return _("The file \"%s\" is too large to be a certificate file (more than %s).");
    case EChosenFile::PrivateKey:
      return _("The file \"%s\" is too large to be a key file (more than %s).");
    case EChosenFile::DeviceBackup:
      return _("The file \"%s\" is too large to be a device backup (more than %s).");
    case EChosenFile::CaBundle:
      return _("The file \"%s\" is too large to be a CA certificate bundle (more than %s).");
    case EChosenFile::Signature:
      return _("The file \"%s\" is too large to be a signature file (more than %s).");
    // Signed data uses the general text after the switch. A module shares it only for
    // completeness, as its limit is the largest 64-bit value and no file exceeds that.
    case EChosenFile::SignedData:
    case EChosenFile::Module:
      break;
  }
  return _("The file \"%s\" is too large to be signed or verified here (more than %s).");
}

}  // namespace

// The largest size in bytes accepted for the kind; a file of exactly this size is meant to pass,
// as the messages say "more than".
uint64_t u64SizeLimit(EChosenFile kind) {
  switch (kind) {
    case EChosenFile::Certificate:
      return kMaxCertificateFileSize;
    case EChosenFile::PrivateKey:
      return kMaxKeyFileSize;
    case EChosenFile::DeviceBackup:
      return kBackupCapacity;
    case EChosenFile::CaBundle:
      return kMaxCaBundleSize;
    case EChosenFile::Signature:
      return kMaxSignatureFileSize;
    case EChosenFile::SignedData:
      return kMaxSignedDataSize;
    case EChosenFile::Module:
      break;
  }
  return UINT64_MAX;  // loaded by the dynamic linker, never read whole
}

bool bLocalTextOrTell(wxWindow* parent, const wxString& text, std::string& local, const wxString& refusal) {
  const wxCharBuffer converted = text.mb_str(wxConvLibc);
  // A failed conversion can show as a null buffer or as an empty one. Empty output is an error
  // only if there was text to convert, so an empty string passes and gives an empty result.
  if (converted.data() == nullptr || (converted.length() == 0 && !text.empty())) {
    const wxString message = wxString::Format(refusal, text);
    wxLogWarning("%s", message);
    vShowError(parent, message);
    return false;
  }
  // Reached only on success; after a refusal the caller's string keeps its old value.
  local.assign(converted.data(), converted.length());
  return true;
}

bool bLocalPathOrTell(wxWindow* parent, const wxString& path, std::string& local) {
  return bLocalTextOrTell(parent, path, local,
                          _("The file name \"%s\" cannot be used: the character encoding of the current locale has no "
                            "form for some of its characters."));
}

// Opens the file only to learn whether it can be read. Nothing opened here is passed on, so the
// command opens the path again itself and still has to handle a failure of its own.
bool bReadableOrTell(wxWindow* parent, const wxString& path, const std::string& bytes, EChosenFile kind) {
  calder::CRegularFile file;
  calder::TFileProblem problem;
  if (file.bOpen(bytes, u64SizeLimit(kind), problem)) return true;
  const wxString message = FileProblemMessage(path, problem, kind);
  wxLogWarning("%s", message);
  vShowError(parent, message);
  return false;
}

bool bChosenFileOrTell(wxWindow* parent, const wxString& path, EChosenFile kind, std::string& local) {
  // The order matters: the second check opens the bytes the first one wrote to local. It is
  // skipped if the conversion fails, so the user sees one box, not two. If only the second check
  // fails, local has already been set.
  return bLocalPathOrTell(parent, path, local) && bReadableOrTell(parent, path, local, kind);
}

// The kind matters only for a file that is too large, where it selects the wording and the limit;
// the other texts depend on the problem alone.
wxString FileProblemMessage(const wxString& path, const calder::TFileProblem& problem, EChosenFile kind) {
  switch (problem.status) {
    case calder::EFileRead::OK:
      break;
    case calder::EFileRead::CANNOT_OPEN:
      return wxString::Format(_("Unable to open file \"%s\": %s."), path, wxSysErrorMsgStr(problem.error));
    case calder::EFileRead::NOT_REGULAR:
      // The description of the file type is looked up in the translations at run time, since it
      // arrives as plain text and not through the _() macro.
      return wxString::Format(_("Unable to read \"%s\": it is %s, not a regular file."), path,
                              wxGetTranslation(calder::fileTypeText(problem.type)));
    case calder::EFileRead::TOO_LARGE:
      // For a device backup the limit of 524288 bytes appears as "512 KiB".
      return wxString::Format(TooLargeFormat(kind), path, SizeText(u64SizeLimit(kind)));
    case calder::EFileRead::READ_FAILED:
      return wxString::Format(_("Unable to read \"%s\": %s."), path, wxSysErrorMsgStr(problem.error));
  }
  // With status OK there is no problem to describe, and the bare path is returned.
  return path;
}
