#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>

#include "engine_support/exceptions.h"
#include "engine/types/text_format.h"
#include "plugins/backtest/accounts/decimal128.h"

namespace vlm::decimal128_test {

constexpr int128 kOne = decimal128::ONE;
constexpr int128 kMax = decimal128::MAX_RAW;
const std::string kNull = "[PLUGIN::BACKTEST] null value in decimal128 operations";
const std::string kAdd = "[PLUGIN::BACKTEST] Decimal add overflow.";
const std::string kSub = "[PLUGIN::BACKTEST] Decimal sub overflow.";
const std::string kMul = "[PLUGIN::BACKTEST] Decimal mul overflow.";
const std::string kDiv = "[PLUGIN::BACKTEST] Decimal div overflow.";
const std::string kZero = "[PLUGIN::BACKTEST] decimal128 division by zero";

decimal128 raw(int128 r) { return decimal128::fromRaw(r); }
int128 pow10(int e) {
  int128 r = 1;
  while (e-- > 0) r *= 10;
  return r;
}
decimal128 value(int e) { return raw(pow10(e) * kOne); }  // 10^e

std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const RuntimeException& e) {
    return e.message();
  }
  return "no exception";
}

TEST(Decimal128, OperatorsTruncateTowardZeroAtEightPlaces) {
  struct Case {
    const char* what;
    decimal128 got;
    int128 want;
  };
  const Case cases[] = {
      {"1.5 x 2", raw(150000000) * raw(200000000), 300000000},
      {"1e-8 x -1e-8", raw(1) * raw(-1), 0},
      {"-1.5 x 1.5", raw(-150000000) * raw(150000000), -225000000},
      {"1 / 3", raw(kOne) / raw(3 * kOne), 33333333},
      {"-1 / 3", raw(-kOne) / raw(3 * kOne), -33333333},
      {"2.5 + -0.75", raw(250000000) + raw(-75000000), 175000000},
      {"2.5 - 3", raw(250000000) - raw(3 * kOne), -50000000},
      {"0 x 7", raw(0) * raw(7 * kOne), 0},
      // The scaled dividend leaves 128 bits, the quotient does not.
      {"1e29 / 1e29", value(29) / value(29), kOne},
      {"1e29 / 3", value(29) / raw(3 * kOne), pow10(29) * kOne / 3},
      {"-2e22 / 7e-8", raw(-2 * pow10(30)) / raw(7), -static_cast<int128>(2 * static_cast<uint128>(pow10(38)) / 7)},
      {"MAX / 2", raw(kMax) / raw(2 * kOne), kMax / 2},
      {"MIN / -1", raw(-kMax) / raw(-kOne), kMax},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got.raw(), c.want) << c.what;
}

TEST(Decimal128, NullOperandsAndOverflowsFailWithTheirTexts) {
  decimal128 null = decimal128::null();
  decimal128 one = raw(kOne);
  struct Case {
    const char* what;
    std::function<void()> op;
    const std::string& text;
  };
  const Case cases[] = {
      {"0 / null", [&] { raw(0) / null; }, kNull},
      {"null / 0", [&] { null / raw(0); }, kZero},
      {"1 / 0", [&] { one / raw(0); }, kZero},
      // A null on the left is refused like one on the right.
      {"null + 0", [&] { null + raw(0); }, kNull},
      {"null + 1", [&] { null + one; }, kNull},
      {"null - 1", [&] { null - one; }, kNull},
      {"null x 0", [&] { null * raw(0); }, kNull},
      {"1 x null", [&] { one * null; }, kNull},
      {"null / 1", [&] { null / one; }, kNull},
      {"MAX + 1e-8", [&] { raw(kMax) + raw(1); }, kAdd},
      {"MIN + -1e-8", [&] { raw(-kMax) + raw(-1); }, kAdd},
      {"(MIN + 1) - 1e-8 reaches the null", [&] { raw(-kMax) - raw(1); }, kSub},
      {"MAX - -1e-8", [&] { raw(kMax) - raw(-1); }, kSub},
      {"1e12 x 1e12", [&] { value(12) * value(12); }, kMul},
      {"MIN x -1", [&] { raw(-kMax) * raw(-kOne); }, kMul},
      {"MIN / -1e-8", [&] { raw(-kMax) / raw(-1); }, kDiv},
      {"MAX / 1e-8", [&] { raw(kMax) / raw(1); }, kDiv},
      {"1e23 / 1e-8", [&] { value(23) / raw(1); }, kDiv},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.op), c.text) << c.what;
}

TEST(Decimal128, ResultsAtTheEdgesOfTheRangeAreKept) {
  EXPECT_EQ((raw(kMax - 1) + raw(1)).raw(), kMax);
  EXPECT_EQ((raw(-kMax + 1) - raw(1)).raw(), -kMax);
  // The largest product of raw integers that fits, scaled down.
  EXPECT_EQ((raw(kMax) * raw(1)).raw(), kMax / kOne);
  EXPECT_EQ((raw(kMax) / raw(kOne)).raw(), kMax);
  EXPECT_EQ((value(22) / raw(1)).raw(), pow10(38));
  // 1e23 x 1e8 leaves 128 bits; the quotient 1e22 does not.
  EXPECT_EQ((value(23) / value(1)).raw(), value(22).raw());
}

// Products beyond 64 bits are scaled down a word at a time; the built-in 128-bit
// division is the reference, truncating toward zero on both signs.
TEST(Decimal128, WideProductsTruncateLikeTheBuiltInDivision) {
  constexpr int128 two64 = static_cast<int128>(1) << 64;
  const std::pair<int128, int128> operands[] = {
      {pow10(20) + 7, pow10(10) + 3},  // remainder in the last step
      {two64 - 1, 1},                  // the largest product of one word
      {two64, 1},                      // the smallest of two words
      {two64 + 12345, kOne - 1},
      {(static_cast<int128>(1) << 63), (static_cast<int128>(1) << 63) - 1},
      {kMax / 3, 3},
      {kMax, 1},
      {-kMax, 1},  // the null's high word, not the null
      {pow10(30) + 99999999, 99999999},
  };
  for (auto [x, y] : operands) {
    for (int128 sign : {1, -1}) {
      int128 want = x * y * sign / kOne;
      EXPECT_EQ((raw(x * sign) * raw(y)).raw(), want) << text::int128ToString(x) << " x " << text::int128ToString(y);
      EXPECT_EQ((raw(y) * raw(x * sign)).raw(), want);
    }
  }
}

// Values sharing the null's high word are ordinary operands and results.
TEST(Decimal128, ValuesBesideTheNullAreKept) {
  constexpr int128 two64 = static_cast<int128>(1) << 64;
  EXPECT_EQ((raw(-kMax) + raw(5)).raw(), -kMax + 5);
  EXPECT_EQ((raw(5) + raw(-kMax + two64 - 1)).raw(), -kMax + two64 + 4);
  EXPECT_EQ((raw(-kMax + 10) - raw(9)).raw(), -kMax + 1);
  EXPECT_EQ((raw(-kMax + two64) - raw(two64 - 1)).raw(), -kMax + 1);
  EXPECT_EQ((raw(-kMax) * raw(1)).raw(), -(kMax / kOne));  // a product with the null's high word
  EXPECT_EQ((raw(-kMax + 7) / raw(kOne)).raw(), -kMax + 7);
  // The null itself is refused whichever side holds it and whatever the other is.
  for (int128 other : {int128(0), int128(1), -kMax, kMax, DECIMAL128_NULL + two64}) {
    EXPECT_EQ(failure([&] { decimal128::null() + raw(other); }), kNull);
    EXPECT_EQ(failure([&] { raw(other) - decimal128::null(); }), kNull);
    EXPECT_EQ(failure([&] { raw(other) * decimal128::null(); }), kNull);
  }
  // A product of exactly the null's raw value is an overflow.
  EXPECT_EQ(failure([] { raw(-(static_cast<int128>(1) << 64)) * raw(static_cast<int128>(1) << 63); }), kMul);
}

TEST(Decimal128, ConversionsAndOrdering) {
  EXPECT_EQ(decimal128::fromDouble(1000.75).raw(), 100075000000);
  EXPECT_EQ(decimal128::fromDouble(1000.123456789).raw(), 100012345679);  // rounded, not truncated
  EXPECT_TRUE(decimal128::fromDouble(std::nan("")).isNull());
  EXPECT_EQ(failure([] { decimal128::fromDouble(1e300); }), "Decimal math overflow.");
  EXPECT_EQ(decimal128::fromInteger(-3).raw(), -3 * kOne);
  EXPECT_EQ(raw(-150000000).toString(), "-1.50000000");
  EXPECT_DOUBLE_EQ(raw(250000000).toDouble(), 2.5);
  EXPECT_EQ(decimal128::null().toDouble(), DOUBLE_NULL);
  EXPECT_LT(decimal128::null(), raw(-kMax));
  EXPECT_LT(raw(-1), raw(0));
  decimal128 cash = raw(10 * kOne);
  cash -= raw(kOne);
  cash *= raw(2 * kOne);
  EXPECT_EQ(cash, raw(18 * kOne));
}

}  // namespace vlm::decimal128_test
