// This program's own login, per slot. The device keeps one login for every
// program that has it open, so a C_Logout of a program that did not log in
// would end another program's login under it.
#include "context.h"

void CContext::vForgetSession(unsigned long long handle) {
  std::lock_guard<std::mutex> table(m_sessionTable);
  auto found = m_sessions.find(handle);
  if (found == m_sessions.end()) return;
  const int slot = found->second.slot;
  m_sessions.erase(found);
  for (const auto& session : m_sessions)
    if (session.second.slot == slot) return;
  m_ownLogins.erase(slot);
}

void CContext::vNoteOwnLogin(int slot) {
  std::lock_guard<std::mutex> table(m_sessionTable);
  m_ownLogins[slot] = true;
}

void CContext::vNoteLoginMaybeOwn(int slot) {
  std::lock_guard<std::mutex> table(m_sessionTable);
  m_ownLogins.emplace(slot, false);
}

void CContext::vDropOwnLogin(int slot) {
  std::lock_guard<std::mutex> table(m_sessionTable);
  m_ownLogins.erase(slot);
}

bool CContext::bOwnLogin(int slot) {
  std::lock_guard<std::mutex> table(m_sessionTable);
  const auto found = m_ownLogins.find(slot);
  return found != m_ownLogins.end() && found->second;
}

bool CContext::bLoginMaybeOwn(int slot) {
  std::lock_guard<std::mutex> table(m_sessionTable);
  const auto found = m_ownLogins.find(slot);
  return found != m_ownLogins.end() && !found->second;
}
