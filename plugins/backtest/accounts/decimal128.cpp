#include "plugins/backtest/accounts/decimal128.h"

#include "engine/types/text_format.h"
#include "engine/values/decimal_math.h"
#include "engine_support/exceptions.h"

namespace vlm {

namespace decimal128_detail {

void throwNullOperand() { throw RuntimeException("[PLUGIN::BACKTEST] null value in decimal128 operations"); }
void throwAddOverflow() { throw RuntimeException("[PLUGIN::BACKTEST] Decimal add overflow."); }
void throwSubOverflow() { throw RuntimeException("[PLUGIN::BACKTEST] Decimal sub overflow."); }
void throwMulOverflow() { throw RuntimeException("[PLUGIN::BACKTEST] Decimal mul overflow."); }
void throwDivOverflow() { throw RuntimeException("[PLUGIN::BACKTEST] Decimal div overflow."); }
void throwDivisionByZero() { throw RuntimeException("[PLUGIN::BACKTEST] decimal128 division by zero"); }

namespace {

uint128 magnitude(int128 v) {
  return v < 0 ? static_cast<uint128>(0) - static_cast<uint128>(v) : static_cast<uint128>(v);
}

// (r x 10^8) / d with r < d, exactly, without a product wider than 128 bits: one
// decimal digit at a time, each step r x 10 formed by ten additions reduced modulo d
// (r < d <= 2^127, so every partial sum stays below 2^128).
uint128 scaledFraction(uint128 r, uint128 d) {
  constexpr uint128 limit = ~static_cast<uint128>(0) / static_cast<uint128>(decimal128::ONE);
  if (r <= limit) return r * static_cast<uint128>(decimal128::ONE) / d;
  uint128 digits = 0;
  for (int place = 0; place < decimal128::SCALE; ++place) {
    uint128 acc = 0;
    unsigned digit = 0;
    for (int k = 0; k < 10; ++k) {
      acc += r;
      if (acc >= d) acc -= d, ++digit;
    }
    r = acc;
    digits = digits * 10 + digit;
  }
  return digits;
}

}  // namespace

int128 divideWide(int128 a, int128 b) {
  uint128 ua = magnitude(a), ub = magnitude(b);
  uint128 whole;
  if (__builtin_mul_overflow(ua / ub, static_cast<uint128>(decimal128::ONE), &whole)) throwDivOverflow();
  uint128 m;
  if (__builtin_add_overflow(whole, scaledFraction(ua % ub, ub), &m)) throwDivOverflow();
  // The largest magnitude is 2^127 - 1 on both sides: -2^127 is the null.
  if (m > static_cast<uint128>(decimal128::MAX_RAW)) throwDivOverflow();
  int128 r = static_cast<int128>(m);
  return (a < 0) != (b < 0) ? -r : r;
}

}  // namespace decimal128_detail

decimal128 decimal128::fromDouble(double v) { return decimal128(decimal::fromDouble<int128>(v, SCALE)); }

decimal128 decimal128::fromInteger(long long v) { return decimal128(decimal::fromInteger<int128>(v, SCALE)); }

double decimal128::toDouble() const { return decimal::toDouble(raw_, SCALE); }

std::string decimal128::toString() const { return text::formatDecimal128(raw_, SCALE); }

}  // namespace vlm
