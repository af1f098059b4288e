// Orders of rows by key columns (radix sort over packed codes) against a stable
// comparison sort of the same values, on randomized columns with nulls.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <random>

#include "engine/parallel/parallel.h"
#include "engine/tables/radix_sort.h"
#include "engine/tables/row_sort.h"
#include "engine/util/util.h"

namespace vlm::row_sort_test {

// A column as an engine vector and a three-way comparison of two of its rows.
struct Column {
  // Handed to the engine's sort, while `compare` answers from the plain C++ values the vector was
  // filled with, so the expected order never reads the engine's storage.
  VectorPtr vector;
  std::function<int(INDEX, INDEX)> compare;
};

// Uses only `<`, so a pair in which neither is less counts as equal. A NaN would therefore tie
// with every number, which is why doubles are ranked before they get here.
template <class T>
int threeWay(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// About one row in ten is null. For DT_INT the bounds must fit an int, as the picked values are
// narrowed.
Column integers(int type, INDEX n, long long lo, long long hi, std::mt19937_64& rng) {
  // Shared because the returned comparison outlives this function and holds its own reference to
  // the values.
  auto values = std::make_shared<std::vector<long long>>(n);
  std::uniform_int_distribution<long long> pick(lo, hi);
  for (long long& v : *values) v = rng() % 10 == 0 ? LONG_NULL : pick(rng);
  VectorPtr vector = Util::createVector(type, 0, n);
  if (type == DT_LONG) {
    vector->appendLong(values->data(), n);
  } else {
    std::vector<int> narrow(n);
    // The null marker is mapped by hand, since LONG_NULL is a long long marker and the int column
    // has its own. The comparison keeps using the long long values for both types.
    for (INDEX i = 0; i < n; ++i) narrow[i] = (*values)[i] == LONG_NULL ? INT_NULL : static_cast<int>((*values)[i]);
    vector->appendInt(narrow.data(), n);
  }
  return {vector, [values](INDEX a, INDEX b) { return threeWay((*values)[a], (*values)[b]); }};
}

Column doubles(INDEX n, std::mt19937_64& rng) {
  const double specials[] = {DOUBLE_NULL, std::nan(""), -0.0, 0.0, HUGE_VAL, -HUGE_VAL, 1e-300, -1e300};
  auto values = std::make_shared<std::vector<double>>(n);
  std::normal_distribution<double> normal(0, 1000);
  // Rounding to whole numbers makes equal values frequent, so ties reach the stability check. A
  // quarter of the rows take one of the eight special values instead.
  for (double& v : *values) v = rng() % 4 == 0 ? specials[rng() % 8] : std::round(normal(rng));
  VectorPtr vector = Util::createVector(DT_DOUBLE, 0, n);
  vector->appendDouble(values->data(), n);
  // Null first, NaN last, -0.0 equal to 0.0.
  auto rank = [](double v) { return v == DOUBLE_NULL ? 0 : (std::isnan(v) ? 2 : 1); };
  return {vector, [values, rank](INDEX a, INDEX b) {
            double x = (*values)[a], y = (*values)[b];
            int c = threeWay(rank(x), rank(y));
            // Values are compared only when both are ordinary numbers. Two nulls or two NaNs tie
            // on rank, and -0.0 ties with 0.0 because neither is less.
            return c != 0 || rank(x) != 1 ? c : threeWay(x, y);
          }};
}

Column texts(int type, INDEX n, std::mt19937_64& rng) {
  // Texts that share their first eight bytes and more, texts that are prefixes of
  // others, and the null (empty) text.
  const std::vector<std::string> pool = {"", "a", "ab", "abc", "common_prefix_x", "common_prefix_y", "common_prefix",
                                         "zz", "B", "common_prefiw", std::string("ab\0c", 4), "\xff"};
  auto values = std::make_shared<std::vector<std::string>>(n);
  // A third of the texts get a number from 0 to 49 appended, so "ab" can become "ab7". std::string
  // compares bytes as unsigned, so "\xff" comes after "zz", and "ab\0c" falls between "ab" and
  // "abc".
  for (std::string& v : *values) v = pool[rng() % pool.size()] + (rng() % 3 == 0 ? std::to_string(rng() % 50) : "");
  VectorPtr vector = Util::createVector(type, 0, n);
  vector->appendString(values->data(), n);
  return {vector, [values](INDEX a, INDEX b) { return threeWay((*values)[a], (*values)[b]); }};
}

// The expected order of `positions` by the columns (each ascending or descending).
std::vector<INDEX> expected(std::vector<INDEX> positions, const std::vector<Column>& columns,
                            const std::vector<bool>& ascending) {
  std::stable_sort(positions.begin(), positions.end(), [&](INDEX a, INDEX b) {
    for (size_t k = 0; k < columns.size(); ++k) {
      int c = columns[k].compare(a, b);
      // A descending column flips the sign of its comparison. Reversing the sorted result instead
      // would also reverse tied rows, which must keep their incoming order.
      if (c != 0) return ascending[k] ? c < 0 : c > 0;
    }
    return false;
  });
  return positions;
}

// `ascending` needs one flag for each column `make` returns, in the same order. The columns are
// made anew for every row count.
struct Case {
  const char* name;
  std::function<std::vector<Column>(INDEX, std::mt19937_64&)> make;
  std::vector<bool> ascending;
};

class RowSortCases : public ::testing::TestWithParam<Case> {};

// Large enough that the first pass splits by the top digit before sorting buckets.
constexpr INDEX kRows = 150000;

// Sorts on `threads` threads (0: the default) while alive.
class Threads {
 public:
  // The thread count is set for the whole process, and the destructor sets the default, not the
  // earlier value, so an inner scope would end an outer one's setting.
  explicit Threads(int threads) { parallel::setConcurrency(threads); }
  ~Threads() { parallel::setConcurrency(0); }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
};

TEST_P(RowSortCases, MatchesAStableComparisonSort) {
  const Case& c = GetParam();
  std::mt19937_64 rng(42);
  for (INDEX n : {0, 1, 7, 40, 1000, kRows}) {
    std::vector<Column> columns = c.make(n, rng);
    std::vector<INDEX> all(n);
    std::iota(all.begin(), all.end(), 0);
    // Worked out once for each size, outside the loop over thread counts, so one thread and four
    // are held to the same order.
    const std::vector<INDEX> want = expected(all, columns, c.ascending);
    // A subset of the rows in a shuffled order, with repeats.
    std::vector<INDEX> some(n / 2);
    // With n of 0 or 1 the subset is empty and the loop body never runs, so there is no remainder
    // by zero.
    for (INDEX& p : some) p = static_cast<INDEX>(rng() % n);
    const std::vector<INDEX> wantSome = expected(some, columns, c.ascending);
    for (int threads : {1, 4}) {
      Threads scope(threads);
      RowSort sort(n);
      // Columns go in from most to least significant, as `expected` compares them.
      for (size_t k = 0; k < columns.size(); ++k) sort.addColumn(columns[k].vector, c.ascending[k], "k");
      ASSERT_EQ(sort.sorted(), want) << c.name << " n=" << n << " threads=" << threads;
      // The range is sorted in place, so each thread count starts from a fresh copy of the subset.
      std::vector<INDEX> got = some;
      sort.sort(got.data(), got.data() + got.size());
      ASSERT_EQ(got, wantSome) << c.name << " subset n=" << n << " threads=" << threads;
    }
  }
}

std::vector<Column> ints(INDEX n, std::mt19937_64& rng) { return {integers(DT_INT, n, -1000000, 1000000, rng)}; }

INSTANTIATE_TEST_SUITE_P(
    Keys, RowSortCases,
    ::testing::Values(
        Case{"int", ints, {true}}, Case{"int descending", ints, {false}},
        Case{"few ints (stability)",
             [](INDEX n, std::mt19937_64& rng) { return std::vector<Column>{integers(DT_INT, n, 0, 3, rng)}; },
             {true}},
        Case{"long full range",
             [](INDEX n, std::mt19937_64& rng) {
               // The range runs from LLONG_MIN + 1 to LLONG_MAX, a span of 2^64 - 2, which
               // overflows a signed subtraction and needs all 64 bits.
               return std::vector<Column>{integers(DT_LONG, n, LLONG_MIN + 1, LLONG_MAX, rng)};
             },
             {false}},
        Case{"double", [](INDEX n, std::mt19937_64& rng) { return std::vector<Column>{doubles(n, rng)}; }, {true}},
        Case{"symbol, long descending",
             [](INDEX n, std::mt19937_64& rng) {
               return std::vector<Column>{texts(DT_SYMBOL, n, rng), integers(DT_LONG, n, 0, 1LL << 40, rng)};
             },
             {true, false}},
        Case{"string descending, double, int",
             [](INDEX n, std::mt19937_64& rng) {
               return std::vector<Column>{texts(DT_STRING, n, rng), doubles(n, rng),
                                          integers(DT_INT, n, -5, 5, rng)};
             },
             {false, true, true}},
        // More bits than one 64-bit word holds: two words sorted one after the other.
        Case{"long, long, symbol",
             [](INDEX n, std::mt19937_64& rng) {
               // The first column spans 2^51 + 1 values (52 bits) and the second 2^40 + 1 (41
               // bits), so these two alone can take 93 bits before the symbol is added.
               return std::vector<Column>{integers(DT_LONG, n, -(1LL << 50), 1LL << 50, rng),
                                          integers(DT_LONG, n, 0, 1LL << 40, rng), texts(DT_SYMBOL, n, rng)};
             },
             {true, false, true}}),
    [](const ::testing::TestParamInfo<Case>& info) {
      // Test names may not hold spaces or punctuation: "few ints (stability)" becomes
      // "few_ints__stability_". Case names must still differ after this replacement.
      std::string name = info.param.name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(RowSort, GroupNumbersComeFirst) {
  std::mt19937_64 rng(3);
  const INDEX n = 100000;
  std::vector<int> groups(n);
  for (int& g : groups) g = static_cast<int>(rng() % 700);
  Column key = integers(DT_INT, n, -100, 100, rng);
  RowSort sort(n);
  // The numbers run from 0 to 699, so 700 is the count, one past the largest. With about 143 rows
  // in a group, the descending key decides most of the order inside it.
  sort.addNumbers(groups.data(), 700);
  sort.addColumn(key.vector, false, "k");
  std::vector<INDEX> all(n);
  std::iota(all.begin(), all.end(), 0);
  std::stable_sort(all.begin(), all.end(), [&](INDEX a, INDEX b) {
    return groups[a] != groups[b] ? groups[a] < groups[b] : key.compare(a, b) > 0;
  });
  EXPECT_EQ(sort.sorted(), all);
}

// The refusal must come from addColumn itself, before any sort is asked for, and must carry the
// column name passed as the last argument.
TEST(RowSort, RefusesKeysWithoutOrder) {
  RowSort sort(2);
  VectorPtr any = Util::createVector(DT_ANY, 2);
  try {
    sort.addColumn(any, true, "payload");
    FAIL() << "an ANY column was taken as a sort key";
  } catch (const RuntimeException& e) {
    EXPECT_EQ(std::string(e.what()), "The column 'payload' of type ANY can't be used as a key or sort column.");
  }
}

// Every width, on one thread and on four; the large inputs are split on every core,
// the skewed ones with most keys in one bucket of the first split.
TEST(RadixSort, SortsPairsStablyForEveryWidth) {
  std::mt19937_64 rng(5);
  for (int bits : {1, 11, 12, 33, 64}) {
    for (INDEX n : {2, 33, 70000, 200000, 400000}) {
      const bool skewed = n == 400000;
      std::vector<uint64_t> keys(n);
      // Shifting a 64-bit value by 64 is undefined, so the full width has its own branch. For 12
      // bits the mask is 0xFFF.
      const uint64_t mask = bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
      for (uint64_t& k : keys) {
        // A third of the keys keep only the bits of 0xF0F, at most 256 different values, so their
        // order rests on stability.
        k = rng() & mask & (rng() % 3 ? ~uint64_t(0) : 0xF0F);  // many ties
        // Sets the top bit of the width in eight keys of ten: at 12 bits, 0x0A3 becomes 0x8A3. The
        // lower bits stay as they were.
        if (skewed && rng() % 10 < 8) k = (k & (mask >> 1)) | (uint64_t(1) << (bits - 1));
      }
      std::vector<INDEX> want(n);
      std::iota(want.begin(), want.end(), 0);
      std::stable_sort(want.begin(), want.end(), [&](INDEX a, INDEX b) { return keys[a] < keys[b]; });
      for (int threads : {1, 4}) {
        Threads scope(threads);
        std::vector<INDEX> rows(n);
        std::iota(rows.begin(), rows.end(), 0);
        // sortPairs reorders keys and rows together, so it works on a copy; the untouched `keys`
        // serve the next thread count and the check below.
        std::vector<uint64_t> sortedKeys = keys;
        radix::sortPairs(sortedKeys.data(), rows.data(), n, bits);
        ASSERT_EQ(rows, want) << "bits=" << bits << " n=" << n << " threads=" << threads;
        // Right rows alone would not show that the keys moved with them, so each key is also
        // compared with the one its row started with.
        for (INDEX i = 0; i < n; ++i) ASSERT_EQ(sortedKeys[i], keys[want[i]]);
      }
    }
  }
}

}  // namespace vlm::row_sort_test
