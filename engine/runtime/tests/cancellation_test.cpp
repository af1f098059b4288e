#include "engine_support/cancellation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <numeric>
#include <thread>

#include "engine/functions/support/group_ids.h"
#include "engine/functions/windows/window_kernels.h"
#include "engine/ops/operator_imp.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/sql/group_index.h"
#include "engine/sql/joins.h"
#include "engine/sql/key_matcher.h"
#include "engine/sql/pivot_grid.h"
#include "engine/tables/row_sort.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::cancellation_test {

using cancellation::CancelFlag;
using cancellation::CancelScope;

// Runs `script` in a fresh session with `flag` bound, on its own thread; the future
// holds the result or the exception.
std::future<ConstantPtr> runAsync(const SessionPtr& session, CancelFlag& flag, std::string script) {
  return std::async(std::launch::async, [session, &flag, script] {
    CancelScope scope(flag);
    return session->run(script);
  });
}

TEST(Cancellation, ARaisedFlagStopsEndlessLoopsAndTheSessionGoesOn) {
  // Each script sets i before its loop: the flag may be raised before the loop has
  // begun (a loaded machine), and the session must keep what ran until then.
  const char* loops[] = {
      "i = 1; do { i += 1 } while (true)",
      "i = 1; for (k in 0..2000000000) { i += 1 }",
      "i = 1; for (k in 1 2 3) { k = 0; do { i += 1 } while (true) }",
      "def f(n) { if (n > 50) return 1; return f(n + 1) }; i = 1; do { f(0) } while (true)",
      "def spin() { j = 0; do { j += 1 } while (true) }; i = 1; spin()",
      "i = 1; try { do { } while (true) } catch (e) { 'caught' }",
      "def g(x) { do { } while (true) }; i = 1; each(g, 1 2 3)",
  };
  for (const char* loop : loops) {
    SessionPtr session = VelmoraLib::createSession();
    CancelFlag flag;
    std::future<ConstantPtr> run = runAsync(session, flag, loop);
    // The run must still be going: none of these scripts ends on its own.
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << loop;
    flag.raise();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(120)), std::future_status::ready) << loop;
    EXPECT_THROW(run.get(), InterruptedException) << loop;
    flag.clear();
    EXPECT_TRUE(session->run("i > 0")->getBool()) << loop;
  }
  EXPECT_EQ(cancellation::raisedFlags.load(), 0);
}

TEST(Cancellation, KernelsStopBetweenBlocksOfElements) {
  ConstantPtr x(Util::createVector(DT_DOUBLE, 1 << 20));
  CancelFlag flag;
  CancelScope scope(flag);
  EXPECT_EQ(OperatorImp::add(x, x)->size(), 1 << 20);
  flag.raise();
  EXPECT_THROW(OperatorImp::add(x, x), InterruptedException);
  EXPECT_THROW(OperatorImp::neg(x, ConstantPtr()), InterruptedException);
  flag.clear();
  EXPECT_EQ(OperatorImp::add(x, x)->size(), 1 << 20);
}

TEST(Cancellation, LongKernelsStopInsideThemselves) {
  // Each kernel is called directly with the flag raised: only a check inside the
  // kernel stops it (no interpreter or call sits in between).
  const INDEX n = 1 << 18;
  std::vector<long long> raw(n);
  for (INDEX i = 0; i < n; ++i) raw[i] = (i * 7919LL) % 100003;
  VectorPtr longs = Util::createVector(DT_LONG, n);
  longs->setLong(0, n, raw.data());
  VectorPtr texts = Util::createVector(DT_STRING, n);
  for (INDEX i = 0; i < n; ++i) texts->setString(i, "same prefix " + std::to_string(raw[i]));
  const ConstantPtr column(longs), textColumn(texts);
  CancelFlag flag;
  CancelScope scope(flag);
  RowSort sort(n);
  sort.addColumn(column, true, "x");
  sql::KeyMatcher matcher({column}, {column}, n, n);
  flag.raise();
  std::vector<int> ids(n);
  EXPECT_THROW(kernels::numberDistinct(raw.data(), n, ids.data()), InterruptedException);
  EXPECT_THROW(sql::GroupIndex::build({column}, n), InterruptedException);
  EXPECT_THROW(sql::GroupIndex::build({textColumn, column}, n), InterruptedException);
  EXPECT_THROW(sort.sorted(), InterruptedException);
  EXPECT_THROW(RowSort(n).addColumn(textColumn, true, "s"), InterruptedException);
  EXPECT_THROW(sql::crossJoinRows(1000, 1000), InterruptedException);
  for (const ConstantPtr& key : {column, textColumn, ConstantPtr(Util::createVector(DT_DOUBLE, n))})
    EXPECT_THROW(sql::KeyMatcher({key}, {key}, n, n), InterruptedException) << key->getType();
  EXPECT_THROW(sql::KeyMatcher({column, textColumn}, {column, textColumn}, n, n), InterruptedException);
  EXPECT_THROW(sql::equiJoinRows(matcher, n, n, sql::JoinType::Inner), InterruptedException);
  // Moving windows check by the work done: a long window checks at every step.
  std::vector<double> out(n);
  std::vector<int> ranks(n);
  EXPECT_THROW(kernels::movingSum(raw.data(), n, 10, 1, out.data()), InterruptedException);
  EXPECT_THROW(kernels::movingRank(raw.data(), 1000, 70000, 1, true, ranks.data()), InterruptedException);
  EXPECT_THROW(kernels::movingCorrelation(out.data(), out.data(), n, 10, 1, out.data()), InterruptedException);
  // Laying out a pivot: building its grid of cells and reading each column of it.
  flag.clear();
  VectorPtr rowKey = Util::createVector(DT_LONG, n), colKey = Util::createVector(DT_LONG, n);
  for (INDEX i = 0; i < n; ++i) {
    rowKey->setLong(i, i % 512);
    colKey->setLong(i, i / 512);
  }
  const ConstantPtr rowColumn(rowKey), colColumn(colKey);
  sql::GroupIndex cells = sql::GroupIndex::build({rowColumn, colColumn}, n);
  sql::GroupIndex rowGroups = sql::GroupIndex::build({rowColumn}, n), colGroups = sql::GroupIndex::build({colColumn}, n);
  std::vector<INDEX> rowRank(512), colRank(n / 512), someRows{0, 7};
  std::iota(rowRank.begin(), rowRank.end(), 0);
  std::iota(colRank.begin(), colRank.end(), 0);
  sql::PivotGrid grid(cells, rowGroups, colGroups, rowRank, colRank);
  std::vector<INDEX> at;
  grid.appendColumn(3, someRows, at);
  EXPECT_EQ(at, (std::vector<INDEX>{3 * 512, 3 * 512 + 7}));
  flag.raise();
  EXPECT_THROW(sql::PivotGrid(cells, rowGroups, colGroups, rowRank, colRank), InterruptedException);
  EXPECT_THROW(grid.appendColumn(3, someRows, at), InterruptedException);
  flag.clear();
  EXPECT_EQ(static_cast<INDEX>(sort.sorted().size()), n);
  EXPECT_EQ(sql::GroupIndex::build({textColumn}, n).groupCount(), 100003);
  EXPECT_EQ(static_cast<INDEX>(sql::crossJoinRows(1000, 1000).right.size()), 1000000);
}

TEST(Cancellation, AFlagStopsOnlyTheRunsBoundToIt) {
  CancelFlag mine, other;
  other.raise();
  {
    CancelScope scope(mine);
    EXPECT_NO_THROW(cancellation::check());
    {
      // A nested run stops when an enclosing flag is raised.
      CancelFlag inner;
      CancelScope nested(inner);
      EXPECT_NO_THROW(cancellation::check());
      mine.raise();
      EXPECT_THROW(cancellation::check(), InterruptedException);
    }
  }
  // No flag bound: nothing stops this thread.
  EXPECT_NO_THROW(cancellation::check());
  EXPECT_EQ(cancellation::raisedFlags.load(), 2);
  EXPECT_TRUE(mine.clear());
  EXPECT_FALSE(mine.clear());
  other.raise();  // raising twice counts once
  other.clear();
  EXPECT_EQ(cancellation::raisedFlags.load(), 0);
}

}  // namespace vlm::cancellation_test
