// The quotation flow: an appended table walked row by row. Rows inside the backtest
// window are cut at day switches, at timestamp changes and (snapshots cut into bars) at
// bar boundaries, and each cut hands the rows gathered so far to the engine's update
// operation, which matches, prices and calls the strategy. The rows of the last
// timestamp are processed without a callback and kept: the timestamp may continue in
// the next table.
#include <climits>
#include <string_view>

#include "engine/tables/sub_table.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/core/backtest_engine.h"

namespace vlm::BacktestPlugin {

namespace quotation_flow {

enum class Handler { SNAPSHOT, SNAPSHOT_BAR, BAR };

// Runs the trading days without quotations of the margin engine's calendar up to the
// quotation date `date`: each ends its previous day, and each day without quotations
// gets its own beforeTrading and reference-data step.
void walkTradeDates(BacktestEngine& e, Heap* heap, int date) {
  int taken = NO_TRADE_DATE;
  while (true) {
    if (!e.tradeDates || e.tradeDateCursor >= e.tradeDates->size()) {
      if (date == taken) return;
      throwBacktestError("Invalid trade date: " + Util::createTemporal(DT_DATE, date)->getString() + ".");
    }
    int d = e.tradeDates->getInt(e.tradeDateCursor++);
    taken = d;
    e.handleAfterTrade(heap, false);
    e.updateAllDates(d);
    for (int day = e.currentTradeDate + 1; day < d; ++day) e.updateInterestAndFee();
    if (d == date) return;
    e.currentTradeDate = d;
    e.setContextTradeDate(d);
    e.callBeforeTrading(heap, d, NO_QUOTATION_TIME);
    e.updateAllDatesSecurityReferenceData(d);
  }
}

// The day end of the previous trading day before `date` starts (with the margin
// engine's trading days without quotations in between).
void endPreviousDay(BacktestEngine& e, Heap* heap, int date) {
  if (e.config.strategyGroup == MARGIN_GROUP) {
    walkTradeDates(e, heap, date);
    return;
  }
  e.handleAfterTrade(heap, false);
  e.updateAllDates(date);
}

// The steps of a new trading day shared by the handlers, from the trading day itself to
// the context's time (beforeTrading excluded).
void startTradingDay(BacktestEngine& e, Heap* heap, int date, long long time) {
  const int group = e.config.strategyGroup;
  if (group == MARGIN_GROUP && e.currentTradeDate == NO_TRADE_DATE) {
    if (!e.tradeDates || e.tradeDates->size() == 0) throwBacktestError("The num of trade days can't be zero");
    e.firstTradeDate = e.tradeDates->getInt(e.tradeDateCursor++);
    if (date != e.firstTradeDate)
      throwBacktestError(
          "The date of first quotation should be the same with first trade date, can't be empty.");
  }
  int previous = e.currentTradeDate;
  e.currentTradeDate = date;
  if (group == MULTI_ASSET_GROUP) e.setCurrentTradeDate(date);
  if (e.config.initialPositions) {
    e.loadInitialPositions(heap);
    e.config.initialPositions.clear();
  }
  if (e.config.stockDividend) e.handleStockDiviend(previous);
  e.setContextTradeDate(date);
  e.setContextTradeTime(time);
}

// The end of the data: what was gathered is delivered, the day ends and finalize runs.
void endOfData(BacktestEngine& e, Heap* heap, const TablePtr& quotation, Handler handler, long long pendingStart,
               long long end) {
  e.setRunState(false);
  if (handler == Handler::BAR) {
    e.updateBarQuotation(heap, quotation, pendingStart, end, false);
  } else {
    e.startLastBar();
    e.updateSnapshotQuotation(heap, pendingStart, end, NO_QUOTATION_TIME, handler == Handler::SNAPSHOT, false,
                              NO_QUOTATION_TIME);
  }
  e.handleAfterTrade(heap, false);
  e.callFinalize(heap);
}

void runHandler(BacktestEngine& e, Heap* heap, const TablePtr& fed, int& sourceBatchEnd, Handler handler) {
  const int group = e.config.strategyGroup;
  const bool bar = handler == Handler::BAR;
  // The date of a row is its trading day where the window counts trading days.
  const bool dayWindow = group == FUTURES_GROUP || group == OPTION_GROUP || group == MULTI_ASSET_GROUP ||
                         (handler == Handler::SNAPSHOT_BAR && group != STOCK_GROUP);
  const TablePtr quotation = e.bindTableToWalk(fed, group, !bar, bar, false, dayWindow);
  e.initQuotationCache(e.quotationCache, createEmptyTableLike(quotation));
  e.setDataSource(heap, quotation);
  e.bindContextScalars();
  QuotationKeyColumns keys = getQuotationKeyColumns(quotation, group, e.quotationColumns, !bar, bar, false,
                                                    e.config.bondMarket);
  if (!e.keyBatch) e.keyBatch = std::make_unique<QuotationKeyBatch>();
  QuotationKeyBatch& batch = *e.keyBatch;
  const bool readDays = dayWindow && keys.tradingDay;
  const bool minuteUniverse = bar && e.config.dataType == 3;
  const long long frequency = e.snapshotFrequency;
  long long pendingStart = 0;
  long long firstRowPastEnd = -1;
  // The time the context was given at the last row, while nothing ran since: the rows of
  // one timestamp then only check that the engine was not stopped.
  long long contextTimeSet = LLONG_MIN;
  const long long rowCount = quotation->size();
  for (long long batchStart = 0; batchStart < rowCount; batchStart += QUOTATION_BATCH_ROWS) {
    int n = static_cast<int>(std::min<long long>(QUOTATION_BATCH_ROWS, rowCount - batchStart));
    readSlot(keys.symbol, static_cast<int>(batchStart), n, batch.symbols);
    readSlot(keys.time, static_cast<int>(batchStart), n, batch.times);
    if (readDays) readSlot(keys.tradingDay, static_cast<int>(batchStart), n, batch.days);
    for (int i = 0; i < n; ++i) {
      const long long row = batchStart + i;
      const std::string_view symbol = batch.symbols[i];
      if (minuteUniverse && !e.universe.empty() && e.universe.size() <= e.seenBarSymbols.size()) {
        e.updateBarQuotation(heap, quotation, pendingStart, row, false);
        contextTimeSet = LLONG_MIN;
      }
      if (symbol == "END") {
        endOfData(e, heap, quotation, handler, pendingStart, firstRowPastEnd != -1 ? firstRowPastEnd : row);
        return;
      }
      const long long time = batch.times[i];
      if (time == 0) throwZeroQuotationTime();
      const int date = readDays ? batch.days[i] : static_cast<int>(MatchingEnginePlugin::dayOf(time));
      const long long compared = dayWindow ? date : time;
      if (compared < e.windowStart) {
        pendingStart = row + 1;
        if (row + 1 == sourceBatchEnd) e.cacheDataFromSource();
        continue;
      }
      if (compared > e.windowEnd) {
        if (firstRowPastEnd == -1) firstRowPastEnd = row;
        continue;
      }
      if (dayWindow) e.checkTradingDayRowTime(symbol, date, time, bar ? "tradeTime" : "timestamp");
      // A time going back within a day is refused once the rows before it took effect: the
      // handler's step at a change of time runs first (bars and snapshots hand on the rows
      // of the time before; rows of an open bar of snapshots are matched).
      const bool timeWentBack = date == e.quotationDate && time < e.lastQuotationTime;
      if (date != e.quotationDate) {
        contextTimeSet = LLONG_MIN;
        // Quotations must come in date order, whatever their kind.
        if (date < e.quotationDate) throwBacktestError("The dates of quotation must be increasive.");
        const bool previousDay = e.quotationDate != NO_TRADE_DATE;
        switch (handler) {
          case Handler::SNAPSHOT:
            if (previousDay) {
              e.updateSnapshotQuotation(heap, pendingStart, row, time, false, false, NO_QUOTATION_TIME);
              endPreviousDay(e, heap, date);
            }
            startTradingDay(e, heap, date, time);
            e.callBeforeTrading(heap, date, time);
            if (e.securityReferenceChanged || group == MARGIN_GROUP) {
              e.updateAllDatesSecurityReferenceData(date);
              e.securityReferenceChanged = false;
            }
            break;
          case Handler::SNAPSHOT_BAR:
            if (previousDay) {
              e.handleAfterTrade(heap, false);
              e.updateAllDates(date);
            }
            startTradingDay(e, heap, date, time);
            e.callBeforeTrading(heap, date, time);
            if (e.securityReferenceChanged) {
              e.updateAllDatesSecurityReferenceData(date);
              e.securityReferenceChanged = false;
            }
            break;
          case Handler::BAR:
            if (previousDay) {
              e.updateBarQuotation(heap, quotation, pendingStart, row, false);
              endPreviousDay(e, heap, date);
            }
            startTradingDay(e, heap, date, time);
            e.callBeforeTrading(heap, date, NO_QUOTATION_TIME);
            if (group == MARGIN_GROUP || group == FUTURES_GROUP) {
              e.updateAllDatesSecurityReferenceData(date);
              e.securityReferenceChanged = false;
            }
            break;
        }
      }
      switch (handler) {
        case Handler::SNAPSHOT: {
          bool barClosed = false;
          long long barTime = NO_QUOTATION_TIME;
          if (e.callbackForSnapshot == 1) {
            if (e.nextBarTime == NO_QUOTATION_TIME) e.nextBarTime = periodEnd(time, frequency);
            if (time > e.nextBarTime) {
              barClosed = true;
              barTime = e.nextBarTime;
              e.setContextBarTime(barTime);
              e.nextBarTime = periodEnd(time, frequency);
              contextTimeSet = LLONG_MIN;
            }
          }
          if (e.lastQuotationTime != NO_QUOTATION_TIME && e.lastQuotationTime != time) {
            e.updateSnapshotQuotation(heap, pendingStart, row, time, barClosed, false, barTime);
            contextTimeSet = LLONG_MIN;
          }
          if (timeWentBack) throwUnsortedQuotation();
          // The minute timer values the positions and leaves the context's time as it is:
          // rows of one time set it once (a multi-asset engine sets it at each row).
          if (group == FUTURES_GROUP || group == OPTION_GROUP || group == MULTI_ASSET_GROUP) {
            e.checkTimer(time);
            if (group == MULTI_ASSET_GROUP) contextTimeSet = LLONG_MIN;
          }
          e.lastQuotationTime = time;
          if (group == MULTI_ASSET_GROUP) e.setLastQuotationTime(time);
          break;
        }
        case Handler::SNAPSHOT_BAR: {
          if (timeWentBack) {
            e.updateSnapshotQuotation(heap, pendingStart, row, time, false, true, NO_QUOTATION_TIME);
            throwUnsortedQuotation();
          }
          if (e.nextBarTime == NO_QUOTATION_TIME) e.nextBarTime = periodEnd(time, frequency);
          if (time > e.nextBarTime) {
            long long closed = e.nextBarTime;
            e.setContextBarTime(closed);
            e.nextBarTime = periodEnd(time, frequency);
            e.updateSnapshotQuotation(heap, pendingStart, row, time, false, false, closed);
            contextTimeSet = LLONG_MIN;
          }
          if (group == FUTURES_GROUP || group == OPTION_GROUP) e.checkTimer(time);
          e.lastQuotationTime = time;
          break;
        }
        case Handler::BAR:
          if (e.lastQuotationTime != NO_QUOTATION_TIME && e.lastQuotationTime != time) {
            e.updateBarQuotation(heap, quotation, pendingStart, row, false);
            contextTimeSet = LLONG_MIN;
          }
          if (timeWentBack) throwUnsortedQuotation();
          e.lastQuotationTime = time;
          // (The accounts' engines have the time already when a row of it was just set.)
          if (group == MULTI_ASSET_GROUP && time != contextTimeSet) {
            e.setLastQuotationTime(time);
            contextTimeSet = LLONG_MIN;
          }
          break;
      }
      e.quotationDate = date;
      if (time != contextTimeSet) {
        e.setContextTradeTime(time);
        contextTimeSet = time;
      } else {
        e.checkNotStopped();
      }
      // Only the universe's own symbols count toward a minute whose bars have all come.
      if (minuteUniverse && !e.universe.empty() && e.universe.contains(symbol)) e.seenBarSymbols.emplace(symbol);
    }
  }
  e.flushQuotationRange(heap, quotation, pendingStart, firstRowPastEnd, rowCount, bar, false);
}

}  // namespace quotation_flow

using namespace quotation_flow;

void BacktestEngine::dispatchQuotation(Heap* callerHeap, const TablePtr& quotation, int& sourceBatchEnd) {
  appending = true;
  heap = callerHeap;
  struct EndAppend {
    bool& appending;
    ~EndAppend() { appending = false; }
  } endAppend{appending};
  if (config.dataType != 1 && config.dataType != 2) processBarQuotation(callerHeap, quotation, sourceBatchEnd);
  else if (callbackForSnapshot == 2) processSnapshotBarQuotation(callerHeap, quotation, sourceBatchEnd);
  else processSnapshotQuotation(callerHeap, quotation, sourceBatchEnd);
}

void BacktestEngine::processSnapshotQuotation(Heap* callerHeap, const TablePtr& quotation, int& sourceBatchEnd) {
  runHandler(*this, callerHeap, quotation, sourceBatchEnd, Handler::SNAPSHOT);
}

void BacktestEngine::processSnapshotBarQuotation(Heap* callerHeap, const TablePtr& quotation, int& sourceBatchEnd) {
  runHandler(*this, callerHeap, quotation, sourceBatchEnd, Handler::SNAPSHOT_BAR);
}

void BacktestEngine::processBarQuotation(Heap* callerHeap, const TablePtr& quotation, int& sourceBatchEnd) {
  runHandler(*this, callerHeap, quotation, sourceBatchEnd, Handler::BAR);
}

void BacktestEngine::flushQuotationRange(Heap* callerHeap, const TablePtr& quotation, long long start,
                                         long long firstRowPastEnd, long long rowCount, bool isBar, bool isTick) {
  const long long end = firstRowPastEnd == -1 ? rowCount : firstRowPastEnd;
  const long long first = start;
  if (end != start) {
    if (isTick) updateTickQuotation(callerHeap, 0, quotation, start, end, 0, true);
    else if (isBar) updateBarQuotation(callerHeap, quotation, start, end, true);
    else updateSnapshotQuotation(callerHeap, start, end, NO_QUOTATION_TIME, false, true, NO_QUOTATION_TIME);
  }
  cacheQuotationWindow(quotation, first, end);
  clearDataSource();
}

}  // namespace vlm::BacktestPlugin
