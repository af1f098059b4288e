#include "convert/decimal_conversion.h"

#include <climits>

#include "convert/type_cache.h"
#include "convert/type_descriptor.h"
#include "engine/types/text_format.h"
#include "module/exceptions.h"

namespace py = pybind11;

namespace pybind_velmora::converter {

namespace decimal_conversion_detail {

vlm::int128 largestRaw(int type) {
  if (type == vlm::DT_DECIMAL32) return INT_MAX;
  if (type == vlm::DT_DECIMAL64) return LLONG_MAX;
  return static_cast<vlm::int128>(~static_cast<vlm::uint128>(0) >> 1);
}

vlm::int128 nullRaw(int type) {
  if (type == vlm::DT_DECIMAL32) return INT_MIN;
  if (type == vlm::DT_DECIMAL64) return LLONG_MIN;
  return vlm::DECIMAL128_NULL;
}

}  // namespace decimal_conversion_detail

vlm::int128 decimalFromPython(py::handle value, int type, int scale, bool& hasNull) {
  using namespace decimal_conversion_detail;
  py::object parts = value.attr("as_tuple")();
  py::object exponentObject = parts.attr("exponent");
  if (PyUnicode_Check(exponentObject.ptr())) {
    hasNull = true;
    return nullRaw(type);
  }
  bool negative = parts.attr("sign").cast<int>() != 0;
  py::tuple digits = py::tuple(parts.attr("digits"));
  long long size = static_cast<long long>(digits.size());
  long long exponent = exponentObject.cast<long long>();
  long long effectiveScale = scale == SCALE_NONE ? (exponent < 0 ? -exponent : 0) : scale;
  long long n = exponent + size + effectiveScale;
  // A negative value reaches one further: the smallest value of the width, which is the
  // width's null marker.
  vlm::uint128 limit = static_cast<vlm::uint128>(largestRaw(type)) + (negative ? 1 : 0);
  vlm::uint128 v = 0;
  for (long long i = 0; i < n; ++i) {
    // Past the digits only zeros are appended: a zero stays zero (a zero may carry an
    // exponent of billions), anything else overflows within a few dozen steps.
    if (i >= size && v == 0) break;
    int digit = i < size ? digits[static_cast<size_t>(i)].cast<int>() : 0;
    if (v > (limit - static_cast<vlm::uint128>(digit)) / 10) throw BindDataException("Decimal math overflow.");
    v = v * 10 + static_cast<vlm::uint128>(digit);
  }
  // The null marker means null, as it does for the integer types.
  if (negative && v == limit) {
    hasNull = true;
    return nullRaw(type);
  }
  return negative ? -static_cast<vlm::int128>(v) : static_cast<vlm::int128>(v);
}

py::object decimalToPython(vlm::int128 raw, int scale) {
  return typeCache().decimalType(py::str(vlm::text::formatDecimal128(raw, scale)));
}

}  // namespace pybind_velmora::converter
