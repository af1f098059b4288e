// The four level columns of a snapshot table (bid prices, bid quantities, offer prices,
// offer quantities) read in place by row number, where each is an array vector whose row
// ends and values are plain vectors of INT and of DOUBLE or LONG: a row's levels are then
// two offsets into storage, with no reader to move from row to row. The checks and the
// failures are those of the source's level readers (readSnapshotRow).
#pragma once

#include <vector>

#include "engine/values/constant.h"
#include "plugins/backtest/stock/stock_quotes.h"

namespace vlm::BacktestPlugin {

class SnapshotLevelReads {
 public:
  // Binds columns first .. first + 3 of `columns` (bid price, bid qty, offer price, offer
  // qty); false, and unbound, when one is not read in place. The columns must stay as
  // they are while bound.
  bool bind(const std::vector<ConstantPtr>& columns, int first);
  void unbind() noexcept { rows_ = 0; }
  // Whether table row `row` can be read here.
  bool reads(long long row) const noexcept { return row >= 0 && row < rows_; }
  // The levels of table row `row` (one that reads()) into `out`, lent from the table.
  void read(int row, SnapshotRow& out) const;

 private:
  template <class T>
  struct Column {
    const int* ends = nullptr;
    const T* values = nullptr;
  };
  // Row `row`'s first value and count in `c`, checked against the level limit.
  template <class T>
  static int levelsOf(const Column<T>& c, int row, const char* name, const T*& first);

  Column<double> bidPrices_, offerPrices_;
  Column<long long> bidQtys_, offerQtys_;
  long long rows_ = 0;  // 0: unbound
};

// Batch row `slot` of `source` as readSnapshotRow reads it, its levels through `levels`
// where they read the row.
void readSnapshotRow(const SnapshotLevelReads& levels, MarketQuotationSource& source, int slot, SnapshotRow& row);

}  // namespace vlm::BacktestPlugin
