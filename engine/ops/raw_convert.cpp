/*
 * Converts runs of raw elements from one type to another, turning the source's null marker into
 * the target's. convertRaw first asks canConvertRaw whether the pair is allowed, then copies bytes
 * or hands the run to the temporal, decimal or numeric loops. The with...Raw dispatchers turn
 * runtime type codes into template parameters, so types are chosen once per run and not per
 * element. In the numeric loops a value that does not fit the target becomes null instead of
 * raising an error. convertNumberRaw is a one-element shortcut into the same loops.
 */
#include "engine/ops/raw_convert.h"
#include "engine/ops/raw_convert_numbers.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "engine/ops/kernel_loops.h"
#include "engine/ops/raw_dispatch.h"
#include "engine/ops/temporal_convert.h"
#include "engine/values/decimal_math.h"
#include "engine_support/exceptions.h"

namespace vlm::ops {

namespace raw_convert_detail {

using Family = TypeClass;

// ---- numeric values (also the raw counts of temporal types) ---------------------------
// These loops run inside binary operators on mixed types, so they are compiled like
// the operator kernels (see kernel_loops.h).
#pragma GCC push_options
#pragma GCC optimize("O3", "no-trapping-math")

// Whether the non-null value `v` fits the target raw type D without becoming its null
// (for floating sources: after truncation toward zero; NaN never fits an integer).
template <class D, class S>
bool fitsIn(S v) {
  if constexpr (std::is_floating_point_v<D>) {
    if constexpr (std::is_floating_point_v<S>) {
      // Narrowing DOUBLE to FLOAT: 1e300 and the infinities exceed the limit and do not fit, while
      // NaN is let through and stays NaN.
      constexpr double limit = static_cast<double>(std::numeric_limits<D>::max());
      return std::isnan(v) || (v >= -limit && v <= limit);
    } else {
      return true;
    }
  } else if constexpr (std::is_floating_point_v<S>) {
    // The lower bound is exclusive because the minimum is the null marker. The upper one is max +
    // 1 because truncation follows: for INT, 2147483647.9 fits and gives 2147483647, while
    // 2147483648.0 does not. NaN fails both comparisons.
    return v > static_cast<double>(std::numeric_limits<D>::min()) &&
           v < static_cast<double>(std::numeric_limits<D>::max()) + 1.0;
  } else {
    // Both sides are widened to long long, so neither limit is cut to a narrower type. The minimum
    // is excluded here too: a LONG of -2147483648 would turn into the INT null.
    return static_cast<long long>(v) > static_cast<long long>(std::numeric_limits<D>::min()) &&
           static_cast<long long>(v) <= static_cast<long long>(std::numeric_limits<D>::max());
  }
}

// Nulls need an explicit test even when widening: a plain cast would make the INT null an ordinary
// LONG, -2147483648. The first two branches skip fitsIn because the target's range covers the
// source's; the last one tests each element.
template <class S, class D>
VLM_KERNEL_CLONES void numericToNumeric(const S* src, D* dst, INDEX n) {
  constexpr S nullS = nullValueOf<S>();
  constexpr D nullD = nullValueOf<D>();
  // An integer is always within a floating target's range, though it may be rounded: INT 16777217
  // becomes FLOAT 16777216.
  if constexpr (std::is_floating_point_v<D> && (!std::is_floating_point_v<S> || sizeof(D) >= sizeof(S))) {
    for (INDEX i = 0; i < n; ++i) dst[i] = src[i] == nullS ? nullD : static_cast<D>(src[i]);
  } else if constexpr (!std::is_floating_point_v<S> && !std::is_floating_point_v<D> && sizeof(D) >= sizeof(S)) {
    for (INDEX i = 0; i < n; ++i) dst[i] = src[i] == nullS ? nullD : static_cast<D>(src[i]);
  } else {
    for (INDEX i = 0; i < n; ++i) {
      S v = src[i];
      // fitsIn must come before the cast, since converting an out-of-range floating value to an
      // integer is undefined in C++. LONG 3000000000 to INT gives null; DOUBLE -2.7 gives -2.
      dst[i] = (v == nullS || !fitsIn<D>(v)) ? nullD : static_cast<D>(v);
    }
  }
}

// The source is compared with 0 without being truncated, so 0.5 is true. Without the null test the
// marker, being nonzero, would read as true.
template <class S>
VLM_KERNEL_CLONES void numericToBool(const S* src, char* dst, INDEX n) {
  for (INDEX i = 0; i < n; ++i) dst[i] = kernel::isNullElement(src[i]) ? CHAR_NULL : static_cast<char>(src[i] != 0);
}
#pragma GCC pop_options

// ---- decimals: through the decimal arithmetic shared with the value classes ----------
// Integral or decimal raw values to decimal raw values at `toScale`.
template <class S, class D>
void toDecimal(const S* src, bool fromDecimal, int fromScale, D* dst, int toScale, INDEX n) {
  // S is only the storage type and does not tell whether the values carry a scale, hence the flag.
  // Raw 1234 at scale 2 becomes 12340 at scale 3; the plain integer 12 becomes 1200 at scale 2.
  if (fromDecimal) {
    for (INDEX i = 0; i < n; ++i) dst[i] = decimal::rescale<D>(src[i], fromScale, toScale);
  } else {
    for (INDEX i = 0; i < n; ++i) dst[i] = decimal::fromInteger<D>(src[i], toScale);
  }
}

template <class S, class D>
void floatingToDecimal(const S* src, D* dst, int toScale, INDEX n) {
  for (INDEX i = 0; i < n; ++i)
    dst[i] = isNullValue(src[i]) ? nullValueOf<D>() : decimal::fromDouble<D>(static_cast<double>(src[i]), toScale);
}

template <class S, class D>
void decimalToNumber(const S* src, int scale, D* dst, INDEX n) {
  if constexpr (std::is_floating_point_v<D>) {
    for (INDEX i = 0; i < n; ++i) {
      double v = decimal::toDouble(src[i], scale);
      // A null decimal arrives as DOUBLE_NULL, which has to be mapped by hand: cast to FLOAT it
      // would not be a reliable null marker.
      dst[i] = v == DOUBLE_NULL ? nullValueOf<D>() : static_cast<D>(v);
    }
  } else {
    for (INDEX i = 0; i < n; ++i) dst[i] = decimal::toInteger<D>(src[i], scale);
  }
}

// No scale is needed, as a raw value is zero exactly when the decimal is: raw 5 at scale 2, or
// 0.05, is true.
template <class S>
void decimalToBool(const S* src, char* dst, INDEX n) {
  for (INDEX i = 0; i < n; ++i) dst[i] = src[i] == nullValueOf<S>() ? CHAR_NULL : static_cast<char>(src[i] != 0);
}

void convertDecimal(const ElemType& from, const void* src, const ElemType& to, void* dst, INDEX n) {
  Family ff = typeClassOf(from.type), tf = typeClassOf(to.type);
  if (tf == Family::DECIMAL) {
    // The target scale is checked before any element is written.
    decimal::checkScale(to.type, to.scale);
    if (ff == Family::FLOATING) {
      withFloatingRaw(from.type, [&]<class S>(S*) {
        withDecimalRaw(to.type, [&]<class D>(D*) { floatingToDecimal(static_cast<const S*>(src), static_cast<D*>(dst), to.scale, n); });
      });
      return;
    }
    // Shared by decimal and integer-like sources; only the dispatcher that supplies S differs.
    // Floating sources have returned above, and canConvertRaw has refused temporal ones.
    auto run = [&]<class S>(S*) {
      withDecimalRaw(to.type, [&]<class D>(D*) {
        toDecimal(static_cast<const S*>(src), ff == Family::DECIMAL, from.scale, static_cast<D*>(dst), to.scale, n);
      });
    };
    if (ff == Family::DECIMAL)
      withDecimalRaw(from.type, run);
    else
      withIntegerRaw(from.type, run);
    return;
  }
  // From a decimal to a number.
  withDecimalRaw(from.type, [&]<class S>(S*) {
    const S* s = static_cast<const S*>(src);
    // BOOL is split off because it asks for nonzero, not for an integer part: 0.05 must give true.
    if (tf == Family::BOOL)
      decimalToBool(s, static_cast<char*>(dst), n);
    else
      withNumericRaw(to.type, [&]<class D>(D*) { decimalToNumber(s, from.scale, static_cast<D*>(dst), n); });
  });
}

}  // namespace raw_convert_detail

bool canConvertRaw(int from, int to) noexcept {
  using namespace raw_convert_detail;
  Family ff = typeClassOf(from), tf = typeClassOf(to);
  auto fixedWidth = [](Family f) { return f != Family::OTHER && f != Family::LITERAL; };
  if (!fixedWidth(ff) || !fixedWidth(tf)) return false;
  // A BINARY16 type converts only within its own family, where convertRaw copies the bytes.
  if (ff == Family::BINARY16 || tf == Family::BINARY16) return ff == tf;
  // A time of day has no date to offer, so it converts only to another time of day; the other
  // temporal pairs are accepted.
  if (ff == Family::TEMPORAL && tf == Family::TEMPORAL) {
    return from == to || temporalFamily(from) != TemporalFamily::TIME_OF_DAY ||
           temporalFamily(to) == TemporalFamily::TIME_OF_DAY;
  }
  // Temporal types meet numbers through their raw counts, so BOOL and DECIMAL are refused in both
  // directions.
  if (ff == Family::TEMPORAL) return tf == Family::INTEGRAL || tf == Family::FLOATING;
  if (tf == Family::TEMPORAL) return ff == Family::INTEGRAL || ff == Family::FLOATING;
  return true;  // BOOL, INTEGRAL, FLOATING and DECIMAL meet each other
}

void convertRaw(const ElemType& from, const void* src, const ElemType& to, void* dst, INDEX n) {
  using namespace raw_convert_detail;
  // Tested before the length, so a forbidden pair throws even for an empty run.
  if (!canConvertRaw(from.type, to.type)) throwCannotConvert(from, to);
  if (n <= 0) return;
  Family ff = typeClassOf(from.type), tf = typeClassOf(to.type);
  if (from == to || (ff == Family::BINARY16 && tf == Family::BINARY16)) {
    // memmove allows the two buffers to overlap.
    if (src != dst) std::memmove(dst, src, static_cast<size_t>(n) * rawWidthOf(from.type));
    return;
  }
  // Must precede the numeric loops, which would carry the count over without changing its unit:
  // day 1 would become tick 1 of a finer type.
  if (ff == Family::TEMPORAL && tf == Family::TEMPORAL) {
    convertTemporalRaw(from.type, src, to.type, dst, n);
    return;
  }
  // Also ahead of the numeric loops, which would read 12.34 at scale 2 as 1234.
  if (ff == Family::DECIMAL || tf == Family::DECIMAL) {
    convertDecimal(from, src, to, dst, n);
    return;
  }
  // Numeric and temporal raw counts.
  withNumericRaw(from.type, [&]<class S>(S*) {
    // The numeric loop would store 5 as 5, where a BOOL needs 1.
    if (tf == Family::BOOL) {
      numericToBool(static_cast<const S*>(src), static_cast<char*>(dst), n);
    } else {
      withNumericRaw(to.type, [&]<class D>(D*) { numericToNumeric(static_cast<const S*>(src), static_cast<D*>(dst), n); });
    }
  });
}

// On false `dst` is left untouched, which includes the case of equal types. True means the
// conversion ran, not that the value fitted: LONG 3000000000 to INT returns true and writes null.
bool convertNumberRaw(int from, const void* src, int to, void* dst) {
  auto plain = [](int type) { return type == DT_INT || type == DT_LONG || type == DT_DOUBLE; };
  if (from == to || !plain(from) || !plain(to)) return false;
  using namespace raw_convert_detail;
  withNumericRaw(from, [&]<class S>(S*) {
    withNumericRaw(to, [&]<class D>(D*) { numericToNumeric(static_cast<const S*>(src), static_cast<D*>(dst), 1); });
  });
  return true;
}

// Always throws, so convertRaw needs no return after calling it.
void throwCannotConvert(const ElemType& from, const ElemType& to) {
  throw IncompatibleTypeException("Can't convert " + elemTypeName(from) + " to " + elemTypeName(to));
}


}  // namespace vlm::ops
