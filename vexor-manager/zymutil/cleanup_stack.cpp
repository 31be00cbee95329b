/*
 * Holds raw pointers in push order and deletes whatever remains at destruction.
 */
#include "zymutil/cleanup_stack.h"

namespace zymutil {

CleanupStack::CleanupStack() = default;

CleanupStack::~CleanupStack() { DeleteAll(); }

void CleanupStack::Push(CZYMObject* object) { m_objects.push_back(object); }

void CleanupStack::Pop() {
  if (!m_objects.empty()) m_objects.pop_back();
}

void CleanupStack::DetachAll() { m_objects.clear(); }

void CleanupStack::DeleteAll() {
  for (CZYMObject* object : m_objects) delete object;
  // Clearing here keeps the destructor from deleting the same objects again.
  m_objects.clear();
}

}  // namespace zymutil
