// Appending quotations to a stock engine: the table is dispatched by data type, and each
// window of rows the flow hands over is first fed to the simulator row by row (prices,
// limits, algorithm orders and listed cancels), then delivered to the strategy. Snapshot
// and bar rows of symbols without orders wait in heldQuotes until the simulator needs them.
#include "engine/runtime/blocking_region.h"
#include "engine/tables/sub_table.h"
#include "engine/util/util.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/window_hints.h"
#include "plugins/backtest/quotation/cached_row_walk.h"
#include "plugins/backtest/stock/held_symbol.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"
#include "plugins/backtest/stock/stock_quotes.h"
#include "plugins/matching_engine/stock_bar/mid_low_snapshot_engine.h"
#include "plugins/matching_engine/stock_snapshot/stock_snapshot_engines.h"
#include "plugins/matching_engine/stock_tick/stock_tick_engine.h"

namespace vlm::BacktestPlugin {

namespace stock_flow {


template <class Engine>
Engine& simulatorAs(const MatchEnginePtr& simulator) {
  return *static_cast<Engine*>(simulator.get());
}

}  // namespace stock_flow

using namespace stock_flow;
using namespace window_hints;

void StockBacktestEngine::appendQuotationMsg(Heap* callerHeap, const TablePtr& quotation) {
  AppendScope append(*this, callerHeap);
  // Snapshot levels lent to the simulator are copied, and the last message written,
  // before the table may go, however the append ends.
  struct KeepLentLevels {
    StockBacktestEngine& engine;
    ~KeepLentLevels() {
      // Quotes still held point into the table: they reach the simulator now. (After a
      // failure only: the append's own end hands them over where a failure can report.)
      if (engine.holdsQuotes()) {
        try {
          engine.releaseHeldQuotes();
        } catch (...) {
          engine.dropHeldQuotes();
        }
      }
      engine.heldQuotes.rows.unbind();  // nothing refers to the table's rows any more
      engine.keepLentSnapshotLevels();
      // The last message handed to the strategy is written before its table may go.
      try {
        engine.snapshotMessages.settle();
      } catch (...) {
        engine.snapshotMessages.forgetColumnReads();
      }
    }
  } keepLentLevels{*this};
  runDeferredInitialize(callerHeap, quotation);
  switch (config.dataType) {
    case 1:
    case 2:
    case 3:
    case 4:
      dispatchQuotation(callerHeap, quotation, quotationSource.batchEnd);
      break;
    case 5:
    case 6:
      handleMixedQuotation(callerHeap, quotation);
      break;
    default:
      appendTickReplay(callerHeap, quotation);
  }
  releaseHeldQuotes();
}

void StockBacktestEngine::setDataSource(Heap* callerHeap, const TablePtr& quotation) {
  createCallbackViews(quotation);
  if (config.dataType != 0) prepareIndicatorInputs(callerHeap, quotation);
  quotationSource.load(config, callbackForSnapshot, quotation, quotationColumns);
  // Snapshots are held back from the simulator as their rows where the table is read in
  // place (those held from another table reach it first).
  if (heldQuotes.snapshots.holdsAny()) releaseHeldQuotes();
  if (config.dataType == 1 && holdsQuotesBack()) heldQuotes.rows.bind(quotationSource.columns, STOCK_SNAPSHOT_ROW);
  else heldQuotes.rows.unbind();
  readBatchSymbols();
  snapshotMessages.forgetColumnReads();
  // Snapshot rows handed to the strategy one message per call are recorded and each
  // message is built at its call (see DictMsgInstances), when a message is exactly its
  // row. Decided with the first table, before any message is filled.
  if ((config.dataType == 1 || config.dataType == 2) && !snapshotMessages.schemaReady)
    snapshotMessages.setDeferred(!config.jit && !config.msgAsTable && config.createdByBacktester &&
                                 !config.msgAsPiecesOnSnapshot && callbackForSnapshot == 0 &&
                                 quotationColumns.extendNames.empty());
  if (!config.jit) return;
  switch (config.dataType) {
    case 1:
    case 2:
      snapshotJITMessages.initFromColumns(quotationColumns, callbackForSnapshot != 0, "JITSnapshotMsg");
      break;
    case 3:
    case 4:
      barJITMessages.init(quotationColumns, "JITBarMsg");
      break;
    case 5:
    case 6:
      initTickMessagePools();
      break;
    default:
      break;
  }
}

void StockBacktestEngine::readBatchSymbols() {
  readSlot(quotationSource.columns[0], quotationSource.batchStart, quotationSource.batchSize(),
           quotationSource.symbol);
}

void StockBacktestEngine::cacheDataFromSource() {
  quotationSource.fetchNextBatch(config, callbackForSnapshot);
  readBatchSymbols();
}

// ---- window updates ------------------------------------------------------------------------------

void StockBacktestEngine::updateSnapshotQuotation(Heap* callerHeap, long long& start, long long end,
                                                  long long timestamp, bool barClosed, bool deferCallback,
                                                  long long barTime) {
  checkCachedQuotationRange(start, end, quotationSource.batchStart, quotationSource.batchEnd);
  if (feedWindowToSimulator(callerHeap, start, end, deferCallback)) return;
  deliverSnapshotWindow(callerHeap, start, end, timestamp, barClosed, barTime);
}

void StockBacktestEngine::updateBarQuotation(Heap* callerHeap, const TablePtr& quotation, long long& start,
                                             long long end, bool deferCallback) {
  checkCachedQuotationRange(start, end, quotationSource.batchStart, quotationSource.batchEnd);
  if (feedWindowToSimulator(callerHeap, start, end, deferCallback)) return;
  const TablePtr& keptRows = quotationCache.snapshotRows;
  if (!config.jit && !config.msgAsTable && !indicatorState.specs[KLINE_INDICATOR].active() &&
      !(keptRows && keptRows->size() > 0)) {
    // The strategy takes the bars as messages only: no view of the window's rows is read
    // (the one it is handed stands for them).
    if (config.dataType == 3 && !universe.empty()) seenBarSymbols.clear();
    if (rowIndexes->size() > 0) callOnBarData(callerHeap, barView, currentBarTime);
    start = end;
    return;
  }
  bool usedSnapshotCache = false;
  CallbackTables tables =
      buildBarCallbackTables(quotation, indicatorState.specs[KLINE_INDICATOR].input, usedSnapshotCache);
  callBarStep(callerHeap, tables.bars, currentBarTime);
  resetCallbackTables(usedSnapshotCache, false);
  start = end;
}

void StockBacktestEngine::callBarStep(Heap* callerHeap, const TablePtr& bars, long long lastBarTime) {
  if (config.dataType == 3 && !universe.empty()) seenBarSymbols.clear();
  if (!bars || bars->size() == 0) return;
  if (config.jit) callOnBarDataJIT(callerHeap, bars);
  else callOnBarData(callerHeap, bars, lastBarTime);
}

bool StockBacktestEngine::feedWindowToSimulator(Heap* callerHeap, long long cursor, long long target,
                                                bool feedOnly) {
  feedWindowFirst = cursor;
  // Snapshots and bars go to the simulator one row at a time, each taking its mutex: held
  // here for a window of several rows, each row's take is the owner's cheap re-entry.
  std::unique_lock<MatchingEnginePlugin::Mutex> simulatorHeld;
  if (config.dataType >= 1 && config.dataType <= 4 && !matchingModeThree && stockMatchEngine && target - cursor > 1)
    simulatorHeld = lockBlocking(stockMatchEngine->engineMutex());
  walkCachedRows(
      quotationSource, cursor, target, [&](int first, int last) { feedQuotationRow(callerHeap, first, last); },
      [&] { cacheDataFromSource(); });
  return feedOnly;
}

void StockBacktestEngine::feedQuotationRow(Heap* callerHeap, int firstSlot, int endSlot) {
  if (endSlot <= firstSlot) return;
  switch (config.dataType) {
    case 1:
    case 2:
      updateQuoteFromSnapshotRowOwn(callerHeap, firstSlot, endSlot);
      break;
    case 3:
    case 4:
      updateQuoteFromBarRowOwn(callerHeap, firstSlot, endSlot);
      break;
    default:
      updateQuoteFromTickRow(callerHeap, firstSlot, endSlot);
  }
}

// ---- rows into the simulator ------------------------------------------------------------------

void StockBacktestEngine::updateQuoteFromSnapshotRowOwn(Heap* callerHeap, int firstSlot, int endSlot) {
  StockQuotationSource& source = quotationSource;
  // (Data type 2 brings each row's trades, which the simulator walks as they come.)
  const bool holding = holdsQuotesBack() && config.dataType == 1;
  for (int slot = firstSlot; slot < endSlot; ++slot) {
    const long long row = source.batchStart + slot;
    if (!matchingModeThree) prefetchHeldQuote(row - feedWindowFirst + HELD_QUOTE_PREFETCH_ROWS);
    if (!admitRow(slot)) continue;
    if (pendingBarRows.mode != 0) updateSymbolRowPositions(pendingBarRows, source.timestamp[slot], row, symbolScratch);
    if (callbackForSnapshot != 2) fillSnapshotMessage(slot, static_cast<int>(row));
    const double last = source.lastPrice[slot];
    // A row read in place is read when it reaches the simulator; another one now.
    const bool inPlace = holding && heldQuotes.rows.reads(row);
    SnapshotRow quoteRow;
    if (holding && !inPlace) readSnapshotRow(source, slot, quoteRow);
    else if (!holding && !matchingModeThree) fillSnapshotQuote(source, slot, config.dataType, snapshotQuote, true);
    if (isUsablePrice(last)) updateLastPrice(symbolScratch, last, true, lastPriceHint(row - feedWindowFirst));
    if (matchingModeThree) {
      updatePriceFields(symbolScratch, source, slot);
    } else {
      auto& entry = heldQuotes.snapshots.at(symbolScratch, heldQuoteHint(row - feedWindowFirst));
      if (inPlace) {
        heldQuotes.snapshotRow(entry, row, source.timestamp[slot]);
      } else if (holding) {
        heldQuotes.snapshotNow(entry, quoteRow);
      } else {
        auto& simulator = simulatorAs<MatchingEnginePlugin::XSHGStockSnapshotEngine>(stockMatchEngine);
        simulator.processQuote(entry.text, snapshotQuote, entry.place);
      }
    }
    fireAlgoOrdersAndCancel(callerHeap, source.timestamp[slot], last);
  }
}

void StockBacktestEngine::processSnapshot(HeldSymbol& entry, const SnapshotRow& row, bool held) {
  MatchingEnginePlugin::StockSnapshotQuote& quote = held ? heldSnapshotQuote : snapshotQuote;
  fillSnapshotQuote(row, quote, true);
  simulatorAs<MatchingEnginePlugin::XSHGStockSnapshotEngine>(stockMatchEngine).processQuote(entry.text, quote,
                                                                                          entry.place);
}

void StockBacktestEngine::processBar(HeldSymbol& entry, const MatchingEnginePlugin::StockBarQuote& bar) {
  simulatorAs<MatchingEnginePlugin::MidLowSnapshotEngine>(stockMatchEngine).processQuote(entry.text, bar, entry.place);
}

bool StockBacktestEngine::mayWait(const HeldSymbol&, long long time, bool bar) const {
  return bar || MatchingEnginePlugin::timeOfDay(time) <= MatchingEnginePlugin::TOD_1500;
}

void StockBacktestEngine::reached(HeldSymbol& entry, long long time, bool bar) {
  if (!bar && MatchingEnginePlugin::timeOfDay(time) > MatchingEnginePlugin::TOD_1500) entry.closed = true;
}

bool StockBacktestEngine::holdsQuotesBack() const {
  return !matchingModeThree && !config.mutualTrigger && stockMatchEngine &&
         (!config.multiAssetSubEngine || config.dataType == 3 || config.dataType == 4);
}

void StockBacktestEngine::releaseHeldQuotes() {
  if (!holdsQuotes()) return;
  // One take of the simulator's mutex for them all (each quote's own take re-enters it).
  std::unique_lock<MatchingEnginePlugin::Mutex> held = lockBlocking(stockMatchEngine->engineMutex());
  heldQuotes.releaseAll();
}

void StockBacktestEngine::dropHeldQuotes() { heldQuotes.dropAll(); }

void StockBacktestEngine::beforeSimulatorOrder(const std::string& symbol) {
  if (!holdsQuotesBack()) return;
  if (config.dataType >= 1 && config.dataType <= 4) heldQuotes.beforeOrder(symbol, config.dataType >= 3);
}

[[gnu::always_inline]] inline size_t& StockBacktestEngine::lastPriceHint(long long place) {
  return hintAt(lastPriceHints, place, PriceMap::npos);
}

[[gnu::always_inline]] inline uint32_t& StockBacktestEngine::heldQuoteHint(long long place) {
  return hintAt(heldQuoteHints, place, HeldQuotes<HeldSnapshot, 2>::NONE);
}

void StockBacktestEngine::prefetchHeldQuote(long long place) const {
  const size_t at = hintPlace(place);
  if (at >= heldQuoteHints.size()) return;
  if (config.dataType == 3 || config.dataType == 4) heldQuotes.bars.prefetch(heldQuoteHints[at]);
  else heldQuotes.snapshots.prefetch(heldQuoteHints[at]);
}

void StockBacktestEngine::updateQuoteFromSnapshotRow(MarketQuotationSource& source, const std::string& symbol,
                                                     int slot, QuotePlaces& places) {
  const double last = source.lastPrice[slot];
  if (isUsablePrice(last)) updateLastPrice(symbol, last, true, places.lastPrice);
  if (matchingModeThree) {
    updatePriceFields(symbol, source, slot);
    return;
  }
  fillSnapshotLevels(source, slot, snapshotQuote);
  simulatorAs<MatchingEnginePlugin::XSHGStockSnapshotEngine>(stockMatchEngine).processQuote(symbol, snapshotQuote);
}

void StockBacktestEngine::updateQuoteFromBarRow(const MarketQuotationSource& source, const std::string& symbol,
                                                int slot, QuotePlaces& places) {
  const double close = source.close[slot];
  if (isUsablePrice(close)) updateLastPrice(symbol, close, true, places.lastPrice);
  if (matchingModeThree) {
    updatePriceFields(symbol, source, slot);
    return;
  }
  heldQuotes.bar(heldQuotes.bars.at(symbol, places.entry), makeBarQuote(source, slot), holdsQuotesBack());
}

void StockBacktestEngine::keepLentSnapshotLevels() {
  if ((config.dataType != 1 && config.dataType != 2) || matchingModeThree || !stockMatchEngine) return;
  simulatorAs<MatchingEnginePlugin::XSHGStockSnapshotEngine>(stockMatchEngine).keepLentLevels();
}

bool StockBacktestEngine::admitRow(int slot) {
  std::string_view symbolText = quotationSource.symbol[slot];
  if (filterByUniverse(symbolText, quotationSource.batchStart + slot)) return false;
  holdSymbol(symbolScratch, symbolText);
  return true;
}

void StockBacktestEngine::fillSnapshotMessage(int slot, int row) {
  if (config.jit) {
    snapshotJITMessages.growIfFull();
    if (config.dataType == 1) snapshotJITMessages.fillStockSnapshotMsg(quotationSource, symbolScratch, row, slot);
    else snapshotJITMessages.fillStockSnapshotTradeMsg(quotationSource, symbolScratch, row, slot);
  } else if (!config.msgAsTable) {
    snapshotMessages.growIfFull(quotationColumns, callbackForSnapshot != 0);
    if (snapshotMessages.deferred()) snapshotMessages.recordRow(quotationSource.columns, row);
    else if (config.dataType == 1) snapshotMessages.fillSnapshotMsg(quotationSource, symbolScratch, row, slot);
    else snapshotMessages.fillTradeMsg(quotationSource, symbolScratch, row, slot);
  }
}

void StockBacktestEngine::updateQuoteFromBarRowOwn(Heap* callerHeap, int firstSlot, int endSlot) {
  StockQuotationSource& source = quotationSource;
  const bool holding = holdsQuotesBack();
  for (int slot = firstSlot; slot < endSlot; ++slot) {
    const long long row = source.batchStart + slot;
    if (!matchingModeThree) prefetchHeldQuote(row - feedWindowFirst + HELD_QUOTE_PREFETCH_ROWS);
    if (!admitRow(slot)) continue;
    if (config.jit) {
      barJITMessages.growIfFull();
      barJITMessages.fillBarMsg(source, symbolScratch, static_cast<int>(row), slot);
    } else if (!config.msgAsTable) {
      barMessages.growIfFull(quotationColumns, false);
      barMessages.fillBarMsg(source, symbolScratch, static_cast<int>(row), slot);
    }
    currentBarTime = source.timestamp[slot];
    const double close = source.close[slot];
    if (isUsablePrice(close)) updateLastPrice(symbolScratch, close, true, lastPriceHint(row - feedWindowFirst));
    if (matchingModeThree) {
      updatePriceFields(symbolScratch, source, slot);
    } else {
      auto& entry = heldQuotes.bars.at(symbolScratch, heldQuoteHint(row - feedWindowFirst));
      heldQuotes.bar(entry, makeBarQuote(source, slot), holding);
    }
    fireAlgoOrdersAndCancel(callerHeap, source.timestamp[slot], close);
  }
}

void StockBacktestEngine::fireAlgoOrders(Heap* callerHeap, long long time, double price) {
  triggerAlgoOrders(callerHeap, symbolScratch, time, price);
  std::vector<long long> listed;
  listed.swap(algoOrdersToCancel);
  for (long long id : listed) cancelOrderById(callerHeap, id);
}

}  // namespace vlm::BacktestPlugin
