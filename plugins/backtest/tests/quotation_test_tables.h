// Quotation tables of the backtest layouts, filled with simple values, for the
// quotation-input tests.
#pragma once

#include <string>
#include <vector>

#include "engine/tables/table.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::backtest_test {

constexpr long long DAY_2024_01_02_MS = 1704153600000LL;  // 2024.01.02T00:00:00.000

// Rows of the stock snapshot layout: row i has symbol "S<i mod symbols>.XSHG", one
// timestamp per `symbols` rows (09:30:00 + a second per step), lastPrice 10 + i / 100,
// and `levels` bid and offer levels.
inline TablePtr stockSnapshotTable(int rows, int levels, int symbols = 2) {
  std::vector<std::string> sym, source;
  std::vector<long long> ts, bidQty, offerQty;
  std::vector<double> last, up, down;
  std::vector<std::vector<double>> bidPrices, offerPrices;
  std::vector<std::vector<long long>> bidQtys, offerQtys;
  for (int i = 0; i < rows; ++i) {
    sym.push_back("S" + std::to_string(i % symbols) + ".XSHG");
    source.push_back("XSHG");
    ts.push_back(DAY_2024_01_02_MS + 34200000LL + (i / symbols) * 1000LL);
    last.push_back(10 + i / 100.0);
    up.push_back(11);
    down.push_back(9);
    bidQty.push_back(100 * i);
    offerQty.push_back(200 * i);
    std::vector<double> bp, op;
    std::vector<long long> bq, oq;
    for (int l = 0; l < levels; ++l) {
      bp.push_back(10 - l * 0.01);
      op.push_back(10.01 + l * 0.01);
      bq.push_back(100 + l);
      oq.push_back(200 + l);
    }
    bidPrices.push_back(bp);
    offerPrices.push_back(op);
    bidQtys.push_back(bq);
    offerQtys.push_back(oq);
  }
  auto textColumn = [](const std::vector<std::string>& v) {
    VectorPtr c = Util::createVector(DT_STRING, 0, static_cast<INDEX>(v.size()));
    c->appendString(v.data(), static_cast<int>(v.size()));
    return c;
  };
  auto longColumn = [](int type, std::vector<long long> v) {
    VectorPtr c = Util::createVector(type, 0, static_cast<INDEX>(v.size()));
    c->appendLong(v.data(), static_cast<int>(v.size()));
    return c;
  };
  auto doubleColumn = [](std::vector<double> v) {
    VectorPtr c = Util::createVector(DT_DOUBLE, 0, static_cast<INDEX>(v.size()));
    c->appendDouble(v.data(), static_cast<int>(v.size()));
    return c;
  };
  return table(BacktestPlugin::stockSnapshotColumnNames,
               {textColumn(sym), textColumn(source), longColumn(DT_TIMESTAMP, ts), doubleColumn(last),
                doubleColumn(up), doubleColumn(down), longColumn(DT_LONG, bidQty), longColumn(DT_LONG, offerQty),
                arrayColumn(DT_DOUBLE, bidPrices), arrayColumn(DT_LONG, bidQtys), arrayColumn(DT_DOUBLE, offerPrices),
                arrayColumn(DT_LONG, offerQtys)});
}

// A table that takes any column names, repeated ones included, and any column values
// (a void value among them): what the engine's own tables refuse but quotation input
// from elsewhere may carry.
class LooseTable : public Table {
 public:
  LooseTable(std::vector<std::string> names, std::vector<ConstantPtr> columns)
      : names_(std::move(names)), columns_(std::move(columns)) {}
  INDEX size() const override { return columns_.empty() ? 0 : columns_[0]->size(); }
  INDEX columns() const override { return static_cast<INDEX>(columns_.size()); }
  const std::string& getColumnName(INDEX index) const override { return names_[static_cast<size_t>(index)]; }
  ConstantPtr getColumn(INDEX index) const override { return columns_[static_cast<size_t>(index)]; }
  using Table::getColumn;
  TABLE_TYPE getTableType() const override { return BASICTBL; }
  ConstantPtr getValue() const override { return ConstantPtr(new LooseTable(names_, columns_)); }
  ConstantPtr getInstance() const override { return getValue(); }
  std::string getString() const override { return "loose table"; }

 private:
  std::vector<std::string> names_;
  std::vector<ConstantPtr> columns_;
};

// `base` with the columns `extra` appended (names and columns).
inline TablePtr withColumns(const TablePtr& base, const std::vector<std::string>& names,
                            const std::vector<ConstantPtr>& columns) {
  std::vector<std::string> n;
  std::vector<ConstantPtr> c;
  for (INDEX i = 0; i < base->columns(); ++i) {
    n.push_back(base->getColumnName(i));
    c.push_back(base->getColumn(i));
  }
  n.insert(n.end(), names.begin(), names.end());
  c.insert(c.end(), columns.begin(), columns.end());
  return table(n, c);
}

// The columns of `base` in the order `order` (positions).
inline TablePtr reordered(const TablePtr& base, const std::vector<int>& order) {
  std::vector<std::string> n;
  std::vector<ConstantPtr> c;
  for (int i : order) {
    n.push_back(base->getColumnName(i));
    c.push_back(base->getColumn(i));
  }
  return table(n, c);
}

}  // namespace vlm::backtest_test
