#pragma once

namespace zymutil {

// Root of the utility library's classes: a virtual destructor, so that
// owners such as CleanupStack can delete any of them, and the class name.
class CZYMObject {
 public:
  virtual ~CZYMObject();
  virtual const char* getClassName() const;
};

}  // namespace zymutil
