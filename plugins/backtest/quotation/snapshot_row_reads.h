// The columns of a snapshot table (data type 1) read in place by row number, where each
// is a plain vector of its layout type (TIMESTAMP, DOUBLE, LONG) and each level column
// (bid prices, bid quantities, offer prices, offer quantities) an array vector whose row
// ends and values are plain vectors of INT and of DOUBLE or LONG. A row is then a few
// offsets into storage, readable at any time while bound, with no reader to move from
// row to row: a snapshot held back from the simulator is its row number.
//
// Rows whose levels would fail the checks of the source's level readers (readSnapshotRow:
// more than ORDER_BOOK_LEVEL_LIMIT levels a column, prices and quantities of unequal
// counts) are left to those readers, which fail on them.
#pragma once

#include <vector>

#include "engine/values/constant.h"
#include "plugins/backtest/quotation/quotation_source.h"
#include "plugins/backtest/stock/stock_quotes.h"

namespace vlm::BacktestPlugin {

// A snapshot held back from the simulator: its row in the table being appended.
struct HeldSnapshot {
  long long row = 0;
};

// Where a snapshot layout keeps the columns of a row (positions in a source's columns);
// a layout without high and low prices has -1 there.
struct SnapshotRowColumns {
  int time, lastPrice, upLimitPrice, downLimitPrice, totalBidQty, totalOfferQty;
  int firstLevel;  // bid prices, bid quantities, offer prices, offer quantities from here
  int highPrice = -1, lowPrice = -1;
};
// The stock layout's, and the futures layout's (the futures, option and multi-asset
// sources').
inline constexpr SnapshotRowColumns STOCK_SNAPSHOT_ROW{2, 3, 4, 5, 6, 7, StockQuotationSource::LEVEL_COLUMN};
inline constexpr SnapshotRowColumns FUTURES_SNAPSHOT_ROW{2, 4, 5, 6, 7, 8, 9, 13, 14};

class SnapshotRowReads {
 public:
  // Binds the layout columns of `columns` (a snapshot source's, of layout `layout`);
  // false, and unbound, when one is not read in place. The columns are held until unbind.
  bool bind(const std::vector<ConstantPtr>& columns, const SnapshotRowColumns& layout = STOCK_SNAPSHOT_ROW);
  void unbind();
  // Whether table row `row` is read here: one of the columns' rows whose levels pass the
  // level readers' checks.
  bool reads(long long row) const noexcept {
    if (row < 0 || row >= rows_) return false;
    const int bidPrices = bidPrices_.count(row), bidQtys = bidQtys_.count(row);
    const int offerPrices = offerPrices_.count(row), offerQtys = offerQtys_.count(row);
    return ((bidPrices > ORDER_BOOK_LEVEL_LIMIT) | (offerPrices > ORDER_BOOK_LEVEL_LIMIT) | (bidPrices != bidQtys) |
            (offerPrices != offerQtys)) == 0;
  }
  // Table row `row` (one that reads()) into `out`, its levels lent from the table.
  void read(long long row, SnapshotRow& out) const;

 private:
  template <class T>
  struct LevelColumn {
    const int* ends = nullptr;
    const T* values = nullptr;
    int start(long long r) const { return r == 0 ? 0 : ends[r - 1]; }
    int count(long long r) const { return ends[r] - start(r); }
    // Row `r`'s first value and count.
    int levels(long long r, const T*& first) const {
      first = values + start(r);
      return count(r);
    }
  };

  std::vector<ConstantPtr> held_;  // the bound columns
  const long long* time_ = nullptr;
  const double* lastPrice_ = nullptr;
  const double* upLimitPrice_ = nullptr;
  const double* downLimitPrice_ = nullptr;
  const long long* totalBidQty_ = nullptr;
  const long long* totalOfferQty_ = nullptr;
  const double* highPrice_ = nullptr;  // null in a layout without them
  const double* lowPrice_ = nullptr;
  LevelColumn<double> bidPrices_, offerPrices_;
  LevelColumn<long long> bidQtys_, offerQtys_;
  long long rows_ = 0;  // 0: unbound
};

}  // namespace vlm::BacktestPlugin
