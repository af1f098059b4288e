// Calls a function with the type code of a temporal type as a compile-time constant, so
// that code for each type can use its unit as a constant.
#pragma once

#include <string>
#include <type_traits>

#include "engine/ops/elem_type.h"
#include "engine_support/exceptions.h"

namespace vlm::ops {

// f(std::integral_constant<int, type>()) for a temporal type; RuntimeException for any
// other type.
template <class F>
decltype(auto) withTemporalType(int type, F&& f) {
  switch (type) {
    case DT_DATE: return f(std::integral_constant<int, DT_DATE>());
    case DT_MONTH: return f(std::integral_constant<int, DT_MONTH>());
    case DT_TIME: return f(std::integral_constant<int, DT_TIME>());
    case DT_MINUTE: return f(std::integral_constant<int, DT_MINUTE>());
    case DT_SECOND: return f(std::integral_constant<int, DT_SECOND>());
    case DT_DATETIME: return f(std::integral_constant<int, DT_DATETIME>());
    case DT_TIMESTAMP: return f(std::integral_constant<int, DT_TIMESTAMP>());
    case DT_NANOTIME: return f(std::integral_constant<int, DT_NANOTIME>());
    case DT_NANOTIMESTAMP: return f(std::integral_constant<int, DT_NANOTIMESTAMP>());
    case DT_DATEHOUR: return f(std::integral_constant<int, DT_DATEHOUR>());
    default: throw RuntimeException("Not a temporal type: " + elemTypeName(ElemType{type, 0}));
  }
}

}  // namespace vlm::ops
