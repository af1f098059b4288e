// The column layout an engine expects of its quotation tables, and the check of every
// appended table against it. Tables are matched by column name (the order is free but
// for the symbol column, which must come first); the columns beyond the layout are the
// user's extend columns.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "engine/values/constant.h"
#include "plugins/backtest/common/backtest_config.h"

namespace vlm::BacktestPlugin {

struct QuotationColumns {
  // Replaces the layout (SYMBOL stored as STRING). Called once, on a fresh map.
  void setSchema(const std::vector<std::string>& names, const std::vector<int>& types);
  // Checks `table` against the layout and rebuilds `nameIndex` from its columns (the
  // first of two equal names wins). Refuses a VOID column, a missing layout column and a
  // layout column of another type (SYMBOL passes where STRING is expected).
  void bindTable(const TablePtr& table);
  // The table position of a layout column; an engine error naming the column when the
  // last bound table has none.
  int positionOf(const std::string& name) const;

  int sourceTypeIndex = 3;  // position of "sourceType" in the tick layouts
  std::vector<std::string> expectedNames;
  std::vector<int> expectedTypes;
  std::vector<std::string> extendNames;  // written by the quotation source on every bind
  std::vector<int> extendTypes;
  std::unordered_map<std::string, int> nameIndex;
  std::vector<std::string> lastNames;  // the first bound table's columns, in table order
  std::vector<int> lastTypes;
  int expectedCount = 0;
};

// The symbol, time and (futures, option and multi-asset layouts) trading-day columns of a
// quotation table.
struct QuotationKeyColumns {
  ConstantPtr symbol;
  ConstantPtr time;
  ConstantPtr tradingDay;  // null when the layout has none
};

// The layouts by engine and data type. `callbackForSnapshot` not 0 appends open, close,
// low, high (DOUBLE) and volume (LONG) to the snapshot layouts.
// Stock and margin trading: 1 snapshot, 3 and 4 bars, 5 ticks (needs a frequency), 6
// ticks with snapshots (needs none), anything else snapshots with trades.
void setStockQuotationColumns(QuotationColumns& columns, const BacktestConfig& config, int callbackForSnapshot);
// The stock account of a multi-asset engine: 1 snapshot, anything else bars.
void setMultiStockQuotationColumns(int dataType, int callbackForSnapshot, QuotationColumns& columns);
void setFutureQuotationColumns(int dataType, int callbackForSnapshot, QuotationColumns& columns);
// `compiled` selects the extended layouts that compiled strategies read.
void setOptionQuotationColumns(int dataType, bool compiled, int callbackForSnapshot, QuotationColumns& columns);
// `bondMarket` 1 (Shanghai exchange bonds): data type 2 only; else 2 quotes, 3 and 4 bars.
void setBondQuotationColumns(int dataType, QuotationColumns& columns, int bondMarket);
// By asset type (strategy group codes): 0 stock, 2 futures, 4 CFETS bonds, else option.
void setQuotationColumnsByAssetType(int assetType, int dataType, bool compiled, int callbackForSnapshot,
                                    QuotationColumns& columns);

// The key columns of `table`, bound before with `columns.bindTable`. `assetKind` is the
// strategy group (or account asset type); the flags tell the data kind. Records the
// position of "sourceType" for tick data.
QuotationKeyColumns getQuotationKeyColumns(const TablePtr& table, int assetKind, QuotationColumns& columns,
                                           bool snapshot, bool bar, bool tick, int bondMarket);

}  // namespace vlm::BacktestPlugin
