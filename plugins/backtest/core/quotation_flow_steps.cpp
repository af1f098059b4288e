// The steps the quotation flow and the asset engines' row loops share: the rows a table
// leaves over, the window and range checks, the universe, the context's times, the
// minute timer, onTimer callbacks and the turnover statistic.
#include <algorithm>
#include <climits>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "engine/tables/sub_table.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/fixed_vector.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/core/user_policy.h"

namespace vlm::BacktestPlugin {

namespace quotation_flow_steps {

// Position of the third list in tickRowIndexes. Source types 0 and 1 index their own lists
// directly, so this value must stay clear of both.
constexpr int SOURCE_TYPE_OTHER = 2;

// The context scalar under `key`, rewritten in place by the engine.
ConstantPtr contextScalar(const DictionaryPtr& context, const char* key) {
  ConstantPtr value = lookupKey(context, key);
  return value && value->isScalar() ? value : ConstantPtr();
}

// Hands back an empty index vector, reusing the one already in `holder` so that repeated windows
// need no new vector. The returned reference is `holder` itself.
VectorPtr& freshIndexVector(VectorPtr& holder) {
  if (!holder) holder = Util::createIndexVector(0, 0);
  else holder->clear();
  return holder;
}

// The row number is narrowed to int, so a table's row numbers must fit one.
void appendIndex(const VectorPtr& v, long long row) {
  int r = static_cast<int>(row);
  // Every row of a window joins it: written in place while the index vector (a plain INT
  // vector) has room.
  if (typeid(*v) == typeid(FixedVector<int>)) {
    auto& plain = static_cast<FixedVector<int>&>(*v);
    // A decimal vector, or one without room for another value, gives null here and falls through
    // to appendInt.
    if (int* room = plain.isDecimal() ? nullptr : plain.roomInPlace(1)) {
      *room = r;
      // The value is stored first and then counted in; the return keeps appendInt from adding the
      // same row twice.
      plain.takeWritten(1, false);
      return;
    }
  }
  v->appendInt(&r, 1);
}

}  // namespace quotation_flow_steps

using namespace quotation_flow_steps;

void BacktestEngine::initQuotationCache(QuotationCache& cache, const TablePtr& layout) {
  // snapshotRows doubles as the "already set up" mark, so later calls keep the layout of the first
  // table and whatever rows are waiting.
  if (cache.snapshotRows) return;
  cache.snapshotRows = createEmptyTableLike(layout);
  cache.barRows = createEmptyTableLike(layout);
  cache.barWindowRows = createEmptyTableLike(layout);
}

// Keeps the rows [start, end) of a table for later delivery: bar and snapshot data go to
// snapshotRows, tick data to one table per source type. Afterwards the latest rows of unfinished
// bars are saved too, even when the range is empty. Row numbers hold for `quotation` alone, which
// is why rows are appended to tables here rather than remembered by number.
void BacktestEngine::cacheQuotationWindow(const TablePtr& quotation, long long start, long long end) {
  if (end - start > 0) {
    for (VectorPtr& v : tickRowIndexes) freshIndexVector(v);
    rowIndexes->clear();
    const ConstantPtr symbols = quotation->getColumn(0);
    const bool tickData = config.dataType == 0 || config.dataType == 5 || config.dataType == 6;
    const ConstantPtr sourceTypes = tickData ? quotation->getColumn(quotationColumns.sourceTypeIndex) : ConstantPtr();
    TextSlot text;
    IntSlot kinds;
    // Reads the range in batches, the last one shorter. With batches of 1024, rows 100 to 1299 are
    // read as 1024 rows from 100 and 176 rows from 1124.
    for (long long first = start; first < end; first += QUOTATION_BATCH_ROWS) {
      int n = static_cast<int>(std::min<long long>(QUOTATION_BATCH_ROWS, end - first));
      readSlot(symbols, static_cast<int>(first), n, text);
      if (tickData) readSlot(sourceTypes, static_cast<int>(first), n, kinds);
      for (int i = 0; i < n; ++i) {
        // An empty universe means no filter, not "no symbols".
        if (!universe.empty() && !universe.contains(text[i])) continue;
        if (!tickData) {
          appendIndex(rowIndexes, first + i);
          continue;
        }
        // Source type 0 stays 0 and 1 stays 1; anything else, say 5 or a null, becomes 2. This
        // also keeps the index into tickRowIndexes in range.
        int kind = kinds[i] == 0 || kinds[i] == 1 ? kinds[i] : SOURCE_TYPE_OTHER;
        appendIndex(tickRowIndexes[kind], first + i);
      }
    }
    if (!tickData) {
      appendRow(quotationCache.snapshotRows, new SubTable(quotation, rowIndexes));
      for (int kind : {SNAPSHOT_INDICATOR, KLINE_INDICATOR}) {
        IndicatorInput& input = indicatorState.specs[kind].input;
        if (!input.enabled) continue;
        // The window has to be set before the append, because input.window is what gets appended.
        input.setWindowByIndex(rowIndexes);
        appendRow(input.pendingRows, input.window);
      }
    } else {
      // Only data type 6 has a table for the other source types. For types 0 and 5 those rows get
      // no tick table, but their list still feeds the snapshot indicator below.
      int tables = config.dataType == 6 ? 3 : 2;
      for (int kind = 0; kind < tables; ++kind) {
        if (!tickTables[kind]) tickTables[kind] = createEmptyTableLike(quotation);
        appendRow(tickTables[kind], new SubTable(quotation, tickRowIndexes[kind]));
      }
      // The computed indicator rows of the kept rows wait for the next table's window.
      const std::pair<int, int> inputsByKind[] = {
          {SNAPSHOT_INDICATOR, SOURCE_TYPE_OTHER}, {ENTRUST_INDICATOR, 0}, {TRADE_INDICATOR, 1}};
      for (const auto& [slot, kind] : inputsByKind) {
        IndicatorInput& input = indicatorState.specs[slot].input;
        if (!input.enabled) continue;
        const VectorPtr& kept = tickRowIndexes[kind];
        std::vector<int> rows(static_cast<size_t>(kept->size()));
        // With no kept rows nothing is read, and the window is set from zero rows.
        if (!rows.empty()) kept->getInt(0, static_cast<int>(rows.size()), rows.data());
        input.setWindowByRows(rows.data(), rows.size());
        appendRow(input.pendingRows, input.window);
      }
      appendIndicatorWindow(indicatorState.specs[TICK_INDICATOR].input, false);
      appendIndicatorWindow(indicatorState.specs[TICK_INDICATOR].input, true);
    }
  }
  if (!pendingBarRows.positions.empty()) {
    std::vector<int> rows;
    for (const auto& entry : pendingBarRows.positions) rows.push_back(static_cast<int>(entry.second.lastRow));
    // The row numbers have been copied out by now. Entries left in the map would be taken for rows
    // of the next table.
    pendingBarRows.positions.clear();
    // In row order, whatever order the map keeps its symbols in.
    std::sort(rows.begin(), rows.end());
    VectorPtr latest = Util::createIndexVector(0, 0);
    latest->appendInt(rows.data(), static_cast<int>(rows.size()));
    appendRow(quotationCache.barRows, new SubTable(quotation, latest));
  }
}

// `second` picks both the saved index and the pending table it goes to; the two must stay paired,
// or one window's rows would land among the other's.
void BacktestEngine::appendIndicatorWindow(IndicatorInput& input, bool second) {
  if (!input.enabled) return;
  input.setWindowBySavedIndex(second);
  appendRow(second ? input.pendingRows2 : input.pendingRows, input.window);
}

// Delivers what cacheQuotationWindow left waiting when no further table will continue it. Bar data
// makes one onBar call; snapshot data makes a snapshot call, a bar call or both, depending on
// callbackForSnapshot. With no kept rows nothing is called, not even for a bar still open.
void BacktestEngine::deliverCachedQuotation(Heap* callerHeap) {
  const TablePtr& rows = quotationCache.snapshotRows;
  if (!rows || rows->size() == 0) return;
  // The kept rows' indicator values wait in the inputs' pending rows; the window of the
  // last table has been delivered already.
  for (IndicatorSpec& spec : indicatorState.specs)
    if (spec.input.enabled && spec.input.pendingRows) spec.input.window = createEmptyTableLike(spec.input.pendingRows);
  switch (config.dataType) {
    case 3:
    case 4:
      if (config.jit) callOnBarDataJIT(callerHeap, rows);
      else callOnBarData(callerHeap, rows, lastQuotationTime);
      resetCallbackTables(true, false);
      break;
    case 1:
    case 2: {
      // callbackForSnapshot 0 delivers snapshots only, 1 delivers snapshots and bars both through
      // callOnSnapshot, and 2 delivers bars only.
      if (callbackForSnapshot != 2)
        callOnSnapshot(callerHeap, rows, false, TablePtr(), TablePtr(), NO_QUOTATION_TIME);
      if (callbackForSnapshot == 0) {
        resetCallbackTables(true, false);
        break;
      }
      // The last bar of the data never closed: it is delivered now, at its own bar time,
      // in the strategy's own form.
      bool usedBarCache = false;
      // The context gets the bar time first, so the callback below sees the time of the bar it is
      // given.
      startLastBar();
      CallbackTables tables = buildGroupedSnapshotTables(usedBarCache, NO_QUOTATION_TIME);
      if (tables.bars && tables.bars->size() > 0) {
        if (callbackForSnapshot == 1)
          callOnSnapshot(callerHeap, TablePtr(), true, tables.bars, tables.barCloses, NO_QUOTATION_TIME);
        else if (config.jit) callOnSnapshotBarJIT(callerHeap, tables.bars, tables.barCloses);
        else callOnSnapshotBar(callerHeap, tables.bars, tables.barCloses);
      }
      // usedBarCache was filled in by buildGroupedSnapshotTables and tells the reset whether the
      // bar cache went into this call.
      resetCallbackTables(true, usedBarCache);
      break;
    }
    default:  // tick data: the stock engine delivers its own windows
      break;
  }
}

// Returns the table the row loop can walk, with quotationColumns bound to it. Usually that is
// `quotation` itself; a copy of selected rows is made only when rows outside the window lie among
// rows inside it. A first pass looks for such a row and a second one collects the rows to keep.
TablePtr BacktestEngine::bindTableToWalk(const TablePtr& quotation, int assetKind, bool snapshot, bool bar, bool tick,
                                         bool dayWindow) {
  quotationColumns.bindTable(quotation);
  const QuotationKeyColumns keys =
      getQuotationKeyColumns(quotation, assetKind, quotationColumns, snapshot, bar, tick, config.bondMarket);
  const bool readDays = dayWindow && keys.tradingDay;
  if (!keyBatch) keyBatch = std::make_unique<QuotationKeyBatch>();
  QuotationKeyBatch& batch = *keyBatch;
  const long long rowCount = quotation->size();
  // Calls take(row, its place in the batch, -1 before / 0 inside / 1 past the window)
  // while it answers true. The window compares times, or trading days (read, or else
  // the time's day) where it counts days.
  auto forEachRow = [&](auto&& take) {
    for (long long batchStart = 0; batchStart < rowCount; batchStart += QUOTATION_BATCH_ROWS) {
      int n = static_cast<int>(std::min<long long>(QUOTATION_BATCH_ROWS, rowCount - batchStart));
      readSlot(keys.time, static_cast<int>(batchStart), n, batch.times);
      // Without a trading day column the day is derived from the time instead, so batch.days is
      // filled only when readDays is true.
      if (readDays) readSlot(keys.tradingDay, static_cast<int>(batchStart), n, batch.days);
      for (int i = 0; i < n; ++i) {
        const long long time = batch.times[i];
        const long long compared =
            !dayWindow ? time : readDays ? batch.days[i] : static_cast<int>(MatchingEnginePlugin::dayOf(time));
        // Both ends of the window belong to it: a value equal to windowStart or windowEnd gives 0.
        if (!take(batchStart + i, i, compared < windowStart ? -1 : compared > windowEnd ? 1 : 0)) return;
      }
    }
  };
  bool inside = false, pastEnd = false, between = false;
  // Places -1 0 0 1 1 are in order and leave `between` false. In -1 0 1 0 the last row is inside
  // again after one past the end, so `between` turns true and the pass stops there. A row before
  // the window that follows an inside one does the same.
  forEachRow([&](long long, int, int place) {
    if (place < 0) between = inside;
    else if (place > 0) pastEnd = true;
    else between = pastEnd, inside = true;
    return !between;
  });
  if (!between) return quotation;
  VectorPtr kept = Util::createIndexVector(0, 0);
  forEachRow([&](long long row, int i, int place) {
    // Rows with time 0 and rows of the symbol "END" are kept wherever they lie, since they would
    // otherwise be dropped as outside the window. batch.times still holds this row's batch while
    // the callback runs.
    if (place == 0 || batch.times[i] == 0 || keys.symbol->getString(static_cast<INDEX>(row)) == "END") {
      INDEX index = static_cast<INDEX>(row);
      kept->appendInt(&index, 1);
    }
    return true;
  });
  TablePtr walked = quotation->getRows(kept);
  // The columns bound above belong to the full table, whose row numbers no longer match, so they
  // are bound again.
  quotationColumns.bindTable(walked);
  return walked;
}

void BacktestEngine::refuseTradingDayRowTime(std::string_view symbol, int tradingDay, long long time,
                                             const char* column) const {
  const bool null = time == LLONG_MIN;
  const std::string day =
      tradingDay == NO_TRADE_DATE ? "" : " on trading day " + Util::createTemporal(DT_DATE, tradingDay)->getString();
  throwBacktestError("Invalid quotation of " + std::string(symbol) + day + ": " + column +
                     (null ? " is null." : " " + Util::createTemporal(DT_TIMESTAMP, time)->getString() +
                                               " lies before startDate."));
}

// Answers true when the caller must skip the row. A row before the window moves startRow past it:
// row 4 gives startRow 5. For rows past the end only the first is noted, with -1 meaning none so
// far.
bool BacktestEngine::checkDataSourceWindow(long long row, long long time, long long& startRow,
                                           long long& firstRowPastEnd, int sourceBatchEnd) {
  if (time < windowStart) {
    startRow = row + 1;
    // The skipped row was the last of the source's batch, so the next data is fetched here.
    if (row + 1 == sourceBatchEnd) cacheDataFromSource();
    return true;
  }
  if (time > windowEnd) {
    if (firstRowPastEnd == -1) firstRowPastEnd = row;
    return true;
  }
  return false;
}

void BacktestEngine::checkCachedQuotationRange(long long start, long long end, long long batchStart,
                                               long long batchEnd) {
  // For a batch of rows 100 to 199 (batchEnd 200), start may be 100 to 199 and end anything from
  // 100 up. Other values mean the times did not come in order.
  if (start < batchStart || start >= batchEnd || end < batchStart) throwUnsortedQuotation();
  rowIndexes->clear();
}

// True means the row is filtered out. A false answer has a side effect: the row has joined
// rowIndexes, so call this once per row.
bool BacktestEngine::filterByUniverse(std::string_view symbol, long long row) {
  if (!universe.empty() && !universe.contains(symbol)) return true;
  appendIndex(rowIndexes, row);
  return false;
}

void BacktestEngine::bindContextScalars() {
  // Remembers which context the scalars came from, so boundScalar can tell when it has been
  // replaced. A missing or non-scalar entry leaves a null, and the setters then skip it.
  contextScalarsOf = context.get();
  contextTradeDate = contextScalar(context, "tradeDate");
  contextTradeTime = contextScalar(context, "tradeTime");
  contextBarTime = contextScalar(context, "barTime");
}

namespace quotation_flow_steps {

// The context scalar of `slot`, found again when the context is not the one it came from.
const ConstantPtr& boundScalar(BacktestEngine& e, const ConstantPtr& slot) {
  // `slot` refers to a member of the engine, so after rebinding the returned reference already
  // shows the new scalar.
  if (e.contextScalarsOf != e.context.get()) e.bindContextScalars();
  return slot;
}

}  // namespace quotation_flow_steps

void BacktestEngine::setContextTradeDate(int date) {
  if (policy) policy->setTradeDate(date);
  // While a compiled strategy has an instance, the date goes to its field and not to the
  // dictionary; before that the dictionary is used.
  if (config.jit && jitContext.instance) {
    jitContext.instance->writeInt(jitContext.tradeDateIndex, date);
    return;
  }
  if (const ConstantPtr& scalar = boundScalar(*this, contextTradeDate)) scalar->setInt(date);
}

void BacktestEngine::setContextTradeTime(long long time) {
  if (policy) policy->setTradeTime(time);
  if (config.jit && jitContext.instance) jitContext.instance->writeLong(jitContext.tradeTimeIndex, time);
  else if (const ConstantPtr& scalar = boundScalar(*this, contextTradeTime)) scalar->setLong(time);
  // Compiled strategies are stopped the same way as script ones.
  info.snapshotTimestamp = time;
  checkNotStopped();
}

void BacktestEngine::startLastBar() {
  // Nothing to do when the strategy takes no bars or no bar has been started.
  if (callbackForSnapshot == 0 || nextBarTime == NO_QUOTATION_TIME) return;
  setContextBarTime(nextBarTime);
}

void BacktestEngine::setContextBarTime(long long time) {
  if (policy) policy->setBarTime(time);
  if (config.jit && jitContext.instance) {
    jitContext.instance->writeLong(jitContext.barTimeIndex, time);
    return;
  }
  if (const ConstantPtr& scalar = boundScalar(*this, contextBarTime)) scalar->setLong(time);
}

// Counts the symbols that were not held before, relative to the previous holding. Going from {A,
// B} to {B, C} adds 1 of 2, that is 0.5; a symbol that is only dropped adds nothing.
void BacktestEngine::accumulateSymbolTurnover(const TextSet& symbols) {
  long long added = 0;
  for (const std::string& s : symbols)
    if (!heldSymbols.contains(s)) ++added;
  // Must come before heldSymbols is replaced, as the old size is the divisor.
  accumulateTurnover(added, heldSymbols.size());
  heldSymbols = symbols;
}

void BacktestEngine::accumulateTurnover(long long added, size_t previouslyHeld) {
  // A day that follows an empty holding has no base to divide by; it counts neither in the sum nor
  // in the days.
  if (previouslyHeld == 0) return;
  ++turnoverDays;
  turnoverSum += static_cast<double>(added) / static_cast<double>(previouslyHeld);
}

// Fires once when time moves strictly past a minute boundary. A first time of 90000 only sets the
// boundary to 120000; 120000 itself does not fire, 120001 does and moves it to 180000. A jump to
// 400000 also fires just once and sets 420000, so skipped minutes are not made up.
void BacktestEngine::checkTimer(long long time) {
  constexpr long long MINUTE = 60000;
  if (nextMinuteBoundary == NO_QUOTATION_TIME) nextMinuteBoundary = periodEnd(time, MINUTE);
  if (time > nextMinuteBoundary) {
    nextMinuteBoundary = periodEnd(time, MINUTE);
    onMinuteTimer();
  }
}

void BacktestEngine::setOnTimer(const ConstantPtr& onTimer) {
  timerCallbacks = setOnTimeCallback(onTimer, config.dataType == 4, dayFrequencyTimer);
  // A multi-asset backtest may still pass an onTimer that yields no callbacks; only a non-empty
  // set is refused.
  if (config.strategyGroup == MULTI_ASSET_GROUP && !timerCallbacks.empty())
    throwBacktestError("Not support onTimer in multiAsset backtest yet.");
}

}  // namespace vlm::BacktestPlugin
