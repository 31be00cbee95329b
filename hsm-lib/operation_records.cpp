// The module's record of each session's operations (CContext::TOperation).
#include "context.h"

CContext::TOperation CContext::tOperation(unsigned long long handle, EOperation which) {
  std::lock_guard<std::mutex> table(m_sessionTable);
  auto found = m_sessions.find(handle);
  return found == m_sessions.end() ? TOperation() : found->second.aOperations[static_cast<int>(which)];
}

void CContext::vSetOperation(unsigned long long handle, EOperation which, const TOperation& operation) {
  std::lock_guard<std::mutex> table(m_sessionTable);
  auto found = m_sessions.find(handle);
  if (found != m_sessions.end()) found->second.aOperations[static_cast<int>(which)] = operation;
}
