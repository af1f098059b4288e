// Order-by-order data with the time grid of a frequency (data type 5) or with snapshot
// rows (data type 6): rows walked one by one across frequency intervals and trading
// days, ticks fed to the simulator of their exchange.
#include "engine/runtime/blocking_region.h"
#include "engine/types/calendar.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/stock/held_symbol.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"
#include "plugins/backtest/stock/stock_quotes.h"
#include "plugins/matching_engine/core/plugin_manager.h"
#include "plugins/matching_engine/stock_tick/stock_tick_engine.h"

namespace vlm::BacktestPlugin {

namespace stock_tick_flow {

// Feeds order-by-order rows to the exchange simulators and hands them to the strategy in windows
// of consecutive rows. handleMixedQuotation walks the table and closes a window when the timestamp
// changes (data type 6) or the frequency interval passes (data type 5). updateTickQuotation then
// feeds that window and delivers it, with updateQuoteFromTickRow doing the work for each row. A
// new trading day must first finish the day before and then run beginTickDay, so that prices and
// the context date are set before its rows are handled. The simulators' locks, held per batch by
// TickBatchLocks, and symbolScratch are shared by these steps.
constexpr int ENTRUST = 0, TRADE = 1, SNAPSHOT = 2;

}  // namespace stock_tick_flow

using namespace stock_tick_flow;

void StockBacktestEngine::handleMixedQuotation(Heap* callerHeap, const TablePtr& fed) {
  const TablePtr quotation = bindTableToWalk(fed, STOCK_GROUP, true, false, true, false);
  initQuotationCache(quotationCache, createEmptyTableLike(quotation));
  setDataSource(callerHeap, quotation);
  // A table continuing a day under way gives that day's prices again (none on the first
  // table: the first day change sets them).
  if (currentTradeDate != NO_TRADE_DATE) setPrevClosePrices(callerHeap, currentTradeDate, false);
  QuotationKeyColumns keys = getQuotationKeyColumns(quotation, STOCK_GROUP, quotationColumns, true, false, true,
                                                    config.bondMarket);
  const bool withSnapshots = config.dataType == 6;
  const long long rowCount = quotation->size();
  // Rows from windowStart up to, but not including, the current row are pending. A firstRowPastEnd
  // of -1 means that no such row has been found.
  long long windowStart = 0, firstRowPastEnd = -1;
  TextSlot symbols;
  LongSlot times;
  // The slots hold one batch at a time, so index i of a slot is table row first + i, while
  // windowStart stays a table row and can lie in an earlier batch.
  for (long long first = 0; first < rowCount; first += QUOTATION_BATCH_ROWS) {
    // The simulators stay locked over the batch: with a window per timestamp, locking them
    // for each window costs more than feeding its tick.
    const TickBatchLocks held(*this);
    int n = static_cast<int>(std::min<long long>(QUOTATION_BATCH_ROWS, rowCount - first));
    readSlot(keys.symbol, static_cast<int>(first), n, symbols);
    readSlot(keys.time, static_cast<int>(first), n, times);
    for (int i = 0; i < n; ++i) {
      const long long row = first + i;
      // The marker closes the pending window before the day and the run are ended. The window
      // stops at the marker row, or at firstRowPastEnd if that was set, and later rows of the
      // table are not read.
      if (symbols[i] == "END") {
        setRunState(false);
        long long end = firstRowPastEnd != -1 ? firstRowPastEnd : row;
        updateTickQuotation(callerHeap, withSnapshots ? 0 : 1, quotation, windowStart, end,
                            withSnapshots ? 0 : static_cast<int>(lastFrequencyBucket), false);
        handleAfterTrade(callerHeap, false);
        callFinalize(callerHeap);
        return;
      }
      const long long time = times[i];
      if (time == 0) throwZeroQuotationTime();
      if (checkDataSourceWindow(row, time, windowStart, firstRowPastEnd, quotationSource.batchEnd)) continue;
      const int day = static_cast<int>(MatchingEnginePlugin::dayOf(time));
      const long long last = lastQuotationTime;
      if (!withSnapshots) {
        // Subtracting 1 puts a time that falls exactly on a boundary into the interval it ends.
        // With a frequency of 1000, time 1000 gives floorDiv(999, 1000) = 0 and time 1001 gives 1.
        const long long bucket = calendar::floorDiv(time - 1, config.frequency);
        // The first row starts the first interval: no interval has passed before it.
        if (last == NO_QUOTATION_TIME) lastFrequencyBucket = bucket;
        if (lastFrequencyBucket > bucket) throwBacktestError("The timestamp of quotation must be incremental.");
        // The current row belongs to the new interval, so the window ends before it and is
        // delivered under the number of the old interval. lastFrequencyBucket may change only
        // after that call.
        if (lastFrequencyBucket < bucket) {
          updateTickQuotation(callerHeap, 1, quotation, windowStart, row, static_cast<int>(lastFrequencyBucket),
                              false);
          lastFrequencyBucket = bucket;
        }
      }
      if (last != NO_QUOTATION_TIME && MatchingEnginePlugin::dayOf(last) == day) {
        // With times 100, 100, 103, the third row hands on rows 0 and 1 and becomes the first row
        // of the next window.
        if (withSnapshots && time != last) updateTickQuotation(callerHeap, 0, quotation, windowStart, row, 0, false);
        // A time going back within a day, once the rows of the time before were handed on.
        // (With a frequency only the intervals keep their order: the rows of one interval
        // are handed on together.)
        if (withSnapshots && time < last) throwUnsortedQuotation();
        // Both times move on only after the earlier window was handed on, so the context still
        // holds the earlier time during that window's callbacks.
        lastQuotationTime = time;
        setContextTradeTime(time);
        continue;
      }
      if (last != NO_QUOTATION_TIME) {
        // The old day's last timestamp has to be handed on before its after-trade step. With a
        // frequency, the interval check above has already handed on the window if this row opened
        // a new interval.
        if (withSnapshots) updateTickQuotation(callerHeap, 0, quotation, windowStart, row, 0, false);
        handleAfterTrade(callerHeap, false);
        updateAllDates(day);
      }
      beginTickDay(callerHeap, day, time);
      if (withSnapshots && last != NO_QUOTATION_TIME && time != last)
        updateTickQuotation(callerHeap, 0, quotation, windowStart, row, 0, false);
      lastQuotationTime = time;
      setContextTradeTime(time);
    }
  }
  // No later row has closed the window of the last timestamp or interval, so its rows are still
  // pending when the table ends.
  flushQuotationRange(callerHeap, quotation, windowStart, firstRowPastEnd, rowCount, false, true);
}

// Takes both simulator locks, or neither when matching mode three is on or a simulator is absent.
// heldTickLocks then points into this object, and tickSimulatorLock finds the locks through it.
StockBacktestEngine::TickBatchLocks::TickBatchLocks(StockBacktestEngine& engine)
    : engine_(engine), previous_(engine.heldTickLocks) {
  if (engine.matchingModeThree || !engine.xshgMatchEngine || !engine.xsheMatchEngine) return;
  locks_[0] = lockBlocking(engine.xshgMatchEngine->engineMutex());
  locks_[1] = lockBlocking(engine.xsheMatchEngine->engineMutex());
  engine.heldTickLocks = locks_;
}

// The pointer is restored before the members are destroyed, so heldTickLocks no longer refers to
// these locks when they are released. This also holds when an exception leaves the batch.
StockBacktestEngine::TickBatchLocks::~TickBatchLocks() { engine_.heldTickLocks = previous_; }

// Prefers the lock held by the batch and otherwise locks the caller's own, once: for three
// Shenzhen ticks in a row, the first call locks and the next two return the same lock. The result
// may refer to `own`, which must therefore outlive its use.
std::unique_lock<MatchingEnginePlugin::Mutex>& StockBacktestEngine::tickSimulatorLock(
    bool shanghai, std::unique_lock<MatchingEnginePlugin::Mutex>& own) {
  std::unique_lock<MatchingEnginePlugin::Mutex>* held = heldTickLocks ? &heldTickLocks[shanghai ? 0 : 1] : nullptr;
  if (held && held->owns_lock()) return *held;
  if (!own.owns_lock()) own = lockBlocking((shanghai ? xshgMatchEngine : xsheMatchEngine)->engineMutex());
  return own;
}

// Prepares everything the before-trading callback may look at, and calls it last. The same date as
// the current one is accepted; only an earlier one is refused.
void StockBacktestEngine::beginTickDay(Heap* callerHeap, int day, long long time) {
  if (day < currentTradeDate) throwBacktestError("The dates of quotation must be increasive.");
  const int previousDay = currentTradeDate;
  currentTradeDate = day;
  // Clearing the positions makes this a one-time step: later days find none and skip the loading.
  if (config.initialPositions) {
    loadInitialPositions(callerHeap);
    config.initialPositions.clear();
  }
  setPrevClosePrices(callerHeap, day);
  // currentTradeDate already holds the new day here, so the day before has to come from the copy
  // taken above.
  if (config.stockDividend) handleStockDiviend(previousDay);
  setContextTradeDate(day);
  setContextTradeTime(time);
  callBeforeTrading(callerHeap, day, time);
}

// Moves `start` up to `end` only once the window was delivered. When the window was only fed, it
// returns early and leaves delivery to a later call.
void StockBacktestEngine::updateTickQuotation(Heap* callerHeap, int mode, const TablePtr& quotation, long long& start,
                                              long long end, int interval, bool deferCallback) {
  checkCachedQuotationRange(start, end, quotationSource.batchStart, quotationSource.batchEnd);
  // The row lists are created once and then only emptied, which keeps their memory for the next
  // window.
  if (!windowSlots) windowSlots = std::make_unique<TickWindowSlots>();
  for (std::vector<int>& kept : windowSlots->rows) kept.clear();
  // While this pointer is set, updateQuoteFromTickRow records the table rows it passes, sorted by
  // kind. It is reset right after feeding, so that rows walked outside a window are not added.
  fedTickRows = windowSlots->rows;
  const bool fedOnly = feedWindowToSimulator(callerHeap, start, end, deferCallback);
  fedTickRows = nullptr;
  if (fedOnly) return;
  deliverTickWindow(callerHeap, mode == 1, quotation, start, end, interval);
  start = end;
}

// Handles the half-open slot range from firstSlot to endSlot. Slots count from the start of the
// cached batch: with batchStart 2048, slot 5 is table row 2053.
void StockBacktestEngine::updateQuoteFromTickRow(Heap* callerHeap, int firstSlot, int endSlot) {
  StockQuotationSource& source = quotationSource;
  // A simulator not held by the batch is locked at its first tick of the rows and stays
  // locked over the rest, rather than being locked once per tick.
  std::unique_lock<MatchingEnginePlugin::Mutex> locks[2];
  for (int slot = firstSlot; slot < endSlot; ++slot) {
    const int kind = source.sourceType[slot];
    if (fedTickRows)
      fedTickRows[kind == ENTRUST || kind == TRADE ? kind : SNAPSHOT].push_back(
          static_cast<int>(source.batchStart + slot));
    std::string_view symbolText = source.symbol[slot];
    // An empty universe lets every symbol through.
    if (!universe.empty() && !universe.contains(symbolText)) continue;
    // The calls below for the simulator, last price, limit prices and compiled message read the
    // symbol from symbolScratch, so it must be set before them for each row.
    holdSymbol(symbolScratch, symbolText);
    double price = source.price[slot];
    if (kind == ENTRUST || kind == TRADE) {
      const int exchange = source.tickSymbolSource[slot];
      // The value is used below as an index into the locks and handler places, 0 for Shanghai and
      // 1 for Shenzhen, so it has to be checked first.
      if (exchange != 0 && exchange != 1) throwBacktestError("invalid symbol source value.");
      const int orderType = source.orderType[slot];
      if (kind == TRADE && orderType != 0 && orderType != 1)
        throwBacktestError("orderType must be 0 or 1 in trade quotation.");
      if (kind == ENTRUST && orderType != 1 && orderType != 2 && orderType != 3 && orderType != 10)
        throwBacktestError("orderType must be 1, 2, 3, 10 in entrust quotation.");
      // Only the simulators' interval snapshots (data type 5) ask which symbols traded.
      if (!config.tickWithSnapshots) (exchange == 0 ? xshgIntervalSymbols : xsheIntervalSymbols).note(symbolText);
      // In matching mode three the ticks reach no simulator, but they still fill messages and
      // trigger the algo order step below.
      if (!matchingModeThree) {
        const MatchEnginePtr& simulator = exchange == 0 ? xshgMatchEngine : xsheMatchEngine;
        static_cast<MatchingEnginePlugin::StockTickEngine*>(simulator.get())
            ->processQuote(tickSimulatorLock(exchange == 0, locks[exchange]), symbolScratch, makeTickQuote(source, slot),
                           tickHandlerPlaces[exchange].of(symbolText));
      }
    } else if (kind == SNAPSHOT) {
      if (config.dataType == 5) throwBacktestError("Invalid snapshot quotation in data type 5.");
      // For a snapshot, the last price replaces the tick price and is also what the algo order
      // step receives. An unusable one leaves the stored last price as it was.
      price = source.lastPrice[slot];
      if (isUsablePrice(price)) updateLastPrice(symbolScratch, price, true);
      if (matchingModeThree) updatePriceFields(symbolScratch, source, slot);
      setSymbolLimitPrices(slot);
    } else {
      throwBacktestError("Invalid source type " + std::to_string(kind) + ".");
    }
    if (config.jit && (kind == SNAPSHOT || takesTicks())) fillTickMessage(kind, slot);
    // Runs after the row has reached the simulator or updated the last price, so the algo orders
    // and cancels are handled against the state that includes this row.
    fireAlgoOrdersAndCancel(callerHeap, source.timestamp[slot], price);
  }
}

// Sets the limits in both simulators, because the exchange of a snapshot row is not determined
// here.
void StockBacktestEngine::setSymbolLimitPrices(int slot) {
  double up = quotationSource.upLimitPrice[slot], down = quotationSource.downLimitPrice[slot];
  for (const MatchEnginePtr& simulator : {xshgMatchEngine, xsheMatchEngine})
    simulator->setSymbolLimitPrice(symbolScratch, up, down);
}

}  // namespace vlm::BacktestPlugin
