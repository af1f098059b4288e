#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/functions/support/running_floating_means.h"
#include "engine/values/element_convert.h"

namespace vlm::running_floating_means_test {

using kernels::CompensatedSum;

struct Means {
  std::vector<double> out;
  CompensatedSum sum;
  double count = 0, last = DOUBLE_NULL;
};

// The definition: one row after another.
Means oneByOne(const std::vector<double>& x) {
  Means m;
  for (double v : x) {
    if (!isNullValue(v)) m.last = kernels::meanAfter(m.sum, m.count, v);
    m.out.push_back(m.last);
  }
  return m;
}

// The kernel, over pieces of the given lengths (the rest in one last piece).
Means inPieces(const std::vector<double>& x, const std::vector<INDEX>& pieces) {
  Means m;
  m.out.resize(x.size());
  INDEX at = 0;
  const INDEX n = static_cast<INDEX>(x.size());
  for (size_t p = 0; at < n; ++p) {
    const INDEX rows = p < pieces.size() ? std::min(pieces[p], n - at) : n - at;
    kernels::runningFloatingMeans(m.sum, m.count, x.data() + at, rows, m.out.data() + at, m.last);
    at += rows;
  }
  return m;
}

void expectSameBits(const Means& got, const Means& want, const std::string& label) {
  ASSERT_EQ(got.out.size(), want.out.size()) << label;
  for (size_t i = 0; i < want.out.size(); ++i)
    ASSERT_EQ(std::bit_cast<unsigned long long>(got.out[i]), std::bit_cast<unsigned long long>(want.out[i]))
        << label << ": row " << i << " gives " << got.out[i] << ", one row at a time " << want.out[i];
  EXPECT_EQ(std::bit_cast<unsigned long long>(got.last), std::bit_cast<unsigned long long>(want.last)) << label;
  EXPECT_EQ(got.count, want.count) << label;
  // The state goes on to the next piece: its value must be the same (a zero sum's sign
  // may differ, which no later mean shows).
  auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  EXPECT_TRUE(same(got.sum.value(), want.sum.value())) << label;
  EXPECT_TRUE(same(got.sum.lost, want.sum.lost)) << label;
}

struct Series {
  std::string label;
  std::vector<double> x;
};

// Series that cross every way a block can go: prices (the sum outgrows every value),
// nulls and NaN anywhere (at a block's start, whole blocks of them, before the first
// value), values about zero (the sum smaller than a value now and then), one value far
// beyond the sum, values that cancel (the lost part larger than the sum), infinities and
// a sum past the DOUBLE range, signed zeros.
std::vector<Series> series() {
  std::mt19937_64 random(20261218);
  std::normal_distribution<double> price(100, 5), move(0, 1);
  std::uniform_real_distribution<double> unit(0, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  std::vector<Series> out;
  auto add = [&](std::string label, INDEX n, auto value) {
    Series s{std::move(label), {}};
    for (INDEX i = 0; i < n; ++i) s.x.push_back(value(i));
    out.push_back(std::move(s));
  };
  add("prices with nulls and NaN", 5000, [&](INDEX) {
    const double u = unit(random);
    return u < 0.01 ? DOUBLE_NULL : u < 0.015 ? nan : price(random);
  });
  add("nulls first, at block starts and in whole blocks", 3000, [&](INDEX i) {
    return i < 300 || i % 256 == 0 || (i >= 1024 && i < 1536) ? DOUBLE_NULL : price(random);
  });
  add("about zero", 20000, [&](INDEX) { return move(random); });
  add("alternating signs", 3000, [&](INDEX i) { return i % 2 ? -1.5 : 1.5; });
  add("one value beyond the sum", 3000, [&](INDEX i) { return i == 1300 ? 1e20 : price(random); });
  add("values that cancel", 3000, [&](INDEX i) {
    return i % 700 == 0 ? 1e16 : i % 700 == 1 ? -1e16 : price(random) * 1e-3;
  });
  add("an infinity", 2000, [&](INDEX i) { return i == 900 ? inf : price(random); });
  add("a sum past the range", 2000, [&](INDEX i) { return i >= 600 && i < 603 ? 1e308 : price(random); });
  add("signed zeros", 1500, [&](INDEX i) { return i < 700 ? (i % 3 ? -0.0 : 0.0) : price(random); });
  add("tiny values", 1500, [&](INDEX) { return price(random) * 1e-310; });
  return out;
}

TEST(RunningFloatingMeans, EveryRowHasTheBitsOfStepping) {
  const std::vector<std::vector<INDEX>> pieceLengths{{}, {1, 7, 300}, {255, 256, 257}, {1000, 1}};
  for (const Series& s : series()) {
    const Means want = oneByOne(s.x);
    for (const auto& pieces : pieceLengths) {
      std::string label = s.label + ", pieces";
      for (INDEX p : pieces) label += " " + std::to_string(p);
      expectSameBits(inPieces(s.x, pieces), want, label);
    }
  }
}

}  // namespace vlm::running_floating_means_test
