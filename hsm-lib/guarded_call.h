#pragma once

// The body of an exported function, run so that no exception leaves the
// module: a host application cannot catch C++ exceptions, and one that
// unwinds through it ends the process.
#include <new>
#include <type_traits>

#include "cryptoki.h"

template <typename TBody>
auto guarded(TBody body) noexcept -> decltype(body()) {
  using TResult = decltype(body());
  auto failure = [](CK_RV rv) -> TResult {
    if constexpr (std::is_same_v<TResult, bool>) {
      return false;
    } else {
      return static_cast<TResult>(rv);
    }
  };
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return failure(CKR_HOST_MEMORY);
  } catch (...) {
    return failure(CKR_GENERAL_ERROR);
  }
}
