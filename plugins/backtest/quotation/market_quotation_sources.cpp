// Batch readers of the stock, futures, option, multi-asset and indicator sources. Each
// reads the columns its layout needs at their layout positions, then the extend columns.
#include <algorithm>

#include "engine/values/array_vector.h"
#include "plugins/backtest/quotation/quotation_source.h"

namespace vlm::BacktestPlugin {

// ---- stock -----------------------------------------------------------------------------------

void StockQuotationSource::load(const BacktestConfig& config, int& callbackForSnapshot, const TablePtr& table,
                                QuotationColumns& columnMap) {
  bindTable(table, columnMap, false);
  resetLevelIterators(config.dataType, LEVEL_COLUMN);
  // Offsets of a new table start at 0. This has to happen before the first fetch, which copies the
  // value as the start of its first row's trades.
  lastTradeOffset = 0;
  fetchNextBatch(config, callbackForSnapshot);
}

// The readers take `batchEnd` as the first row of the new batch, so the cursor moves only after
// all of them have run. Data types 5 and 6 are ticks, 3 and 4 bars, and every other value is read
// as a snapshot.
void StockQuotationSource::fetchNextBatch(const BacktestConfig& config, int& callbackForSnapshot) {
  int n = nextBatchRows();
  if (config.dataType == 5 || config.dataType == 6)
    readTickBatch(config, n);
  else if (config.dataType == 3 || config.dataType == 4)
    readBarBatch(n);
  else
    readSnapshotBatch(config, callbackForSnapshot, n);
  moveCursor(n);
}

void StockQuotationSource::readTickBatch(const BacktestConfig& config, int count) {
  // The end of the previous batch is the start of this one.
  int start = batchEnd;
  readSlot(columns[1], start, count, tickSymbolSource);
  readSlot(columns[2], start, count, timestamp);
  readSlot(columns[3], start, count, sourceType);
  readSlot(columns[4], start, count, orderType);
  readSlot(columns[5], start, count, price);
  readSlot(columns[6], start, count, qty);
  readSlot(columns[7], start, count, buyNo);
  readSlot(columns[8], start, count, sellNo);
  readSlot(columns[9], start, count, direction);
  readSlot(columns[10], start, count, channelNo);
  readSlot(columns[11], start, count, seqNum);
  // Type 6 adds the snapshot values at 12 to 16. The level arrays at 17 to 20 are not buffered,
  // because tickSnapshot takes them from the table columns by row.
  if (config.dataType == 6) {
    readSlot(columns[12], start, count, lastPrice);
    readSlot(columns[13], start, count, upLimitPrice);
    readSlot(columns[14], start, count, downLimitPrice);
    readSlot(columns[15], start, count, totalBidQty);
    readSlot(columns[16], start, count, totalOfferQty);
  }
  readExtendColumns(start, count);
}

void StockQuotationSource::readSnapshotBatch(const BacktestConfig& config, int& callbackForSnapshot, int count) {
  int start = batchEnd;
  // Reading starts at column 2: the source symbol in column 1 is fetched by stockSnapshot directly
  // from the table.
  readSlot(columns[2], start, count, timestamp);
  readSlot(columns[3], start, count, lastPrice);
  readSlot(columns[4], start, count, upLimitPrice);
  readSlot(columns[5], start, count, downLimitPrice);
  readSlot(columns[6], start, count, totalBidQty);
  readSlot(columns[7], start, count, totalOfferQty);
  // Prepares `levelRows`, from which the snapshot layout copies its four level arrays.
  resolveLevelRows(LEVEL_COLUMN);
  // First bar column: 12 after the plain layout, 14 when the two trade arrays at 12 and 13 come
  // before it.
  int barColumns = 12;
  if (config.dataType == 2) {
    barColumns = 14;
    // Saved before it is overwritten, because a batch's first row begins where the previous
    // batch's last row ended. With rows of 2, 3 and 1 trades the end offsets are 2, 5 and 6, so
    // the next batch starts at 6.
    previousLastTradeOffset = lastTradeOffset;
    // The casts are unchecked, so data type 2 requires array vectors in columns 12 and 13.
    auto& prices = static_cast<const ArrayVector&>(*columns[12]);
    auto& quantities = static_cast<const ArrayVector&>(*columns[13]);
    tradePriceValues = prices.getValueVector();
    tradeQtyValues = quantities.getValueVector();
    // Reserves once; later batches find the capacity already there.
    if (tradePriceScratch.capacity() < QUOTATION_BATCH_ROWS) tradePriceScratch.reserve(QUOTATION_BATCH_ROWS);
    if (tradeQtyScratch.capacity() < QUOTATION_BATCH_ROWS) tradeQtyScratch.reserve(QUOTATION_BATCH_ROWS);
    // An empty batch has no last row whose end offset could be read.
    if (count > 0) {
      // Offsets are taken from the price column alone, so each row needs as many quantities as
      // prices for them to describe both.
      tradeEndOffsets.data = prices.getIndexVector()->getIntConst(start, count, tradeEndOffsets.buffer);
      lastTradeOffset = tradeEndOffsets[count - 1];
    }
  }
  // Bar columns are read only when a snapshot callback is set, and from the position chosen above.
  if (callbackForSnapshot != 0) readSnapshotBarColumns(barColumns, start, count);
  readExtendColumns(start, count);
}

void StockQuotationSource::readBarBatch(int count) {
  int start = batchEnd;
  readSlot(columns[1], start, count, timestamp);
  readSlot(columns[2], start, count, open);
  // Low precedes high in this layout; swapping the two reads would exchange the values without any
  // error.
  readSlot(columns[3], start, count, low);
  readSlot(columns[4], start, count, high);
  readSlot(columns[5], start, count, close);
  readSlot(columns[6], start, count, volume);
  readSlot(columns[7], start, count, upLimitPrice);
  readSlot(columns[8], start, count, downLimitPrice);
  readExtendColumns(start, count);
}

// ---- futures ---------------------------------------------------------------------------------

void FutureQuotationSource::load(const BacktestConfig& config, int& callbackForSnapshot, const TablePtr& table,
                                 QuotationColumns& columnMap) {
  bindTable(table, columnMap, false);
  // The futures layout has its level arrays at 9 to 12, so 9 is the first level column.
  resetLevelIterators(config.dataType, 9);
  fetchNextBatch(config, callbackForSnapshot);
}

void FutureQuotationSource::fetchNextBatch(const BacktestConfig& config, int& callbackForSnapshot) {
  int n = nextBatchRows();
  if (config.dataType == 3 || config.dataType == 4)
    readBarBatch(n);
  else
    readSnapshotBatch(callbackForSnapshot, n);
  moveCursor(n);
}

void FutureQuotationSource::readSnapshotBatch(int& callbackForSnapshot, int count) {
  readFuturesSnapshotColumns(batchEnd, count);
  // The futures snapshot fields end at 14, so bars begin at 15.
  if (callbackForSnapshot != 0) readSnapshotBarColumns(15, batchEnd, count);
  readExtendColumns(batchEnd, count);
}

void FutureQuotationSource::readBarBatch(int count) {
  readFuturesBarColumns(batchEnd, count);
  // The limits are read here and not with the shared bar columns, because the compiled option
  // layout has them one position later.
  readSlot(columns[9], batchEnd, count, upLimitPrice);
  readSlot(columns[10], batchEnd, count, downLimitPrice);
  readExtendColumns(batchEnd, count);
}

// ---- options ---------------------------------------------------------------------------------

void OptionQuotationSource::load(const BacktestConfig& config, int& callbackForSnapshot, const TablePtr& table,
                                 QuotationColumns& columnMap) {
  bindTable(table, columnMap, false);
  resetLevelIterators(config.dataType, 9);
  fetchNextBatch(config, callbackForSnapshot);
}

void OptionQuotationSource::fetchNextBatch(const BacktestConfig& config, int& callbackForSnapshot) {
  // The row count is fixed before the layout is chosen, so every column of the batch is read over
  // the same range.
  int n = nextBatchRows();
  if (config.dataType == 3 || config.dataType == 4)
    readBarBatch(config, n);
  else
    readSnapshotBatch(config, callbackForSnapshot, n);
  moveCursor(n);
}

void OptionQuotationSource::readSnapshotBatch(const BacktestConfig& config, int& callbackForSnapshot, int count) {
  int start = batchEnd;
  readFuturesSnapshotColumns(start, count);
  // Without `config.jit` the underlying price at 15 is the only addition, so bars begin at 16. The
  // compiled layout runs through the greeks at 20 to 24 and moves them to 25, the position
  // fillOptionSnapshotMsg passes to finish.
  int barColumns = 16;
  if (config.jit) {
    // The extended layout: signal (15) goes to compiled messages from the table itself.
    readSlot(columns[16], start, count, prevClosePrice);
    readSlot(columns[17], start, count, settlementPrice);
    readSlot(columns[18], start, count, prevSettlementPrice);
    readSlot(columns[19], start, count, underlyingPrice);
    readGreeks(20, start, count);
    barColumns = 25;
  } else {
    readSlot(columns[15], start, count, underlyingPrice);
  }
  if (callbackForSnapshot != 0) readSnapshotBarColumns(barColumns, start, count);
  readExtendColumns(start, count);
}

void OptionQuotationSource::readBarBatch(const BacktestConfig& config, int count) {
  int start = batchEnd;
  readFuturesBarColumns(start, count);
  if (config.jit) {
    // The compiled layout inserts the amount at 9, which shifts the limits to 10 and 11. Column 12
    // is left out because fillOptionBarMsg copies that array from the table by row.
    readSlot(columns[9], start, count, amount);
    readSlot(columns[10], start, count, upLimitPrice);
    readSlot(columns[11], start, count, downLimitPrice);
    readSlot(columns[13], start, count, prevClosePrice);
    readSlot(columns[14], start, count, settlementPrice);
    readSlot(columns[15], start, count, prevSettlementPrice);
    readSlot(columns[16], start, count, underlyingPrice);
    readGreeks(17, start, count);
  } else {
    // The plain layout has no amount, so the limits stay at 9 and 10 and the underlying price
    // follows at 11.
    readSlot(columns[9], start, count, upLimitPrice);
    readSlot(columns[10], start, count, downLimitPrice);
    readSlot(columns[11], start, count, underlyingPrice);
  }
  readExtendColumns(start, count);
}

void OptionQuotationSource::readGreeks(int first, int start, int count) {
  // Column `first` + k goes to `greeks[k]`, the same order in which writeGreeks writes them out,
  // so both loops must change together.
  for (int k = 0; k < 5; ++k) readSlot(columns[static_cast<size_t>(first + k)], start, count, greeks[k]);
}

// ---- multi-asset -----------------------------------------------------------------------------

void MultiQuotationSource::load(const BacktestConfig& config, const TablePtr& table, bool hasOptionAccount,
                                QuotationColumns& columnMap) {
  bindTable(table, columnMap, hasOptionAccount);
  resetLevelIterators(config.dataType, 9);
  // The account flag is passed on every fetch because it decides whether the underlying price is
  // picked up for that batch.
  fetchNextBatch(config, hasOptionAccount);
}

void MultiQuotationSource::fetchNextBatch(const BacktestConfig& config, bool hasOptionAccount) {
  int n = nextBatchRows();
  if (config.dataType == 3 || config.dataType == 4)
    readBarBatch(hasOptionAccount, n);
  else
    readSnapshotBatch(hasOptionAccount, n);
  moveCursor(n);
}

void MultiQuotationSource::readSnapshotBatch(bool hasOptionAccount, int count) {
  readFuturesSnapshotColumns(batchEnd, count);
  // The asset type takes the position that follows the shared futures snapshot fields, where a
  // futures table would have its bars.
  readSlot(columns[15], batchEnd, count, assetType);
  readExtendColumns(batchEnd, count);
  // Must come after readExtendColumns, because the underlying price is looked up in the extend
  // data of this batch.
  readUnderlyingPrice(hasOptionAccount);
}

void MultiQuotationSource::readBarBatch(bool hasOptionAccount, int count) {
  readFuturesBarColumns(batchEnd, count);
  readSlot(columns[9], batchEnd, count, upLimitPrice);
  readSlot(columns[10], batchEnd, count, downLimitPrice);
  readSlot(columns[11], batchEnd, count, assetType);
  readExtendColumns(batchEnd, count);
  readUnderlyingPrice(hasOptionAccount);
}

void MultiQuotationSource::readUnderlyingPrice(bool hasOptionAccount) {
  // Taken again for each batch so that it refers to the current extend data. Without an option
  // account the pointer keeps its former value, so it must not be read then.
  if (hasOptionAccount) underlyingPriceData = extend.getDoubleData(extend.underlyingPriceIndex);
}

// ---- indicators ------------------------------------------------------------------------------

void IndicatorQuotationSource::load(const TablePtr& table, QuotationColumns& columnMap) {
  bindTable(table, columnMap, false);
  // Reading restarts from the beginning of the newly bound table.
  readPosition = 0;
  fetchNextBatch();
  // Set last, once the first batch is in the buffers.
  loaded = true;
}

void IndicatorQuotationSource::fetchNextBatch() {
  int n = nextBatchRows();
  // The symbol is buffered here like any other column, and there is a single layout, so no data
  // type is consulted.
  readSlot(columns[0], batchEnd, n, symbol);
  readSlot(columns[1], batchEnd, n, timestamp);
  readExtendColumns(batchEnd, n);
  moveCursor(n);
}

}  // namespace vlm::BacktestPlugin
