/*
 * Turns an appended table's columns into plain arrays, one batch at a time, for the sources
 * derived from these classes. bindTable arranges the column objects in `columns`, layout columns
 * first and extend columns after them, and rewinds the cursor; the read functions then fill slots
 * from fixed positions in that vector, so those numbers must agree with the layouts. Extend
 * columns are registered on the first bind and found by ordinal afterwards.
 * QuotationColumns::bindTable has to accept the table first, because the positions come from its
 * nameIndex.
 */
#include "plugins/backtest/quotation/quotation_source.h"

#include <algorithm>

#include "engine/tables/table.h"
#include "plugins/backtest/common/backtest_error.h"

namespace vlm::BacktestPlugin {

// The values must be read through slot.data, since slot.buffer is filled only when the column does
// not lend its own storage. count may not exceed QUOTATION_BATCH_ROWS, the buffer's size. With
// count 0, data keeps its earlier value, which is null before the first read.
void readSlot(const ConstantPtr& column, int start, int count, IntSlot& slot) {
  if (count > 0) slot.data = column->getIntConst(start, count, slot.buffer);
}
void readSlot(const ConstantPtr& column, int start, int count, LongSlot& slot) {
  if (count > 0) slot.data = column->getLongConst(start, count, slot.buffer);
}
void readSlot(const ConstantPtr& column, int start, int count, DoubleSlot& slot) {
  if (count > 0) slot.data = column->getDoubleConst(start, count, slot.buffer);
}
// The views refer to text held by the column, so the column object has to stay alive while the
// slot is in use.
void readSlot(const ConstantPtr& column, int start, int count, TextSlot& slot) {
  if (count > 0) slot.data = column->getStringConst(start, count, slot.buffer);
}

// ---- extend columns ---------------------------------------------------------------------

namespace {
[[noreturn]] void throwMissingExtendColumn(int ordinal) {
  throwBacktestError("Fail to get column with index " + std::to_string(ordinal) + ".");
}
}  // namespace

// Lets the inline entry() in the header raise the error without naming throwBacktestError there.
// It must not return, as entry() would go on to index out of range.
void ExtendColumnSet::throwMissingColumn(int ordinal) { throwMissingExtendColumn(ordinal); }

// The pointer is null until a batch with rows has been read, and element 0 is the batch's first
// row, not the table's.
const double* ExtendColumnSet::getDoubleData(int ordinal) const {
  const auto& [type, slot] = entry(ordinal);
  if (type != DT_DOUBLE || slot >= static_cast<long long>(doubleValues.size())) throwMissingExtendColumn(ordinal);
  return doubleValues[static_cast<size_t>(slot)];
}

// ---- the base source ----------------------------------------------------------------------

QuotationSource::QuotationSource() = default;
QuotationSource::~QuotationSource() = default;

// With 2500 rows and batches of 1024, successive calls give 1024, 1024, 452 and then 0.
int QuotationSource::nextBatchRows() const noexcept { return std::min(rowCount - batchEnd, QUOTATION_BATCH_ROWS); }

void QuotationSource::bindTable(const TablePtr& table, QuotationColumns& columnMap, bool optionAccount) {
  int n = static_cast<int>(table->columns());
  std::vector<bool> used(static_cast<size_t>(n), false);
  columns.resize(static_cast<size_t>(n));
  // The first bind is recognised by the column map, while the registered extend columns live in
  // this source, so one map has to stay with one source.
  bool firstBind = columnMap.lastNames.empty();
  if (!firstBind) {
    if (n != static_cast<int>(columnMap.lastNames.size()))
      throwBacktestError("Quotation columns num is not the same as the last time append.");
    // Order matters here although the layout is matched by name: extend columns are known by
    // ordinal, and a reordered table would put other values under the same ordinal.
    for (int i = 0; i < n; ++i)
      if (table->getColumnName(i) != columnMap.lastNames[static_cast<size_t>(i)] ||
          table->getColumnType(i) != columnMap.lastTypes[static_cast<size_t>(i)])
        throwBacktestError("Quotation schema is not the same as the last time append, column " + std::to_string(i) +
                           ", should be " + columnMap.lastNames[static_cast<size_t>(i)] + " with " +
                           Util::getDataTypeString(columnMap.lastTypes[static_cast<size_t>(i)]) + " type.");
  }
  int m = columnMap.expectedCount;
  for (int j = 0; j < m; ++j) {
    // For a layout of symbol and timestamp and a table of symbol, x, timestamp, p is 0 and then 2;
    // x is left for the loop below and lands in columns[2], with extendStart 2.
    int p = columnMap.positionOf(columnMap.expectedNames[static_cast<size_t>(j)]);
    columns[static_cast<size_t>(j)] = table->getColumn(p);
    used[static_cast<size_t>(p)] = true;
  }
  columnMap.extendNames.clear();
  columnMap.extendTypes.clear();
  int k = m;
  for (int p = 0; p < n; ++p) {
    // A second column that repeats a layout name is not marked used, so it is kept as an extend
    // column.
    if (used[static_cast<size_t>(p)]) continue;
    columns[static_cast<size_t>(k++)] = table->getColumn(p);
    columnMap.extendNames.push_back(table->getColumnName(p));
    columnMap.extendTypes.push_back(table->getColumnType(p));
  }
  extendStart = m;
  if (firstBind) {
    for (size_t e = 0; e < columnMap.extendNames.size(); ++e)
      bindOptionalColumns(columnMap.extendTypes[e], columnMap.extendNames[e]);
    // Only a DOUBLE column sets this index, so an underlyingPrice of type INT still counts as
    // missing. Later tables need no such test because they must repeat the first schema.
    if (optionAccount && extend.underlyingPriceIndex < 0)
      throwBacktestError("Miss double underlyingPrice column when has option account.");
    columnMap.lastNames.clear();
    columnMap.lastTypes.clear();
    for (int p = 0; p < n; ++p) {
      columnMap.lastNames.push_back(table->getColumnName(p));
      columnMap.lastTypes.push_back(table->getColumnType(p));
    }
  }
  rowCount = static_cast<int>(table->size());
  // Both ends go to 0 so that the next batch starts at the new table's first row.
  batchStart = batchEnd = 0;
}

void QuotationSource::bindOptionalColumns(int type, const std::string& name) {
  int ordinal = extend.nextIndex;
  switch (type) {
    case DT_INT:
      // The size taken before the buffer is added is the new column's index within its type. INT,
      // DOUBLE, DOUBLE columns get (DT_INT, 0), (DT_DOUBLE, 0) and (DT_DOUBLE, 1). The values
      // vector grows along with the buffers so that one index serves both.
      extend.slotByIndex.push_back({DT_INT, static_cast<long long>(extend.intBuffers.size())});
      extend.intBuffers.emplace_back(new int[QUOTATION_BATCH_ROWS]);
      extend.intValues.push_back(nullptr);
      break;
    case DT_DOUBLE:
      if (name == "underlyingPrice") extend.underlyingPriceIndex = ordinal;
      extend.slotByIndex.push_back({DT_DOUBLE, static_cast<long long>(extend.doubleBuffers.size())});
      extend.doubleBuffers.emplace_back(new double[QUOTATION_BATCH_ROWS]);
      extend.doubleValues.push_back(nullptr);
      break;
    case DT_STRING:
      extend.slotByIndex.push_back({DT_STRING, static_cast<long long>(extend.stringBuffers.size())});
      extend.stringBuffers.emplace_back(new std::string_view[QUOTATION_BATCH_ROWS]);
      extend.stringValues.push_back(nullptr);
      break;
    case DT_DOUBLE + DT_ARRAY_BASE:
      if (name != "signal") throwBacktestError("Only signal column support double array vector.");
      // No buffer is needed: readExtendColumn stores the column object in this entry.
      extend.slotByIndex.push_back({DT_DOUBLE + DT_ARRAY_BASE, static_cast<long long>(extend.arrayColumns.size())});
      extend.arrayColumns.emplace_back();
      break;
    default:
      // SYMBOL and LONG end here too, although a SYMBOL column passes for STRING in the layout
      // part.
      throwBacktestError("Not support " + Util::getDataTypeString(type) + " in extend columns.");
  }
  extend.nameByIndex[ordinal] = name;
  ++extend.nextIndex;
  ++extend.count;
}

void QuotationSource::readExtendColumn(const ConstantPtr& column, int start, int count, int ordinal) {
  const auto& [type, slot] = extend.entry(ordinal);
  size_t s = static_cast<size_t>(slot);
  switch (type) {
    case DT_INT:
      if (s >= extend.intBuffers.size()) throwMissingExtendColumn(ordinal);
      if (count > 0) extend.intValues[s] = column->getIntConst(start, count, extend.intBuffers[s].get());
      break;
    case DT_DOUBLE:
      if (s >= extend.doubleBuffers.size()) throwMissingExtendColumn(ordinal);
      if (count > 0) extend.doubleValues[s] = column->getDoubleConst(start, count, extend.doubleBuffers[s].get());
      break;
    case DT_STRING:
      if (s >= extend.stringBuffers.size()) throwMissingExtendColumn(ordinal);
      if (count > 0) extend.stringValues[s] = column->getStringConst(start, count, extend.stringBuffers[s].get());
      break;
    default:
      if (s >= extend.arrayColumns.size()) throwMissingExtendColumn(ordinal);
      // Done even for count 0, and start is not applied, so readers of this column index it by
      // table row rather than batch row.
      extend.arrayColumns[s] = column;  // rows are read from the column object itself
  }
}

void QuotationSource::readExtendColumns(int start, int count) {
  // Ordinal k matches columns[extendStart + k] because bindTable registers the names in the order
  // it places the columns.
  for (int k = 0; k < extend.count; ++k)
    readExtendColumn(columns[static_cast<size_t>(extendStart + k)], start, count, k);
}

void QuotationSource::resetLevelIterators(int dataType, int firstLevelColumn) {
  // For other data types the iterators keep whatever binding they had.
  if (dataType != 1 && dataType != 2) return;
  size_t q = static_cast<size_t>(firstLevelColumn);
  bidPriceLevels.bind(columns[q]);
  bidQtyLevels.bind(columns[q + 1]);
  offerPriceLevels.bind(columns[q + 2]);
  offerQtyLevels.bind(columns[q + 3]);
}

void QuotationSource::clearCachedColumns() {
  // The slots are not reset, and their data may point into a dropped column's storage, so they
  // must not be read again until a new table is bound and a batch read.
  for (ConstantPtr& c : columns) c.clear();
  levelRows = {};
}

void QuotationSource::resolveLevelRows(size_t first) {
  // A position past the end of columns gives an empty ArrayColumnRows instead of an out-of-range
  // access.
  for (size_t k = 0; k < levelRows.size(); ++k)
    levelRows[k] = first + k < columns.size() ? resolveArrayColumnRows(columns[first + k].get()) : ArrayColumnRows();
}

void QuotationSource::readSnapshotBarColumns(int first, int start, int count) {
  // The order is open, close, low, high, as setWithBarColumns appends it; the futures bar layout
  // uses open, low, high, close instead.
  size_t p = static_cast<size_t>(first);
  readSlot(columns[p], start, count, barOpen);
  readSlot(columns[p + 1], start, count, barClose);
  readSlot(columns[p + 2], start, count, barLow);
  readSlot(columns[p + 3], start, count, barHigh);
  readSlot(columns[p + 4], start, count, barVolume);
}

// ---- shared slots ------------------------------------------------------------------------

void MarketQuotationSource::readFuturesSnapshotColumns(int start, int count) {
  readSlot(columns[0], start, count, symbol);
  readSlot(columns[1], start, count, symbolSource);
  readSlot(columns[2], start, count, timestamp);
  readSlot(columns[3], start, count, tradingDay);
  readSlot(columns[4], start, count, lastPrice);
  readSlot(columns[5], start, count, upLimitPrice);
  readSlot(columns[6], start, count, downLimitPrice);
  readSlot(columns[7], start, count, totalBidQty);
  readSlot(columns[8], start, count, totalOfferQty);
  // Positions 9 to 12 are the four level columns, which hold an array per row and so have no plain
  // slot; the scalar columns resume at 13.
  resolveLevelRows(9);
  readSlot(columns[13], start, count, high);
  readSlot(columns[14], start, count, low);
}

void MarketQuotationSource::readFuturesBarColumns(int start, int count) {
  readSlot(columns[0], start, count, symbol);
  readSlot(columns[1], start, count, symbolSource);
  readSlot(columns[2], start, count, timestamp);
  readSlot(columns[3], start, count, tradingDay);
  // Here low comes before high, the reverse of the snapshot layout's positions 13 and 14. Both are
  // DOUBLE, so a swap would pass the type check unnoticed.
  readSlot(columns[4], start, count, open);
  readSlot(columns[5], start, count, low);
  readSlot(columns[6], start, count, high);
  readSlot(columns[7], start, count, close);
  readSlot(columns[8], start, count, volume);
}

}  // namespace vlm::BacktestPlugin
