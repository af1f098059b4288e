/*
 * Binds a snapshot table's columns as raw pointers, then hands out rows by number without moving
 * any reader. bind() unbinds first and sets rows_ last, so after a failed bind rows_ is 0 and
 * reads() refuses every row. read() checks nothing itself: the caller must have asked reads()
 * about the same row. The copy of the columns in held_ keeps the storage behind the pointers
 * alive.
 */
#include "plugins/backtest/quotation/snapshot_row_reads.h"

#include <algorithm>

#include "engine/values/array_vector.h"
#include "plugins/backtest/quotation/array_rows.h"
#include "plugins/backtest/quotation/quotation_source.h"

namespace vlm::BacktestPlugin {

namespace snapshot_row_reads {

// The storage of `column` when it is a plain vector of T holding `type`, else null; its
// rows in `rows`.
template <class T>
const T* plainColumn(const ConstantPtr& column, int type, long long& rows) {
  const FixedVector<T>* plain = column ? asPlainVector<T>(*column, type) : nullptr;
  if (!plain) return nullptr;
  // Each column bound can only lower the count, so columns of 10 and 8 rows give 8 and no pointer
  // is read past its end.
  rows = std::min<long long>(rows, plain->size());
  return plain->data();
}

// `column` as an array vector of `elementType` read in place (its rows in `rows`); false
// when it is not.
template <class T>
bool levelColumn(const ConstantPtr& column, int elementType, const int*& ends, const T*& values, long long& rows) {
  const auto* array = column ? dynamic_cast<const ArrayVector*>(column.get()) : nullptr;
  if (!array || column->getType() != elementType + DT_ARRAY_BASE) return false;
  const FixedVector<int>* rowEnds = asPlainVector<int>(array->indexVector(), DT_INT);
  const FixedVector<T>* flat = asPlainVector<T>(array->valueVector(), elementType);
  // One end per row is required, since ends[row] is read for each row below the array's size.
  if (!rowEnds || !flat || rowEnds->size() != array->size()) return false;
  ends = rowEnds->data();
  values = flat->data();
  rows = std::min<long long>(rows, array->size());
  return true;
}

}  // namespace snapshot_row_reads

using namespace snapshot_row_reads;

bool SnapshotRowReads::bind(const std::vector<ConstantPtr>& columns, const SnapshotRowColumns& layout) {
  unbind();
  const size_t levels = static_cast<size_t>(layout.firstLevel);
  // The highest position used decides how many columns are needed: the futures layout has 9 + 3 =
  // 12, 13 and 14, so it takes at least 15 columns. A -1 for high or low never wins here.
  const int last = std::max({layout.firstLevel + 3, layout.highPrice, layout.lowPrice});
  if (columns.size() <= static_cast<size_t>(last)) return false;
  auto at = [&](int position) -> const ConstantPtr& { return columns[static_cast<size_t>(position)]; };
  long long rows = columns[0] ? columns[0]->size() : 0;
  time_ = plainColumn<long long>(at(layout.time), DT_TIMESTAMP, rows);
  lastPrice_ = plainColumn<double>(at(layout.lastPrice), DT_DOUBLE, rows);
  upLimitPrice_ = plainColumn<double>(at(layout.upLimitPrice), DT_DOUBLE, rows);
  downLimitPrice_ = plainColumn<double>(at(layout.downLimitPrice), DT_DOUBLE, rows);
  totalBidQty_ = plainColumn<long long>(at(layout.totalBidQty), DT_LONG, rows);
  totalOfferQty_ = plainColumn<long long>(at(layout.totalOfferQty), DT_LONG, rows);
  // A high position of -1 ends the test before at() could index with it.
  const bool extremes = layout.highPrice < 0 ||
                        ((highPrice_ = plainColumn<double>(at(layout.highPrice), DT_DOUBLE, rows)) &&
                         (lowPrice_ = plainColumn<double>(at(layout.lowPrice), DT_DOUBLE, rows)));
  const bool plain = time_ && lastPrice_ && upLimitPrice_ && downLimitPrice_ && totalBidQty_ && totalOfferQty_ &&
                     extremes && levelColumn(columns[levels], DT_DOUBLE, bidPrices_.ends, bidPrices_.values, rows) &&
                     levelColumn(columns[levels + 1], DT_LONG, bidQtys_.ends, bidQtys_.values, rows) &&
                     levelColumn(columns[levels + 2], DT_DOUBLE, offerPrices_.ends, offerPrices_.values, rows) &&
                     levelColumn(columns[levels + 3], DT_LONG, offerQtys_.ends, offerQtys_.values, rows);
  if (!plain || rows <= 0) return false;
  rows_ = rows;
  held_ = columns;
  return true;
}

void SnapshotRowReads::unbind() {
  rows_ = 0;
  // read() takes a null highPrice_ to mean a layout without extremes, so a pointer left from an
  // earlier table must go. The other pointers may stay, as rows_ = 0 already keeps reads() from
  // accepting a row.
  highPrice_ = lowPrice_ = nullptr;
  held_.clear();
}

void SnapshotRowReads::read(long long row, SnapshotRow& out) const {
  out.time = time_[row];
  out.lastPrice = lastPrice_[row];
  out.upLimitPrice = upLimitPrice_[row];
  out.downLimitPrice = downLimitPrice_[row];
  out.totalBidQty = totalBidQty_[row];
  out.totalOfferQty = totalOfferQty_[row];
  if (highPrice_) {
    out.highPrice = highPrice_[row];
    out.lowPrice = lowPrice_[row];
  }
  // The level pointers lead into the table's storage and last only as long as it does. With row
  // ends 3 and 5, row 1 starts at value 3 and has 5 - 3 = 2 levels.
  out.bidLevels = bidPrices_.levels(row, out.bidPrices);
  bidQtys_.levels(row, out.bidQtys);  // (counts checked by reads())
  out.offerLevels = offerPrices_.levels(row, out.offerPrices);
  offerQtys_.levels(row, out.offerQtys);
  out.tableLevels = true;
}

}  // namespace vlm::BacktestPlugin
