// Appending quotations to a futures engine: each window of rows the flow hands over is
// first walked row by row (the strategy's message, the last price, the simulator or, in
// matching mode 3, the limit prices, then take-profit and stop-loss orders and the
// cancels they list), then delivered to the strategy. Snapshot and bar rows of contracts
// without orders wait in heldQuotes until the simulator needs them.
#include <algorithm>

#include "engine/runtime/blocking_region.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/row_selection.h"
#include "plugins/backtest/common/window_hints.h"
#include "plugins/backtest/futures/future_backtest_engine.h"
#include "plugins/backtest/futures/future_quotes.h"
#include "plugins/backtest/quotation/cached_row_walk.h"
#include "plugins/backtest/quotation/indicator_input.h"
#include "plugins/backtest/stock/held_symbol.h"
#include "plugins/matching_engine/core/futures_handler.h"
#include "plugins/matching_engine/futures/futures_mid_low_snapshot_engine.h"
#include "plugins/matching_engine/futures/futures_snapshot_engine.h"

namespace vlm::BacktestPlugin {

namespace future_quotation_flow {

using MatchingEnginePlugin::FuturesMidLowSnapshotEngine;
using MatchingEnginePlugin::FuturesSnapshotEngine;

// The cast is unchecked: the caller must know from config.dataType which simulator it holds. Bar
// data goes with barSimulator, other data with this one.
FuturesSnapshotEngine& snapshotSimulator(const MatchEnginePtr& simulator) {
  return *static_cast<FuturesSnapshotEngine*>(simulator.get());
}

FuturesMidLowSnapshotEngine& barSimulator(const MatchEnginePtr& simulator) {
  return *static_cast<FuturesMidLowSnapshotEngine*>(simulator.get());
}

}  // namespace future_quotation_flow

using namespace future_quotation_flow;

// The deferred initialisation runs before any row is dispatched, and the held quotes are released
// after the last one. Because releaseHeld is declared after append, its destructor runs while the
// append scope is still open.
void FutureBacktestEngine::appendQuotationMsg(Heap* callerHeap, const TablePtr& quotation) {
  AppendScope append(*this, callerHeap);
  struct ReleaseHeldQuotes {
    FutureBacktestEngine& engine;
    ~ReleaseHeldQuotes() {
      // Quotes still held point into the table: they reach the simulator now. (After a
      // failure only: the append's own end hands them over where a failure can report.)
      if (engine.heldQuotes.holdsAny()) {
        // This destructor may run while another exception is unwinding, and one leaving it would
        // end the process. A release that fails therefore drops the quotes instead.
        try {
          engine.releaseHeldQuotes();
        } catch (...) {
          engine.dropHeldQuotes();
        }
      }
      // Done after a successful append too: the binding made in setDataSource belongs to this
      // table's columns and must not outlive the append.
      engine.heldQuotes.rows.unbind();
    }
  } releaseHeld{*this};
  runDeferredInitialize(callerHeap, quotation);
  dispatchQuotation(callerHeap, quotation, quotationSource.batchEnd);
  releaseHeldQuotes();
}

void FutureBacktestEngine::setDataSource(Heap* callerHeap, const TablePtr& quotation) {
  if (config.enableIndicatorOptimize)
    prepareSnapshotAndBarIndicatorInputs(callerHeap, quotation, indicatorState.specs[SNAPSHOT_INDICATOR].input,
                                         indicatorState.specs[KLINE_INDICATOR].input);
  createCallbackViews(quotation);
  // Must come before the rows are bound below, since the binding uses the columns this call sets
  // up.
  quotationSource.load(config, callbackForSnapshot, quotation, quotationColumns);
  // Snapshots are held back from the simulator as their rows where the table is read in
  // place (those held from another table reach it first).
  if (heldQuotes.snapshots.holdsAny()) releaseHeldQuotes();
  // Only snapshots are bound to be read in place. Without a binding, a snapshot that has to wait
  // is copied when its row is processed.
  if (config.dataType == 1 && holdsQuotesBack()) heldQuotes.rows.bind(quotationSource.columns, FUTURES_SNAPSHOT_ROW);
  else heldQuotes.rows.unbind();
  if (!config.jit) return;
  if (config.dataType == 1)
    snapshotJITMessages.initFromColumns(quotationColumns, callbackForSnapshot != 0, "JITSnapshotMsg");
  else if (isBarData(config.dataType))
    barJITMessages.init(quotationColumns, "JITBarMsg");
  else
    throwBacktestError("Jit for future only support dataType 1, 3, 4");
}

void FutureBacktestEngine::cacheDataFromSource() { quotationSource.fetchNextBatch(config, callbackForSnapshot); }

void FutureBacktestEngine::clearDataSource() { quotationSource.clearCachedColumns(); }

void FutureBacktestEngine::updateAllDates(int) {
  for (auto& [symbol, book] : longPositions) book->newTradingDay();
  for (auto& [symbol, book] : shortPositions) book->newTradingDay();
}

// Prices pass to the simulator in its own scale, so the scale is asked of the simulator that
// matches the data type.
double FutureBacktestEngine::priceScale() const {
  if (isBarData(config.dataType)) return barSimulator(matchEngine).getPriceScale();
  return snapshotSimulator(matchEngine).getPriceScale();
}

// ---- window updates ------------------------------------------------------------------------------

void FutureBacktestEngine::updateSnapshotQuotation(Heap* callerHeap, long long& start, long long end,
                                                   long long timestamp, bool barClosed, bool deferCallback,
                                                   long long barTime) {
  // The rows are fed before the strategy is called, so its callback finds the last prices of the
  // whole window. feedWindow takes start by value: when the callback is deferred, the caller's
  // start stays where it was.
  feedWindow(callerHeap, start, end);
  if (!deferCallback) deliverSnapshotWindow(callerHeap, start, end, timestamp, barClosed, barTime);
}

void FutureBacktestEngine::updateBarQuotation(Heap* callerHeap, const TablePtr& quotation, long long& start,
                                              long long end, bool deferCallback) {
  feedWindow(callerHeap, start, end);
  if (!deferCallback) deliverBarWindow(callerHeap, quotation, start, end);
}

void FutureBacktestEngine::feedWindow(Heap* callerHeap, long long start, long long end) {
  checkCachedQuotationRange(start, end, quotationSource.batchStart, quotationSource.batchEnd);
  // Each row reaches the simulator under its mutex: held here for a window of several
  // rows, each row's take is the owner's cheap re-entry. (Released before the strategy
  // is called.)
  windowFirstRow_ = start;
  // Starts out holding nothing, and stays so in matching mode 3, without a simulator or for a
  // single row. Otherwise it is released when this method returns, which is before the deliver
  // methods run.
  std::unique_lock<MatchingEnginePlugin::Mutex> simulatorHeld;
  if (!matchingModeThree && matchEngine && end - start > 1) simulatorHeld = lockBlocking(matchEngine->engineMutex());
  // The walk gets two callbacks: one processes a run of cached slots, the other fetches the next
  // batch when the cache is used up.
  walkCachedRows(
      quotationSource, start, end, [&](int first, int last) { processRows(callerHeap, first, last); },
      [&] { cacheDataFromSource(); });
}

// ---- rows ----------------------------------------------------------------------------------------

void FutureBacktestEngine::processRows(Heap* callerHeap, int first, int last) {
  if (last <= first) return;
  if (isBarData(config.dataType)) processBarRows(callerHeap, first, last);
  else processSnapshotRows(callerHeap, first, last);
}

// A row outside the universe is skipped altogether. For an admitted row symbolScratch_ is set
// here, and the rest of the row's work, including the algorithm orders, reads the symbol from
// there; so nothing may use it before this returns true.
bool FutureBacktestEngine::admitRow(int slot) {
  std::string_view symbolText = quotationSource.symbol[slot];
  if (filterByUniverse(symbolText, quotationSource.batchStart + slot)) return false;
  holdSymbol(symbolScratch_, symbolText);
  return true;
}

void FutureBacktestEngine::processSnapshotRows(Heap* callerHeap, int first, int last) {
  MarketQuotationSource& source = quotationSource;
  FuturesSnapshotEngine& simulator = snapshotSimulator(matchEngine);
  const double scale = simulator.getPriceScale();
  const bool holding = holdsQuotesBack();
  for (int slot = first; slot < last; ++slot) {
    if (!admitRow(slot)) continue;
    // A slot counts within the cached batch, a row within the table: with batchStart 1000, slot 5
    // is row 1005. Cached columns are read by slot, held rows and place hints by row.
    const int row = source.batchStart + slot;
    if (callbackForSnapshot != 2) {
      if (config.jit) {
        // Growing comes before filling, so the message about to be written has room.
        snapshotJITMessages.growIfFull();
        if (optionMessages)
          snapshotJITMessages.fillOptionSnapshotMsg(static_cast<OptionQuotationSource&>(source), symbolScratch_, row,
                                                    slot);
        else
          snapshotJITMessages.fillFutureSnapshotMsg(source, symbolScratch_, row, slot);
      } else if (!config.msgAsTable) {
        snapshotMessages.growIfFull(quotationColumns, callbackForSnapshot != 0);
        if (optionMessages) snapshotMessages.fillOptionSnapshotMsg(source, symbolScratch_, row, slot);
        else snapshotMessages.fillFutureSnapshotMsg(source, symbolScratch_, row, slot);
      }
    }
    const long long time = source.timestamp[slot];
    if (pendingBarRows.mode != 0) updateSymbolRowPositions(pendingBarRows, time, row, symbolScratch_);
    // A row read in place is read when it reaches the simulator; another one now (an option
    // engine checks a compiled strategy's level counts even when no simulator is fed).
    const bool inPlace = holding && heldQuotes.rows.reads(row);
    SnapshotRow quoteRow;
    // quoteRow stays unfilled for a row read in place and, with the one exception above, in
    // matching mode 3. The branches below that use it are reached just when it was filled here, so
    // the two sets of conditions must change together.
    if ((!matchingModeThree || (optionMessages && config.jit)) && !inPlace)
      readFuturesSnapshotRow(source, slot, quoteRow);
    RowPlaceHints& hints = rowPlaceHints(row);
    const double last = source.lastPrice[slot];
    // A row without a usable last price leaves the symbol's last price as it was.
    if (isUsablePrice(last)) updateLastPrice(symbolScratch_, last, true, hints.lastPrice);
    if (matchingModeThree) {
      // The limits are updated before algorithm orders fire, because an order sent by one of them
      // goes through checkOrder, which tests its price against them.
      updatePriceFields(symbolScratch_, source, slot, hints.limitPrices);
    } else {
      auto& entry = heldQuotes.snapshots.at(symbolScratch_, hints.entry);
      if (inPlace) {
        // Three ways to the simulator: note the row and its time and read the columns later, keep
        // the copied quoteRow, or, when nothing is held back, scale the quote and process it at
        // once.
        heldQuotes.snapshotRow(entry, row, time);
      } else if (holding) {
        heldQuotes.snapshotNow(entry, quoteRow);
      } else {
        fillFuturesSnapshotQuote(quoteRow, scale, snapshotQuote);
        simulator.processQuote(entry.text, snapshotQuote, entry.place);
      }
    }
    // Last step of the row, so orders fired here come after its price and quote have been taken
    // in. The raw last price is passed on, even when it is not usable.
    fireAlgoOrdersAndCancel(callerHeap, time, last);
  }
}

void FutureBacktestEngine::processBarRows(Heap* callerHeap, int first, int last) {
  MarketQuotationSource& source = quotationSource;
  const double scale = priceScale();
  const bool holding = holdsQuotesBack();
  for (int slot = first; slot < last; ++slot) {
    if (!admitRow(slot)) continue;
    const int row = source.batchStart + slot;
    if (config.jit) {
      barJITMessages.growIfFull();
      if (optionMessages)
        barJITMessages.fillOptionBarMsg(static_cast<OptionQuotationSource&>(source), symbolScratch_, row, slot);
      else
        barJITMessages.fillFutureBarMsg(source, symbolScratch_, row, slot);
    } else if (!config.msgAsTable) {
      barMessages.growIfFull(quotationColumns, false);
      if (optionMessages) barMessages.fillOptionBarMsg(source, symbolScratch_, row, slot);
      else barMessages.fillFutureBarMsg(source, symbolScratch_, row, slot);
    }
    // Set for each admitted bar, with or without a usable close, before algorithm orders fire with
    // the same time.
    currentBarTime = source.timestamp[slot];
    const double close = source.close[slot];
    RowPlaceHints& hints = rowPlaceHints(row);
    // A bar without a usable close keeps the symbol's earlier last price, on which the order
    // checks rely for orders of types other than 5.
    if (isUsablePrice(close)) updateLastPrice(symbolScratch_, close, true, hints.lastPrice);
    if (matchingModeThree) {
      updatePriceFields(symbolScratch_, source, slot, hints.limitPrices);
    } else {
      auto& entry = heldQuotes.bars.at(symbolScratch_, hints.entry);
      // Unlike a snapshot read in place, a bar is turned into a scaled quote right away; the
      // holding flag settles whether that quote may wait.
      heldQuotes.bar(entry, makeFuturesBarQuote(source, slot, scale), holding);
    }
    fireAlgoOrdersAndCancel(callerHeap, currentBarTime, close);
  }
}

void FutureBacktestEngine::fireAndCancelAlgoOrders(Heap* callerHeap, long long time, double price) {
  // A row without a price fires nothing: its null is no price to compare with.
  if (isUsablePrice(price)) triggerAlgoOrders(callerHeap, symbolScratch_, time, price);
  std::vector<long long> listed;
  // The list is taken over whole before the loop, so a cancel that adds ids does not disturb the
  // iteration. With 7 and 9 listed, both are cancelled now, while a 12 added meanwhile waits for
  // the next call. This part runs even when the price was not usable.
  listed.swap(algoOrdersToCancel);
  for (long long id : listed) cancelOrderById(callerHeap, id);
}

// Feeds one row with no universe filter, message or algorithm orders; those are left to the
// caller. The quote goes straight to the simulator and is not held.
void FutureBacktestEngine::feedSnapshotRow(MarketQuotationSource& source, const std::string& symbol, int slot,
                                           QuotePlaces& places) {
  const double last = source.lastPrice[slot];
  if (isUsablePrice(last)) updateLastPrice(symbol, last, true, places.lastPrice);
  if (matchingModeThree) {
    updatePriceFields(symbol, source, slot, places.limitPrices);
    return;
  }
  FuturesSnapshotEngine& simulator = snapshotSimulator(matchEngine);
  fillFuturesSnapshotQuote(source, slot, simulator.getPriceScale(), snapshotQuote);
  simulator.processQuote(symbol, snapshotQuote);
}

// The bar counterpart of feedSnapshotRow. The scale and the holding flag come in through feed, so
// they need not be worked out for each row, and the bar may be held back.
void FutureBacktestEngine::feedBarRow(const MarketQuotationSource& source, const std::string& symbol, int slot,
                                      QuotePlaces& places, const BarFeed& feed) {
  const double close = source.close[slot];
  if (isUsablePrice(close)) updateLastPrice(symbol, close, true, places.lastPrice);
  if (matchingModeThree) {
    updatePriceFields(symbol, source, slot, places.limitPrices);
    return;
  }
  heldQuotes.bar(heldQuotes.bars.at(symbol, places.entry), makeFuturesBarQuote(source, slot, feed.scale),
                 feed.holding);
}

// ---- held quotes ---------------------------------------------------------------------------------

bool FutureBacktestEngine::holdsQuotesBack() const {
  // Snapshots of a multi-asset sub-engine are not held back, in line with feedSnapshotRow, which
  // hands them over directly; its bars may be. In matching mode 3 there is no simulator to hold
  // quotes for.
  return !matchingModeThree && matchEngine && (!config.multiAssetSubEngine || isBarData(config.dataType));
}

void FutureBacktestEngine::releaseHeldQuotes() {
  // Leaving early when nothing is held also keeps matchEngine from being dereferenced where no
  // simulator is in use.
  if (!heldQuotes.holdsAny()) return;
  // One take of the simulator's mutex for them all (each quote's own take re-enters it).
  std::unique_lock<MatchingEnginePlugin::Mutex> held = lockBlocking(matchEngine->engineMutex());
  heldQuotes.releaseAll();
}

// Quotes held for the symbol have to reach the simulator ahead of the order; otherwise it would be
// matched against an older market.
void FutureBacktestEngine::beforeSimulatorOrder(const std::string& symbol) {
  if (holdsQuotesBack()) heldQuotes.beforeOrder(symbol, isBarData(config.dataType));
}

void FutureBacktestEngine::processSnapshot(HeldSymbol& entry, const SnapshotRow& row, bool held) {
  FuturesSnapshotEngine& simulator = snapshotSimulator(matchEngine);
  // Held and direct quotes are built in separate buffers, so releasing a held one does not
  // overwrite the quote of the direct path.
  MatchingEnginePlugin::FuturesSnapshotQuote& quote = held ? heldSnapshotQuote : snapshotQuote;
  fillFuturesSnapshotQuote(row, simulator.getPriceScale(), quote);
  simulator.processQuote(entry.text, quote, entry.place);
}

// The bar was scaled when it was made, so it passes through unchanged, whereas processSnapshot
// scales its row only now.
void FutureBacktestEngine::processBar(HeldSymbol& entry, const MatchingEnginePlugin::FuturesBarQuote& bar) {
  barSimulator(matchEngine).processQuote(entry.text, bar, entry.place);
}

bool FutureBacktestEngine::mayWait(const HeldSymbol& entry, long long time, bool) const {
  // A quote may wait while its session day is no later than the one recorded for the symbol. The
  // first quote of a later day may not, so the simulator sees the change of day in time.
  return MatchingEnginePlugin::futuresSessionDayStart(time) <= entry.dayStart;
}

void FutureBacktestEngine::reached(HeldSymbol& entry, long long time, bool) {
  // Taking the maximum keeps the recorded day from moving back: after a quote of day 5, a late one
  // of day 4 leaves it at 5, and mayWait goes on comparing with 5.
  entry.dayStart = std::max(entry.dayStart, MatchingEnginePlugin::futuresSessionDayStart(time));
}

}  // namespace vlm::BacktestPlugin
