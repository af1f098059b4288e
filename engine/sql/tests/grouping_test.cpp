// Grouping rows by keys, the per-group aggregate kernels and the matching of join keys.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cfloat>
#include <limits>
#include <cmath>
#include <functional>
#include <map>
#include <random>

#include "engine/functions/tests/builtin_test_support.h"
#include "engine/functions/support/exact_sums.h"
#include "engine/functions/support/group_kernels.h"
#include "engine/parallel/parallel.h"
#include "engine/sql/group_aggregates.h"
#include "engine/sql/group_index.h"
#include "engine/sql/joins.h"
#include "engine/sql/key_matcher.h"

namespace vlm::sql::grouping_test {

std::vector<int> asVector(const RowNumbers& numbers) { return std::vector<int>(numbers.begin(), numbers.end()); }

using namespace builtin_test_support;

VectorPtr longs(const std::vector<long long>& v) {
  VectorPtr out = Util::createVector(DT_LONG, 0, static_cast<INDEX>(v.size()));
  out->appendLong(v.data(), static_cast<int>(v.size()));
  return out;
}

TEST(GroupIndex, NumbersGroupsInOrderOfFirstAppearanceForEveryKeyType) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    ConstantPtr key;
    std::vector<int> groups;
  };
  std::vector<Case> cases = {
      {"symbols", texts({"b", "a", "b", "", "a", ""}, DT_SYMBOL), {0, 1, 0, 2, 1, 2}},
      {"strings", texts({"b", "a", "b", "", "a", ""}), {0, 1, 0, 2, 1, 2}},
      {"small integers", ints({7, 3, 7, INT_NULL, 3}), {0, 1, 0, 2, 1}},
      // a range far wider than the row count goes through the hash map
      {"wide integers", longs({1LL << 40, -5, 1LL << 40, LONG_NULL, -5}), {0, 1, 0, 2, 1}},
      // NaN is the null; -0.0 equals 0.0
      {"doubles", doubles({0.0, -0.0, DOUBLE_NULL, nan, 2.5, 2.5}), {0, 0, 1, 1, 2, 2}},
      {"dates", ints({19000, 19001, 19000}, DT_DATE), {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GroupIndex g = GroupIndex::build({c.key}, c.key->size());
    EXPECT_EQ(asVector(g.groupOfRow()), c.groups);
    // the first row of each group, and the rows by group in table order
    std::vector<INDEX> first;
    for (size_t i = 0; i < c.groups.size(); ++i)
      if (c.groups[i] == static_cast<int>(first.size())) first.push_back(static_cast<INDEX>(i));
    EXPECT_EQ(asVector(g.firstRows()), first);
    for (INDEX grp = 0; grp < g.groupCount(); ++grp)
      for (INDEX i = g.starts()[grp]; i < g.starts()[grp + 1]; ++i) EXPECT_EQ(c.groups[g.order()[i]], grp);
  }
}

TEST(GroupIndex, CombinesSeveralKeysAndHandlesEmptyAndScalarKeys) {
  GroupIndex g = GroupIndex::build({ints({1, 1, 2, 1}), texts({"x", "y", "x", "x"}, DT_SYMBOL)}, 4);
  EXPECT_EQ(asVector(g.groupOfRow()), (std::vector<int>{0, 1, 2, 0}));
  EXPECT_EQ(GroupIndex::build({ints({})}, 0).groupCount(), 0);
  EXPECT_EQ(asVector(GroupIndex::build({Util::createInt(5)}, 3).groupOfRow()), (std::vector<int>{0, 0, 0}));
  EXPECT_THROW(GroupIndex::build({ints({1, 2})}, 3), RuntimeException);
}

// Every per-group kernel gives, for each group, what the plain builtin gives on the
// group's values alone (nulls skipped, an all-null group null); where the builtin
// refuses the argument, no kernel serves it.
TEST(GroupAggregates, KernelsAgreeWithTheBuiltinsGroupByGroup) {
  ConstantPtr key = texts({"a", "b", "a", "c", "b", "a", "c"}, DT_SYMBOL);
  GroupIndex groups = GroupIndex::build({key}, 7);
  std::vector<ConstantPtr> inputs = {
      doubles({1.5, DOUBLE_NULL, 2.5, DOUBLE_NULL, 4.0, -3.0, DOUBLE_NULL}),
      ints({3, INT_NULL, 1, INT_NULL, 7, 5, INT_NULL}),
      ints({3, 2, 1, INT_NULL, 7, 5, 9}, DT_SHORT),
      ints({19000, 19001, INT_NULL, 19003, 19004, 19002, INT_NULL}, DT_DATE),
      texts({"x", "", "y", "z", "w", "", "v"}, DT_SYMBOL),
  };
  const char* names[] = {"sum", "avg", "mean", "sum2", "count", "size", "min", "max", "first", "last", "std", "stdp",
                         "var", "varp"};
  for (const ConstantPtr& x : inputs) {
    for (const char* name : names) {
      SCOPED_TRACE(std::string(name) + " of " + getDataTypeName(x->getType()));
      ConstantPtr kernel = aggregateByKernel(name, {x}, groups);
      FunctionDefPtr fn = FunctionRegistry::instance().find(name);
      ConstantPtr plain;
      try {
        plain = callPerGroup(nullptr, *fn, {x}, groups);
      } catch (const std::exception&) {
        // the builtin refuses this type: so must the grouped query, so no kernel may serve it
        EXPECT_FALSE(kernel);
        continue;
      }
      if (!kernel) continue;  // the query calls the builtin per group
      EXPECT_EQ(kernel->getType(), plain->getType());
      ASSERT_EQ(kernel->size(), plain->size());
      for (INDEX g = 0; g < plain->size(); ++g) {
        EXPECT_EQ(kernel->isNull(g), plain->isNull(g)) << "group " << g;
        if (!plain->isNull(g) && !kernel->isNull(g)) {
          if (plain->getCategory() == FLOATING) EXPECT_NEAR(kernel->getDouble(g), plain->getDouble(g), 1e-9);
          else EXPECT_EQ(kernel->getString(g), plain->getString(g));
        }
      }
    }
  }
}

TEST(GroupAggregates, FunctionsWithoutKernelRunPerGroup) {
  GroupIndex groups = GroupIndex::build({ints({1, 2, 1, 2, 1})}, 5);
  ConstantPtr x = doubles({1, 10, 3, 30, 2});
  EXPECT_FALSE(aggregateByKernel("med", {x}, groups));
  EXPECT_EQ(show(callPerGroup(nullptr, *FunctionRegistry::instance().find("med"), {x}, groups)),
            (std::vector<std::string>{"2", "20"}));
  // a scalar argument is passed whole to each group
  ConstantPtr p = callPerGroup(nullptr, *FunctionRegistry::instance().find("percentile"), {x, Util::createInt(100)}, groups);
  EXPECT_EQ(show(p), (std::vector<std::string>{"3", "30"}));
  // a function that gives a vector per group is refused
  EXPECT_THROW(callPerGroup(nullptr, *FunctionRegistry::instance().find("cumsum"), {x}, groups), RuntimeException);
  // no group: an empty vector of the function's type
  GroupIndex none = GroupIndex::build({ints({})}, 0);
  ConstantPtr empty = callPerGroup(nullptr, *FunctionRegistry::instance().find("med"), {doubles({})}, none);
  EXPECT_EQ(empty->size(), 0);
  EXPECT_EQ(empty->getType(), DT_DOUBLE);
}

TEST(KeyMatcher, MatchesKeysOfCompatibleTypesAndNeverNulls) {
  // left: INT and SYMBOL keys; right: LONG and STRING keys
  ConstantPtr l1 = ints({1, 2, INT_NULL, 1, 3}), l2 = texts({"a", "b", "a", "c", "a"}, DT_SYMBOL);
  ConstantPtr r1 = longs({1, 1, 2, LONG_NULL, 1}), r2 = texts({"a", "a", "b", "a", "c"});
  KeyMatcher m({l1, l2}, {r1, r2}, 5, 5);
  auto matches = [&](INDEX l) {
    std::vector<INDEX> out;
    for (INDEX i = m.begin(l); i < m.end(l); ++i) out.push_back(m.rightRows()[i]);
    return out;
  };
  EXPECT_EQ(matches(0), (std::vector<INDEX>{0, 1}));  // in right table order
  EXPECT_EQ(matches(1), (std::vector<INDEX>{2}));
  EXPECT_EQ(matches(2), (std::vector<INDEX>{}));  // a null key matches nothing, not even a null
  EXPECT_EQ(matches(3), (std::vector<INDEX>{4}));
  EXPECT_EQ(matches(4), (std::vector<INDEX>{}));
  std::vector<bool> matched;
  for (INDEX r = 0; r < 5; ++r) matched.push_back(m.rightMatched(r));
  EXPECT_EQ(matched, (std::vector<bool>{true, true, true, false, true}));
  // keys that cannot meet
  EXPECT_THROW(KeyMatcher({ints({1})}, {texts({"1"})}, 1, 1), IncompatibleTypeException);
}


namespace {

// Whether element i of `a` and element j of `b` are equal join keys: both not null and
// equal by value (texts as texts, numbers as numbers).
bool sameKey(const ConstantPtr& a, INDEX i, const ConstantPtr& b, INDEX j) {
  if (a->isNull(i) || b->isNull(j)) return false;
  if (a->getCategory() == LITERAL || b->getCategory() == LITERAL) return a->getString(i) == b->getString(j);
  if (a->getCategory() == FLOATING || b->getCategory() == FLOATING) return a->getDouble(i) == b->getDouble(j);
  return a->getLong(i) == b->getLong(j);
}

bool sameKeys(const std::vector<ConstantPtr>& left, INDEX l, const std::vector<ConstantPtr>& right, INDEX r) {
  for (size_t k = 0; k < left.size(); ++k)
    if (!sameKey(left[k], l, right[k], r)) return false;
  return true;
}

template <class T>
std::vector<T> pickFrom(std::mt19937& rng, const std::vector<T>& values, size_t n) {
  std::vector<T> out(n);
  for (T& v : out) v = values[rng() % values.size()];
  return out;
}

VectorPtr picked(const ConstantPtr& from, std::mt19937& rng, INDEX n) {
  std::vector<INDEX> at(static_cast<size_t>(n));
  for (INDEX& i : at) i = static_cast<INDEX>(rng() % static_cast<unsigned>(from->size()));
  return static_cast<const Vector*>(from.get())->getByIndices(at.data(), n);
}

struct KeyCase {
  const char* what;
  std::vector<ConstantPtr> left, right;
};

// Key columns of every kind the matcher treats apart, with nulls, values on one side
// only and repeats on both.
std::vector<KeyCase> keyCases(std::mt19937& rng, INDEX nl, INDEX nr) {
  const double nan = std::nan("");
  const std::vector<std::string> names = {"a", "b", "c", "dd", "e", ""};
  VectorPtr syms = texts(pickFrom(rng, names, static_cast<size_t>(nl)), DT_SYMBOL);
  VectorPtr smallInts = ints(pickFrom(rng, std::vector<int>{-3, 0, 1, 2, 7, 12, INT_NULL}, static_cast<size_t>(nl)));
  return {
      {"dense integers of two widths",
       {smallInts},
       {longs(pickFrom(rng, std::vector<long long>{0, 1, 2, 5, 7, 10, LONG_NULL}, static_cast<size_t>(nr)))}},
      {"integers far apart",
       {longs(pickFrom(rng, std::vector<long long>{-(1LL << 62), 5, 1000000000000007LL, 3, LONG_NULL}, static_cast<size_t>(nl)))},
       {longs(pickFrom(rng, std::vector<long long>{-(1LL << 62), 3, 1LL << 61, 1000000000000007LL, LONG_NULL}, static_cast<size_t>(nr)))}},
      {"floating values and integers",
       {doubles(pickFrom(rng, std::vector<double>{0.0, -0.0, 1.5, 2.0, nan, DOUBLE_NULL}, static_cast<size_t>(nl)))},
       {ints(pickFrom(rng, std::vector<int>{0, 2, 3, INT_NULL}, static_cast<size_t>(nr)))}},
      {"dates", {ints(pickFrom(rng, std::vector<int>{19000, 19001, 19003, INT_NULL}, static_cast<size_t>(nl)), DT_DATE)},
       {ints(pickFrom(rng, std::vector<int>{19001, 19002, 19003, INT_NULL}, static_cast<size_t>(nr)), DT_DATE)}},
      {"symbols of one pool", {syms}, {picked(syms, rng, nr)}},
      {"symbols of two pools",
       {syms}, {texts(pickFrom(rng, std::vector<std::string>{"b", "c", "x", "dd", ""}, static_cast<size_t>(nr)), DT_SYMBOL)}},
      {"symbols and strings",
       {syms}, {texts(pickFrom(rng, std::vector<std::string>{"a", "c", "x", ""}, static_cast<size_t>(nr)))}},
      {"strings", {texts(pickFrom(rng, names, static_cast<size_t>(nl)))},
       {texts(pickFrom(rng, std::vector<std::string>{"a", "e", "zz", ""}, static_cast<size_t>(nr)))}},
      {"a symbol and an integer",
       {syms, smallInts},
       {picked(syms, rng, nr), ints(pickFrom(rng, std::vector<int>{0, 1, 2, INT_NULL}, static_cast<size_t>(nr)), DT_SHORT)}},
      {"decimals (no compact table)",
       {call("decimal64", {ints(pickFrom(rng, std::vector<int>{1, 2, 4, INT_NULL}, static_cast<size_t>(nl))), Util::createInt(2)})},
       {call("decimal64", {ints(pickFrom(rng, std::vector<int>{2, 3, 4, INT_NULL}, static_cast<size_t>(nr))), Util::createInt(2)})}},
  };
}

}  // namespace

TEST(KeyMatcher, AgreesWithComparingEveryPairForEveryKind) {
  std::mt19937 rng(11);
  const INDEX nl = 300, nr = 200;
  for (const KeyCase& c : keyCases(rng, nl, nr)) {
    SCOPED_TRACE(c.what);
    KeyMatcher m(c.left, c.right, nl, nr);
    // Groups looked up block by block when asked are those stored.
    KeyMatcher onDemand(c.left, c.right, nl, nr, LeftGroups::OnDemand);
    std::vector<int> looked(static_cast<size_t>(nl));
    onDemand.leftGroups(0, 7, looked.data());
    onDemand.leftGroups(7, nl - 7, looked.data() + 7);
    for (INDEX l = 0; l < nl; ++l) ASSERT_EQ(looked[l], m.groupOfLeft(l)) << "left row " << l;
    // So are those of the right rows, in the groups the index puts them in.
    KeyMatcher rightOnDemand(c.left, c.right, nl, nr, LeftGroups::OnDemand, RightGroups::OnDemand);
    ASSERT_EQ(rightOnDemand.groupCount(), m.groupCount());
    std::vector<int> indexed(static_cast<size_t>(nr), -1), rightLooked(static_cast<size_t>(nr));
    for (INDEX g = 0; g < m.groupCount(); ++g)
      for (INDEX i = m.starts()[g]; i < m.starts()[g + 1]; ++i) indexed[m.rightRows()[i]] = static_cast<int>(g);
    rightOnDemand.rightGroups(0, 5, rightLooked.data());
    rightOnDemand.rightGroups(5, nr - 5, rightLooked.data() + 5);
    EXPECT_EQ(rightLooked, indexed);
    std::vector<bool> matched(static_cast<size_t>(nr), false);
    for (INDEX l = 0; l < nl; ++l) {
      std::vector<INDEX> expected, actual;
      for (INDEX r = 0; r < nr; ++r)
        if (sameKeys(c.left, l, c.right, r)) expected.push_back(r), matched[r] = true;
      for (INDEX i = m.begin(l); i < m.end(l); ++i) actual.push_back(m.rightRows()[i]);
      ASSERT_EQ(actual, expected) << "left row " << l;
    }
    for (INDEX r = 0; r < nr; ++r) ASSERT_EQ(m.rightMatched(r), matched[r]) << "right row " << r;
  }
}

TEST(TimeMatcher, AsOfRowsAreTheLastRowAtOrBeforeEachTime) {
  // Right times out of order within each key, with ties and nulls; left times that
  // mostly rise and sometimes fall back; integral and floating times. Then both sides'
  // times in time order (nulls leading, ties), of 64 and of 32 bits: with the left
  // groups on demand, the matcher walks both tables together.
  std::mt19937 rng(7);
  const INDEX nl = 400, nr = 250;
  std::vector<long long> unorderedLt(nl), unorderedRt(nr);
  for (INDEX l = 0; l < nl; ++l) unorderedLt[l] = rng() % 10 == 0 ? LONG_NULL : l / 2 + static_cast<long long>(rng() % 40) - 20;
  for (INDEX r = 0; r < nr; ++r) unorderedRt[r] = rng() % 12 == 0 ? LONG_NULL : static_cast<long long>(rng() % 220);
  std::vector<long long> orderedLt = unorderedLt, orderedRt = unorderedRt;
  std::sort(orderedLt.begin(), orderedLt.end());
  std::sort(orderedRt.begin(), orderedRt.end());
  std::vector<double> ltFloat(unorderedLt.begin(), unorderedLt.end());
  for (INDEX l = 0; l < nl; ++l) ltFloat[l] = unorderedLt[l] == LONG_NULL ? DOUBLE_NULL : unorderedLt[l] + 0.5;
  // The same times as seconds of the day (32-bit, INT_NULL for the null).
  auto seconds = [](const std::vector<long long>& v) {
    std::vector<int> out(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = v[i] == LONG_NULL ? INT_NULL : static_cast<int>(v[i]) + 36000;
    return ints(out, DT_SECOND);
  };
  enum Times { Integral, FloatingLeft, Seconds, InTimeOrder, SecondsInTimeOrder };
  for (const KeyCase& c : keyCases(rng, nl, nr)) {
    for (Times times : {Integral, FloatingLeft, Seconds, InTimeOrder, SecondsInTimeOrder}) {
      const char* const timesNamed[] = {"", ", floating left times", ", seconds", ", in time order", ", seconds in time order"};
      SCOPED_TRACE(std::string(c.what) + timesNamed[times]);
      const bool ordered = times == InTimeOrder || times == SecondsInTimeOrder;
      const std::vector<long long>& lt = ordered ? orderedLt : unorderedLt;
      const std::vector<long long>& rt = ordered ? orderedRt : unorderedRt;
      const bool inSeconds = times == Seconds || times == SecondsInTimeOrder;
      ConstantPtr leftTime = times == FloatingLeft ? ConstantPtr(doubles(ltFloat))
                             : inSeconds ? ConstantPtr(seconds(lt)) : ConstantPtr(longs(lt));
      ConstantPtr rightTime = inSeconds ? ConstantPtr(seconds(rt)) : ConstantPtr(longs(rt));
      RowNumbers stored = TimeMatcher(c.left, c.right, leftTime, rightTime, nl, nr).asofRows();
      TimeMatcher walker(c.left, c.right, leftTime, rightTime, nl, nr, LeftGroups::OnDemand);
      EXPECT_EQ(walker.walks(), ordered);
      RowNumbers onDemand = walker.asofRows();
      for (INDEX l = 0; l < nl; ++l) {
        INDEX expected = -1;
        for (INDEX r = 0; r < nr; ++r) {
          if (lt[l] == LONG_NULL || rt[r] == LONG_NULL || !sameKeys(c.left, l, c.right, r)) continue;
          if (rt[r] <= lt[l] && (expected < 0 || rt[r] >= rt[expected])) expected = r;
        }
        ASSERT_EQ(stored[l], expected) << "left row " << l;
        ASSERT_EQ(onDemand[l], expected) << "left row " << l << ", groups on demand";
      }
    }
  }
}

TEST(TimeMatcher, AsOfBlocksCoverEveryRowOnceAndMatchASearchPerRow) {
  // Enough left rows for several morsels of several blocks on several threads; left
  // times that rise with jumps back, right times in no order with ties and nulls; then
  // the left times in time order or not, and the right rows in time order (nulls
  // leading: with the left also in order, the tables are walked together, over several
  // chunks of right rows, with a key of only two right rows far apart) or in order of
  // key and time (no null: read in place; times of 64 and 32 bits, floating times).
  std::mt19937 rng(19);
  const INDEX nl = 300000, nr = 6000, keys = 40, rare = 1000;
  std::vector<int> lk(nl), unorderedRk(nr);
  std::vector<long long> unorderedLt(nl), unorderedRt(nr);
  for (INDEX l = 0; l < nl; ++l) {
    lk[l] = rng() % 50 == 0 ? INT_NULL : rng() % 100 == 0 ? rare : static_cast<int>(rng() % keys);
    unorderedLt[l] = rng() % 40 == 0 ? LONG_NULL : l / 10 + static_cast<long long>(rng() % 2000) - (rng() % 100 == 0 ? 5000 : 0);
  }
  for (INDEX r = 0; r < nr; ++r) {
    unorderedRk[r] = static_cast<int>(rng() % (keys + 5));  // some keys no left row has
    unorderedRt[r] = rng() % 30 == 0 ? LONG_NULL : static_cast<long long>(rng() % (nl / 10));
  }
  unorderedRk[300] = unorderedRk[nr * 3 / 4] = rare;  // in time order: in the first chunk, then chunks later
  std::vector<long long> orderedLt = unorderedLt, timeOrderedRt = unorderedRt;
  std::sort(orderedLt.begin(), orderedLt.end());
  std::sort(timeOrderedRt.begin(), timeOrderedRt.end());
  std::vector<std::pair<int, long long>> byKeyAndTime;
  for (INDEX r = 0; r < nr; ++r) byKeyAndTime.emplace_back(unorderedRk[r], unorderedRt[r] == LONG_NULL ? 7 : unorderedRt[r]);
  std::sort(byKeyAndTime.begin(), byKeyAndTime.end());
  std::vector<int> keyOrderedRk, timeOrderedRk;
  std::vector<long long> keyOrderedRt, noNullRt;
  for (auto [k, t] : byKeyAndTime) keyOrderedRk.push_back(k), keyOrderedRt.push_back(t);
  // The same rows (no null) in time order: every right row kept, but not in place.
  std::stable_sort(byKeyAndTime.begin(), byKeyAndTime.end(), [](auto& a, auto& b) { return a.second < b.second; });
  for (auto [k, t] : byKeyAndTime) timeOrderedRk.push_back(k), noNullRt.push_back(t);
  enum Form { Longs, Doubles, Seconds };
  auto timesOf = [](const std::vector<long long>& v, Form form) -> ConstantPtr {
    if (form == Longs) return longs(v);
    std::vector<double> asDoubles(v.size());
    std::vector<int> asSeconds(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      asDoubles[i] = v[i] == LONG_NULL ? DOUBLE_NULL : static_cast<double>(v[i]);
      asSeconds[i] = v[i] == LONG_NULL ? INT_NULL : static_cast<int>(v[i]) + 36000;
    }
    return form == Doubles ? doubles(asDoubles) : ints(asSeconds, DT_SECOND);
  };
  enum RightOrder { None, Time, KeyAndTime, TimeWithoutNulls };
  struct Case {
    bool leftOrdered;
    RightOrder right;
    Form form;
  };
  for (Case c : {Case{false, None, Longs}, {true, None, Longs}, {false, Time, Longs}, {true, Time, Longs},
                 {false, KeyAndTime, Longs}, {true, KeyAndTime, Longs}, {false, KeyAndTime, Doubles},
                 {false, KeyAndTime, Seconds}, {false, TimeWithoutNulls, Doubles}}) {
    const char* const rightNamed[] = {"unordered", "in time order", "in key and time order", "in time order, no null"};
    const char* const formNamed[] = {"", ", floating times", ", seconds"};
    SCOPED_TRACE(std::string("left times ") + (c.leftOrdered ? "in order" : "unordered") + ", right rows " +
                 rightNamed[c.right] + formNamed[c.form]);
    const std::vector<long long>& lt = c.leftOrdered ? orderedLt : unorderedLt;
    const std::vector<int>& rk = c.right == KeyAndTime ? keyOrderedRk : c.right == TimeWithoutNulls ? timeOrderedRk : unorderedRk;
    const std::vector<long long>* const rightTimes[] = {&unorderedRt, &timeOrderedRt, &keyOrderedRt, &noNullRt};
    const std::vector<long long>& rt = *rightTimes[c.right];
    // The reference: per key, the right rows by (time, row); the last one at or before.
    std::map<int, std::vector<std::pair<long long, INDEX>>> byKey;
    for (INDEX r = 0; r < nr; ++r)
      if (rt[r] != LONG_NULL) byKey[rk[r]].emplace_back(rt[r], r);
    for (auto& [k, rows] : byKey) std::sort(rows.begin(), rows.end());
    std::vector<int> expected(nl, -1);
    for (INDEX l = 0; l < nl; ++l) {
      auto it = byKey.find(lk[l]);
      if (lt[l] == LONG_NULL || lk[l] == INT_NULL || it == byKey.end()) continue;
      auto at = std::upper_bound(it->second.begin(), it->second.end(), std::make_pair(lt[l], INT_MAX));
      if (at != it->second.begin()) expected[l] = std::prev(at)->second;
    }
    TimeMatcher m({ints(lk)}, {ints(rk)}, timesOf(lt, c.form), timesOf(rt, c.form), nl, nr, LeftGroups::OnDemand);
    EXPECT_EQ(m.walks(), c.leftOrdered && c.right == Time);
    EXPECT_EQ(m.rightInPlace(), c.right == KeyAndTime);
    std::vector<int> found(nl, -2);
    std::vector<std::atomic<int>> calls(static_cast<size_t>(nl));
    m.asofBlocks([&](INDEX begin, INDEX count, const int* rows) {
      for (INDEX i = 0; i < count; ++i) found[begin + i] = rows[i], calls[begin + i].fetch_add(1);
    });
    for (INDEX l = 0; l < nl; ++l) {
      ASSERT_EQ(calls[l].load(), 1) << "left row " << l;
      ASSERT_EQ(found[l], expected[l]) << "left row " << l;
    }
  }
}

}  // namespace vlm::sql::grouping_test

namespace vlm::sql::grouping_test {

TEST(GroupIndex, ValuesInGroupOrderAreTheRowsOfEachGroupInTurn) {
  std::mt19937 rng(3);
  const INDEX n = 5000;
  ConstantPtr key = ints(pickFrom(rng, std::vector<int>{4, 1, 9, INT_NULL, 7}, static_cast<size_t>(n)));
  std::vector<ConstantPtr> values = {
      texts(pickFrom(rng, std::vector<std::string>{"a", "bb", "", "c"}, static_cast<size_t>(n)), DT_SYMBOL),
      texts(pickFrom(rng, std::vector<std::string>{"a", "bb", "", "c"}, static_cast<size_t>(n))),
      doubles(pickFrom(rng, std::vector<double>{1.5, DOUBLE_NULL, -2.0, 8.25}, static_cast<size_t>(n))),
      longs(pickFrom(rng, std::vector<long long>{3, LONG_NULL, 1LL << 40}, static_cast<size_t>(n))),
      ints(pickFrom(rng, std::vector<int>{1, 0, 1}, static_cast<size_t>(n)), DT_BOOL),
  };
  for (bool sorted : {false, true}) {
    GroupIndex groups = GroupIndex::build({key}, n);
    if (sorted) groups.sortWithinGroups({values[2]}, {false});
    for (const ConstantPtr& v : values) {
      SCOPED_TRACE(getDataTypeName(v->getType()) + (sorted ? " sorted within groups" : ""));
      ConstantPtr expected = gatherRows(v, groups.order()), actual = inGroupOrder(v, groups);
      ASSERT_EQ(actual->getType(), v->getType());
      ASSERT_EQ(show(actual), show(expected));
      EXPECT_EQ(actual->hasNull(), expected->hasNull());
    }
  }
}

}  // namespace vlm::sql::grouping_test

namespace vlm::sql::grouping_test {

TEST(GroupIndex, TwoKeysGroupByTheirPairsWhetherFewOrManyPairsArePossible) {
  std::mt19937 rng(5);
  const INDEX n = 3000;
  // 20 x 20 possible pairs (a table of every pair), and 400 x 400 (hashed pairs)
  for (int distinct : {20, 400}) {
    SCOPED_TRACE(distinct);
    std::vector<int> a(n), b(n);
    for (INDEX i = 0; i < n; ++i) a[i] = static_cast<int>(rng() % distinct), b[i] = static_cast<int>(rng() % distinct) * 7;
    GroupIndex groups = GroupIndex::build({ints(a), ints(b)}, n);
    std::map<std::pair<int, int>, int> numberOf;
    for (INDEX i = 0; i < n; ++i) {
      int expected = numberOf.emplace(std::make_pair(a[i], b[i]), static_cast<int>(numberOf.size())).first->second;
      ASSERT_EQ(groups.groupOfRow()[i], expected) << "row " << i;
    }
    EXPECT_EQ(groups.groupCount(), static_cast<INDEX>(numberOf.size()));
  }
}

}  // namespace vlm::sql::grouping_test

namespace vlm::sql::grouping_test {

TEST(GroupIndex, LargeInputsAreNumberedAndSummedAsInOneSweep) {
  // Enough rows that the keys are numbered and the sums taken block by block.
  std::mt19937 rng(9);
  const INDEX n = 400000;
  std::vector<int> key(n), x(n);
  std::vector<std::string> names(n);
  for (INDEX i = 0; i < n; ++i) {
    // later keys first appear late, so that blocks see new values in turn
    key[i] = static_cast<int>(rng() % (1 + static_cast<unsigned>(i) / 1000)) % 900;
    x[i] = rng() % 50 == 0 ? INT_NULL : static_cast<int>(rng() % 2001) - 1000;
    names[i] = "s" + std::to_string(key[i]);
  }
  std::map<int, int> numberOf;
  std::vector<long long> sums;
  std::vector<int> expected(n);
  for (INDEX i = 0; i < n; ++i) {
    auto [it, fresh] = numberOf.emplace(key[i], static_cast<int>(numberOf.size()));
    if (fresh) sums.push_back(0);
    expected[i] = it->second;
    if (x[i] != INT_NULL) sums[it->second] += x[i];
  }
  for (const ConstantPtr& k : {ConstantPtr(ints(key)), ConstantPtr(texts(names, DT_SYMBOL))}) {
    SCOPED_TRACE(getDataTypeName(k->getType()));
    GroupIndex groups = GroupIndex::build({k}, n);
    ASSERT_EQ(asVector(groups.groupOfRow()), expected);
    ConstantPtr total = aggregateByKernel("sum", {ints(x)}, groups);
    ASSERT_EQ(total->size(), static_cast<INDEX>(sums.size()));
    for (INDEX g = 0; g < total->size(); ++g) ASSERT_EQ(total->getLong(g), sums[g]) << "group " << g;
  }
}

}  // namespace vlm::sql::grouping_test

namespace vlm::sql::grouping_test {

// Two keys over enough rows that their pairs are numbered on several threads when
// there are several: the numbers and first rows of one sweep, whatever the threads.
TEST(GroupIndex, PairsOfTwoKeysAreNumberedAsInOneSweepOnAnyNumberOfThreads) {
  std::mt19937 rng(11);
  const INDEX n = 300000;
  struct Case {
    const char* what;
    std::function<int(INDEX)> a, b;
  };
  std::vector<Case> cases = {
      {"many pairs, appearing late", [&](INDEX i) { return static_cast<int>(rng() % (1 + i / 300)) % 1000; },
       [&](INDEX) { return static_cast<int>(rng() % 250); }},
      {"one group", [](INDEX) { return 3; }, [](INDEX) { return 5; }},
      {"all-null keys", [](INDEX) { return INT_NULL; }, [](INDEX) { return INT_NULL; }},
      {"nulls among values", [&](INDEX) { return rng() % 3 == 0 ? INT_NULL : static_cast<int>(rng() % 40); },
       [&](INDEX) { return rng() % 5 == 0 ? INT_NULL : static_cast<int>(rng() % 30); }},
      {"nulls in the later key only", [&](INDEX) { return static_cast<int>(rng() % 40); },
       [&](INDEX) { return rng() % 5 == 0 ? INT_NULL : 100 + static_cast<int>(rng() % 300); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> a(n), b(n);
    for (INDEX i = 0; i < n; ++i) a[i] = c.a(i), b[i] = c.b(i);
    std::map<std::pair<int, int>, int> numberOf;
    std::vector<int> expected(n);
    std::vector<INDEX> firsts;
    for (INDEX i = 0; i < n; ++i) {
      auto [it, fresh] = numberOf.emplace(std::make_pair(a[i], b[i]), static_cast<int>(numberOf.size()));
      if (fresh) firsts.push_back(i);
      expected[i] = it->second;
    }
    // The second key as integers, as symbols (the null as the empty symbol), and as the
    // minutes of nanosecond times and the dates of millisecond times converted by the
    // grouping (b minutes into some day; b days after the epoch).
    std::vector<std::string> names(n);
    std::vector<long long> nanos(n), millis(n);
    for (INDEX i = 0; i < n; ++i) {
      names[i] = b[i] == INT_NULL ? "" : "s" + std::to_string(b[i]);
      nanos[i] = b[i] == INT_NULL ? LONG_NULL : (19000LL + i % 3) * 86400000000000LL + b[i] * 60000000000LL + static_cast<long long>(rng() % 60000000000ULL);
      millis[i] = b[i] == INT_NULL ? LONG_NULL : b[i] * 86400000LL + static_cast<long long>(rng() % 86400000);
    }
    auto typed = [](int type, const std::vector<long long>& v) {
      VectorPtr out = Util::createVector(type, 0, static_cast<INDEX>(v.size()));
      out->appendLong(v.data(), static_cast<int>(v.size()));
      return ConstantPtr(out);
    };
    const VectorPtr symbols = texts(names, DT_SYMBOL);
    const int* ids = static_cast<const int*>(symbols->getDataArray());
    const std::vector<std::pair<std::string, std::function<GroupIndex()>>> builds = {
        {"integers", [&] { return GroupIndex::build({ints(a), ints(b)}, n); }},
        {"symbols", [&] { return GroupIndex::build({ints(a), symbols}, n); }},
        {"minutes of times", [&] { return GroupIndex::build({ints(a)}, n, {typed(DT_NANOTIMESTAMP, nanos), DT_MINUTE}); }},
        {"dates of times", [&] { return GroupIndex::build({ints(a)}, n, {typed(DT_TIMESTAMP, millis), DT_DATE}); }},
    };
    for (const auto& [what, build] : builds)
      for (int threads : {1, 4}) {
        SCOPED_TRACE(what + " on " + std::to_string(threads) + " threads");
        parallel::setConcurrency(threads);
        GroupIndex groups = build();
        std::vector<int> looked(static_cast<size_t>(n));
        groups.groupsOf(0, n, looked.data());
        // The keys of each group read off the table of pairs, with no first row: the
        // values at the group's first row (a symbol's id; minutes and dates are b).
        groups.releaseFirstRows();
        const INDEX k = groups.groupCount();
        std::vector<int> firstKey(static_cast<size_t>(k)), secondKey(static_cast<size_t>(k));
        ASSERT_TRUE(groups.pairKeysOfGroups(firstKey.data(), secondKey.data()));
        parallel::setConcurrency(0);
        ASSERT_EQ(k, static_cast<INDEX>(firsts.size()));
        for (INDEX g = 0; g < k; ++g) {
          ASSERT_EQ(firstKey[g], a[firsts[g]]) << "group " << g;
          ASSERT_EQ(secondKey[g], what == "symbols" ? ids[firsts[g]] : b[firsts[g]]) << "group " << g;
        }
        ASSERT_EQ(looked, expected);
        ASSERT_EQ(asVector(groups.groupOfRow()), expected);
        EXPECT_EQ(asVector(groups.firstRows()), firsts);
        // Released once the keys are made, the first rows are found again on use.
        const INDEX count = groups.groupCount();
        groups.releaseFirstRows();
        EXPECT_EQ(groups.groupCount(), count);
        EXPECT_EQ(asVector(groups.firstRows()), firsts);
        EXPECT_EQ(groups.groupCount(), count);
        // Read as the index's last use, the keys are the same; the groups of the rows
        // are not to be asked for afterwards.
        std::vector<int> lastFirst(static_cast<size_t>(k)), lastSecond(static_cast<size_t>(k));
        parallel::setConcurrency(threads);
        ASSERT_TRUE(groups.pairKeysOfGroupsReleasing(lastFirst.data(), lastSecond.data()));
        parallel::setConcurrency(0);
        EXPECT_EQ(lastFirst, firstKey);
        EXPECT_EQ(lastSecond, secondKey);
        EXPECT_EQ(groups.groupCount(), count);
        EXPECT_THROW(groups.groupsOf(0, 1, looked.data()), RuntimeException);
        EXPECT_THROW(groups.groupOfRow(), RuntimeException);
      }
  }
  EXPECT_EQ(GroupIndex::build({ints({}), ints({})}, 0).groupCount(), 0);
}

}  // namespace vlm::sql::grouping_test

namespace vlm::sql::grouping_test {

// Many groups over more rows than one slice of the parted sums: every group's sum and
// mean are those of one sweep in row order, to the bit, whatever the threads.
TEST(GroupAggregates, ManyGroupsAreSummedAsInOneSweepOnAnyNumberOfThreads) {
  std::mt19937 rng(13);
  const INDEX n = 1100000;
  std::vector<int> key(n), high(n), low(n), qty(n);
  std::vector<double> price(n);
  for (INDEX i = 0; i < n; ++i) {
    key[i] = static_cast<int>(rng() % (1 + static_cast<unsigned>(i) / 8)) % 60000;
    high[i] = key[i] / 250, low[i] = key[i] % 250;
    qty[i] = rng() % 20 == 0 ? INT_NULL : static_cast<int>(rng() % 500);
    price[i] = rng() % 25 == 0 ? DOUBLE_NULL : (rng() % 50 == 0 ? -0.0 : std::ldexp(static_cast<double>(rng()), -17));
  }
  GroupIndex reference = GroupIndex::build({ints(key)}, n);
  const INDEX k = reference.groupCount();
  ASSERT_GT(k, 4096);
  std::vector<long long> qtySums(k);
  std::vector<double> priceSums(k);
  std::vector<INDEX> qtyCounts(k), priceCounts(k);
  kernels::groupSum(qty.data(), reference.groupOfRow().data(), n, k, qtySums.data(), qtyCounts.data());
  kernels::groupSum(price.data(), reference.groupOfRow().data(), n, k, priceSums.data(), priceCounts.data());
  // One key, and the same groups as the pairs of two keys, each index asked for
  // nothing before the sums.
  for (const std::vector<ConstantPtr>& keys : {std::vector<ConstantPtr>{ints(key)}, std::vector<ConstantPtr>{ints(low), ints(high)}})
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::to_string(keys.size()) + " keys on " + std::to_string(threads) + " threads");
      parallel::setConcurrency(threads);
      GroupIndex groups = GroupIndex::build(keys, n);
      ConstantPtr total = aggregateByKernel("sum", {ints(qty)}, groups);
      ConstantPtr sum = aggregateByKernel("sum", {doubles(price)}, groups);
      ConstantPtr mean = aggregateByKernel("avg", {doubles(price)}, groups);
      // The same taken together in one sweep of the groups, with a call no kernel serves.
      std::vector<ConstantPtr> together = aggregatesTogether(
          {{"sum", {ints(qty)}}, {"sum", {doubles(price)}}, {"avg", {doubles(price)}}, {"med", {ints(qty)}}}, groups);
      parallel::setConcurrency(0);
      ASSERT_EQ(together.size(), 4u);
      EXPECT_FALSE(together[3]);
      for (INDEX g = 0; g < k; ++g) {
        ASSERT_EQ(together[0]->getLong(g), total->getLong(g)) << "group " << g;
        ASSERT_EQ(std::bit_cast<uint64_t>(together[1]->getDouble(g)), std::bit_cast<uint64_t>(sum->getDouble(g))) << "group " << g;
        ASSERT_EQ(std::bit_cast<uint64_t>(together[2]->getDouble(g)), std::bit_cast<uint64_t>(mean->getDouble(g))) << "group " << g;
      }
      ASSERT_EQ(groups.groupCount(), k);
      ASSERT_EQ(groups.firstRows(), reference.firstRows());
      for (INDEX g = 0; g < k; ++g) {
        ASSERT_EQ(total->getLong(g), qtyCounts[g] ? qtySums[g] : LONG_NULL) << "group " << g;
        const double s = priceCounts[g] ? priceSums[g] : DOUBLE_NULL;
        const double m = priceCounts[g] ? priceSums[g] / priceCounts[g] : DOUBLE_NULL;
        ASSERT_EQ(std::signbit(sum->getDouble(g)), std::signbit(s)) << "group " << g;
        ASSERT_EQ(sum->getDouble(g), s) << "group " << g;
        ASSERT_EQ(mean->getDouble(g), m) << "group " << g;
      }
      ASSERT_EQ(asVector(groups.groupOfRow()), asVector(reference.groupOfRow()));
    }
}

}  // namespace vlm::sql::grouping_test

namespace vlm::sql::grouping_test {

// Many rows grouped by one key: symbol ids or integers of a narrow range have their
// groups looked up by value, wider ones are numbered through a table of their range,
// the null in a slot of its own after it; integers of a very wide range, doubles and
// texts are hashed (on every core: in parts, then merged). Sums and sizes taken before
// anything asks for the stored groups, the groups made on first use, the first rows and
// the group order all agree with one sweep, on one thread and on four.
TEST(GroupIndex, OneKeyOfAnyKindGivesTheGroupsOfOneSweepNullsIncluded) {
  std::mt19937 rng(17);
  const INDEX n = 300000;
  std::vector<int> varied(n), withNulls(n), x(n);
  for (INDEX i = 0; i < n; ++i) {
    varied[i] = 5000 + static_cast<int>(rng() % (1 + static_cast<unsigned>(i) / 500)) % 700;
    withNulls[i] = rng() % 10 == 0 ? INT_NULL : varied[i];
    x[i] = rng() % 30 == 0 ? INT_NULL : static_cast<int>(rng() % 100);
  }
  std::vector<std::string> names(n);
  for (INDEX i = 0; i < n; ++i) names[i] = varied[i] % 7 == 0 ? "" : "s" + std::to_string(varied[i]);
  // The values with nulls as doubles: a NaN is the null too, and -0.0 is 0.0.
  std::vector<double> reals(n);
  for (INDEX i = 0; i < n; ++i)
    reals[i] = withNulls[i] == INT_NULL ? (i % 2 ? NAN : DOUBLE_NULL)
               : withNulls[i] == 5000   ? (i % 2 ? -0.0 : 0.0)
                                        : (withNulls[i] - 5000) / 7.0;
  // The values with nulls moved (a step scales the range, a shift moves it), as ints or longs.
  auto moved = [&](long long step, long long shift, bool wide) -> ConstantPtr {
    std::vector<long long> v(n);
    for (INDEX i = 0; i < n; ++i) v[i] = withNulls[i] == INT_NULL ? LONG_NULL : (withNulls[i] - 5000) * step + shift;
    if (wide) return longs(v);
    std::vector<int> narrow(n);
    for (INDEX i = 0; i < n; ++i) narrow[i] = v[i] == LONG_NULL ? INT_NULL : static_cast<int>(v[i]);
    return ints(narrow);
  };
  struct Case {
    const char* what;
    ConstantPtr key;
    std::vector<int> values;  // what tells the groups apart
  };
  // A small range whose every value comes in the first rows, the null (or one more
  // value) only far later: numbering may stop early only once every value is seen.
  auto early = [&](int shift, INDEX lateRow, int late) {
    std::vector<int> v(n);
    for (INDEX i = 0; i < n; ++i) v[i] = static_cast<int>(i % 50) + shift;
    v[static_cast<size_t>(lateRow)] = late;
    return v;
  };
  const std::vector<int> nullLate = early(-20, n - 7, INT_NULL), valueLate = early(0, 200000, 50),
                         allEarly = early(-20, 13, INT_NULL);
  std::vector<std::string> fewNames(n);
  for (INDEX i = 0; i < n; ++i) fewNames[i] = "f" + std::to_string(i % 30);
  std::vector<int> fewIds(n);
  for (INDEX i = 0; i < n; ++i) fewIds[i] = static_cast<int>(i % 30);
  // Symbols of a pool whose every text but one (or the empty one, the null) comes early.
  std::vector<std::string> oneNameLate = fewNames, emptyLate = fewNames;
  std::vector<int> oneIdLate = fewIds, emptyIdLate = fewIds;
  oneNameLate[200000] = "late", oneIdLate[200000] = 30;
  emptyLate[n - 7] = "", emptyIdLate[n - 7] = -1;
  std::vector<Case> cases = {
      {"every value early, the null late", ints(nullLate), nullLate},
      {"every value early but one", ints(valueLate), valueLate},
      {"every value and the null early, negative values", ints(allEarly), allEarly},
      {"symbols all seen early", texts(fewNames, DT_SYMBOL), fewIds},
      {"symbols all seen early but one", texts(oneNameLate, DT_SYMBOL), oneIdLate},
      {"symbols all seen early, the empty one late", texts(emptyLate, DT_SYMBOL), emptyIdLate},
      {"integers", ints(varied), varied},
      {"symbols", texts(names, DT_SYMBOL), {}},
      {"all null", ints(std::vector<int>(n, INT_NULL)), std::vector<int>(n, INT_NULL)},
      {"one value", ints(std::vector<int>(n, 42)), std::vector<int>(n, 42)},
      {"integers with nulls", ints(withNulls), withNulls},
      {"integers next to the null", moved(1, INT_MIN + 1, false), withNulls},
      {"integers up to the largest", moved(1, INT_MAX - 699, false), withNulls},
      {"integers of a wider range with nulls", moved(300, -70000, false), withNulls},
      {"longs with nulls", moved(1000, 1LL << 40, true), withNulls},
      {"longs of a very wide range with nulls", moved(1LL << 44, -(1LL << 53), true), withNulls},
      {"texts with the empty one", texts(names, DT_STRING), {}},
      {"doubles with NaN, nulls and signed zeros", doubles(reals), withNulls},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.values.empty())
      for (INDEX i = 0; i < n; ++i) c.values.push_back(names[i].empty() ? -1 : varied[i]);
    std::map<int, int> numberOf;
    std::vector<int> expected(n);
    std::vector<INDEX> firsts;
    std::vector<long long> sums, sizes;
    for (INDEX i = 0; i < n; ++i) {
      auto [it, fresh] = numberOf.emplace(c.values[i], static_cast<int>(numberOf.size()));
      if (fresh) firsts.push_back(i), sums.push_back(LONG_NULL), sizes.push_back(0);
      expected[i] = it->second;
      ++sizes[it->second];
      long long& sum = sums[it->second];
      if (x[i] != INT_NULL) sum = (sum == LONG_NULL ? 0 : sum) + x[i];  // null while the group has no value
    }
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      parallel::setConcurrency(threads);
      GroupIndex groups = GroupIndex::build({c.key}, n);
      ConstantPtr total = aggregateByKernel("sum", {ints(x)}, groups);
      ConstantPtr size = aggregateByKernel("size", {ints(x)}, groups);
      parallel::setConcurrency(0);
      EXPECT_EQ(groups.rows(), n);
      EXPECT_EQ(asVector(groups.firstRows()), firsts);
      groups.releaseFirstRows();
      EXPECT_EQ(groups.groupCount(), static_cast<INDEX>(firsts.size()));
      EXPECT_EQ(asVector(groups.firstRows()), firsts);
      ASSERT_EQ(total->size(), static_cast<INDEX>(sums.size()));
      ASSERT_EQ(size->size(), static_cast<INDEX>(sizes.size()));
      for (INDEX g = 0; g < total->size(); ++g) {
        ASSERT_EQ(total->getLong(g), sums[g]) << "group " << g;
        ASSERT_EQ(size->getLong(g), sizes[g]) << "group " << g;
      }
      ASSERT_EQ(asVector(groups.groupOfRow()), expected);
      for (INDEX g = 0; g < groups.groupCount(); ++g)
        for (INDEX p = groups.starts()[g]; p < groups.starts()[g + 1]; ++p) ASSERT_EQ(expected[groups.order()[p]], g);
    }
  }
}

}  // namespace vlm::sql::grouping_test

namespace vlm::sql::grouping_test {

// Few groups over more blocks than the threads sum at once: each group's sum is that of
// the fixed blocks, each added in row order, folded in block order, to the bit, on one
// thread and on four, whether the groups are looked up by one key, by a pair of keys
// or stored.
TEST(GroupAggregates, FewGroupsAreSummedByBlocksFoldedInOrderOnAnyNumberOfThreads) {
  std::mt19937 rng(21);
  const INDEX n = 40 * parallel::kMorsel + 1234;
  std::vector<int> key(n), high(n), low(n);
  std::vector<long long> wide(n);
  std::vector<double> price(n);
  for (INDEX i = 0; i < n; ++i) {
    key[i] = static_cast<int>(rng() % 900);
    high[i] = key[i] / 30, low[i] = key[i] % 30;
    wide[i] = static_cast<long long>(key[i]) << 40;
    price[i] = rng() % 25 == 0 ? DOUBLE_NULL : std::ldexp(static_cast<double>(rng()), -17) - 16000.0;
  }
  GroupIndex reference = GroupIndex::build({ints(key)}, n);
  const INDEX k = reference.groupCount();
  const RowNumbers& of = reference.groupOfRow();
  std::vector<double> sums(k, 0.0);
  std::vector<INDEX> counts(k, 0);
  for (INDEX begin = 0; begin < n; begin += parallel::kMorsel) {
    std::vector<double> block(k, 0.0);
    for (INDEX i = begin; i < std::min(n, begin + parallel::kMorsel); ++i) {
      const bool valid = price[i] != DOUBLE_NULL;
      block[of[i]] += valid ? price[i] : 0.0;
      counts[of[i]] += valid;
    }
    for (INDEX g = 0; g < k; ++g) sums[g] += block[g];
  }
  struct Case {
    const char* what;
    std::vector<ConstantPtr> keys;
  };
  const std::vector<Case> cases = {{"one key looked up", {ints(key)}},
                                   {"a pair of keys looked up", {ints(low), ints(high)}},
                                   {"one key stored", {longs(wide)}}};
  for (const Case& c : cases)
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(threads) + " threads");
      parallel::setConcurrency(threads);
      GroupIndex groups = GroupIndex::build(c.keys, n);
      ConstantPtr sum = aggregateByKernel("sum", {doubles(price)}, groups);
      ConstantPtr mean = aggregateByKernel("avg", {doubles(price)}, groups);
      parallel::setConcurrency(0);
      ASSERT_EQ(sum->size(), k);
      ASSERT_EQ(mean->size(), k);
      for (INDEX g = 0; g < k; ++g) {
        ASSERT_EQ(std::bit_cast<uint64_t>(sum->getDouble(g)), std::bit_cast<uint64_t>(sums[g])) << "group " << g;
        ASSERT_EQ(std::bit_cast<uint64_t>(mean->getDouble(g)), std::bit_cast<uint64_t>(sums[g] / counts[g])) << "group " << g;
      }
    }
}

}  // namespace vlm::sql::grouping_test

namespace vlm::sql::grouping_test {

// Sums and means taken while one hashed key is numbered on every core (groupAndSum):
// the same groups, first rows and bits as the index built alone and summed after it,
// with nulls, signed zeros, columns with and without nulls (counted apart or together)
// and narrow integers; on one thread and with few groups the pass declines and leaves
// an index like GroupIndex::build's. Keys of few slots (symbols, integers of a narrow
// range with nulls, values that first appear late in the rows) are summed by slot
// before the groups are numbered, on any number of threads, with the same bits.
TEST(GroupAggregates, SumsTakenAsAHashedKeyIsNumberedAreThoseOfOneSweep) {
  std::mt19937_64 rng(23);
  const INDEX n = 1200000;  // past the rows numbered in one table
  std::vector<long long> ids(n);
  std::vector<std::string> names(n);
  std::vector<double> reals(n), few(n), price(n), plain(n);
  std::vector<int> qty(n), small(n);
  for (INDEX i = 0; i < n; ++i) {
    const unsigned long long v = rng() % (1 + static_cast<unsigned long long>(i) / 4);  // new values keep coming
    ids[i] = v % 11 == 0 ? LONG_NULL : static_cast<long long>(v * 0x9E3779B97F4A7C15ULL >> 3);
    names[i] = v % 13 == 0 ? "" : "name-" + std::to_string(v);
    reals[i] = v % 17 == 0 ? (i % 2 ? NAN : DOUBLE_NULL) : v % 19 == 0 ? (i % 2 ? -0.0 : 0.0) : static_cast<double>(v) / 7;
    few[i] = static_cast<double>(v % 300);
    qty[i] = rng() % 20 == 0 ? INT_NULL : static_cast<int>(rng() % 1000) - 100;
    // Full mantissas: the bits of a sum depend on the order of its terms.
    price[i] = rng() % 25 == 0 ? DOUBLE_NULL : (rng() % 50 == 0 ? -0.0 : std::ldexp(static_cast<double>(rng() >> 11), -40));
    plain[i] = std::ldexp(static_cast<double>(rng() >> 11), -45) - 100;
    small[i] = static_cast<int>(rng() % 200);
  }
  const std::vector<std::pair<std::string, ConstantPtr>> calls = {
      {"sum", ints(qty)},    {"avg", doubles(price)}, {"avg", doubles(plain)},
      {"sum", doubles(price)}, {"mean", ints(small, DT_SHORT)}, {"sum", doubles(plain)}};
  struct Case {
    const char* what;
    ConstantPtr key;
    bool many;
  };
  // (Keys of few symbols or narrow integers take every aggregate by slot: see below.)
  for (const Case& c : {Case{"longs of a very wide range", longs(ids), true}, Case{"texts", texts(names), true},
                        Case{"doubles", doubles(reals), true}, Case{"few doubles", doubles(few), false}}) {
    SCOPED_TRACE(c.what);
    GroupIndex reference = GroupIndex::build({c.key}, n);
    std::vector<ConstantPtr> expected;
    for (const auto& [name, x] : calls) expected.push_back(aggregateByKernel(name, {x}, reference));
    ASSERT_EQ(reference.groupCount() > 4096, c.many);
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      parallel::setConcurrency(threads);
      std::vector<ConstantPtr> out;
      GroupIndex groups = groupAndSum(c.key, n, calls, out);
      const bool taken = c.many && parallel::concurrency() > 1;  // at most the machine's cores
      ASSERT_EQ(out.size(), taken ? calls.size() : 0u);
      if (!taken) {
        EXPECT_EQ(asVector(groups.groupOfRow()), asVector(reference.groupOfRow()));
        for (size_t i = 0; i < calls.size(); ++i) out.push_back(aggregateByKernel(calls[i].first, {calls[i].second}, groups));
      } else {
        EXPECT_THROW(groups.groupOfRow(), RuntimeException);
      }
      parallel::setConcurrency(0);
      ASSERT_EQ(groups.groupCount(), reference.groupCount());
      ASSERT_EQ(asVector(groups.firstRows()), asVector(reference.firstRows()));
      for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        ASSERT_EQ(out[i]->getType(), expected[i]->getType());
        ASSERT_EQ(out[i]->size(), reference.groupCount());
        for (INDEX g = 0; g < reference.groupCount(); ++g) {
          if (out[i]->getType() == DT_LONG)
            ASSERT_EQ(out[i]->getLong(g), expected[i]->getLong(g)) << "group " << g;
          else
            ASSERT_EQ(std::bit_cast<uint64_t>(out[i]->getDouble(g)), std::bit_cast<uint64_t>(expected[i]->getDouble(g)))
                << "group " << g;
        }
      }
    }
  }
}

}  // namespace vlm::sql::grouping_test

namespace vlm::sql::grouping_test {

// Many aggregates taken together in one sweep of the groups: each equals, to the bit,
// the same aggregate taken alone, on one thread and on four; the exact ones (counts,
// extremes, first and last rows) and, with many groups, the sums and spreads of one
// sweep in row order equal a plain pass over the rows. Keys looked up by value, by
// pairs, stored, with few groups and many.
TEST(GroupAggregates, AggregatesTakenTogetherAreThoseTakenAloneOnAnyNumberOfThreads) {
  std::mt19937_64 rng(29);
  const INDEX n = 700000;
  std::vector<double> price(n), weight(n), level(n);
  std::vector<int> qty(n), few(n), many(n), low(n), high(n);
  std::vector<long long> wide(n);
  for (INDEX i = 0; i < n; ++i) {
    few[i] = static_cast<int>(rng() % 300);
    many[i] = static_cast<int>(rng() % 200000);
    low[i] = many[i] % 400, high[i] = many[i] / 400;
    wide[i] = static_cast<long long>((rng() % 200000) * 0x9E3779B97F4A7ULL);
    price[i] = rng() % 25 == 0 ? DOUBLE_NULL : (rng() % 50 == 0 ? -0.0 : std::ldexp(static_cast<double>(rng() >> 11), -40));
    weight[i] = rng() % 30 == 0 ? DOUBLE_NULL : static_cast<double>(rng() % 100);
    qty[i] = rng() % 20 == 0 ? INT_NULL : static_cast<int>(rng() % 1000) - 100;
    level[i] = std::ldexp(static_cast<double>(rng() >> 11), -45);
  }
  const std::vector<AggregateCall> calls = {
      {"count", {doubles(price)}}, {"size", {}},          {"first", {doubles(price)}}, {"last", {ints(qty)}},
      {"min", {doubles(price)}},   {"max", {ints(qty)}},  {"sum", {ints(qty)}},        {"avg", {doubles(price)}},
      {"std", {doubles(price)}},   {"varp", {ints(qty)}}, {"sum2", {doubles(price)}},  {"wsum", {doubles(price), doubles(weight)}},
      {"wavg", {doubles(price), ints(qty)}},
      // Means of columns without null, beside size: they take its row counts.
      {"avg", {doubles(level)}},   {"mean", {ints(few)}}};
  struct Case {
    const char* what;
    std::vector<ConstantPtr> keys;
    bool manyGroups;
  };
  for (const Case& c : {Case{"few integers", {ints(few)}, false}, Case{"many integers", {ints(many)}, true},
                        Case{"pairs", {ints(low), ints(high)}, true}, Case{"wide integers", {longs(wide)}, true}}) {
    SCOPED_TRACE(c.what);
    GroupIndex reference = GroupIndex::build(c.keys, n);
    const INDEX k = reference.groupCount();
    ASSERT_EQ(k > 4096, c.manyGroups);
    const RowNumbers& of = reference.groupOfRow();
    // The plain pass: exact aggregates, and the row-order sums and spreads of one sweep.
    std::vector<int> counts(k, 0), sizes(k, 0);
    std::vector<double> lows(k, DOUBLE_NULL), sums2(k, 0), products(k, 0), means(k, 0), squares(k, 0);
    std::vector<int> highs(k, INT_NULL), valid(k, 0), firsts(k, -1), lasts(k, -1);
    for (INDEX i = 0; i < n; ++i) {
      const int g = of[i];
      ++sizes[g];
      if (firsts[g] < 0) firsts[g] = static_cast<int>(i);
      lasts[g] = static_cast<int>(i);
      if (qty[i] != INT_NULL && (highs[g] == INT_NULL || qty[i] > highs[g])) highs[g] = qty[i];
      if (price[i] == DOUBLE_NULL) continue;
      ++counts[g];
      if (lows[g] == DOUBLE_NULL || price[i] < lows[g]) lows[g] = price[i];
      sums2[g] += price[i] * price[i];
      const double delta = price[i] - means[g];
      means[g] += delta / counts[g];
      squares[g] += delta * (price[i] - means[g]);
      if (weight[i] != DOUBLE_NULL) products[g] += price[i] * weight[i], ++valid[g];
    }
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      parallel::setConcurrency(threads);
      GroupIndex groups = GroupIndex::build(c.keys, n);
      std::vector<ConstantPtr> together = aggregatesTogether(calls, groups);
      std::vector<ConstantPtr> alone;
      for (const AggregateCall& call : calls) alone.push_back(aggregateByKernel(call.name, call.args, groups));
      parallel::setConcurrency(0);
      ASSERT_EQ(together.size(), calls.size());
      for (size_t a = 0; a < calls.size(); ++a) {
        SCOPED_TRACE(calls[a].name);
        ASSERT_TRUE(together[a] && alone[a]);
        ASSERT_EQ(together[a]->getType(), alone[a]->getType());
        ASSERT_EQ(together[a]->size(), k);
        for (INDEX g = 0; g < k; ++g) {
          if (together[a]->getType() == DT_DOUBLE)
            ASSERT_EQ(std::bit_cast<uint64_t>(together[a]->getDouble(g)), std::bit_cast<uint64_t>(alone[a]->getDouble(g)))
                << "group " << g;
          else
            ASSERT_EQ(together[a]->getLong(g), alone[a]->getLong(g)) << "group " << g;
        }
      }
      for (INDEX g = 0; g < k; ++g) {
        ASSERT_EQ(together[0]->getInt(g), counts[g]);
        ASSERT_EQ(together[1]->getInt(g), sizes[g]);
        ASSERT_EQ(std::bit_cast<uint64_t>(together[2]->getDouble(g)), std::bit_cast<uint64_t>(price[firsts[g]]));
        ASSERT_EQ(together[3]->getInt(g), qty[lasts[g]]);
        ASSERT_EQ(std::bit_cast<uint64_t>(together[4]->getDouble(g)), std::bit_cast<uint64_t>(lows[g]));
        ASSERT_EQ(together[5]->getInt(g), highs[g]);
        if (!c.manyGroups) continue;
        const double sd = counts[g] < 2 ? DOUBLE_NULL : std::sqrt(squares[g] / (counts[g] - 1));
        ASSERT_EQ(std::bit_cast<uint64_t>(together[8]->getDouble(g)), std::bit_cast<uint64_t>(sd)) << "group " << g;
        ASSERT_EQ(together[10]->getDouble(g), counts[g] ? sums2[g] : DOUBLE_NULL) << "group " << g;
        ASSERT_EQ(together[11]->getDouble(g), valid[g] ? products[g] : DOUBLE_NULL) << "group " << g;
      }
    }
  }
  // No rows: one value per group, none.
  GroupIndex none = GroupIndex::build({ints({})}, 0);
  for (const ConstantPtr& v :
       aggregatesTogether({{"min", {doubles({})}}, {"wavg", {doubles({}), ints({})}}, {"size", {}}, {"avg", {doubles({})}}}, none))
    EXPECT_EQ(v->size(), 0);
}

TEST(GroupAggregates, MinAndMaxFollowTheRuleThroughInfinitiesNaNsNullsAndSignedZeros) {
  // Groups of one kind of value each (only nulls, only -inf, +inf beside nulls, NaN
  // beside numbers ...) and groups of everything mixed, few groups and many, with keys
  // in random order and sorted (each group's rows in one run). Sums of a column
  // without null ride along.
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  const std::vector<std::vector<double>> kinds = {
      {DOUBLE_NULL}, {-inf}, {inf}, {nan}, {-inf, DOUBLE_NULL}, {inf, DOUBLE_NULL, nan}, {0.0, -0.0}, {-0.0, 0.0},
      {-inf, inf}, {nan, 1.5, -inf}, {DOUBLE_NULL, 2.5, inf}, {DBL_MAX, -DBL_MAX, 3.0}};
  std::mt19937_64 rng(41);
  for (auto [k, sorted] : {std::pair<INDEX, bool>{60, false}, {9000, false}, {60, true}, {9000, true}}) {
    SCOPED_TRACE(std::to_string(k) + (sorted ? " groups in runs" : " groups"));
    const INDEX n = 400000;
    std::vector<int> key(n), small(n), counts(n);
    std::vector<double> x(n);
    for (INDEX i = 0; i < n; ++i) key[i] = static_cast<int>(rng() % static_cast<unsigned>(k));
    if (sorted) std::sort(key.begin(), key.end());
    for (INDEX i = 0; i < n; ++i) {
      counts[i] = static_cast<int>(rng() % 2000000) - 1000000;
      const std::vector<double>& kind = kinds[static_cast<size_t>(key[i]) % (kinds.size() + 1) < kinds.size()
                                                  ? static_cast<size_t>(key[i]) % (kinds.size() + 1)
                                                  : static_cast<size_t>(rng() % kinds.size())];
      x[i] = kind[rng() % kind.size()];
      const int pick = static_cast<int>(rng() % 5);
      small[i] = pick == 0 ? INT_NULL : pick == 1 ? INT_MAX : pick == 2 ? INT_MIN + 1 : static_cast<int>(rng() % 100);
      if (key[i] % 7 == 3) small[i] = pick < 2 ? INT_MAX : INT_NULL;  // groups of the greatest value and nulls alone
    }
    GroupIndex groups = GroupIndex::build({ints(key)}, n);
    const INDEX count = groups.groupCount();
    const RowNumbers& of = groups.groupOfRow();
    std::vector<double> lo(count, DOUBLE_NULL), hi(count, DOUBLE_NULL);
    std::vector<int> ilo(count, INT_NULL), ihi(count, INT_NULL);
    std::vector<long long> sums(count, 0);
    for (INDEX i = 0; i < n; ++i) {
      const int g = of[i];
      sums[g] += counts[i];
      const double v = x[i];
      if (v != DOUBLE_NULL && v == v) {
        if (lo[g] == DOUBLE_NULL || v < lo[g]) lo[g] = v;
        if (hi[g] == DOUBLE_NULL || v > hi[g]) hi[g] = v;
      }
      if (small[i] != INT_NULL) {
        if (ilo[g] == INT_NULL || small[i] < ilo[g]) ilo[g] = small[i];
        if (ihi[g] == INT_NULL || small[i] > ihi[g]) ihi[g] = small[i];
      }
    }
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      parallel::setConcurrency(threads);
      std::vector<ConstantPtr> got = aggregatesTogether(
          {{"min", {doubles(x)}}, {"max", {doubles(x)}}, {"min", {ints(small)}}, {"max", {ints(small)}}, {"sum", {ints(counts)}}},
          groups);
      ConstantPtr alone = aggregateByKernel("min", {doubles(x)}, groups);
      parallel::setConcurrency(0);
      for (INDEX g = 0; g < count; ++g) {
        ASSERT_EQ(std::bit_cast<uint64_t>(got[0]->getDouble(g)), std::bit_cast<uint64_t>(lo[g])) << "group " << g;
        ASSERT_EQ(std::bit_cast<uint64_t>(alone->getDouble(g)), std::bit_cast<uint64_t>(lo[g])) << "group " << g;
        ASSERT_EQ(std::bit_cast<uint64_t>(got[1]->getDouble(g)), std::bit_cast<uint64_t>(hi[g])) << "group " << g;
        ASSERT_EQ(got[2]->getInt(g), ilo[g]) << "group " << g;
        ASSERT_EQ(got[3]->getInt(g), ihi[g]) << "group " << g;
        ASSERT_EQ(got[4]->getLong(g), sums[g]) << "group " << g;
      }
    }
  }
}

}  // namespace vlm::sql::grouping_test

namespace vlm::sql::grouping_test {

TEST(GroupAggregates, MinAndMaxOfGroupsInRunsFollowTheRuleForEveryElementType) {
  // Keys sorted, so each group's rows come in one run (time buckets of rows in time
  // order): runs long and short, of only nulls, of the type's greatest and least values,
  // of signed zeros and infinities, and of ordinary values with nulls between them. The
  // answer is the rule applied row by row to the values read back from the column.
  const double inf = std::numeric_limits<double>::infinity();
  std::mt19937_64 rng(57);
  for (int type : {DT_CHAR, DT_SHORT, DT_INT, DT_LONG, DT_TIMESTAMP, DT_FLOAT, DT_DOUBLE}) {
    SCOPED_TRACE(getDataTypeName(type));
    const bool floating = type == DT_FLOAT || type == DT_DOUBLE;
    const double greatest = type == DT_CHAR ? 127 : type == DT_SHORT ? 32767 : type == DT_INT ? INT_MAX : 1e18;
    for (INDEX runLength : {1, 31, 40, 5000}) {
      SCOPED_TRACE("runs of " + std::to_string(runLength));
      const INDEX n = 300000, groupCount = (n + runLength - 1) / runLength;
      std::vector<int> key(n);
      VectorPtr x = Util::createVector(type, n, n);
      for (INDEX i = 0; i < n; ++i) {
        const int g = static_cast<int>(i / runLength);
        key[i] = g;
        const unsigned pick = static_cast<unsigned>(rng() % 8);
        switch (g % 6) {
          case 0: x->setNull(i); break;                                                 // only nulls
          case 1: pick < 4 ? x->setNull(i) : x->setDouble(i, greatest); break;          // the greatest and nulls
          case 2: pick < 4 ? x->setNull(i) : x->setDouble(i, -greatest); break;         // the least value and nulls
          case 3:
            if (floating) x->setDouble(i, pick < 3 ? 0.0 : pick < 6 ? -0.0 : pick == 6 ? -inf : inf);
            else x->setDouble(i, pick < 4 ? 0 : 1);
            break;
          default:
            if (pick == 0) x->setNull(i);
            else x->setDouble(i, static_cast<double>(static_cast<int>(rng() % 200) - 100) * (floating ? 0.25 : 1));
        }
      }
      std::vector<double> lo(groupCount, DOUBLE_NULL), hi(groupCount, DOUBLE_NULL);
      for (INDEX i = 0; i < n; ++i) {
        if (x->isNull(i)) continue;
        const double v = x->getDouble(i);
        double& l = lo[key[i]];
        double& h = hi[key[i]];
        if (l == DOUBLE_NULL || v < l) l = v;
        if (h == DOUBLE_NULL || v > h) h = v;
      }
      GroupIndex groups = GroupIndex::build({ints(key)}, n);
      for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        parallel::setConcurrency(threads);
        std::vector<ConstantPtr> got = aggregatesTogether({{"min", {x}}, {"max", {x}}}, groups);
        parallel::setConcurrency(0);
        ASSERT_EQ(got[0]->getType(), type);
        for (INDEX g = 0; g < groupCount; ++g) {
          const double l = got[0]->isNull(g) ? DOUBLE_NULL : got[0]->getDouble(g);
          const double h = got[1]->isNull(g) ? DOUBLE_NULL : got[1]->getDouble(g);
          ASSERT_EQ(std::bit_cast<uint64_t>(l), std::bit_cast<uint64_t>(lo[g])) << "group " << g;
          ASSERT_EQ(std::bit_cast<uint64_t>(h), std::bit_cast<uint64_t>(hi[g])) << "group " << g;
        }
      }
    }
  }
}

// Whether two vectors hold the same values: the same bits for floating values, the same
// numbers or texts otherwise, nulls in the same places.
void expectSameValues(const ConstantPtr& got, const ConstantPtr& want) {
  ASSERT_TRUE(got && want);
  ASSERT_EQ(got->getType(), want->getType());
  ASSERT_EQ(got->size(), want->size());
  const int type = got->getType();
  for (INDEX g = 0; g < got->size(); ++g) {
    ASSERT_EQ(got->isNull(g), want->isNull(g)) << "group " << g;
    if (type == DT_DOUBLE || type == DT_FLOAT)
      ASSERT_EQ(std::bit_cast<uint64_t>(got->getDouble(g)), std::bit_cast<uint64_t>(want->getDouble(g))) << "group " << g;
    else if (type == DT_SYMBOL || type == DT_STRING)
      ASSERT_EQ(got->getString(g), want->getString(g)) << "group " << g;
    else
      ASSERT_EQ(got->getLong(g), want->getLong(g)) << "group " << g;
  }
}

TEST(GroupAggregates, AggregatesTakenByKeySlotsAreThoseOfTheSweepOverTheGroups) {
  // Every aggregate of the shared sweep, over columns with nulls, NaN and signed zeros,
  // grouped by keys of few values: symbols (the empty one among them) and narrow
  // integers (with nulls) whose last values first appear deep in the rows, a sorted key
  // (each group one run of rows, as time buckets of rows in time order) and a key of one
  // value. Taken by slot, they give the groups, their order and the bits of the sweep over
  // the numbered groups, on one thread and on four.
  std::mt19937_64 rng(41);
  const INDEX n = 400000;
  std::vector<double> price(n), weight(n), level(n);
  std::vector<int> qty(n), narrow(n), sorted(n), one(n, 7);
  std::vector<std::string> symbols(n);
  for (INDEX i = 0; i < n; ++i) {
    const unsigned long long late = std::min<unsigned long long>(rng() % 300, static_cast<unsigned long long>(i) / 1000);
    symbols[i] = late % 13 == 0 ? "" : "s" + std::to_string(late);
    narrow[i] = late % 11 == 0 ? INT_NULL : static_cast<int>(late) - 150;
    sorted[i] = static_cast<int>(i / 3000);
    price[i] = rng() % 25 == 0 ? DOUBLE_NULL
               : rng() % 40 == 0 ? (rng() % 2 ? -0.0 : 0.0)
                                 : std::ldexp(static_cast<double>(rng() >> 11), -40);
    if (rng() % 97 == 0) price[i] = NAN;
    weight[i] = rng() % 30 == 0 ? DOUBLE_NULL : static_cast<double>(rng() % 100);
    qty[i] = rng() % 20 == 0 ? INT_NULL : static_cast<int>(rng() % 1000) - 100;
    level[i] = std::ldexp(static_cast<double>(rng() >> 11), -45);
  }
  const std::vector<AggregateCall> calls = {
      {"count", {doubles(price)}}, {"size", {}},           {"first", {doubles(price)}}, {"last", {ints(qty)}},
      {"min", {doubles(price)}},   {"max", {doubles(price)}}, {"max", {ints(qty)}},    {"sum", {ints(qty)}},
      {"avg", {doubles(price)}},   {"sum", {doubles(level)}}, {"std", {doubles(price)}}, {"varp", {ints(qty)}},
      {"sum2", {doubles(price)}},  {"wsum", {doubles(price), doubles(weight)}},  {"wavg", {doubles(price), ints(qty)}},
      {"last", {texts(symbols, DT_SYMBOL)}}, {"first", {texts(symbols)}},
      // Means of columns without null: they take the row counts of size, or of a counter.
      {"avg", {doubles(level)}},   {"mean", {ints(sorted)}}};
  const std::vector<AggregateCall> meansAlone = {{"avg", {doubles(level)}}, {"sum", {ints(qty)}}};
  struct Case {
    const char* what;
    ConstantPtr key;
  };
  for (const Case& c : {Case{"symbols", texts(symbols, DT_SYMBOL)}, Case{"narrow integers", ints(narrow)},
                        Case{"sorted integers", ints(sorted)}, Case{"one value", ints(one)}}) {
    SCOPED_TRACE(c.what);
    GroupIndex reference = GroupIndex::build({c.key}, n);
    for (const std::vector<AggregateCall>* set : {&calls, &meansAlone}) {
      std::vector<ConstantPtr> expected = aggregatesTogether(*set, reference);
      for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        parallel::setConcurrency(threads);
        GroupIndex groups;
        std::vector<ConstantPtr> out;
        const bool taken = groupBySlots(c.key, n, [&] { return *set; }, groups, out);
        parallel::setConcurrency(0);
        ASSERT_TRUE(taken);
        ASSERT_EQ(groups.groupCount(), reference.groupCount());
        ASSERT_EQ(asVector(groups.firstRows()), asVector(reference.firstRows()));
        EXPECT_EQ(asVector(groups.groupOfRow()), asVector(reference.groupOfRow()));
        ASSERT_EQ(out.size(), set->size());
        for (size_t i = 0; i < set->size(); ++i) {
          SCOPED_TRACE((*set)[i].name + " (call " + std::to_string(i) + ")");
          expectSameValues(out[i], expected[i]);
        }
      }
    }
  }
  // Keys the slots don't serve: nothing done, the calls never asked for.
  bool asked = false;
  auto ask = [&] {
    asked = true;
    return calls;
  };
  std::vector<int> wide(n);
  for (INDEX i = 0; i < n; ++i) wide[i] = static_cast<int>(i % 1000) * 7919;
  GroupIndex unused;
  std::vector<ConstantPtr> out;
  EXPECT_FALSE(groupBySlots(ints(wide), n, ask, unused, out));
  EXPECT_FALSE(groupBySlots(doubles(level), n, ask, unused, out));
  EXPECT_FALSE(groupBySlots(ints(std::vector<int>(1000, 3)), 1000, ask, unused, out));  // too few rows to gain
  EXPECT_FALSE(asked);
  EXPECT_TRUE(out.empty());
}

}  // namespace vlm::sql::grouping_test

namespace vlm::sql::grouping_test {

// Many groups whose rows lie close together (pairs of a symbol and a minute, rows in
// time order), over more rows than one slice of the sweep on several threads: a stretch
// of rows takes the groups first seen in it on a core of its own and leaves the rest to
// a second sweep, unless the rows of earlier groups are many. Every aggregate equals, to
// the bit, that of one sweep on one thread, and the sums that of a plain pass in row
// order, with null keys, the groups looked up by the pair of keys or stored: groups
// clustered throughout; scattered past the first slice (taken by parts); and scattered
// but in the rows a sample looks at (taken by stretches, then the many rows left by parts).
TEST(GroupAggregates, ClusteredManyGroupsAreThoseOfOneSweepOnAnyNumberOfThreads) {
  const INDEX n = 1300000, slice = 1 << 20;
  std::mt19937_64 rng(31);
  std::vector<double> price(n), weight(n);
  std::vector<int> qty(n);
  for (INDEX i = 0; i < n; ++i) {
    price[i] = rng() % 40 == 0 ? DOUBLE_NULL : (rng() % 60 == 0 ? -0.0 : std::ldexp(static_cast<double>(rng() >> 11), -40));
    weight[i] = rng() % 30 == 0 ? DOUBLE_NULL : static_cast<double>(rng() % 100);
    qty[i] = rng() % 25 == 0 ? INT_NULL : static_cast<int>(rng() % 1000) - 100;
  }
  const std::vector<AggregateCall> calls = {
      {"count", {doubles(price)}}, {"size", {}},          {"first", {doubles(price)}}, {"last", {ints(qty)}},
      {"min", {doubles(price)}},   {"max", {ints(qty)}},  {"sum", {ints(qty)}},        {"avg", {doubles(price)}},
      {"std", {doubles(price)}},   {"sum2", {doubles(price)}}, {"wavg", {doubles(price), ints(qty)}},
      {"wsum", {doubles(price), doubles(weight)}}, {"sum", {doubles(price)}}};
  enum Order { Clustered, Scattered, ScatteredUnseen };
  struct Case {
    Order order;
    bool stored;
  };
  for (const Case& c : {Case{Clustered, false}, Case{Clustered, true}, Case{Scattered, false}, Case{ScatteredUnseen, true}}) {
    // 2,000 rows a minute over 1,000 symbols (one in 50 null); past the first slice,
    // any minute seen before, but every 64th row a minute of its own.
    std::vector<int> sym(n), minute(n);
    for (INDEX i = 0; i < n; ++i) {
      sym[i] = rng() % 50 == 0 ? INT_NULL : static_cast<int>(rng() % 500);
      minute[i] = static_cast<int>(i / 2000);
      if (c.order == Clustered || i < slice) continue;
      minute[i] = c.order == ScatteredUnseen && i % 64 == 0 ? 2000 + static_cast<int>(i / 64) : static_cast<int>(rng() % 500);
    }
    {
      SCOPED_TRACE(std::to_string(c.order) + (c.stored ? ", groups stored" : ", looked up"));
      std::vector<std::vector<ConstantPtr>> byThreads;
      for (int threads : {1, 4}) {
        parallel::setConcurrency(threads);
        GroupIndex groups = GroupIndex::build({ints(sym), ints(minute)}, n);
        if (c.stored) groups.groupOfRow();
        ASSERT_EQ(groups.looksUpGroups(), !c.stored);
        byThreads.push_back(aggregatesTogether(calls, groups));
        parallel::setConcurrency(0);
        if (threads > 1) continue;
        // A plain pass in row order.
        const RowNumbers& of = groups.groupOfRow();
        const INDEX k = groups.groupCount();
        ASSERT_GT(k, 200000);
        std::vector<double> sums(k, 0);
        std::vector<int> counts(k, 0);
        for (INDEX i = 0; i < n; ++i)
          if (price[i] != DOUBLE_NULL) sums[of[i]] += price[i], ++counts[of[i]];
        for (INDEX g = 0; g < k; ++g)
          ASSERT_EQ(std::bit_cast<uint64_t>(byThreads[0][12]->getDouble(g)),
                    std::bit_cast<uint64_t>(counts[g] ? sums[g] : DOUBLE_NULL)) << "group " << g;
      }
      for (size_t a = 0; a < calls.size(); ++a) {
        SCOPED_TRACE(calls[a].name);
        const ConstantPtr &one = byThreads[0][a], &four = byThreads[1][a];
        ASSERT_TRUE(one && four);
        ASSERT_EQ(one->size(), four->size());
        for (INDEX g = 0; g < one->size(); ++g) {
          if (one->getType() == DT_DOUBLE)
            ASSERT_EQ(std::bit_cast<uint64_t>(one->getDouble(g)), std::bit_cast<uint64_t>(four->getDouble(g))) << "group " << g;
          else
            ASSERT_EQ(one->getLong(g), four->getLong(g)) << "group " << g;
        }
      }
    }
  }
}

}  // namespace vlm::sql::grouping_test

namespace vlm::sql::grouping_test {

// The means of LONG values are of their exact sums, on every way a grouped query takes
// them: few groups by blocks, key slots, many groups in one sweep (values scattered or
// clustered in runs), and sums carried beside a hashed key; on one thread and on four.
// The values: nanosecond timestamps (every sum of a few wraps 64 bits), values near the
// LONG range of both signs (sums that wrap back and forth), and small values that turn
// huge deep in the rows (early blocks' sums fit, later ones wrap); with nulls and without.
// Each group's mean is its exact sum divided by its count, rounded once, as the ungrouped
// avg gives.
TEST(GroupAggregates, MeansOfLongsAreOfTheExactSumsOnEveryPath) {
  std::mt19937_64 rng(43);
  const INDEX n = 1200000;
  std::vector<long long> stamps(n), extremes(n), late(n), wide(n);
  std::vector<int> few(n), many(n), sorted(n);
  std::vector<std::string> symbols(n);
  for (INDEX i = 0; i < n; ++i) {
    stamps[i] = 1765929600000000000LL + static_cast<long long>(rng() % 1000000000000ULL);
    const long long big = (1LL << 62) + static_cast<long long>(rng() % (1ULL << 61));
    extremes[i] = rng() % 3 == 0 ? -big : big;
    late[i] = i < 900000 ? static_cast<long long>(rng() % 1000) : (1LL << 62) + static_cast<long long>(i);
    few[i] = static_cast<int>(rng() % 300);
    symbols[i] = "s" + std::to_string(rng() % 200);
    many[i] = static_cast<int>(rng() % 200000);
    sorted[i] = static_cast<int>(i / 50);
    wide[i] = static_cast<long long>((rng() % 100000) * 0x9E3779B97F4A7ULL);
  }
  auto withNulls = [&](std::vector<long long> v) {
    for (INDEX i = 0; i < n; i += 7) v[i] = LONG_NULL;
    return v;
  };
  const std::vector<std::vector<long long>> columns = {stamps, extremes, late, withNulls(stamps), withNulls(extremes),
                                                       withNulls(late)};
  enum Path { Blocks, Slots, Sweep, Carried };
  struct Case {
    const char* what;
    ConstantPtr key;
    Path path;
  };
  for (const Case& c : {Case{"few integers", ints(few), Blocks}, Case{"symbols", texts(symbols, DT_SYMBOL), Slots},
                        Case{"many integers", ints(many), Sweep}, Case{"sorted integers", ints(sorted), Sweep},
                        Case{"wide longs", longs(wide), Carried}}) {
    SCOPED_TRACE(c.what);
    GroupIndex reference = GroupIndex::build({c.key}, n);
    const INDEX k = reference.groupCount();
    const RowNumbers& of = reference.groupOfRow();
    for (size_t col = 0; col < columns.size(); ++col) {
      SCOPED_TRACE("column " + std::to_string(col));
      const std::vector<long long>& x = columns[col];
      std::vector<__int128> sums(k, 0);
      std::vector<INDEX> counts(k, 0);
      for (INDEX i = 0; i < n; ++i)
        if (x[i] != LONG_NULL) sums[of[i]] += x[i], ++counts[of[i]];
      for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        parallel::setConcurrency(threads);
        std::vector<ConstantPtr> out;
        const std::vector<AggregateCall> calls = {{"avg", {longs(x)}}, {"mean", {longs(x)}}, {"size", {}}};
        INDEX groupsOut = k;
        std::vector<int> firsts;
        if (c.path == Slots) {
          GroupIndex groups;
          ASSERT_TRUE(groupBySlots(c.key, n, [&] { return calls; }, groups, out));
          firsts = asVector(groups.firstRows());
        } else if (c.path == Carried) {
          GroupIndex groups = groupAndSum(c.key, n, {{"avg", longs(x)}, {"mean", longs(x)}}, out);
          ASSERT_EQ(out.empty(), threads == 1 || parallel::concurrency() == 1);
          if (out.empty()) out = aggregatesTogether(calls, groups);
          firsts = asVector(groups.firstRows());
          groupsOut = groups.groupCount();
        } else {
          GroupIndex groups = GroupIndex::build({c.key}, n);
          out = aggregatesTogether(calls, groups);
          firsts = asVector(groups.firstRows());
        }
        parallel::setConcurrency(0);
        ASSERT_EQ(groupsOut, k);
        ASSERT_EQ(firsts, asVector(reference.firstRows()));
        for (size_t a = 0; a < 2; ++a) {
          ASSERT_EQ(out[a]->getType(), DT_DOUBLE);
          for (INDEX g = 0; g < k; ++g) {
            if (!counts[g]) {
              ASSERT_TRUE(out[a]->isNull(g)) << "group " << g;
              continue;
            }
            ASSERT_EQ(out[a]->getDouble(g), kernels::roundedQuotient(sums[g], counts[g])) << "group " << g;
          }
        }
      }
    }
  }
}

}  // namespace vlm::sql::grouping_test
