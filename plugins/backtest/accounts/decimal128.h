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
    if (__builtin_add_overflow(a.raw_, b.raw_, &r)) decimal128_detail::throwAddOverflow();
    if (mayBeNull(r) && r == DECIMAL128_NULL) decimal128_detail::throwAddOverflow();
    return decimal128(r);
  }
  friend decimal128 operator-(decimal128 a, decimal128 b) {
    checkOperands(a, b);
    int128 r;
    if (__builtin_sub_overflow(a.raw_, b.raw_, &r)) decimal128_detail::throwSubOverflow();
    if (mayBeNull(r) && r == DECIMAL128_NULL) decimal128_detail::throwSubOverflow();
    return decimal128(r);
  }
  friend decimal128 operator*(decimal128 a, decimal128 b) {
    checkOperands(a, b);
    int128 p;
    if (__builtin_mul_overflow(a.raw_, b.raw_, &p)) decimal128_detail::throwMulOverflow();
    if (mayBeNull(p) && p == DECIMAL128_NULL) decimal128_detail::throwMulOverflow();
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

  // Whether `v` may be the null: its high 64 bits are those of the null, which only the
  // null and values below -2^127 + 2^64 have. One comparison of a word where the whole
  // test takes three; the exact test follows only in that rare range.
  static constexpr bool mayBeNull(int128 v) {
    return static_cast<unsigned long long>(static_cast<uint128>(v) >> 64) == 1ULL << 63;
  }
  static void checkOperands(decimal128 a, decimal128 b) {
    if ((mayBeNull(a.raw_) || mayBeNull(b.raw_)) && (a.isNull() || b.isNull())) decimal128_detail::throwNullOperand();
  }
  // p / 10^8 truncated toward zero, without the general 128-bit division: the
  // magnitude is divided by the constant, which compiles to multiplications, a word
  // at a time (the high 64 bits, then the low word's two 32-bit halves, each behind
  // the remainder so far, which keeps every step below 10^8 x 2^32 < 2^64).
  static int128 divideByOne(int128 p) {
    constexpr unsigned long long one = ONE;
    uint128 u = p < 0 ? static_cast<uint128>(0) - static_cast<uint128>(p) : static_cast<uint128>(p);
    unsigned long long high = static_cast<unsigned long long>(u >> 64), low = static_cast<unsigned long long>(u);
    uint128 q;
    if (high == 0) {
      q = low / one;
    } else {
      unsigned long long step = (high % one) << 32 | low >> 32;
      unsigned long long upper = step / one;
      step = (step % one) << 32 | (low & 0xffffffffULL);
      q = static_cast<uint128>(high / one) << 64 | (upper << 32 | step / one);
    }
    return p < 0 ? -static_cast<int128>(q) : static_cast<int128>(q);
  }

  int128 raw_ = 0;
};

// Zero, which account amounts are compared with and negated from.
inline const decimal128 kDecimalZero;

}  // namespace vlm
