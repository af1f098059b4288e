// The fixed-point number in which the cryptocurrency accounts keep prices,
// quantities, rates and amounts: a signed 128-bit integer holding the value times
// 10^8. The most negative integer is the null; ordering is that of the raw integers,
// so the null sorts first.
//
// The four operators check both operands for null and every result for overflow and
// throw a RuntimeException with a fixed text; they never return a wrong value.
// Multiplication and division truncate toward zero to 8 places. A product is refused
// when the exact product of the two raw integers leaves the 128-bit range, even when
// the scaled result would fit.
#pragma once

#include <compare>
#include <string>

#include "engine/types/data_type.h"

namespace vlm {

namespace decimal128_detail {
[[noreturn]] void throwNullOperand();
[[noreturn]] void throwAddOverflow();
[[noreturn]] void throwSubOverflow();
[[noreturn]] void throwMulOverflow();
[[noreturn]] void throwDivOverflow();
[[noreturn]] void throwDivisionByZero();
// (a x 10^8) / b truncated toward zero when a x 10^8 leaves the 128-bit range.
int128 divideWide(int128 a, int128 b);
}  // namespace decimal128_detail

class decimal128 {
 public:
  static constexpr int SCALE = 8;
  static constexpr int128 ONE = 100000000;
  static constexpr int128 MAX_RAW = ~DECIMAL128_NULL;  // 2^127 - 1

  constexpr decimal128() = default;  // zero
  static constexpr decimal128 fromRaw(int128 raw) { return decimal128(raw); }
  static constexpr decimal128 null() { return decimal128(DECIMAL128_NULL); }
  // `v` rounded half away from zero to 8 places; NaN and the DOUBLE null give the null,
  // an infinite value or one beyond the range throws "Decimal math overflow.".
  static decimal128 fromDouble(double v);
  // The integer `v` exactly (the LONG null gives the null).
  static decimal128 fromInteger(long long v);

  constexpr int128 raw() const { return raw_; }
  constexpr bool isNull() const { return raw_ == DECIMAL128_NULL; }
  // The nearest double; the DOUBLE null for the null.
  double toDouble() const;
  // "-12.34500000": always 8 digits after the point; "" for the null.
  std::string toString() const;

  friend constexpr bool operator==(decimal128 a, decimal128 b) = default;
  friend constexpr std::strong_ordering operator<=>(decimal128 a, decimal128 b) { return a.raw_ <=> b.raw_; }

  friend decimal128 operator+(decimal128 a, decimal128 b) {
    checkOperands(a, b);
    int128 r;
    if (__builtin_add_overflow(a.raw_, b.raw_, &r) || r == DECIMAL128_NULL) decimal128_detail::throwAddOverflow();
    return decimal128(r);
  }
  friend decimal128 operator-(decimal128 a, decimal128 b) {
    checkOperands(a, b);
    int128 r;
    if (__builtin_sub_overflow(a.raw_, b.raw_, &r) || r == DECIMAL128_NULL) decimal128_detail::throwSubOverflow();
    return decimal128(r);
  }
  friend decimal128 operator*(decimal128 a, decimal128 b) {
    checkOperands(a, b);
    int128 p;
    if (__builtin_mul_overflow(a.raw_, b.raw_, &p) || p == DECIMAL128_NULL) decimal128_detail::throwMulOverflow();
    return decimal128(divideByOne(p));
  }
  friend decimal128 operator/(decimal128 a, decimal128 b) {
    if (b.raw_ == 0) decimal128_detail::throwDivisionByZero();
    checkOperands(a, b);
    int128 scaled;
    // |a x 10^8| < 2^127 and |b| >= 1, so the quotient always fits (and is never the null).
    if (!__builtin_mul_overflow(a.raw_, ONE, &scaled)) return decimal128(scaled / b.raw_);
    return decimal128(decimal128_detail::divideWide(a.raw_, b.raw_));
  }

  decimal128& operator+=(decimal128 b) { return *this = *this + b; }
  decimal128& operator-=(decimal128 b) { return *this = *this - b; }
  decimal128& operator*=(decimal128 b) { return *this = *this * b; }
  decimal128& operator/=(decimal128 b) { return *this = *this / b; }

 private:
  constexpr explicit decimal128(int128 raw) : raw_(raw) {}

  static void checkOperands(decimal128 a, decimal128 b) {
    if (a.isNull() || b.isNull()) decimal128_detail::throwNullOperand();
  }
  // p / 10^8 truncated toward zero; products within 64 bits take the cheaper division.
  static int128 divideByOne(int128 p) {
    if (p == static_cast<long long>(p)) return static_cast<long long>(p) / static_cast<long long>(ONE);
    return p / ONE;
  }

  int128 raw_ = 0;
};

// Zero, for the comparisons and resets of amounts.
inline constexpr decimal128 DECIMAL128_ZERO{};

}  // namespace vlm
