/*
 * Reads object attributes through g_ptr in two passes and returns them in the order of the
 * requested types. The first pass collects lengths, the second fetches the values that are not
 * empty, and a list of positions ties each answer to its type. The caller's vector is replaced
 * only at the end, so a failed read leaves it as it was.
 */
#include "attribute_reading.h"

#include <cstring>
#include <string>

#include "toolbox_text.h"
#include "vexor/module_loader.h"

CK_RV rvReadAttributes(calder::ILogTarget* log, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                       const std::vector<CK_ATTRIBUTE_TYPE>& types, std::vector<std::vector<unsigned char>>& values) {
  auto warn = [log](const std::string& text) {
    if (log != nullptr) log->log(calder::LOG_WARN, text);
  };
  std::vector<CK_ATTRIBUTE> lengths;
  for (CK_ATTRIBUTE_TYPE type : types) lengths.push_back({type, nullptr, 0});
  CK_RV rv = g_ptr->C_GetAttributeValue(session, object, lengths.data(), lengths.size());
  if (rv != CKR_OK) {
    warn(formatText("C_GetAttributeValue failed while determining size, 0x%lx", rv));
    return rv;
  }
  for (const CK_ATTRIBUTE& length : lengths) {
    if (length.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
      warn("C_GetAttributeValue gave no length for an attribute.");
      return CKR_FUNCTION_FAILED;
    }
  }

  std::vector<std::vector<unsigned char>> read(types.size());
  std::vector<CK_ATTRIBUTE> wanted;
  // For lengths 3, 0 and 256, wanted has two entries and positions holds 0 and 2, so wanted[1]
  // belongs to read[2].
  std::vector<size_t> positions;
  for (size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i].ulValueLen == 0) continue;
    read[i].resize(lengths[i].ulValueLen);
    wanted.push_back({types[i], read[i].data(), read[i].size()});
    positions.push_back(i);
  }
  if (!wanted.empty()) {
    rv = g_ptr->C_GetAttributeValue(session, object, wanted.data(), wanted.size());
    if (rv != CKR_OK) {
      warn(formatText("C_GetAttributeValue failed while retrieving values, 0x%lx", rv));
      return rv;
    }
  }
  for (size_t k = 0; k < wanted.size(); ++k) {
    std::vector<unsigned char>& value = read[positions[k]];
    // The second answer may be shorter than the first announced, and the value is then cut to it.
    // A longer one would make resize pad with zeros the module never gave.
    if (wanted[k].ulValueLen > value.size()) {
      warn("C_GetAttributeValue gave a value longer than its buffer.");
      return CKR_FUNCTION_FAILED;
    }
    value.resize(wanted[k].ulValueLen);
  }
  values = std::move(read);
  return CKR_OK;
}

CK_ULONG ulongFromValue(const std::vector<unsigned char>& value) {
  // An empty value makes at(0) throw std::out_of_range.
  if (value.size() != sizeof(CK_ULONG)) return value.at(0);
  CK_ULONG number;
  std::memcpy(&number, value.data(), sizeof number);
  return number;
}
