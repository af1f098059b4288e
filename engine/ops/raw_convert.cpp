#include "engine/ops/raw_convert.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "engine/ops/kernel_loops.h"
#include "engine/ops/raw_dispatch.h"
#include "engine/types/calendar.h"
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
      constexpr double limit = static_cast<double>(std::numeric_limits<D>::max());
      return std::isnan(v) || (v >= -limit && v <= limit);
    } else {
      return true;
    }
  } else if constexpr (std::is_floating_point_v<S>) {
    return v > static_cast<double>(std::numeric_limits<D>::min()) &&
           v < static_cast<double>(std::numeric_limits<D>::max()) + 1.0;
  } else {
    return static_cast<long long>(v) > static_cast<long long>(std::numeric_limits<D>::min()) &&
           static_cast<long long>(v) <= static_cast<long long>(std::numeric_limits<D>::max());
  }
}

template <class S, class D>
VLM_KERNEL_CLONES void numericToNumeric(const S* src, D* dst, INDEX n) {
  constexpr S nullS = nullValueOf<S>();
  constexpr D nullD = nullValueOf<D>();
  if constexpr (std::is_floating_point_v<D> && (!std::is_floating_point_v<S> || sizeof(D) >= sizeof(S))) {
    for (INDEX i = 0; i < n; ++i) dst[i] = src[i] == nullS ? nullD : static_cast<D>(src[i]);
  } else if constexpr (!std::is_floating_point_v<S> && !std::is_floating_point_v<D> && sizeof(D) >= sizeof(S)) {
    for (INDEX i = 0; i < n; ++i) dst[i] = src[i] == nullS ? nullD : static_cast<D>(src[i]);
  } else {
    for (INDEX i = 0; i < n; ++i) {
      S v = src[i];
      dst[i] = (v == nullS || !fitsIn<D>(v)) ? nullD : static_cast<D>(v);
    }
  }
}

template <class S>
VLM_KERNEL_CLONES void numericToBool(const S* src, char* dst, INDEX n) {
  for (INDEX i = 0; i < n; ++i) dst[i] = kernel::isNullElement(src[i]) ? CHAR_NULL : static_cast<char>(src[i] != 0);
}
#pragma GCC pop_options

// ---- temporal values ---------------------------------------------------------------
// A temporal value widened to a count (LONG_NULL for the null) and stored back (a
// count a 32-bit type cannot hold is its null).
inline long long loadCount(int v) { return v == INT_NULL ? LONG_NULL : v; }
inline long long loadCount(long long v) { return v; }
inline void storeCount(int& out, long long v) { out = v > INT_MIN && v <= INT_MAX ? static_cast<int>(v) : INT_NULL; }
inline void storeCount(long long& out, long long v) { out = v; }

// dst[i] = f(src[i]) for the non-null counts, the storage of both types resolved once
// so that the loop holds nothing but the conversion.
template <class F>
void mapTemporal(int from, const void* src, int to, void* dst, INDEX n, F f) {
  auto run = [&]<class S, class D>(const S* in, D* out) {
    for (INDEX i = 0; i < n; ++i) {
      long long v = loadCount(in[i]);
      storeCount(out[i], v == LONG_NULL ? LONG_NULL : f(v));
    }
  };
  const bool narrowFrom = rawKindOf(from) == RawKind::I32, narrowTo = rawKindOf(to) == RawKind::I32;
  if (narrowFrom && narrowTo) run(static_cast<const int*>(src), static_cast<int*>(dst));
  else if (narrowFrom) run(static_cast<const int*>(src), static_cast<long long*>(dst));
  else if (narrowTo) run(static_cast<const long long*>(src), static_cast<int*>(dst));
  else run(static_cast<const long long*>(src), static_cast<long long*>(dst));
}

// One unit conversion of a count: multiply when the unit gets finer, floor-divide
// when it gets coarser. An overflowing product gives null.
struct UnitScale {
  long long multiply = 1;
  long long divide = 1;
  long long apply(long long v) const {
    if (divide != 1) return calendar::floorDiv(v, divide);
    long long out;
    if (__builtin_mul_overflow(v, multiply, &out) || out == LONG_NULL) return LONG_NULL;
    return out;
  }
};

UnitScale unitScale(long long fromNanos, long long toNanos) {
  UnitScale s;
  if (fromNanos >= toNanos)
    s.multiply = fromNanos / toNanos;
  else
    s.divide = toNanos / fromNanos;
  return s;
}

constexpr long long kNanosPerDay = 86400LL * 1000000000LL;

int monthOfDay(long long days) {
  long long year;
  int month, day;
  calendar::civilFromDays(days, year, month, day);
  long long m = year * 12 + month - 1;
  return (m > INT_MIN && m <= INT_MAX) ? static_cast<int>(m) : INT_NULL;
}

long long firstDayOfMonth(long long months) {
  return calendar::daysFromCivil(calendar::floorDiv(months, 12), static_cast<int>(calendar::floorMod(months, 12)) + 1, 1);
}

void temporalToTemporal(int from, const void* src, int to, void* dst, INDEX n) {
  TemporalFamily ff = temporalFamily(from), tf = temporalFamily(to);
  if (from == to) {
    std::memcpy(dst, src, static_cast<size_t>(n) * rawWidthOf(from));
    return;
  }
  if (ff == TemporalFamily::TIME_OF_DAY && tf != TemporalFamily::TIME_OF_DAY)
    throwCannotConvert(ElemType{from, 0}, ElemType{to, 0});
  if (ff == TemporalFamily::MONTH) {  // to a point in time through its first day
    UnitScale toTarget = unitScale(temporalUnitNanos(DT_DATE), temporalUnitNanos(to));
    if (tf == TemporalFamily::TIME_OF_DAY) throwCannotConvert(ElemType{from, 0}, ElemType{to, 0});
    mapTemporal(from, src, to, dst, n, [&](long long v) { return toTarget.apply(firstDayOfMonth(v)); });
    return;
  }
  long long fromNanos = temporalUnitNanos(from);
  if (tf == TemporalFamily::MONTH) {  // a point in time to its calendar month
    UnitScale toDays = unitScale(fromNanos, temporalUnitNanos(DT_DATE));
    mapTemporal(from, src, to, dst, n, [&](long long v) -> long long {
      int month = monthOfDay(toDays.apply(v));
      return month == INT_NULL ? LONG_NULL : month;
    });
    return;
  }
  UnitScale scale = unitScale(fromNanos, temporalUnitNanos(to));
  // A point in time keeps only its time of day when the target is a time of day.
  long long unitsPerDay = (ff == TemporalFamily::POINT && tf == TemporalFamily::TIME_OF_DAY) ? kNanosPerDay / fromNanos : 0;
  if (unitsPerDay == 0) {
    mapTemporal(from, src, to, dst, n, [&](long long v) { return scale.apply(v); });
  } else if (scale.divide != 1 && unitsPerDay % scale.divide == 0) {
    // The day holds a whole number of target units (every time of day does): the time
    // of day in target units is the count of target units modulo that number, with one
    // division of the full count instead of two.
    const long long divide = scale.divide, targetPerDay = unitsPerDay / divide;
    mapTemporal(from, src, to, dst, n,
                [&](long long v) { return calendar::floorMod(calendar::floorDiv(v, divide), targetPerDay); });
  } else {
    mapTemporal(from, src, to, dst, n, [&](long long v) { return scale.apply(calendar::floorMod(v, unitsPerDay)); });
  }
}

// ---- decimals: through the decimal arithmetic shared with the value classes ----------
// Integral or decimal raw values to decimal raw values at `toScale`.
template <class S, class D>
void toDecimal(const S* src, bool fromDecimal, int fromScale, D* dst, int toScale, INDEX n) {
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
      dst[i] = v == DOUBLE_NULL ? nullValueOf<D>() : static_cast<D>(v);
    }
  } else {
    for (INDEX i = 0; i < n; ++i) dst[i] = decimal::toInteger<D>(src[i], scale);
  }
}

template <class S>
void decimalToBool(const S* src, char* dst, INDEX n) {
  for (INDEX i = 0; i < n; ++i) dst[i] = src[i] == nullValueOf<S>() ? CHAR_NULL : static_cast<char>(src[i] != 0);
}

void convertDecimal(const ElemType& from, const void* src, const ElemType& to, void* dst, INDEX n) {
  Family ff = typeClassOf(from.type), tf = typeClassOf(to.type);
  if (tf == Family::DECIMAL) {
    decimal::checkScale(to.type, to.scale);
    if (ff == Family::FLOATING) {
      withFloatingRaw(from.type, [&]<class S>(S*) {
        withDecimalRaw(to.type, [&]<class D>(D*) { floatingToDecimal(static_cast<const S*>(src), static_cast<D*>(dst), to.scale, n); });
      });
      return;
    }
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
  if (ff == Family::BINARY16 || tf == Family::BINARY16) return ff == tf;
  if (ff == Family::TEMPORAL && tf == Family::TEMPORAL) {
    return from == to || temporalFamily(from) != TemporalFamily::TIME_OF_DAY ||
           temporalFamily(to) == TemporalFamily::TIME_OF_DAY;
  }
  if (ff == Family::TEMPORAL) return tf == Family::INTEGRAL || tf == Family::FLOATING;
  if (tf == Family::TEMPORAL) return ff == Family::INTEGRAL || ff == Family::FLOATING;
  return true;  // BOOL, INTEGRAL, FLOATING and DECIMAL meet each other
}

void convertRaw(const ElemType& from, const void* src, const ElemType& to, void* dst, INDEX n) {
  using namespace raw_convert_detail;
  if (!canConvertRaw(from.type, to.type)) throwCannotConvert(from, to);
  if (n <= 0) return;
  Family ff = typeClassOf(from.type), tf = typeClassOf(to.type);
  if (from == to || (ff == Family::BINARY16 && tf == Family::BINARY16)) {
    if (src != dst) std::memmove(dst, src, static_cast<size_t>(n) * rawWidthOf(from.type));
    return;
  }
  if (ff == Family::TEMPORAL && tf == Family::TEMPORAL) {
    temporalToTemporal(from.type, src, to.type, dst, n);
    return;
  }
  if (ff == Family::DECIMAL || tf == Family::DECIMAL) {
    convertDecimal(from, src, to, dst, n);
    return;
  }
  // Numeric and temporal raw counts.
  withNumericRaw(from.type, [&]<class S>(S*) {
    if (tf == Family::BOOL) {
      numericToBool(static_cast<const S*>(src), static_cast<char*>(dst), n);
    } else {
      withNumericRaw(to.type, [&]<class D>(D*) { numericToNumeric(static_cast<const S*>(src), static_cast<D*>(dst), n); });
    }
  });
}

void throwCannotConvert(const ElemType& from, const ElemType& to) {
  throw IncompatibleTypeException("Can't convert " + elemTypeName(from) + " to " + elemTypeName(to));
}


}  // namespace vlm::ops
