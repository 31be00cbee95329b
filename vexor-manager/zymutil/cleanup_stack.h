#pragma once

#include <vector>

#include "zymutil/zymobject.h"

namespace zymutil {

// Owns the objects pushed onto it until they are popped or detached; deletes
// the rest, first pushed first.
class CleanupStack : public CZYMObject {
 public:
  CleanupStack();
  CleanupStack(const CleanupStack&) = delete;
  CleanupStack& operator=(const CleanupStack&) = delete;
  ~CleanupStack() override;

  void Push(CZYMObject* object);
  // Gives the last object back to the caller without deleting it.
  void Pop();
  // Gives every object back without deleting any.
  void DetachAll();
  void DeleteAll();

 private:
  std::vector<CZYMObject*> m_objects;
};

}  // namespace zymutil
