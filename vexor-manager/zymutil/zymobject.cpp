/*
 * Supplies the class name reported by subclasses that do not override it.
 */
#include "zymutil/zymobject.h"

namespace zymutil {

CZYMObject::~CZYMObject() = default;

const char* CZYMObject::getClassName() const { return "CZYMObject"; }

}  // namespace zymutil
