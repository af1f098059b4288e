// Appending quotations to a margin engine: the base's flow cuts the table into days and
// timestamps; each window of rows is fed to the Shanghai simulator row by row (messages,
// last prices, quotes), then delivered to the strategy. The books roll over and take the
// new date's ratios when the trading date changes.
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/margin/margin_trading_engine.h"
#include "plugins/backtest/quotation/cached_row_walk.h"
#include "plugins/backtest/stock/stock_quotes.h"
#include "plugins/matching_engine/stock_bar/mid_low_snapshot_engine.h"
#include "plugins/matching_engine/stock_snapshot/stock_snapshot_engines.h"

namespace vlm::BacktestPlugin {

// The scope object comes first so that it covers the deferred initialization as well as the
// dispatch, and ends on every way out, exceptions included. Initialization must be done before the
// first row is dispatched.
void MarginTradingEngine::appendQuotationMsg(Heap* callerHeap, const TablePtr& quotation) {
  AppendScope append(*this, callerHeap);
  runDeferredInitialize(callerHeap, quotation);
  dispatchQuotation(callerHeap, quotation, quotationSource.batchEnd);
}

// Order matters: the symbols can be read only after load, because they are taken from the source's
// columns at the batch it has set up. The compiled message buffers are bound to the quotation
// columns last, and only in JIT mode.
void MarginTradingEngine::setDataSource(Heap* callerHeap, const TablePtr& quotation) {
  if (config.enableIndicatorOptimize)
    prepareSnapshotAndBarIndicatorInputs(callerHeap, quotation, indicatorState.specs[SNAPSHOT_INDICATOR].input,
                                         indicatorState.specs[KLINE_INDICATOR].input);
  createCallbackViews(quotation);
  quotationSource.load(config, callbackForSnapshot, quotation, quotationColumns);
  readBatchSymbols();
  if (!config.jit) return;
  if (config.dataType == 1) snapshotJITMessages.initFromColumns(quotationColumns, false, "JITSnapshotMsg");
  else barJITMessages.init(quotationColumns, "JITBarMsg");
}

// Symbols are refetched with every batch. Slots count from the start of the batch, so symbols left
// from the previous one would be paired with the wrong rows.
void MarginTradingEngine::cacheDataFromSource() {
  quotationSource.fetchNextBatch(config, callbackForSnapshot);
  readBatchSymbols();
}

void MarginTradingEngine::readBatchSymbols() {
  // The source reads the other columns; the symbols are read here.
  readSlot(quotationSource.columns[0], quotationSource.batchStart, quotationSource.batchSize(),
           quotationSource.symbol);
}

void MarginTradingEngine::clearDataSource() { quotationSource.clearCachedColumns(); }

void MarginTradingEngine::updateSnapshotQuotation(Heap* callerHeap, long long& start, long long end,
                                                  long long timestamp, bool barClosed, bool deferCallback,
                                                  long long barTime) {
  checkCachedQuotationRange(start, end, quotationSource.batchStart, quotationSource.batchEnd);
  // Rows are fed before the callback tables are built, so the last prices are those at the end of
  // the window when the strategy runs and submits orders.
  feedRows(start, end);
  // A deferred callback leaves start where it is; start moves to end only once the rows have been
  // delivered.
  if (deferCallback) return;
  bool usedSnapshotCache = false, usedBarCache = false;
  CallbackTables tables = buildSnapshotCallbackTables(indicatorState.specs[SNAPSHOT_INDICATOR].input, start, end,
                                                      barClosed, usedSnapshotCache, usedBarCache, barTime);
  callOnSnapshot(callerHeap, tables.snapshots, barClosed, tables.bars, tables.barCloses, timestamp);
  // The flags filled in while the tables were built tell which cached tables were lent out. They
  // are reset only after the callback has finished reading them.
  resetCallbackTables(usedSnapshotCache, usedBarCache);
  start = end;
}

void MarginTradingEngine::updateBarQuotation(Heap* callerHeap, const TablePtr& quotation, long long& start,
                                             long long end, bool deferCallback) {
  checkCachedQuotationRange(start, end, quotationSource.batchStart, quotationSource.batchEnd);
  feedRows(start, end);
  if (deferCallback) return;
  bool usedSnapshotCache = false;
  CallbackTables tables =
      buildBarCallbackTables(quotation, indicatorState.specs[KLINE_INDICATOR].input, usedSnapshotCache);
  // Done after the bar tables are built, and also when they turn out empty and no callback
  // follows.
  if (config.dataType == 3 && !universe.empty()) seenBarSymbols.clear();
  // An empty window is not delivered, but the reset and the advance of start below still take
  // place. The non-JIT callback gets the time of the last bar that feedBarRows admitted.
  if (tables.bars && tables.bars->size() > 0) {
    if (config.jit) callOnBarJITDirect(callerHeap, tables.bars);
    else callOnBarData(callerHeap, tables.bars, currentBarTime);
  }
  resetCallbackTables(usedSnapshotCache, false);
  start = end;
}

// Works on copies of the positions, so the caller's start is untouched. The walk hands over ranges
// of slots within the cached batch and calls cacheDataFromSource when it needs the next batch; the
// feeder is chosen by data type for each range.
void MarginTradingEngine::feedRows(long long cursor, long long target) {
  const auto feed = [this](int firstSlot, int endSlot) {
    if (endSlot <= firstSlot) return;
    if (config.dataType == 1) feedSnapshotRows(firstSlot, endSlot);
    else feedBarRows(firstSlot, endSlot);
  };
  walkCachedRows(quotationSource, cursor, target, feed, [this] { cacheDataFromSource(); });
}

// Leaves the symbol in symbolScratch, shared by both feeders, so it is valid only until the next
// admitted row. A filtered row leaves the previous symbol there and must be skipped by the caller.
// The filter is given the row in the table, not the slot: slot 5 of a batch starting at 2000 is
// row 2005.
bool MarginTradingEngine::admitRow(int slot) {
  std::string_view symbolText = quotationSource.symbol[slot];
  if (filterByUniverse(symbolText, quotationSource.batchStart + slot)) return false;
  symbolScratch.assign(symbolText);
  return true;
}

void MarginTradingEngine::feedSnapshotRows(int firstSlot, int endSlot) {
  StockQuotationSource& source = quotationSource;
  // The cast is not checked at run time: data type 1 has to go with this simulator class, as the
  // other types go with the one in feedBarRows.
  auto& simulator = *static_cast<MatchingEnginePlugin::XSHGStockSnapshotEngine*>(matchEngine.get());
  for (int slot = firstSlot; slot < endSlot; ++slot) {
    if (!admitRow(slot)) continue;
    const int row = source.batchStart + slot;
    if (config.jit) {
      snapshotJITMessages.growIfFull();
      snapshotJITMessages.fillStockSnapshotMsg(source, symbolScratch, row, slot);
    } else if (!config.msgAsTable) {
      snapshotMessages.growIfFull(quotationColumns, false);
      snapshotMessages.fillSnapshotMsg(source, symbolScratch, row, slot);
    }
    // An unusable last price leaves the symbol's earlier one in force. A usable one is stored
    // before the quote goes to the simulator.
    const double last = source.lastPrice[slot];
    if (!matchingModeThree) fillSnapshotQuote(source, slot, 1, snapshotQuote);
    if (isUsablePrice(last)) updateLastPrice(symbolScratch, last, true);
    // The simulator hands the quote to the symbol's handler (made on the symbol's first
    // row) and, with mutual trigger, moves every other handler's clock to its time.
    if (matchingModeThree) updatePriceFields(symbolScratch, source, slot);
    else simulator.processQuote(symbolScratch, snapshotQuote);
  }
}

void MarginTradingEngine::feedBarRows(int firstSlot, int endSlot) {
  StockQuotationSource& source = quotationSource;
  auto& simulator = *static_cast<MatchingEnginePlugin::MidLowSnapshotEngine*>(matchEngine.get());
  for (int slot = firstSlot; slot < endSlot; ++slot) {
    if (!admitRow(slot)) continue;
    const int row = source.batchStart + slot;
    if (config.jit) {
      barJITMessages.growIfFull();
      barJITMessages.fillBarMsg(source, symbolScratch, row, slot);
    } else if (!config.msgAsTable) {
      barMessages.growIfFull(quotationColumns, false);
      barMessages.fillBarMsg(source, symbolScratch, row, slot);
    }
    // Ends up as the time of the last admitted row; if the filter drops every row it keeps its
    // earlier value.
    currentBarTime = source.timestamp[slot];
    const double close = source.close[slot];
    if (isUsablePrice(close)) updateLastPrice(symbolScratch, close, true);
    if (matchingModeThree) updatePriceFields(symbolScratch, source, slot);
    else simulator.processQuote(symbolScratch, makeBarQuote(source, slot));
  }
}

// The lending books also need a mark price to roll over, which markOf supplies; the other two
// kinds roll over from their own state.
void MarginTradingEngine::updateAllDates(int) {
  for (auto& [symbol, book] : secuPositions) book->newTradingDay();
  for (auto& [symbol, book] : tradingPositions) book->newTradingDay();
  for (auto& [symbol, book] : secuLendingPositions) book->newTradingDay(markOf(symbol, *book));
}

// Reaches only the books that exist now. A book made later takes its data for the current trading
// date when it is constructed.
void MarginTradingEngine::updateAllDatesSecurityReferenceData(int day) {
  for (auto& [symbol, book] : secuPositions) book->updateMarginInfo(day);
  for (auto& [symbol, book] : tradingPositions) book->updateMarginInfo(day);
  for (auto& [symbol, book] : secuLendingPositions) book->updateMarginInfo(day);
}

}  // namespace vlm::BacktestPlugin
