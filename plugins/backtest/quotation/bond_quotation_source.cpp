/*
 * Reads bond quotes from a table in batches of rows, column by column, into per-field slots.
 * Loading binds the table, rewinds the array columns and fetches the first batch; each later fetch
 * picks the reader for the market's column layout and then moves the cursor. Columns are taken by
 * position, so the bound order must match the reader. Array columns also carry a running offset
 * from one batch to the next, which makes them depend on batches being read in row order.
 */
#include "plugins/backtest/quotation/bond_quotation_source.h"

#include "engine/values/array_vector.h"

namespace vlm::BacktestPlugin {

// The column must be an array vector, as the cast is unchecked. Row ends are cumulative over the
// whole column, so a batch's first row starts where the previous batch ended. With rows of 3, 2
// and 4 values the ends are 3, 5, 9; after a batch of two rows, last is 5, and the next batch's
// row spans 5 to 9.
void ArrayColumnBatch::read(const ConstantPtr& column, int first, int count) {
  const auto& array = static_cast<const ArrayVector&>(*column);
  values = array.getValueVector();
  rowEnds = array.getIndexVector();
  storage = values->getDataArray();
  storedType = values->getType();
  containNull = values->getNullFlag();
  // Saved before last is overwritten below, or the first row's start would be lost.
  previousLast = last;
  // An empty batch has no last row: the offsets stay where the previous batch left them.
  if (count > 0) {
    ends.data = rowEnds->getIntConst(first, count, ends.buffer);
    last = ends[count - 1];
  }
}

void BondQuotationSource::load(const BacktestConfig& config, int& callbackForSnapshot, const TablePtr& table,
                               QuotationColumns& columnMap) {
  bindTable(table, columnMap, false);
  // Must precede the first fetch, whose read takes its starting offset from last.
  for (ArrayColumnBatch* c : {&bidSettlTypeColumn, &bidQtyColumn, &bidPriceColumn, &bidYieldColumn, &askSettlTypeColumn,
                              &askQtyColumn, &askPriceColumn, &askYieldColumn, &tradePriceColumn, &tradeQtyColumn,
                              &settlTypeColumn, &yieldColumn})
    c->rewind();
  fetchNextBatch(config, callbackForSnapshot);
}

void BondQuotationSource::fetchNextBatch(const BacktestConfig& config, int&) {
  int n = nextBatchRows();
  if (config.bondMarket == 1)
    readXshgBatch(n);
  else
    readCfetsBatch(config, n);
  // Comes after the readers, which take batchEnd as their first row.
  moveCursor(n);
}

void BondQuotationSource::readXshgBatch(int count) {
  int s = batchEnd;
  readSlot(columns[0], s, count, symbol);
  readSlot(columns[1], s, count, timestamp);
  readSlot(columns[2], s, count, msgType);
  readSlot(columns[3], s, count, symbolName);
  readSlot(columns[4], s, count, bidId);
  readSlot(columns[5], s, count, bidTime);
  readSlot(columns[6], s, count, bidParty);
  readSlot(columns[7], s, count, bidClean);
  readSlot(columns[8], s, count, bidQty);
  readSlot(columns[9], s, count, bidDirty);
  readSlot(columns[10], s, count, bidYield);
  readSlot(columns[11], s, count, askId);
  readSlot(columns[12], s, count, askTime);
  readSlot(columns[13], s, count, askParty);
  readSlot(columns[14], s, count, askClean);
  readSlot(columns[15], s, count, askQty);
  readSlot(columns[16], s, count, askDirty);
  readSlot(columns[17], s, count, askYield);
  readSlot(columns[18], s, count, accruedInterest);
  readSlot(columns[19], s, count, tradeTime);
  readSlot(columns[20], s, count, tradeClean);
  readSlot(columns[21], s, count, tradeAccruedInterest);
  readSlot(columns[22], s, count, tradeDirty);
  readSlot(columns[23], s, count, yield);
  readSlot(columns[24], s, count, tradeVolume);
  readSlot(columns[25], s, count, tradeValue);
  readSlot(columns[26], s, count, tradeType);
  readExtendColumns(s, count);
}

void BondQuotationSource::readCfetsBatch(const BacktestConfig& config, int count) {
  int s = batchEnd;
  // These two data types have eight scalar columns; the others have three scalars followed by
  // twelve array columns.
  if (config.dataType == 3 || config.dataType == 4) {
    readSlot(columns[0], s, count, symbol);
    readSlot(columns[1], s, count, symbolName);
    readSlot(columns[2], s, count, timestamp);
    readSlot(columns[3], s, count, tradeClean);
    readSlot(columns[4], s, count, tradeDirty);
    readSlot(columns[5], s, count, tradeAccruedInterest);
    readSlot(columns[6], s, count, yield);
    readSlot(columns[7], s, count, barTradeVolume);
  } else {
    readSlot(columns[0], s, count, symbol);
    readSlot(columns[1], s, count, cfetsSymbolSource);
    readSlot(columns[2], s, count, timestamp);
    bidSettlTypeColumn.read(columns[3], s, count);
    bidQtyColumn.read(columns[4], s, count);
    bidPriceColumn.read(columns[5], s, count);
    bidYieldColumn.read(columns[6], s, count);
    askSettlTypeColumn.read(columns[7], s, count);
    askQtyColumn.read(columns[8], s, count);
    askPriceColumn.read(columns[9], s, count);
    askYieldColumn.read(columns[10], s, count);
    tradePriceColumn.read(columns[11], s, count);
    tradeQtyColumn.read(columns[12], s, count);
    settlTypeColumn.read(columns[13], s, count);
    yieldColumn.read(columns[14], s, count);
  }
  readExtendColumns(s, count);
}

}  // namespace vlm::BacktestPlugin
