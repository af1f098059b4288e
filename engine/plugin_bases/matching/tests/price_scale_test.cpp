// scalePrices must give what scalePrice gives value by value: the same integers (halves
// away from zero, a null as 0) and the same error; scaleLevelPrices stops at a null.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/plugin_bases/matching/price_scale.h"
#include "engine/types/data_type.h"
#include "engine_support/exceptions.h"

namespace vlm::MatchingEnginePlugin {
namespace {

void expectSameAsOneByOne(const std::vector<double>& values, double factor) {
  std::vector<long long> batch(values.size());
  scalePrices(values.data(), static_cast<int>(values.size()), factor, batch.data());
  for (size_t k = 0; k < values.size(); ++k)
    EXPECT_EQ(batch[k], scalePrice(values[k], factor)) << values[k] << " x " << factor;
}

TEST(ScalePrices, EqualsScalePriceValueByValue) {
  const double below = std::nextafter(0.5, 0.0);  // 0.49999999999999994
  expectSameAsOneByOne({0.0, -0.0, below, 0.5, 1.5, 2.5, -0.5, -1.5, -2.5, -below, DOUBLE_NULL, 10.0005,
                        -10.0005, 4503599627370495.5, 4503599627370496.0, 9007199254740993.0, 4.0e18, -9.0e18,
                        std::nextafter(9223372036854775808.0, 0.0), -9223372036854775808.0},
                       1.0);
  expectSameAsOneByOne({10.0, 9.99, 10.0005, 3.14159, -3.1415, 1e-4, 5e-4, -5e-4, 1e15, DOUBLE_NULL}, 1000.0);
  std::mt19937_64 random(26);
  std::uniform_real_distribution<double> prices(-1e6, 1e6);
  std::vector<double> many(10000);
  for (double& v : many) v = std::round(prices(random) * 2000.0) / 2000.0;  // many exact halves after scaling
  expectSameAsOneByOne(many, 1000.0);
  expectSameAsOneByOne(many, 100000.0);
}

TEST(ScalePrices, ValuesOutOfRangeRaiseAsScalePriceDoes) {
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), 9.3e15, -9.3e15}) {
    EXPECT_THROW(scalePrice(bad, 1000.0), RuntimeException) << bad;
    for (size_t at = 0; at < 3; ++at) {  // in a pair of values and in the odd one at the end
      std::vector<double> values = {10.0, 10.0, 10.0};
      values[at] = bad;
      std::vector<long long> out(3);
      EXPECT_THROW(scalePrices(values.data(), 3, 1000.0, out.data()), RuntimeException) << bad << " at " << at;
      for (size_t k = 0; k < at; ++k) EXPECT_EQ(out[k], 10000);  // the values before it are written
    }
  }
  // A null anywhere is 0, the other values scaled.
  for (size_t at = 0; at < 3; ++at) {
    std::vector<double> values = {1.5, 1.5, 1.5};
    values[at] = DOUBLE_NULL;
    std::vector<long long> out(3);
    scalePrices(values.data(), 3, 1.0, out.data());
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(out[k], k == at ? 0 : 2) << at;
  }
}

// The levels of a row end at the first null: what follows it is neither scaled nor
// checked; a bad price before it raises.
TEST(ScalePrices, LevelPricesEndAtTheFirstNull) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> prices;
    int levels;  // -1: raises
    std::vector<long long> scaled;
  };
  std::vector<Case> cases = {
      {{10.0, 9.99, 9.98}, 3, {10000, 9990, 9980}},
      {{10.0, 9.99, DOUBLE_NULL, 9.97}, 2, {10000, 9990}},
      {{DOUBLE_NULL, 9.99}, 0, {}},
      {{10.0, DOUBLE_NULL, nan}, 1, {10000}},
      {{10.0, nan, DOUBLE_NULL}, -1, {}},
      {{}, 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<long long> out(c.prices.size());
    if (c.levels < 0) {
      EXPECT_THROW(scaleLevelPrices(c.prices.data(), static_cast<int>(c.prices.size()), 1000.0, out.data()),
                   RuntimeException);
      continue;
    }
    int levels = scaleLevelPrices(c.prices.data(), static_cast<int>(c.prices.size()), 1000.0, out.data());
    EXPECT_EQ(levels, c.levels);
    out.resize(static_cast<size_t>(levels));
    EXPECT_EQ(out, c.scaled);
  }
}

}  // namespace
}  // namespace vlm::MatchingEnginePlugin
