// Replay of market-data messages given as text (data type 0). Each row of an appended
// table is (timestamp, kind, body, symbol); the kind is "snapshot", "trade", "entrust" or
// "END". Bodies are parsed by the engine's quotation handlers into rows of the tick and
// snapshot layouts and handed out in batches:
// - with snapshots in the data (no positive frequency), ticks are batched by timestamp
//   and snapshots by timestamp; a tick batch reaches its exchange's simulator, then
//   onTick, Shanghai first; a snapshot batch updates the last prices, then onSnapshot;
// - with a positive frequency, the ticks of each interval (k × frequency, (k + 1) ×
//   frequency] reach the simulators and onTick at the interval's end, and then the
//   simulators' order-book snapshots of the symbols that traded reach onSnapshot,
//   stamped with k × frequency.
// Pending batches carry over from one appended table to the next.
#include "engine/runtime/blocking_region.h"
#include "engine/tables/sub_table.h"
#include "engine/types/calendar.h"
#include "engine/util/util.h"
#include "engine/values/scalar.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/common/symbol_codes.h"
#include "plugins/backtest/core/callback_invoke.h"
#include "plugins/backtest/quotation/jit_message_conversions.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"
#include "plugins/backtest/stock/stock_quotes.h"
#include "plugins/matching_engine/stock_tick/stock_tick_engine.h"

namespace vlm::BacktestPlugin {

namespace stock_tick_replay {

constexpr int REPLAY_PREFETCH_ROWS = 16;
constexpr int SIMULATOR_SNAPSHOT_TIME_COLUMN = 1;
constexpr int SIMULATOR_SNAPSHOT_LAST_PRICE_COLUMN = 10;
constexpr int SNAPSHOT_LAST_PRICE_COLUMN = 3;

// The pending ticks to the simulator in order (it checks and records them as the rows of
// an inserted table).
inline void feedReplayedTicks(const ReplayedTicks& ticks, MatchingEnginePlugin::StockTickEngine& simulator,
                       const std::unique_lock<MatchingEnginePlugin::Mutex>& lock) {
  for (size_t i = 0, n = ticks.size(); i < n; ++i) {
    const ReplayedTicks::Tick& tick = ticks[i];
    simulator.processInsertedQuote(lock, tick.symbol, tick.quote, tick.price, *tick.place);
  }
}

ConstantPtr voidArgument() { return ConstantPtr(new Void()); }

}  // namespace stock_tick_replay

using namespace stock_tick_replay;

void StockBacktestEngine::appendTickReplay(Heap* callerHeap, const TablePtr& quotation) {
  if (quotation->columns() < 4)
    throwBacktestError(
        "A quotation table of data type 0 needs the columns timestamp, message type, message body and symbol.");
  bindContextScalars();
  if (currentTradeDate != NO_TRADE_DATE) setPrevClosePrices(callerHeap, currentTradeDate, false);
  const bool withSnapshots = config.tickWithSnapshots;
  const long long rowCount = quotation->size();
  if (!replayBlock) replayBlock = std::make_unique<ReplayBlock>();
  ReplayBlock& block = *replayBlock;
  for (long long first = 0; first < rowCount; first += QUOTATION_BATCH_ROWS) {
    // The simulators stay locked over the batch: a flush of its ticks takes no lock, which
    // matters when every timestamp flushes one tick.
    const TickBatchLocks held(*this);
    const int start = static_cast<int>(first);
    const int n = static_cast<int>(std::min<long long>(QUOTATION_BATCH_ROWS, rowCount - first));
    readSlot(quotation->getColumn(0), start, n, block.times);
    readSlot(quotation->getColumn(1), start, n, block.kinds);
    readSlot(quotation->getColumn(2), start, n, block.bodies);
    readSlot(quotation->getColumn(3), start, n, block.symbols);
    for (int i = 0; i < n; ++i) {
      // Bodies are read where they are stored, row after row: a later row's is asked for
      // ahead, which the walk does not wait for.
      if (i + REPLAY_PREFETCH_ROWS < n) __builtin_prefetch(block.bodies[i + REPLAY_PREFETCH_ROWS].data());
      const bool more = withSnapshots ? replayTickOrSnapshotRow(callerHeap, block, i)
                                      : replayIntervalTickRow(callerHeap, block, i);
      if (!more) return;
    }
  }
}

bool StockBacktestEngine::replayTickOrSnapshotRow(Heap* callerHeap, const ReplayBlock& block, int i) {
  const std::string_view kind = block.kinds[i];
  if (kind == "END") {
    endTickReplay(callerHeap);
    return false;
  }
  ReplaySymbols::Symbol* symbol;
  QuotationHandler* handler = replayRowHandler(block, i, symbol);
  if (!handler) return true;
  const long long time = block.times[i];
  const bool newDay = opensReplayDay(time);
  if (newDay) beginReplayDay(callerHeap, time);
  // A time going back within a day is refused once the rows before it were handed on, as
  // at any change of time.
  const bool wentBack = !newDay && time < lastQuotationTime;
  if (kind == "snapshot") {
    if (!collectingSnapshots) {
      collectingSnapshots = true;
      flushTickHandlers(callerHeap);
    } else if (time != lastQuotationTime) {
      emitSnapshotBarMsg(callerHeap);
    }
    if (wentBack) throwUnsortedQuotation();
    snapshotQuotationHandler.appendCombineQuotation(block.bodies[i]);
  } else if (kind == "trade" || kind == "entrust") {
    if (collectingSnapshots) {
      collectingSnapshots = false;
      emitSnapshotBarMsg(callerHeap);
    } else if (time != lastQuotationTime) {
      flushTickHandlers(callerHeap);
    }
    if (wentBack) throwUnsortedQuotation();
    appendReplayedTick(*handler, block.bodies[i]);
  } else {
    throwBacktestError("Wrong msgType: " + std::string(kind));
  }
  acceptReplayRow(time);
  return true;
}

bool StockBacktestEngine::replayIntervalTickRow(Heap* callerHeap, const ReplayBlock& block, int i) {
  const std::string_view kind = block.kinds[i];
  if (kind == "END") {
    endTickReplay(callerHeap);
    return false;
  }
  if (kind != "trade" && kind != "entrust")
    throwBacktestError(
        "Invalid message type, only trade and entrust types are supported when the dataType is 0 and the frequency "
        "is greater than 0.");
  ReplaySymbols::Symbol* symbol;
  QuotationHandler* handler = replayRowHandler(block, i, symbol);
  if (!handler) return true;
  const long long time = block.times[i];
  const long long bucket = frequencyBucketOf(time);
  // The first row starts the first interval: no interval has passed before it.
  if (lastQuotationTime == NO_QUOTATION_TIME) lastFrequencyBucket = bucket;
  if (bucket < lastFrequencyBucket) throwBacktestError("The timestamp of quotation must be incremental.");
  if (bucket > lastFrequencyBucket) {
    buildSnapshotFromMatchingEngine(callerHeap, lastFrequencyBucket);
    lastFrequencyBucket = bucket;
  }
  (symbol->shanghai ? xshgIntervalSymbols : xsheIntervalSymbols).note(block.symbols[i], symbol->notedIn);
  if (opensReplayDay(time)) beginReplayDay(callerHeap, time);
  appendReplayedTick(*handler, block.bodies[i]);
  acceptReplayRow(time);
  return true;
}

inline QuotationHandler* StockBacktestEngine::replayRowHandler(const ReplayBlock& block, int i,
                                                                ReplaySymbols::Symbol*& entry) {
  const std::string_view symbol = block.symbols[i];
  entry = &replaySymbols.of(symbol);
  QuotationHandler* handler = entry->shanghai ? &xshgQuotationHandler : &xsheQuotationHandler;
  if (!universe.empty() && !universe.contains(symbol)) return nullptr;
  const long long time = block.times[i];
  if (time == 0) throwZeroQuotationTime();
  if (time < windowStart || time > windowEnd) return nullptr;
  return handler;
}

inline void StockBacktestEngine::appendReplayedTick(QuotationHandler& handler, std::string_view body) {
  if (!isAbsentCallback(onTick.get())) {
    handler.appendCombineQuotation(body);
    return;
  }
  ReplayedTicks& ticks = &handler == &xshgQuotationHandler ? xshgReplayedTicks : xsheReplayedTicks;
  if (ticks.appendPlain(body)) return;
  handler.appendCombineQuotation(body);
  ticks.appendFrom(handler, handler.size() - 1);
  handler.clear();
}

inline void StockBacktestEngine::acceptReplayRow(long long time) {
  lastQuotationTime = time;
  setContextTradeTime(time);
}

void StockBacktestEngine::beginReplayDay(Heap* callerHeap, long long time) {
  const int day = static_cast<int>(MatchingEnginePlugin::dayOf(time));
  if (lastQuotationTime != NO_QUOTATION_TIME) {
    if (config.tickWithSnapshots) {
      flushTickHandlers(callerHeap);
      emitSnapshotBarMsg(callerHeap);
    }
    handleAfterTrade(callerHeap, false);
    updateAllDates(day);
    collectingSnapshots = false;
  }
  beginTickDay(callerHeap, day, time);
}

void StockBacktestEngine::endTickReplay(Heap* callerHeap) {
  setRunState(false);
  if (config.tickWithSnapshots) {
    flushTickHandlers(callerHeap);
    emitSnapshotBarMsg(callerHeap);
  } else {
    buildSnapshotFromMatchingEngine(callerHeap, lastFrequencyBucket);
  }
  handleAfterTrade(callerHeap, false);
  callFinalize(callerHeap);
}

void StockBacktestEngine::appendEndMarker(Heap* callerHeap) {
  if (config.dataType == 0) {
    endTickReplay(callerHeap);
  } else if (config.dataType == 5 || config.dataType == 6) {
    // The rows of the last timestamp or interval, kept at the end of the last table (and
    // already with the simulators), reach the strategy before the day ends.
    setRunState(false);
    deliverTickWindow(callerHeap, config.dataType == 5, TablePtr(), 0, 0, lastFrequencyBucket);
    handleAfterTrade(callerHeap, false);
    callFinalize(callerHeap);
  } else {
    BacktestEngine::appendEndMarker(callerHeap);
  }
}

inline long long StockBacktestEngine::frequencyBucketOf(long long time) const {
  // Most rows fall in the interval of the row before: a multiplication and two comparisons
  // instead of a division. (k × frequency, (k + 1) × frequency] is interval k, of times
  // before 1970 too.
  const long long frequency = config.frequency;
  const long long intoLast = time - 1 - lastFrequencyBucket * frequency;
  if (intoLast >= 0 && intoLast < frequency) return lastFrequencyBucket;
  return calendar::floorDiv(time - 1, frequency);
}

inline bool StockBacktestEngine::opensReplayDay(long long time) {
  // Most rows fall on the day of the row before: two comparisons instead of two divisions.
  ReplayBlock& block = *replayBlock;
  const auto inDay = [&](long long t) { return t >= block.dayFirst && t < block.dayEnd; };
  if (inDay(time) && inDay(lastQuotationTime)) return false;
  if (MatchingEnginePlugin::dayOf(time) != MatchingEnginePlugin::dayOf(lastQuotationTime)) return true;
  // Every time from the day's start to its end has this day.
  block.dayFirst = MatchingEnginePlugin::dayStartOf(time);
  block.dayEnd = block.dayFirst + MatchingEnginePlugin::MS_PER_DAY;
  return false;
}

inline void StockBacktestEngine::flushTickHandlers(Heap* callerHeap) {
  // Mostly one exchange has pending ticks (a timestamp's rows of one symbol).
  if (xshgQuotationHandler.size() != 0 || xshgReplayedTicks.size() != 0) flushTickHandler(callerHeap, true);
  if (xsheQuotationHandler.size() != 0 || xsheReplayedTicks.size() != 0) flushTickHandler(callerHeap, false);
}

void StockBacktestEngine::flushTickHandler(Heap* callerHeap, bool shanghai) {
  QuotationHandler& handler = shanghai ? xshgQuotationHandler : xsheQuotationHandler;
  ReplayedTicks& ticks = shanghai ? xshgReplayedTicks : xsheReplayedTicks;
  const INDEX rows = handler.size();
  if (rows == 0 && ticks.size() == 0) return;
  // Ticks a strategy takes as messages wait as the handler's rows.
  for (INDEX r = 0; r < rows; ++r) ticks.appendFrom(handler, r);
  if (!matchingModeThree) {
    const MatchEnginePtr& simulator = shanghai ? xshgMatchEngine : xsheMatchEngine;
    std::unique_lock<MatchingEnginePlugin::Mutex> own;
    feedReplayedTicks(ticks, static_cast<MatchingEnginePlugin::StockTickEngine&>(*simulator),
                      tickSimulatorLock(shanghai, own));
  }
  ticks.clear();
  if (rows == 0) return;
  // The batch becomes a table only for a strategy that takes it.
  if (!isAbsentCallback(onTick.get())) emitTickMsg(callerHeap, shanghai, handler.getTable());
  handler.clear();
}

void StockBacktestEngine::emitTickMsg(Heap* callerHeap, bool shanghai, const TablePtr& rows) {
  if (isAbsentCallback(onTick.get())) return;
  QuotationHandler& handler = shanghai ? xshgQuotationHandler : xsheQuotationHandler;
  if (config.jit) {
    emitTickMsgJIT(callerHeap, rows, handler.getSourceTypeColumn());
    return;
  }
  IndicatorSpec* specs = indicatorState.specs;
  IndicatorSpec& tick = specs[TICK_INDICATOR];
  IndicatorSpec& entrust = specs[ENTRUST_INDICATOR];
  IndicatorSpec& trade = specs[TRADE_INDICATOR];
  ConstantPtr message;
  if (tick.stateEngine) {
    // The indicator columns join the messages, row for row.
    appendRow(tick.stateEngine.as<Table>(), rows);
    message = config.msgAsTable ? ConstantPtr(handler.getTickTableWithIndicator(tick.stateOutput))
                                : ConstantPtr(handler.getTickDictWithIndicator(tick.stateOutput));
    tick.stateOutput->clear();
  } else if (!config.msgAsTable && (entrust.stateEngine || trade.stateEngine)) {
    buildIndicatorWindowTable(rows, handler.getSourceTypeColumn());
    message = handler.getEntrustTradeDictWithIndicator(entrust.stateOutput, trade.stateOutput);
    if (entrust.stateOutput) entrust.stateOutput->clear();
    if (trade.stateOutput) trade.stateOutput->clear();
  } else {
    message = config.msgAsTable ? ConstantPtr(rows) : ConstantPtr(handler.getTickDict());
  }
  std::vector<ConstantPtr> arguments{context, message, voidArgument()};
  // The strategy's own values count against the memory limit (batch_memory.h).
  memory_budget::Enforced strategy;
  onTick->call(callerHeap, arguments);
}

void StockBacktestEngine::buildIndicatorWindowTable(const TablePtr& rows, int sourceTypeColumn) {
  std::vector<int> split[2];
  const ConstantPtr kinds = rows->getColumn(sourceTypeColumn);
  IntSlot kind;
  for (INDEX first = 0, n = rows->size(); first < n; first += QUOTATION_BATCH_ROWS) {
    const int count = static_cast<int>(std::min<INDEX>(QUOTATION_BATCH_ROWS, n - first));
    readSlot(kinds, static_cast<int>(first), count, kind);
    for (int i = 0; i < count; ++i) split[kind[i] == 0 ? 0 : 1].push_back(static_cast<int>(first + i));
  }
  const int slots[2] = {ENTRUST_INDICATOR, TRADE_INDICATOR};
  for (int k = 0; k < 2; ++k) {
    const ConstantPtr& engine = indicatorState.specs[slots[k]].stateEngine;
    if (!engine) continue;
    VectorPtr index = Util::createIndexVector(0, 0);
    index->appendInt(split[k].data(), static_cast<int>(split[k].size()));
    appendRow(engine.as<Table>(), new SubTable(rows, index));
  }
}

void StockBacktestEngine::emitSnapshotBarMsg(Heap* callerHeap) {
  QuotationHandler& handler = snapshotQuotationHandler;
  IndicatorSpec& spec = indicatorState.specs[SNAPSHOT_INDICATOR];
  if (config.jit) {
    if (handler.size() == 0) return;
    TablePtr rows = handler.getTable();
    JITMsgInstances& pool = tickJITMessages[2];
    fillFromRows(pool, rows);
    updateLastPricesFromTable(rows, false);
    callTickSnapshotsJIT(callerHeap, pool, rows, false);
    handler.clear();
    return;
  }
  ConstantPtr message;
  if (spec.stateEngine) {
    if (handler.size() == 0) return;
    appendRow(spec.stateEngine.as<Table>(), handler.getTable());
    message = config.msgAsTable ? ConstantPtr(handler.getSnapshotBarTableWithIndicator(spec.stateOutput))
                                : ConstantPtr(handler.getSnapshotBarDictWithIndicator(spec.stateOutput));
    spec.stateOutput->clear();
  } else {
    message = config.msgAsTable ? ConstantPtr(handler.getTable()) : ConstantPtr(handler.getDict());
  }
  if (message->size() == 0) return;
  updateLastPricesFromTable(message, false);
  std::vector<ConstantPtr> arguments{context, message, voidArgument()};
  invokeCallback(onSnapshot, callerHeap, arguments);
  handler.clear();
}

void StockBacktestEngine::updateLastPricesFromTable(const ConstantPtr& message, bool fromSimulator) {
  if (message->isTable()) {
    const auto* table = static_cast<const Table*>(message.get());
    ConstantPtr symbols = table->getColumn(0);
    ConstantPtr prices =
        table->getColumn(fromSimulator ? SIMULATOR_SNAPSHOT_LAST_PRICE_COLUMN : SNAPSHOT_LAST_PRICE_COLUMN);
    for (INDEX r = 0, n = table->rows(); r < n; ++r)
      updateReplayedLastPrice(symbols->getString(r), prices->getDouble(r), fromSimulator);
    return;
  }
  if (!message->isDictionary()) throwBacktestError("Invalid data form.");
  ConstantPtr rows = static_cast<Dictionary*>(message.get())->values();
  for (INDEX r = 0, n = rows->size(); r < n; ++r) {
    DictionaryPtr row = rows->get(r).as<Dictionary>();
    if (!row) throwBacktestError("Invalid data form.");
    ConstantPtr symbol = lookupKey(row, "symbol");
    if (symbol->isNull()) throwBacktestError("Can't get symbol infomation.");
    ConstantPtr price = lookupKey(row, "lastPrice");
    if (price->isNull())
      throwBacktestError("Can't get last price infomation of symbol " + symbol->getString() + ".");
    updateReplayedLastPrice(symbol->getString(), price->getDouble(), fromSimulator);
  }
}

void StockBacktestEngine::updateReplayedLastPrice(const std::string& symbol, double price, bool fromSimulator) {
  // A null price leaves the last price as it was; so does the 0 a simulator reports for a
  // symbol that has not traded yet.
  if (!isUsablePrice(price) || (fromSimulator && price <= 0)) return;
  updateLastPrice(symbol, price, true);
}

void StockBacktestEngine::stampSnapshotTimes(const TablePtr& snapshots, long long time) {
  const INDEX rows = snapshots->rows();
  ConstantPtr times = snapshots->getColumn(SIMULATOR_SNAPSHOT_TIME_COLUMN);
  std::vector<long long> stamp(static_cast<size_t>(std::min<INDEX>(rows, QUOTATION_BATCH_ROWS)), time);
  for (INDEX start = 0; start < rows; start += QUOTATION_BATCH_ROWS) {
    const int count = static_cast<int>(std::min<INDEX>(QUOTATION_BATCH_ROWS, rows - start));
    if (!times->setLong(start, count, stamp.data())) throwBacktestError("Can't set the snapshot time.");
  }
}

void StockBacktestEngine::buildSnapshotFromMatchingEngine(Heap* callerHeap, long long interval) {
  // Before the first row no interval has passed: there is nothing to report.
  if (lastQuotationTime == NO_QUOTATION_TIME) return;
  flushTickHandlers(callerHeap);
  const long long time = interval * config.frequency;
  TablePtr shanghai = takeSimulatorSnapshots(true, time);
  TablePtr shenzhen = takeSimulatorSnapshots(false, time);
  if (shenzhen->rows() > 0) {
    std::vector<ConstantPtr> columns;
    for (INDEX c = 0; c < shenzhen->columns(); ++c) columns.push_back(shenzhen->getColumn(c));
    INDEX inserted = 0;
    std::string error;
    if (!shanghai->append(columns, inserted, error)) throwBacktestError(error);
  }
  if (config.jit) {
    updateLastPricesFromTable(shanghai, true);
    fillFromRows(simulatorSnapshotJITMessages, shanghai);
    callTickSnapshotsJIT(callerHeap, simulatorSnapshotJITMessages, shanghai, false);
    return;
  }
  ConstantPtr message = snapshotMessageWithIndicators(shanghai);
  updateLastPricesFromTable(message, true);
  std::vector<ConstantPtr> arguments{context, message, voidArgument()};
  invokeCallback(onSnapshot, callerHeap, arguments);
}

ConstantPtr StockBacktestEngine::snapshotMessageWithIndicators(const TablePtr& snapshots) {
  IndicatorSpec& spec = indicatorState.specs[SNAPSHOT_INDICATOR];
  if (!spec.stateEngine) return config.msgAsTable ? ConstantPtr(snapshots) : intervalSnapshotRows.rowsBySymbol(snapshots);
  appendRow(spec.stateEngine.as<Table>(), snapshots);
  const TablePtr& output = spec.stateOutput;
  if (output->rows() != snapshots->rows()) throwBacktestError("Wrong indicator size.");
  ConstantPtr message;
  if (config.msgAsTable) {
    // The snapshot columns, then each metric (the output's key column is not repeated).
    std::vector<std::string> names;
    std::vector<ConstantPtr> columns;
    for (INDEX c = 0; c < snapshots->columns(); ++c) {
      names.push_back(snapshots->getColumnName(c));
      columns.push_back(snapshots->getColumn(c));
    }
    for (INDEX c = 1; c < output->columns(); ++c) {
      names.push_back(output->getColumnName(c));
      columns.push_back(output->getColumn(c)->getValue());
    }
    message = Util::createTable(names, columns);
  } else {
    DictionaryPtr bySymbol = tableRowsToSymbolDict(snapshots).as<Dictionary>();
    ConstantPtr symbols = snapshots->getColumn(0);
    for (INDEX r = 0; r < snapshots->rows(); ++r) {
      DictionaryPtr row = bySymbol->getMember(Util::createString(symbols->getString(r))).as<Dictionary>();
      for (INDEX c = 1; c < output->columns(); ++c)
        row->set(Util::createString(output->getColumnName(c)), output->getColumn(c)->get(r));
    }
    message = bySymbol;
  }
  output->clear();
  return message;
}

}  // namespace vlm::BacktestPlugin
