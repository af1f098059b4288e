// Indicator rows by symbol rewritten in place: what a step delivers is what fresh row
// dictionaries would hold, and what a holder keeps is left as it was.
#include <gtest/gtest.h>

#include <climits>

#include "engine/tables/sub_table.h"
#include "engine/values/scalar.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/symbol_row_pool.h"
#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::BacktestPlugin::symbol_row_pool_test {

using namespace backtest_test;

TablePtr step(std::initializer_list<std::string> symbols, std::initializer_list<double> values,
              std::initializer_list<int> counts, std::initializer_list<long long> times) {
  return table({"symbol", "v", "n", "t", "flag"},
               {strings(symbols), doubles(values), ints(DT_INT, counts), longs(DT_TIMESTAMP, times),
                ints(DT_BOOL, counts)});
}

// Keys, types, nulls and values of both forms agree, row by row and key by key in order.
void expectSameAsFreshRows(const ConstantPtr& pooled, const TablePtr& rows) {
  ConstantPtr fresh = tableRowsToSymbolDict(rows);
  ASSERT_EQ(pooled->size(), fresh->size());
  ConstantPtr symbols = fresh->keys();
  for (INDEX i = 0; i < symbols->size(); ++i) {
    ConstantPtr want = fresh->getMember(symbols->get(i)), got = pooled->getMember(symbols->get(i));
    ASSERT_TRUE(got && got->isDictionary()) << symbols->getString(i);
    ConstantPtr wantKeys = want->keys(), gotKeys = got->keys();
    ASSERT_EQ(gotKeys->size(), wantKeys->size());
    for (INDEX k = 0; k < wantKeys->size(); ++k) {
      EXPECT_EQ(gotKeys->getString(k), wantKeys->getString(k));
      ConstantPtr w = want->getMember(wantKeys->get(k)), g = got->getMember(wantKeys->get(k));
      EXPECT_EQ(g->getType(), w->getType()) << wantKeys->getString(k);
      EXPECT_EQ(g->isNull(), w->isNull()) << symbols->getString(i) << " " << wantKeys->getString(k);
      EXPECT_EQ(g->getString(), w->getString()) << symbols->getString(i) << " " << wantKeys->getString(k);
    }
  }
}

TEST(SymbolRowPool, StepsMatchFreshRowsAsSymbolsLeaveAndJoin) {
  SymbolRowPool pool;
  const double nullDouble = -1.7976931348623157e+308;
  std::vector<TablePtr> steps = {
      step({"A", "B"}, {1.5, nullDouble}, {1, INT_MIN}, {1000, 2000}),
      step({"A"}, {2.5}, {0}, {LLONG_MIN}),                       // B missing, a null time
      step({"B", "A", "C"}, {3, 4, nullDouble}, {3, 4, 5}, {3, 4, 5}),  // another order, C new
      step({"C", "C"}, {6, 7}, {6, 7}, {6, 7}),                    // the later row of a symbol wins
      step({}, {}, {}, {}),
  };
  for (const TablePtr& rows : steps) expectSameAsFreshRows(pool.rowsBySymbol(rows), rows);
  EXPECT_EQ(pool.rowsBySymbol(TablePtr())->getType(), DT_VOID);
  // Rows of a view are those of its source at the view's positions.
  TablePtr source = steps[2];
  TablePtr view = new SubTable(source, Util::createIndexVector(1, 2));
  expectSameAsFreshRows(pool.rowsBySymbol(view), view->getValue().as<Table>());
  // Another layout (another column) gets rows of its own keys.
  TablePtr wider = table({"symbol", "v", "w"}, {strings({"A"}), doubles({1}), doubles({2})});
  expectSameAsFreshRows(pool.rowsBySymbol(wider), wider);
}

TEST(SymbolRowPool, RowsOfArrayColumnsMatchFreshRowsAsTheirLengthsChange) {
  // Snapshot-like rows: levels of DOUBLE, LONG and INT, some rows without any.
  auto levels = [](std::initializer_list<std::string> symbols, const std::vector<std::vector<double>>& prices,
                   const std::vector<std::vector<long long>>& qtys, const std::vector<std::vector<int>>& counts) {
    return table({"symbol", "bidPrice", "bidQty", "counts", "last"},
                 {strings(symbols), arrayColumn(DT_DOUBLE, prices), arrayColumn(DT_LONG, qtys),
                  arrayColumn(DT_INT, counts), doubles({1.5, 2.5})});
  };
  SymbolRowPool pool;
  const std::vector<TablePtr> steps = {
      levels({"A", "B"}, {{10, 9.5}, {}}, {{1, 2}, {}}, {{1}, {2, 3}}),
      levels({"A", "B"}, {{11}, {20, 19, 18}}, {{3}, {4, 5, 6}}, {{}, {7}}),
      levels({"B", "C"}, {{}, {30, 29}}, {{}, {7, 8}}, {{9, 10, 11}, {}}),
  };
  for (const TablePtr& rows : steps) expectSameAsFreshRows(pool.rowsBySymbol(rows), rows);
  TablePtr view = new SubTable(steps[1], Util::createIndexVector(1, 1));
  expectSameAsFreshRows(pool.rowsBySymbol(view), view->getValue().as<Table>());
  // A row's levels a strategy holds stay as they were.
  ConstantPtr held = pool.rowsBySymbol(steps[0])->getMember(str("A"))->getMember(str("bidPrice"));
  expectSameAsFreshRows(pool.rowsBySymbol(steps[1]), steps[1]);
  EXPECT_EQ(held->getString(), "[10,9.5]");
  for (INDEX i = 0; i < steps[2]->rows(); ++i) {
    TablePtr one = new SubTable(steps[2], i, 1);
    expectSameAsFreshRows(dict({{steps[2]->getColumn(0)->getString(i).c_str(), pool.rowAt(steps[2], i)}}), one);
  }
}

TEST(SymbolRowPool, WhatAHolderKeepsStaysAsItWasAndRemovedKeysComeBack) {
  SymbolRowPool pool;
  ConstantPtr first = pool.rowsBySymbol(step({"A", "B"}, {1, 2}, {1, 2}, {1, 2}));
  ConstantPtr keptRow = first->getMember(str("B"));
  ConstantPtr keptValue = first->getMember(str("A"))->getMember(str("v"));
  // A strategy removes a key of a row and a symbol of the container.
  first->getMember(str("A")).as<Dictionary>()->remove(str("n"));
  first = nullptr;
  TablePtr second = step({"A", "B"}, {3, 4}, {3, 4}, {3, 4});
  ConstantPtr delivered = pool.rowsBySymbol(second);
  expectSameAsFreshRows(delivered, second);
  EXPECT_EQ(keptRow->getMember(str("v"))->getDouble(), 2);
  EXPECT_EQ(keptValue->getDouble(), 1);
  // The whole container kept: the next step is delivered in another one.
  TablePtr third = step({"A", "B"}, {5, 6}, {5, 6}, {5, 6});
  ConstantPtr next = pool.rowsBySymbol(third);
  expectSameAsFreshRows(next, third);
  EXPECT_NE(next.get(), delivered.get());
  expectSameAsFreshRows(delivered, second);
  EXPECT_TRUE(next->isPooled() && next->getMember(str("A"))->isPooled());
}

TEST(SymbolRowPool, AContainerAStrategyChangedIsDeliveredRightTheNextStep) {
  // Changes that keep the container's size and each row's holders: only the pairs
  // themselves show them.
  using Change = void (*)(const DictionaryPtr&);
  const std::pair<const char*, Change> changes[] = {
      {"rows swapped",
       [](const DictionaryPtr& d) {
         ConstantPtr a = d->getMember(str("A")), b = d->getMember(str("B"));
         d->set(str("A"), b);
         d->set(str("B"), a);
       }},
      {"the last symbol renamed",
       [](const DictionaryPtr& d) {
         ConstantPtr c = d->getMember(str("C"));
         d->remove(str("C"));
         d->set(str("Z"), c);
       }},
      {"a row replaced", [](const DictionaryPtr& d) { d->set(str("A"), dict({{"v", doubles({9})}})); }},
      {"pairs reordered",
       [](const DictionaryPtr& d) {
         ConstantPtr a = d->getMember(str("A"));
         d->remove(str("A"));
         d->set(str("A"), a);
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    SymbolRowPool pool;
    change(pool.rowsBySymbol(step({"A", "B", "C"}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3})).as<Dictionary>());
    TablePtr next = step({"A", "B", "C"}, {4, 5, 6}, {4, 5, 6}, {4, 5, 6});
    ConstantPtr delivered = pool.rowsBySymbol(next);
    expectSameAsFreshRows(delivered, next);
    EXPECT_EQ(delivered->keys()->getString(), "[A,B,C]");
  }
}

// Changes to a delivered row that leave its size and the holder count of every value as
// the pool left them: the next step still delivers exactly its own rows, and what the
// strategy holds stays as it was.
struct RowChange {
  const char* name;
  // Changes `row` (symbol A's, v = 1 and n = 1) and returns what it keeps of it.
  std::vector<ConstantPtr> (*apply)(const DictionaryPtr& row);
  double keptV;  // the first kept value as it was (when one is kept)
};

const RowChange rowChanges[] = {
    {"a held value replaced",
     [](const DictionaryPtr& row) {
       std::vector<ConstantPtr> kept{row->getMember(str("v"))};
       row->set(str("v"), new Double(-1));
       return kept;
     },
     1},
    {"a held value removed and another added",
     [](const DictionaryPtr& row) {
       std::vector<ConstantPtr> kept{row->getMember(str("v"))};
       row->remove(str("v"));
       row->set(str("extra"), new Double(-1));
       return kept;
     },
     1},
    {"two values swapped",
     [](const DictionaryPtr& row) {
       ConstantPtr v = row->getMember(str("v")), t = row->getMember(str("t"));
       row->set(str("v"), t);
       row->set(str("t"), v);
       return std::vector<ConstantPtr>();
     },
     0},
};

TEST(SymbolRowPool, RowsAStrategyChangedKeepingEveryHolderCountAreDeliveredRight) {
  for (const RowChange& change : rowChanges) {
    SCOPED_TRACE(change.name);
    SymbolRowPool pool;
    std::vector<ConstantPtr> kept =
        change.apply(pool.rowsBySymbol(step({"A", "B"}, {1, 2}, {1, 2}, {1, 2}))->getMember(str("A")).as<Dictionary>());
    TablePtr next = step({"A", "B"}, {3, 4}, {3, 4}, {3, 4});
    expectSameAsFreshRows(pool.rowsBySymbol(next), next);
    if (!kept.empty()) {
      EXPECT_EQ(kept[0]->getDouble(), change.keptV);
    }
    TablePtr third = step({"A", "B"}, {5, 6}, {5, 6}, {5, 6});
    expectSameAsFreshRows(pool.rowsBySymbol(third), third);
    if (!kept.empty()) {
      EXPECT_EQ(kept[0]->getDouble(), change.keptV);
    }
  }
}

TEST(SymbolRowPool, ASingleRowAStrategyChangedKeepingEveryHolderCountIsDeliveredRight) {
  TablePtr rows = step({"A", "B", "C"}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3});
  for (const RowChange& change : rowChanges) {
    SCOPED_TRACE(change.name);
    SymbolRowPool pool;
    std::vector<ConstantPtr> kept = change.apply(pool.rowAt(rows, 0).as<Dictionary>());
    for (INDEX i = 1; i < rows->rows(); ++i) {
      TablePtr one = new SubTable(rows, i, 1);
      expectSameAsFreshRows(dict({{rows->getColumn(0)->getString(i).c_str(), pool.rowAt(rows, i)}}), one);
    }
    if (!kept.empty()) {
      EXPECT_EQ(kept[0]->getDouble(), change.keptV);
    }
  }
}

TEST(SymbolRowPool, SingleRowsMatchFreshRowsAndAKeptOneStays) {
  SymbolRowPool pool;
  TablePtr rows = step({"A", "B", "C"}, {1, -1.7976931348623157e+308, 3}, {1, INT_MIN, 3}, {1, 2, LLONG_MIN});
  ConstantPtr kept;
  for (INDEX i = 0; i < rows->rows(); ++i) {
    ConstantPtr row = pool.rowAt(rows, i);
    TablePtr one = new SubTable(rows, i, 1);
    expectSameAsFreshRows(dict({{rows->getColumn(0)->getString(i).c_str(), row}}), one);
    if (i == 0) kept = row;
  }
  EXPECT_EQ(kept->getMember(str("symbol"))->getString(), "A");
  TablePtr view = new SubTable(rows, Util::createIndexVector(2, 1));
  EXPECT_EQ(pool.rowAt(view, 0)->getMember(str("symbol"))->getString(), "C");
}

}  // namespace vlm::BacktestPlugin::symbol_row_pool_test
