/*
 * Finds the levels of a snapshot row by offsets into the storage of four array columns. bind()
 * stores raw pointers and the number of rows that all four columns cover; that number alone
 * decides whether a row is read here. readSnapshotRow makes the choice row by row and falls back
 * to the source's own readers. Nothing here keeps the columns alive, so they must outlast the
 * binding.
 */
#include "plugins/backtest/stock/snapshot_level_reads.h"

#include <algorithm>
#include <string>

#include "engine/values/array_vector.h"
#include "engine_support/exceptions.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/quotation/array_rows.h"
#include "plugins/backtest/quotation/quotation_source.h"

namespace vlm::BacktestPlugin {

namespace snapshot_level_reads {

// The storage of a plain vector of T holding `type`, else null.
template <class T>
const T* plainData(const Constant& vector, int type) {
  const FixedVector<T>* plain = asPlainVector<T>(vector, type);
  return plain ? plain->data() : nullptr;
}

// `column` as an array vector of `elementType` read in place; its row count, 0 when not.
template <class T>
long long bindColumn(const ConstantPtr& column, int elementType, const int*& ends, const T*& values) {
  const auto* array = column ? dynamic_cast<const ArrayVector*>(column.get()) : nullptr;
  // The cast only shows that this is an array vector; the type code, element type plus
  // DT_ARRAY_BASE, also fixes what its elements are.
  if (!array || column->getType() != elementType + DT_ARRAY_BASE) return 0;
  ends = plainData<int>(array->indexVector(), DT_INT);
  values = plainData<T>(array->valueVector(), elementType);
  // There must be one end per row, or a row number could not index the ends. The outputs may
  // already be set when 0 is returned; the zero count keeps them from being used.
  if (!ends || !values || array->indexVector().size() != array->size()) return 0;
  return array->size();
}

[[noreturn]] [[gnu::cold]] void overLimit(const char* name) {
  throw RuntimeException(std::string("[PLUGIN::MatchingEngineSimulator]: ") + name + " value size exceed limit size " +
                         std::to_string(ORDER_BOOK_LEVEL_LIMIT));
}

}  // namespace snapshot_level_reads

using namespace snapshot_level_reads;

bool SnapshotLevelReads::bind(const std::vector<ConstantPtr>& columns, int first) {
  // Cleared first, so that a refused bind also drops the previous binding.
  rows_ = 0;
  if (first < 0 || static_cast<size_t>(first) + 4 > columns.size()) return false;
  const size_t f = static_cast<size_t>(first);
  const long long rows[] = {bindColumn(columns[f], DT_DOUBLE, bidPrices_.ends, bidPrices_.values),
                            bindColumn(columns[f + 1], DT_LONG, bidQtys_.ends, bidQtys_.values),
                            bindColumn(columns[f + 2], DT_DOUBLE, offerPrices_.ends, offerPrices_.values),
                            bindColumn(columns[f + 3], DT_LONG, offerQtys_.ends, offerQtys_.values)};
  // Rows past the shortest column are left to the level readers (which fail on them).
  rows_ = *std::min_element(std::begin(rows), std::end(rows));
  // A column that cannot be read in place reports 0 rows, which makes the minimum 0 and leaves the
  // whole set unbound.
  return rows_ > 0;
}

template <class T>
[[gnu::always_inline]] inline int SnapshotLevelReads::levelsOf(const Column<T>& c, int row, const char* name,
                                                               const T*& first) {
  // Ends are running totals over the flat values: with ends 3 and 5, row 0 has values 0 to 2, and
  // row 1 starts at 3 with 5 - 3 = 2 levels.
  const int start = row == 0 ? 0 : c.ends[row - 1];
  const int count = c.ends[row] - start;
  if (count > ORDER_BOOK_LEVEL_LIMIT) overLimit(name);
  first = c.values + start;
  return count;
}

void SnapshotLevelReads::read(int row, SnapshotRow& out) const {
  // Checked in the order the level readers move: bid and offer prices, then quantities.
  const int bidPrices = levelsOf(bidPrices_, row, "bid price", out.bidPrices);
  const int offerPrices = levelsOf(offerPrices_, row, "offer price", out.offerPrices);
  const int bidQtys = levelsOf(bidQtys_, row, "bid qty", out.bidQtys);
  const int offerQtys = levelsOf(offerQtys_, row, "offer qty", out.offerQtys);
  if (bidPrices != bidQtys) throwBacktestError("the size of bid price and bid qty must be equal");
  if (offerPrices != offerQtys) throwBacktestError("the size of offer price and offer qty must be equal");
  out.bidLevels = bidPrices;
  out.offerLevels = offerPrices;
  // The level pointers lead into the table's storage, so they are good only as long as the bound
  // columns.
  out.tableLevels = true;
}

void readSnapshotRow(const SnapshotLevelReads& levels, MarketQuotationSource& source, int slot, SnapshotRow& row) {
  // Slots count from the start of the batch, while the bound columns go by table row: with
  // batchStart 1000, slot 5 is row 1005.
  const long long tableRow = source.batchStart + static_cast<long long>(slot);
  if (!levels.reads(tableRow)) {
    readSnapshotRow(source, slot, row);
    return;
  }
  levels.read(static_cast<int>(tableRow), row);
  readSnapshotFields(source, slot, row);
}

}  // namespace vlm::BacktestPlugin
