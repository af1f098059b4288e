/*
 * Reads whole snapshot rows, scalar fields and levels alike, straight from column storage. bind()
 * takes either every column it needs or none, and keeps the columns held so that its raw pointers
 * stay valid until unbind(). read() then only indexes: scalars are copied out, while levels are
 * lent as pointers into the table.
 */
#include "plugins/backtest/stock/snapshot_row_reads.h"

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
  // Each accepted column can only lower the count, so it ends at the shortest one: 100 rows and
  // then a column of 98 leave 98.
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
  // As each row is located by its own end, the ends must number exactly as many as the rows.
  if (!rowEnds || !flat || rowEnds->size() != array->size()) return false;
  ends = rowEnds->data();
  values = flat->data();
  rows = std::min<long long>(rows, array->size());
  return true;
}

}  // namespace snapshot_row_reads

using namespace snapshot_row_reads;

bool SnapshotRowReads::bind(const std::vector<ConstantPtr>& columns) {
  // Drops the old binding before any check, so a failed bind leaves no row readable even though
  // some pointers below may have been set.
  unbind();
  constexpr size_t kLevels = StockQuotationSource::LEVEL_COLUMN;
  if (columns.size() < kLevels + 4) return false;
  // Column 0 gives only the starting row count here; a null one gives 0, which the check below
  // refuses.
  long long rows = columns[0] ? columns[0]->size() : 0;
  time_ = plainColumn<long long>(columns[2], DT_TIMESTAMP, rows);
  lastPrice_ = plainColumn<double>(columns[3], DT_DOUBLE, rows);
  upLimitPrice_ = plainColumn<double>(columns[4], DT_DOUBLE, rows);
  downLimitPrice_ = plainColumn<double>(columns[5], DT_DOUBLE, rows);
  totalBidQty_ = plainColumn<long long>(columns[6], DT_LONG, rows);
  totalOfferQty_ = plainColumn<long long>(columns[7], DT_LONG, rows);
  const bool plain = time_ && lastPrice_ && upLimitPrice_ && downLimitPrice_ && totalBidQty_ && totalOfferQty_ &&
                     levelColumn(columns[kLevels], DT_DOUBLE, bidPrices_.ends, bidPrices_.values, rows) &&
                     levelColumn(columns[kLevels + 1], DT_LONG, bidQtys_.ends, bidQtys_.values, rows) &&
                     levelColumn(columns[kLevels + 2], DT_DOUBLE, offerPrices_.ends, offerPrices_.values, rows) &&
                     levelColumn(columns[kLevels + 3], DT_LONG, offerQtys_.ends, offerQtys_.values, rows);
  if (!plain || rows <= 0) return false;
  rows_ = rows;
  // Keeps the column pointers for as long as the raw storage pointers are in use.
  held_ = columns;
  return true;
}

// The storage pointers keep their old values, so the zero row count is what marks them as
// unusable.
void SnapshotRowReads::unbind() {
  rows_ = 0;
  held_.clear();
}

// Does no checking of its own: the row must lie within the bound rows, and its level counts must
// have been checked beforehand.
void SnapshotRowReads::read(long long row, SnapshotRow& out) const {
  out.time = time_[row];
  out.lastPrice = lastPrice_[row];
  out.upLimitPrice = upLimitPrice_[row];
  out.downLimitPrice = downLimitPrice_[row];
  out.totalBidQty = totalBidQty_[row];
  out.totalOfferQty = totalOfferQty_[row];
  // The level count of each side comes from its price column; the quantity calls only set their
  // pointers, and their counts are dropped.
  out.bidLevels = bidPrices_.levels(row, out.bidPrices);
  bidQtys_.levels(row, out.bidQtys);  // (counts checked by reads())
  out.offerLevels = offerPrices_.levels(row, out.offerPrices);
  offerQtys_.levels(row, out.offerQtys);
  out.tableLevels = true;
}

}  // namespace vlm::BacktestPlugin
