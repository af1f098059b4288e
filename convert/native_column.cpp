#include "convert/native_column.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "convert/checked_conversion.h"
#include "convert/container_factory.h"
#include "convert/sequence_conversion.h"
#include "engine/util/util.h"
#include "engine/values/vector_storage.h"
#include "engine/types/calendar.h"
#include "module/exceptions.h"

namespace pybind_velmora::converter {

namespace native_column_detail {

// Values are converted in blocks, so that a value out of range stops a long column
// early and the loops stay simple enough to vectorise.
constexpr size_t BLOCK = 65536;

// One source value as the storage T; false when it does not fit. `Bool` stores 0 or 1
// (the null stays the null).
template <class T, bool Bool, class S>
inline bool convertOne(S v, T& out) {
  if constexpr (std::is_floating_point_v<T>) {
    double d = static_cast<double>(v);
    constexpr double largest = std::is_same_v<T, float> ? FLT_MAX : DBL_MAX;
    // NaN, infinities and finite values beyond the float range are nulls.
    out = std::fabs(d) <= largest ? static_cast<T>(d) : storageNull<T>();
    return true;
  } else {
    constexpr long long lo = std::numeric_limits<T>::min();
    constexpr long long hi = std::numeric_limits<T>::max();
    long long x;
    if constexpr (std::is_floating_point_v<S>) {
      if (!std::isfinite(v)) {
        out = storageNull<T>();
        return true;
      }
      double truncated = std::trunc(static_cast<double>(v));
      // [lo, -lo) is exactly the range of the width, also for 64 bits.
      if (!(truncated >= static_cast<double>(lo) && truncated < -static_cast<double>(lo))) return false;
      x = static_cast<long long>(truncated);
    } else if constexpr (std::is_unsigned_v<S>) {
      if (static_cast<unsigned long long>(v) > static_cast<unsigned long long>(hi)) return false;
      x = static_cast<long long>(v);
    } else {
      if (static_cast<long long>(v) < lo || static_cast<long long>(v) > hi) return false;
      x = static_cast<long long>(v);
    }
    if constexpr (Bool) out = x == vlm::CHAR_NULL ? vlm::CHAR_NULL : static_cast<T>(x != 0);
    else out = static_cast<T>(x);
    return true;
  }
}

// Converts `n` values; answers whether a null was written. A value that does not fit
// raises the range message.
template <class T, bool Bool, class S>
bool convertValues(const S* src, size_t n, const NullMarks& marks, T* dst, const NativeColumn& column,
                   const TypeDescriptor& t) {
  bool hasNull = false;
  for (size_t start = 0; start < n; start += BLOCK) {
    size_t end = std::min(n, start + BLOCK);
    bool fits = true;
    if (marks.present()) {
      for (size_t i = start; i < end; ++i) {
        if (marks.isNull(i)) {
          dst[i] = storageNull<T>();
          hasNull = true;
          continue;
        }
        fits &= convertOne<T, Bool>(src[i], dst[i]);
        hasNull |= dst[i] == storageNull<T>();
      }
    } else {
      for (size_t i = start; i < end; ++i) {
        fits &= convertOne<T, Bool>(src[i], dst[i]);
        hasNull |= dst[i] == storageNull<T>();
      }
    }
    if (!fits) raiseExceedsRange(column.sourceText().c_str(), t);
  }
  return hasNull;
}

// Lanes of a 16-byte register holding T values that are null, or NaN or infinite
// floating values, set to all ones (only "any lane set" is used).
#if defined(__SSE2__)
template <class T>
inline __m128i specialLanes(__m128i v) {
  if constexpr (std::is_same_v<T, char>) {
    return _mm_cmpeq_epi8(v, _mm_set1_epi8(vlm::CHAR_NULL));
  } else if constexpr (std::is_same_v<T, short>) {
    return _mm_cmpeq_epi16(v, _mm_set1_epi16(vlm::SHORT_NULL));
  } else if constexpr (std::is_same_v<T, int>) {
    return _mm_cmpeq_epi32(v, _mm_set1_epi32(vlm::INT_NULL));
  } else if constexpr (std::is_same_v<T, long long>) {
    // Both halves of a lane equal: the 32-bit comparison and its half-swapped copy.
    __m128i halves = _mm_cmpeq_epi32(v, _mm_set1_epi64x(vlm::LONG_NULL));
    return _mm_and_si128(halves, _mm_shuffle_epi32(halves, 0xB1));
  } else if constexpr (std::is_same_v<T, float>) {
    __m128i exponent = _mm_set1_epi32(0x7F800000);
    __m128i nanOrInfinite = _mm_cmpeq_epi32(_mm_and_si128(v, exponent), exponent);
    return _mm_or_si128(nanOrInfinite, _mm_cmpeq_epi32(v, _mm_set1_epi32(static_cast<int>(0xFF7FFFFFu))));
  } else {
    // The exponent sits in the upper half of a double; the lower halves are masked off.
    __m128i exponent = _mm_set1_epi64x(0x7FF0000000000000LL);
    __m128i upper = _mm_set1_epi64x(static_cast<long long>(0xFFFFFFFF00000000ULL));
    __m128i nanOrInfinite = _mm_and_si128(_mm_cmpeq_epi32(_mm_and_si128(v, exponent), exponent), upper);
    __m128i halves = _mm_cmpeq_epi32(v, _mm_set1_epi64x(static_cast<long long>(0xFFEFFFFFFFFFFFFFULL)));
    return _mm_or_si128(nanOrInfinite, _mm_and_si128(halves, _mm_shuffle_epi32(halves, 0xB1)));
  }
}
#endif

// Copies `count` values and answers whether one of them is null, NaN or infinite. The
// copy streams past the cache (as a large memcpy does) and the test runs on the values
// in registers, so that the whole costs about one memory copy.
template <class T>
bool copyAndTest(const T* src, size_t count, T* dst) {
  size_t i = 0;
  bool special = false;
#if defined(__SSE2__)
  constexpr size_t LANES = 16 / sizeof(T);
  if (reinterpret_cast<uintptr_t>(dst) % 16 == 0) {
    __m128i any = _mm_setzero_si128();
    for (; i + LANES <= count; i += LANES) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      any = _mm_or_si128(any, specialLanes<T>(v));
      _mm_store_si128(reinterpret_cast<__m128i*>(dst + i), v);
    }

    special = _mm_movemask_epi8(any) != 0;
  }
#endif
  constexpr T null = storageNull<T>();
  for (; i < count; ++i) {
    dst[i] = src[i];
    if constexpr (std::is_floating_point_v<T>) special |= !(std::fabs(src[i]) <= std::numeric_limits<T>::max());
    special |= src[i] == null;
  }
  return special;
}

// Values into storage of their own type, at about the speed of a copy, block by block;
// only a block that holds NaN or infinities is rewritten (they become the null).
// Answers whether a null was written.
template <class T>
bool copyInChunks(const T* src, size_t n, T* dst) {
  constexpr size_t BLOCK_VALUES = 4096;
  bool hasNull = false;
  for (size_t start = 0; start < n; start += BLOCK_VALUES) {
    size_t count = std::min(BLOCK_VALUES, n - start);
    if (!copyAndTest(src + start, count, dst + start)) continue;
    hasNull = true;
    if constexpr (std::is_floating_point_v<T>) {
      constexpr T largest = std::numeric_limits<T>::max();
      for (size_t i = start; i < start + count; ++i)
        if (!(dst[i] >= -largest && dst[i] <= largest)) dst[i] = storageNull<T>();
    }
  }
  return hasNull;
}

// The native kind whose values are stored unchanged in T.
template <class T>
constexpr NativeKind sameKind() {
  if constexpr (std::is_same_v<T, char>) return NativeKind::Int8;
  else if constexpr (std::is_same_v<T, short>) return NativeKind::Int16;
  else if constexpr (std::is_same_v<T, int>) return NativeKind::Int32;
  else if constexpr (std::is_same_v<T, long long>) return NativeKind::Int64;
  else if constexpr (std::is_same_v<T, float>) return NativeKind::Float32;
  else return NativeKind::Float64;
}

template <class T, bool Bool>
bool convertColumn(const NativeColumn& c, T* dst, const TypeDescriptor& t) {
  if (!c.nulls.present()) {
    if (c.kind == sameKind<T>() && !Bool) return copyInChunks(static_cast<const T*>(c.data), c.count, dst);
    // numpy booleans are 0 or 1: BOOL storage holds them as they are.
    if constexpr (Bool) {
      if (c.kind == NativeKind::Bool) {
        std::memcpy(dst, c.data, c.count);
        return false;
      }
    }
  }
  switch (c.kind) {
    case NativeKind::Bool:
    case NativeKind::UInt8: return convertValues<T, Bool>(static_cast<const uint8_t*>(c.data), c.count, c.nulls, dst, c, t);
    case NativeKind::Int8: return convertValues<T, Bool>(static_cast<const int8_t*>(c.data), c.count, c.nulls, dst, c, t);
    case NativeKind::Int16: return convertValues<T, Bool>(static_cast<const int16_t*>(c.data), c.count, c.nulls, dst, c, t);
    case NativeKind::Int32: return convertValues<T, Bool>(static_cast<const int32_t*>(c.data), c.count, c.nulls, dst, c, t);
    case NativeKind::Int64: return convertValues<T, Bool>(static_cast<const int64_t*>(c.data), c.count, c.nulls, dst, c, t);
    case NativeKind::UInt16: return convertValues<T, Bool>(static_cast<const uint16_t*>(c.data), c.count, c.nulls, dst, c, t);
    case NativeKind::UInt32: return convertValues<T, Bool>(static_cast<const uint32_t*>(c.data), c.count, c.nulls, dst, c, t);
    case NativeKind::UInt64: return convertValues<T, Bool>(static_cast<const uint64_t*>(c.data), c.count, c.nulls, dst, c, t);
    case NativeKind::Float32: return convertValues<T, Bool>(static_cast<const float*>(c.data), c.count, c.nulls, dst, c, t);
    case NativeKind::Float64: return convertValues<T, Bool>(static_cast<const double*>(c.data), c.count, c.nulls, dst, c, t);
  }
  return false;
}

// A vector of `t` with `count` elements whose storage T is written in place.
template <class T, class Fill>
vlm::VectorPtr fillNewVector(const TypeDescriptor& t, size_t count, Fill fill) {
  checkElementCount(count);
  // A malloc'ed buffer that the vector adopts, backed by huge pages as numpy's arrays
  // are: written once, where a zeroed buffer would be written twice.
  std::unique_ptr<T, decltype(&vlm::memory_budget::release)> data(
      static_cast<T*>(vlm::memory_budget::allocate(std::max<size_t>(count, 1) * sizeof(T))), &vlm::memory_budget::release);
  vlm::vector_storage::adviseHugePages(data.get(), count * sizeof(T));
  bool hasNull = fill(data.get());
  auto n = static_cast<vlm::INDEX>(count);
  vlm::VectorPtr vector = vlm::Util::createVector(t.type, n, n, true, t.engineScale(), data.get(), nullptr, 0, hasNull);
  if (!vector) throw BindDataException("Cannot create a Vector with data type " + dataTypeName(t) + ".");
  data.release();
  return vector;
}

int storageWidth(int type) {
  switch (type) {
    case vlm::DT_BOOL: case vlm::DT_CHAR: return 1;
    case vlm::DT_SHORT: return 2;
    case vlm::DT_INT: case vlm::DT_DATE: case vlm::DT_MONTH: case vlm::DT_TIME: case vlm::DT_MINUTE:
    case vlm::DT_SECOND: case vlm::DT_DATETIME: case vlm::DT_DATEHOUR: return 4;
    case vlm::DT_LONG: case vlm::DT_TIMESTAMP: case vlm::DT_NANOTIME: case vlm::DT_NANOTIMESTAMP: return 8;
    default: return 0;
  }
}

// ---- temporal units --------------------------------------------------------------

constexpr long long NANOS_PER_DAY = 86400LL * 1000000000LL;

long long nanosPerUnit(Datetime64Unit unit) {
  switch (unit) {
    case Datetime64Unit::Day: return NANOS_PER_DAY;
    case Datetime64Unit::Hour: return 3600LL * 1000000000LL;
    case Datetime64Unit::Minute: return 60LL * 1000000000LL;
    case Datetime64Unit::Second: return 1000000000LL;
    case Datetime64Unit::Milli: return 1000000LL;
    case Datetime64Unit::Micro: return 1000LL;
    case Datetime64Unit::Nano: return 1;
    default: return 0;  // months have no fixed length
  }
}

// The unit of a temporal type's value, and whether it counts within the day.
long long nanosPerTypeUnit(int type, bool& timeOfDay) {
  timeOfDay = type == vlm::DT_TIME || type == vlm::DT_MINUTE || type == vlm::DT_SECOND || type == vlm::DT_NANOTIME;
  switch (type) {
    case vlm::DT_DATE: return NANOS_PER_DAY;
    case vlm::DT_DATEHOUR: return 3600LL * 1000000000LL;
    case vlm::DT_MINUTE: return 60LL * 1000000000LL;
    case vlm::DT_SECOND: case vlm::DT_DATETIME: return 1000000000LL;
    case vlm::DT_TIME: case vlm::DT_TIMESTAMP: return 1000000LL;
    case vlm::DT_NANOTIME: case vlm::DT_NANOTIMESTAMP: return 1;
    default: return 0;  // MONTH
  }
}

// How counts of a unit become values of a type: multiplied, floor-divided, taken
// within the day, or through the calendar (months).
struct TemporalPlan {
  enum Kind { Scale, Divide, TimeOfDay, Calendar } kind = Calendar;
  long long factor = 1;      // Scale: multiplier; Divide: divisor
  long long perDay = 0;      // TimeOfDay: source counts per day
  long long sourceNanos = 0;  // TimeOfDay: nanoseconds per source count
  long long targetNanos = 0;  // TimeOfDay: nanoseconds per target count
};

TemporalPlan planFor(Datetime64Unit unit, int type) {
  TemporalPlan plan;
  bool timeOfDay = false;
  long long source = nanosPerUnit(unit);
  long long target = nanosPerTypeUnit(type, timeOfDay);
  if (source == 0 || target == 0) return plan;  // a month on either side
  if (timeOfDay) {
    plan.kind = TemporalPlan::TimeOfDay;
    plan.perDay = source >= NANOS_PER_DAY ? 1 : NANOS_PER_DAY / source;
    plan.sourceNanos = source;
    plan.targetNanos = target;
  } else if (source >= target) {
    plan.kind = TemporalPlan::Scale;
    plan.factor = source / target;
  } else {
    plan.kind = TemporalPlan::Divide;
    plan.factor = target / source;
  }
  return plan;
}

// Conversions of one count (not null) of the source unit; false when the result
// does not fit 64 bits.
struct KeepUnit {
  bool operator()(long long v, long long& out) const {
    out = v;
    return true;
  }
};
struct MultiplyBy {
  long long factor;
  bool operator()(long long v, long long& out) const { return !__builtin_mul_overflow(v, factor, &out); }
};
// Floor division; the common divisors are constants, so that the compiler replaces the
// division by a multiplication.
template <long long D>
struct DivideBy {
  long long divisor;
  bool operator()(long long v, long long& out) const {
    long long d = D ? D : divisor;
    long long q = v / d;
    out = (v % d != 0 && v < 0) ? q - 1 : q;
    return true;
  }
};
struct WithinDay {
  TemporalPlan plan;
  bool operator()(long long v, long long& out) const {
    long long withinDay = v - vlm::calendar::floorDiv(v, plan.perDay) * plan.perDay;
    out = withinDay * plan.sourceNanos / plan.targetNanos;
    return true;
  }
};
struct ThroughCalendar {
  Datetime64Unit unit;
  int type;
  bool operator()(long long v, long long& out) const {
    return datetime64ToTemporal(v, unit, type, out) == TemporalValueStatus::Ok;
  }
};

template <class T, class S, class Op>
bool convertTemporal(const S* src, const NativeColumn& c, const TypeDescriptor& t, Op op, T* dst) {
  constexpr long long sourceNull = std::numeric_limits<S>::min();
  constexpr long long lo = std::numeric_limits<T>::min();
  constexpr long long hi = std::numeric_limits<T>::max();
  bool hasNull = false;
  bool marks = c.nulls.present();
  for (size_t start = 0; start < c.count; start += BLOCK) {
    size_t end = std::min(c.count, start + BLOCK);
    bool fits = true;
    for (size_t i = start; i < end; ++i) {
      long long v = src[i];
      bool isNull = v == sourceNull || (marks && c.nulls.isNull(i));
      long long out = 0;
      // The smallest value of the width is the null, so it is out of range as well.
      bool ok = op(v, out) && out > lo && out <= hi;
      fits &= ok || isNull;
      dst[i] = isNull ? storageNull<T>() : static_cast<T>(out);
      hasNull |= isNull;
    }
    if (!fits) raiseExceedsRange(c.sourceText().c_str(), t);
  }
  return hasNull;
}

template <class T, class S>
bool convertTemporalBy(const S* src, const NativeColumn& c, Datetime64Unit unit, const TypeDescriptor& t, T* dst) {
  TemporalPlan plan = planFor(unit, t.type);
  switch (plan.kind) {
    case TemporalPlan::Scale:
      // Counts that keep their unit and width are copied (NaT is the engine's null).
      if (plan.factor == 1 && sizeof(S) == sizeof(T) && !c.nulls.present())
        return copyInChunks(reinterpret_cast<const T*>(src), c.count, dst);
      if (plan.factor == 1) return convertTemporal(src, c, t, KeepUnit{}, dst);
      return convertTemporal(src, c, t, MultiplyBy{plan.factor}, dst);
    case TemporalPlan::Divide:
      switch (plan.factor) {
        case 1000: return convertTemporal(src, c, t, DivideBy<1000>{plan.factor}, dst);
        case 1000000: return convertTemporal(src, c, t, DivideBy<1000000>{plan.factor}, dst);
        case 1000000000: return convertTemporal(src, c, t, DivideBy<1000000000>{plan.factor}, dst);
        default: return convertTemporal(src, c, t, DivideBy<0>{plan.factor}, dst);
      }
    case TemporalPlan::TimeOfDay: return convertTemporal(src, c, t, WithinDay{plan}, dst);
    default: return convertTemporal(src, c, t, ThroughCalendar{unit, t.type}, dst);
  }
}

template <class T>
bool fillTemporal(const NativeColumn& c, Datetime64Unit unit, const TypeDescriptor& t, T* dst) {
  if (c.kind == NativeKind::Int32) return convertTemporalBy(static_cast<const int32_t*>(c.data), c, unit, t, dst);
  return convertTemporalBy(static_cast<const int64_t*>(c.data), c, unit, t, dst);
}

}  // namespace native_column_detail

bool isNativeTarget(int type) {
  return type == vlm::DT_FLOAT || type == vlm::DT_DOUBLE || native_column_detail::storageWidth(type) > 0;
}

namespace native_column_detail {

// Calls `convert(T*, Bool)` with the storage T of the numeric type `type` (and whether
// it is BOOL); throws the conversion's refusal for other types.
template <class Convert>
auto withNumericStorage(const NativeColumn& column, const TypeDescriptor& t, Convert&& convert) {
  switch (t.type) {
    case vlm::DT_FLOAT: return convert(static_cast<float*>(nullptr), std::false_type());
    case vlm::DT_DOUBLE: return convert(static_cast<double*>(nullptr), std::false_type());
    case vlm::DT_BOOL: return convert(static_cast<char*>(nullptr), std::true_type());
    default: break;
  }
  switch (storageWidth(t.type)) {
    case 1: return convert(static_cast<char*>(nullptr), std::false_type());
    case 2: return convert(static_cast<short*>(nullptr), std::false_type());
    case 4: return convert(static_cast<int*>(nullptr), std::false_type());
    case 8: return convert(static_cast<long long*>(nullptr), std::false_type());
    default: throw BindDataException("Cannot convert " + column.sourceText() + " to " + dataTypeName(t));
  }
}

}  // namespace native_column_detail

vlm::VectorPtr nativeColumnToVector(const NativeColumn& column, const TypeDescriptor& t) {
  using namespace native_column_detail;
  TypeDescriptor target(t.type);
  return withNumericStorage(column, t, [&](auto* storage, auto isBool) {
    using T = std::remove_pointer_t<decltype(storage)>;
    return fillNewVector<T>(target, column.count, [&](T* d) { return convertColumn<T, isBool.value>(column, d, t); });
  });
}

bool nativeColumnInto(const NativeColumn& column, const TypeDescriptor& t, void* dst) {
  using namespace native_column_detail;
  return withNumericStorage(column, t, [&](auto* storage, auto isBool) {
    using T = std::remove_pointer_t<decltype(storage)>;
    return convertColumn<T, isBool.value>(column, static_cast<T*>(dst), t);
  });
}

vlm::VectorPtr temporalColumnToVector(const NativeColumn& column, Datetime64Unit unit, const TypeDescriptor& t) {
  using namespace native_column_detail;
  TypeDescriptor target(t.type);
  switch (storageWidth(t.type)) {
    case 4:
      if (vlm::isTemporalType(t.type))
        return fillNewVector<int>(target, column.count, [&](int* d) { return fillTemporal(column, unit, t, d); });
      break;
    case 8:
      if (vlm::isTemporalType(t.type))
        return fillNewVector<long long>(target, column.count,
                                        [&](long long* d) { return fillTemporal(column, unit, t, d); });
      break;
    default:
      break;
  }
  throw BindDataException("Cannot convert " + column.sourceText() + " to " + dataTypeName(t));
}

}  // namespace pybind_velmora::converter
