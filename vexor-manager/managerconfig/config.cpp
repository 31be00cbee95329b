/*
 * Loads and saves the manager's preferences as one JSON object and decides when an update check is
 * due. LoadConfig keeps the parsed document in m_document and copies the keys it knows into the
 * public fields; SaveConfig sets those keys in a copy of that document, which is how foreign
 * members survive. Load before saving, or the new file holds just the manager's own three keys.
 */
#include "managerconfig/config.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include <fstream>
#include <stdexcept>

#include "managerconfig/replacement_file.h"
#include "zymutil/text.h"

using nlohmann::json;

CConfig::CConfig()
    : CConfig(zymutil::utf8(wxStandardPaths::Get().GetUserDataDir() + wxFileName::GetPathSeparator() +
                            "vexor_manager.json")) {}

// Starting from the present time, a fresh configuration first asks for an update check after more
// than a week.
CConfig::CConfig(std::string path) : m_lastCheck(wxDateTime::Now()), m_path(std::move(path)) {}

void CConfig::LoadConfig() {
  m_updateCheck = true;
  m_modified = false;
  std::ifstream file(m_path);
  if (!file.is_open()) return;
  try {
    m_document = json::parse(file);
    if (!m_document.is_object()) {
      // Start afresh, so that the next save can replace the file.
      m_document = json::object();
      throw std::runtime_error("not an object");
    }
    const auto modulePath = m_document.find("pkcs11_lib");
    if (modulePath != m_document.end() && modulePath->is_string()) m_modulePath = modulePath->get<std::string>();
    const auto lastCheck = m_document.find("lastCheck");
    if (lastCheck != m_document.end() && lastCheck->is_string()) {
      wxDateTime parsed;
      if (parsed.ParseISOCombined(wxString::FromUTF8(lastCheck->get<std::string>()), 'T'))
        m_lastCheck = parsed;
      else
        wxLogMessage("Failed to parse date");
    }
    const auto updateCheck = m_document.find("updatechk");
    if (updateCheck != m_document.end() && updateCheck->is_boolean() && !updateCheck->get<bool>())
      m_updateCheck = false;
  } catch (const std::exception&) {
    wxLogMessage("Failed to parse config");
  }
}

void CConfig::SaveConfig() {
  CReplacementFile file(m_path);
  if (!file.isOpen()) return;
  try {
    // Edits go to a copy, so a failed write leaves m_document as it was. A null document, as
    // before any load, becomes an object when its first key is set.
    json document = m_document;
    document["pkcs11_lib"] = m_modulePath.empty() ? json(nullptr) : json(m_modulePath);
    document["updatechk"] = m_updateCheck;
    document["lastCheck"] = zymutil::utf8(m_lastCheck.FormatISOCombined('T'));
    if (!file.bCommit(document.dump())) throw std::runtime_error("not written");
    m_document = std::move(document);
    m_modified = false;
  } catch (const std::exception&) {
    wxLogMessage("Failed to save config");
  }
}

bool CConfig::ShouldCheckForUpdate() const { return ShouldCheckForUpdate(wxDateTime::Now()); }

bool CConfig::ShouldCheckForUpdate(const wxDateTime& now) const {
  if (!m_updateCheck) return false;
  // Seven calendar days back, same time of day.
  const wxDateTime weekAgo = now - wxDateSpan::Week();
  // Strictly later: at 10:00 on the 15th, a check made on the 8th at 09:59 is due again, one made
  // at 10:00 is not.
  return weekAgo.IsLaterThan(m_lastCheck);
}
