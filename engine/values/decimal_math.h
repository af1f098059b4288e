// Decimal arithmetic shared by the decimal scalars, the decimal vectors and every
// class that reads or writes decimals: rescaling with rounding half away from zero,
// conversion from and to integers and floating values, with overflow checks.
//
// A decimal is an unscaled integer of 32, 64 or 128 bits with a scale (digits after
// the point). The smallest value of the width is the null.
#pragma once

#include <string>

#include "engine/values/element_convert.h"

namespace vlm::decimal {

// "Decimal math overflow."
[[noreturn]] void throwOverflow();
// Throws a RuntimeException unless 0 <= scale <= the maximum scale of `type`.
void checkScale(int type, int scale);
// 10^exp for 0 <= exp <= 38.
int128 pow10(int exp);

// Narrows a 128-bit result to T; values outside T (or equal to its null) overflow.
template <class T>
inline T narrow(int128 v) {
  if constexpr (std::is_same_v<T, int128>) {
    if (v == DECIMAL128_NULL) throwOverflow();
    return v;
  } else {
    if (v <= static_cast<int128>(nullValueOf<T>()) || v > static_cast<int128>(-(nullValueOf<T>() + 1))) throwOverflow();
    return static_cast<T>(v);
  }
}

// Unscaled `v` at `fromScale` moved to `toScale`; reducing the scale rounds half away
// from zero. The null stays null.
template <class D, class S>
inline D rescale(S v, int fromScale, int toScale) {
  if (v == nullValueOf<S>()) return nullValueOf<D>();
  int128 x = v;
  if (toScale > fromScale) {
    int128 r;
    if (__builtin_mul_overflow(x, pow10(toScale - fromScale), &r)) throwOverflow();
    x = r;
  } else if (toScale < fromScale) {
    int128 p = pow10(fromScale - toScale);
    int128 q = x / p;
    int128 rem = x % p;
    if (rem < 0) rem = -rem;
    if (rem * 2 >= p) q += x < 0 ? -1 : 1;
    x = q;
  }
  return narrow<D>(x);
}

// The integer `v` (storage type S, a null stays null) as an unscaled decimal at `scale`.
template <class D, class S>
inline D fromInteger(S v, int scale) {
  if (isNullValue(v)) return nullValueOf<D>();
  int128 r;
  if (__builtin_mul_overflow(static_cast<int128>(v), pow10(scale), &r)) throwOverflow();
  return narrow<D>(r);
}

// `v` rounded half away from zero to `scale` digits; NaN and the null give null.
template <class D>
D fromDouble(double v, int scale);

// The decimal as an integer of storage type D (truncated toward zero; a value outside
// D becomes null, as for floating values).
template <class D, class S>
inline D toInteger(S v, int scale) {
  if (v == nullValueOf<S>()) return nullValueOf<D>();
  int128 q = static_cast<int128>(v) / pow10(scale);
  if constexpr (std::is_same_v<D, int128>) {
    return q;
  } else {
    if (q <= static_cast<int128>(nullValueOf<D>()) || q > static_cast<int128>(-(nullValueOf<D>() + 1)))
      return nullValueOf<D>();
    return static_cast<D>(q);
  }
}

// The decimal as a double (the double null for null).
template <class S>
inline double toDouble(S v, int scale) {
  if (v == nullValueOf<S>()) return DOUBLE_NULL;
  return static_cast<double>(static_cast<long double>(v) / static_cast<long double>(pow10(scale)));
}

// Compares two unscaled decimals at their scales: -1, 0, 1 (nulls first).
template <class A, class B>
inline int compare(A a, int scaleA, B b, int scaleB) {
  bool na = a == nullValueOf<A>(), nb = b == nullValueOf<B>();
  if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
  int128 x = a, y = b;
  int128 rx, ry;
  bool overflow = false;
  if (scaleA < scaleB) overflow = __builtin_mul_overflow(x, pow10(scaleB - scaleA), &rx), ry = y;
  else overflow = __builtin_mul_overflow(y, pow10(scaleA - scaleB), &ry), rx = x;
  if (overflow) {
    // The rescaled side left the 128-bit range: its sign decides.
    long double lx = static_cast<long double>(x) / static_cast<long double>(pow10(scaleA));
    long double ly = static_cast<long double>(y) / static_cast<long double>(pow10(scaleB));
    return lx < ly ? -1 : (lx > ly ? 1 : 0);
  }
  return rx < ry ? -1 : (rx > ry ? 1 : 0);
}

}  // namespace vlm::decimal
