// Null sentinels and width conversions of single elements, shared by the scalar
// classes, the vectors and the operators.
//
// Storage types are char (BOOL, CHAR), short, int (INT and the 32-bit temporal
// types), long long (LONG and the 64-bit temporal types), float and double. A
// conversion keeps nulls: the null of the source width becomes the null of the
// target width. A float or double NaN counts as null.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/types/data_type.h"

namespace vlm {

template <class T>
constexpr T nullValueOf() {
  if constexpr (std::is_same_v<T, char>) return CHAR_NULL;
  else if constexpr (std::is_same_v<T, short>) return SHORT_NULL;
  else if constexpr (std::is_same_v<T, int>) return INT_NULL;
  else if constexpr (std::is_same_v<T, long long>) return LONG_NULL;
  else if constexpr (std::is_same_v<T, float>) return FLOAT_NULL;
  else if constexpr (std::is_same_v<T, double>) return DOUBLE_NULL;
  else if constexpr (std::is_same_v<T, int128>) return DECIMAL128_NULL;
  else static_assert(sizeof(T) == 0, "no null sentinel for this storage type");
}

template <class T>
inline bool isNullValue(T v) {
  // Equal to the null or unordered (NaN): one comparison, which a step over doubles
  // checks with one branch.
  if constexpr (std::is_floating_point_v<T>) return !__builtin_islessgreater(v, nullValueOf<T>());
  else return v == nullValueOf<T>();
}

// Element `v` of storage type S read as storage type D. Integers narrow to their
// low bits; floating values truncate toward zero, and a value outside D's range
// becomes null.
template <class D, class S>
inline D convertElement(S v) {
  if constexpr (std::is_same_v<D, S>) {
    return v;
  } else if constexpr (std::is_floating_point_v<S> && !std::is_floating_point_v<D>) {
    // Bounds that are exact in double: -2^(w-1) - 1 < v < 2^(w-1). NaN and the
    // floating null (far below every bound) fail them. Written without branches so
    // that loops over it vectorise.
    constexpr double upper = static_cast<double>(static_cast<unsigned long long>(1) << (sizeof(D) * 8 - 1));
    const bool inRange = (v > -upper - 1.0) & (v < upper);
    const D converted = static_cast<D>(inRange ? v : S(0));
    return inRange ? converted : nullValueOf<D>();
  } else {
    const D converted = static_cast<D>(v);
    return isNullValue(v) ? nullValueOf<D>() : converted;
  }
}

// Element `v` read as a boolean: null stays null, anything else is 0 or 1.
template <class S>
inline char boolElement(S v) {
  if (isNullValue(v)) return CHAR_NULL;
  return v != 0 ? 1 : 0;
}

// Converts `count` elements; `asBool` normalises the results to 0/1/null.
template <class D, class S>
inline void convertElements(const S* src, int count, D* dst, bool asBool = false) {
  if constexpr (std::is_same_v<D, S>) {
    if (!asBool) {
      if (count > 0 && dst != src) std::memcpy(dst, src, sizeof(D) * static_cast<size_t>(count));
      return;
    }
  }
  if (asBool) {
    for (int i = 0; i < count; ++i) dst[i] = static_cast<D>(boolElement(src[i]));
  } else {
    for (int i = 0; i < count; ++i) dst[i] = convertElement<D>(src[i]);
  }
}

// convertElements that also answers whether it wrote a null, in the same pass.
template <class D, class S>
inline bool convertElementsNotingNulls(const S* src, int count, D* dst, bool asBool = false) {
  bool found = false;
  if (asBool) {
    for (int i = 0; i < count; ++i) {
      dst[i] = static_cast<D>(boolElement(src[i]));
      found |= dst[i] == static_cast<D>(CHAR_NULL);
    }
  } else {
    for (int i = 0; i < count; ++i) {
      dst[i] = convertElement<D>(src[i]);
      found |= isNullValue(dst[i]);
    }
  }
  return found;
}

// 1 when `v` is null, 0 otherwise. For 32- and 64-bit elements it is computed from the
// bits with integer arithmetic alone, so that a loop ORing it vectorises on every x86-64:
// the base instruction set has no 64-bit integer compare, and a floating compare that
// must also catch NaN is not vectorised.
template <class T>
inline auto nullBit(T v) {
  if constexpr ((sizeof(T) == 8 || sizeof(T) == 4) && !std::is_same_v<T, int128>) {
    using U = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
    constexpr int top = static_cast<int>(sizeof(U) * 8 - 1);
    U bits;
    std::memcpy(&bits, &v, sizeof bits);
    const T sentinel = nullValueOf<T>();
    U nullBits;
    std::memcpy(&nullBits, &sentinel, sizeof nullBits);
    U t = bits ^ nullBits;
    U found = ((t - 1) & ~t) >> top;  // t == 0: the sentinel's bits
    if constexpr (std::is_floating_point_v<T>) {
      constexpr U magnitude = ~U(0) >> 1;
      constexpr U infinity = sizeof(U) == 8 ? U(0x7ff0000000000000ULL) : U(0x7f800000U);
      found |= (infinity - (bits & magnitude)) >> top;  // NaN: a magnitude above infinity's
    }
    return found;
  } else {
    return static_cast<unsigned>(isNullValue(v));
  }
}

// Whether any of `count` elements is null. Blocks are scanned without an early exit
// so that the scan vectorises.
template <class T>
inline bool anyNull(const T* data, int count) {
  constexpr int block = 1024;
  // 64-bit positions: a count near the largest INT would overflow start + block.
  for (long long start = 0; start < count; start += block) {
    long long end = count - start < block ? count : start + block;
    decltype(nullBit(T())) found = 0;
    for (long long i = start; i < end; ++i) found |= nullBit(data[i]);
    if (found) return true;
  }
  return false;
}

// A 64-bit mix of a 64-bit key (the finaliser of splitmix64).
inline uint64_t mixHash(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// FNV-1a over bytes, finished with mixHash.
inline uint64_t hashBytes(const void* data, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint64_t h = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < length; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ULL;
  }
  return mixHash(h);
}

}  // namespace vlm
