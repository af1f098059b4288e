// Appending quotations to a bond engine: CFETS quotes (each row a message, a quote for
// the simulator and the bond's latest values), CFETS bars (messages and latest values,
// filled at once by quotation-only matching) and the Shanghai exchange stream. Each
// window of rows the flow hands over is fed batch by batch, then delivered.
#include <climits>

#include "engine/tables/sub_table.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/dictionary.h"
#include "plugins/backtest/bond/bond_analytics.h"
#include "plugins/backtest/bond/bond_backtest_engine.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/function_lookup.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/core/quotation_flow_types.h"
#include "plugins/backtest/core/user_policy_jit.h"
#include "plugins/backtest/quotation/cached_row_walk.h"
#include "plugins/backtest/quotation/indicator_input.h"
#include "plugins/matching_engine/bond/xshex_bond_snapshot_engine.h"

namespace vlm::BacktestPlugin {

namespace bond_quotation_flow {

// The cast is unchecked: call this only while the engine's simulator really is an
// XSHEXBondSnapshotEngine. The CFETS rows go through it as well, as "CCFX" quotes.
MatchingEnginePlugin::XSHEXBondSnapshotEngine& bondSimulator(const MatchEnginePtr& simulator) {
  return *static_cast<MatchingEnginePlugin::XSHEXBondSnapshotEngine*>(simulator.get());
}

// The first value of an array column's row `slot`; 0 when the row has none.
double firstLevel(const ArrayColumnBatch& column, int slot) {
  return column.count(slot) > 0 ? column.values->getDouble(column.start(slot)) : 0.0;
}

// Room for one more message in a dictionary pool: a full pool takes its schema from the
// column map, then doubles.
void makeRoom(DictMsgInstances& pool, const QuotationColumns& columns) {
  // A pool without any capacity also counts as full (0 == 0), so the first message goes through
  // initSchema before a slot is filled.
  if (pool.fillCount != pool.capacity) return;
  pool.initSchema(columns, false, false);
  pool.grow();
}

}  // namespace bond_quotation_flow

using namespace bond_quotation_flow;

void BondBacktestEngine::appendQuotationMsg(Heap* callerHeap, const TablePtr& quotation) {
  AppendScope append(*this, callerHeap);
  // Callers of createBacktestEngine give CFETS quotes in their own column order.
  const bool converts = config.dataType == 2 && !xshgMode() && !config.createdByBacktester;
  // Both the deferred initialize and the dispatch below take this table, so they see one column
  // order whichever way the caller laid it out.
  TablePtr table = converts ? convertOldBondQuotation(callerHeap, quotation) : quotation;
  runDeferredInitialize(callerHeap, table);
  dispatchQuotation(callerHeap, table, quotationSource.batchEnd);
}

// Entry i of bondLegacyColumnMap is the position in the caller's table of the column that becomes
// column i of the result. If entry 0 were 3, the caller's fourth column would come first. The
// count check keeps every lookup within the table the map was made for.
TablePtr BondBacktestEngine::convertOldBondQuotation(Heap* callerHeap, const TablePtr& quotation) {
  if (quotation->columns() != static_cast<INDEX>(bondLegacyColumnMap.size()))
    throwBacktestError("Old schema of bond backtest not support no order quotation and should has " +
                       std::to_string(bondLegacyColumnMap.size()) + " columns.");
  std::vector<ConstantPtr> columns;
  for (int from : bondLegacyColumnMap) {
    ConstantPtr column = quotation->getColumn(from);
    // `from` counts in the caller's layout, not in the result. Only arrays of LONG in these three
    // columns are cast to int; a column that already has another type passes through as it is.
    const bool settlementType = from == 9 || from == 10 || from == 11;
    if (settlementType && column->getType() == DT_LONG + DT_ARRAY_BASE) {
      std::vector<ConstantPtr> arguments{column};
      column = callHeapFunctionByName(callerHeap, "int", arguments);
    }
    columns.push_back(column);
  }
  return Util::createTable(cfetsBondQuotationColumnNames, columns);
}

// Makes a table the current source. The order matters: the views and the cached source are set up
// first, then the last date is noted, and the compiled message pools come last because they are
// laid out from quotationColumns.
void BondBacktestEngine::setDataSource(Heap* callerHeap, const TablePtr& quotation) {
  if (config.enableIndicatorOptimize)
    prepareSnapshotAndBarIndicatorInputs(callerHeap, quotation, indicatorState.specs[SNAPSHOT_INDICATOR].input,
                                         indicatorState.specs[KLINE_INDICATOR].input);
  createCallbackViews(quotation);
  quotationSource.load(config, callbackForSnapshot, quotation, quotationColumns);
  // Created once, from the layout of the first table, and kept for later ones. feedRows appends
  // slices of each later table to it, so their columns have to match.
  if (xshgMode() && !transactionInput) transactionInput = createEmptyTableLike(quotation);
  currentQuotation = quotation;
  noteLastQuotationDate(quotation);
  // Without compiled callbacks nothing is prepared here, because makeRoom sets up the dictionary
  // pools when the first row arrives.
  if (!config.jit) return;
  // Tested before the plain dataType 2 case, which would otherwise take Shanghai data too and set
  // up the snapshot pool instead of the transaction pool.
  if (config.dataType == 2 && xshgMode())
    transactionJITMessages.initWithTypes(bondTransactionColumnNames, bondTransactionColumnTypes, "JITTransactionMsg");
  else if (config.dataType == 2)
    snapshotJITMessages.initFromColumns(quotationColumns, false, "JITSnapshotMsg");
  else if (isBarData(config.dataType))
    barJITMessages.init(quotationColumns, "JITBarMsg");
  else
    throwBacktestError("Jit for Bond only support dataType 2, 3, 4");
}

// Takes the date from the last row alone, so it relies on the rows being in time order. INT_MIN
// remains when the table is empty, has no time column or ends in a null time.
void BondBacktestEngine::noteLastQuotationDate(const TablePtr& quotation) {
  lastQuotationDate_ = INT_MIN;
  if (quotation->size() == 0) return;
  const bool bar = config.dataType != 1 && config.dataType != 2;
  QuotationKeyColumns keys =
      getQuotationKeyColumns(quotation, BOND_GROUP, quotationColumns, !bar, bar, false, config.bondMarket);
  if (!keys.time) return;
  const long long time = keys.time->getLong(quotation->size() - 1);
  // LLONG_MIN is the null time; turning it into a day would give a meaningless date in place of
  // INT_MIN.
  if (time != LLONG_MIN) lastQuotationDate_ = static_cast<int>(MatchingEnginePlugin::dayOf(time));
}

void BondBacktestEngine::cacheDataFromSource() { quotationSource.fetchNextBatch(config, callbackForSnapshot); }

void BondBacktestEngine::clearDataSource() { quotationSource.clearCachedColumns(); }

// With mustExist an unknown symbol is an error, which is how valuation asks. Otherwise a default
// entry is created, so the first bar of a bond finds a place to write to.
BondLatestQuote& BondBacktestEngine::getLatestQuote(std::string_view symbol, bool mustExist) {
  auto found = latestQuotes.find(symbol);
  if (found != latestQuotes.end()) return found->second;
  if (mustExist) throwBacktestError("The lastest info of " + std::string(symbol) + " is not exist.");
  return latestQuotes[symbol];
}

// ---- window updates ------------------------------------------------------------------------------

void BondBacktestEngine::feedRows(Heap* callerHeap, long long start, long long end) {
  // A window may reach past the cached batch, so the walk alternates between feeding the cached
  // part and fetching the next batch. `first` and `last` are slots inside the batch, not table
  // rows.
  walkCachedRows(
      quotationSource, start, end, [&](int first, int last) { feedBondRows(callerHeap, first, last); },
      [&] { cacheDataFromSource(); });
  // Rows set aside during the walk are added in one step as a slice of currentQuotation, which
  // must still be the table they were counted in. Clearing the list keeps the next window from
  // adding them again.
  if (!transactionRows->size()) return;
  appendRow(transactionInput, new SubTable(currentQuotation, transactionRows));
  transactionRows->clear();
}

// `start` is the caller's variable. It moves to `end` only when the window has been delivered; a
// deferred call leaves it, so the caller still knows where the undelivered rows begin.
void BondBacktestEngine::updateSnapshotQuotation(Heap* callerHeap, long long& start, long long end,
                                                 long long timestamp, bool, bool deferCallback, long long) {
  checkCachedQuotationRange(start, end, quotationSource.batchStart, quotationSource.batchEnd);
  feedRows(callerHeap, start, end);
  if (xshgMode()) {
    // After the end of the data nothing later can close the waiting books.
    if (info.terminated) flushPendingQuotes();
    // Comes after the flush, so that books closed by it go out in this same call.
    sendReadyQuotes();
    // A deferred call in Shanghai mode still dispatches the snapshots that are ready. Only the
    // transaction callback and the callback tables are put off.
    if (deferCallback) {
      if (config.jit) dispatchBondSnapshotsJIT(callerHeap);
      else dispatchBondSnapshots(callerHeap);
      return;
    }
    bool usedSnapshotCache = false, usedBarCache = false;
    // Only the two flags are kept from this call; resetCallbackTables needs them once the
    // callbacks have run.
    buildSnapshotCallbackTables(indicatorState.specs[SNAPSHOT_INDICATOR].input, start, end, false, usedSnapshotCache,
                                usedBarCache, NO_QUOTATION_TIME);
    if (config.jit) {
      dispatchBondSnapshotsJIT(callerHeap);
      callOnTransactionJIT(callerHeap);
    } else {
      dispatchBondSnapshots(callerHeap);
      callOnTransaction(callerHeap);
    }
    resetCallbackTables(usedSnapshotCache, usedBarCache);
    start = end;
    return;
  }
  // By now the CFETS rows have reached the simulator and the latest values. Their messages stay in
  // the pool, whose fill count is untouched, until a later call delivers them.
  if (deferCallback) return;
  bool usedSnapshotCache = false, usedBarCache = false;
  CallbackTables tables = buildSnapshotCallbackTables(indicatorState.specs[SNAPSHOT_INDICATOR].input, start, end,
                                                      false, usedSnapshotCache, usedBarCache, NO_QUOTATION_TIME);
  callOnSnapshot(callerHeap, tables.snapshots, false, tables.bars, tables.barCloses, timestamp);
  resetCallbackTables(usedSnapshotCache, usedBarCache);
  start = end;
}

// The bar counterpart of updateSnapshotQuotation, with the same rule for `start`. currentBarTime,
// passed on below, was set by feedRows from the rows of this window.
void BondBacktestEngine::updateBarQuotation(Heap* callerHeap, const TablePtr& quotation, long long& start,
                                            long long end, bool deferCallback) {
  checkCachedQuotationRange(start, end, quotationSource.batchStart, quotationSource.batchEnd);
  feedRows(callerHeap, start, end);
  if (deferCallback) return;
  bool usedSnapshotCache = false;
  CallbackTables tables =
      buildBarCallbackTables(quotation, indicatorState.specs[KLINE_INDICATOR].input, usedSnapshotCache);
  callBondOnBar(callerHeap, tables.bars, currentBarTime);
  resetCallbackTables(usedSnapshotCache, false);
  start = end;
}

// Everything still held back must reach the strategy before handleAfterTrade closes the day, and
// callFinalize comes last so that it sees the closed day.
void BondBacktestEngine::appendEndMarker(Heap* callerHeap) {
  setRunState(false);
  if (xshgMode()) {
    flushPendingQuotes();
    sendReadyQuotes();
    if (config.jit) {
      dispatchBondSnapshotsJIT(callerHeap);
      callOnTransactionJIT(callerHeap);
    } else {
      dispatchBondSnapshots(callerHeap);
      callOnTransaction(callerHeap);
    }
    // No callback tables were built on this path to report what they used, so the snapshot flag is
    // passed as true outright.
    resetCallbackTables(true, false);
  } else {
    // The last timestamp, kept at the end of the last table, is delivered before the day ends.
    deliverCachedQuotation(callerHeap);
  }
  handleAfterTrade(callerHeap, false);
  callFinalize(callerHeap);
}

void BondBacktestEngine::callBondOnBar(Heap* callerHeap, const TablePtr& bars, long long barTime) {
  // Cleared ahead of the check for empty bars, so a window that delivers nothing also leaves an
  // empty set for the next one.
  if (config.dataType == 3 && !universe.empty()) seenBarSymbols.clear();
  if (!bars || bars->size() == 0) return;
  // The compiled path gets neither the bar time nor indicator values; callOnBarJIT works out its
  // indicators from `bars`.
  if (config.jit) callOnBarJIT(callerHeap, bars, ConstantPtr());
  else callOnBarData(callerHeap, bars, barTime);
}

// ---- rows ----------------------------------------------------------------------------------------

bool BondBacktestEngine::admitRow(int slot, std::string_view& symbol) {
  // For a rejected row symbolScratch_ keeps the symbol of the last admitted one, so callers must
  // test the result before reading it. The universe filter takes the table row, hence batchStart +
  // slot.
  symbol = quotationSource.symbol[slot];
  if (filterByUniverse(symbol, quotationSource.batchStart + slot)) return false;
  symbolScratch_.assign(symbol);
  return true;
}

void BondBacktestEngine::feedBondRows(Heap* callerHeap, int first, int last) {
  if (last <= first) return;
  if (isBarData(config.dataType)) feedBarRows(first, last);
  else if (xshgMode()) feedXSHGBondRows(first, last);
  else feedCfetsBondRows(callerHeap, first, last);
}

// Bars only fill messages and latest values here; no simulator is fed.
void BondBacktestEngine::feedBarRows(int first, int last) {
  BondQuotationSource& source = quotationSource;
  std::string_view symbol;
  for (int slot = first; slot < last; ++slot) {
    if (!admitRow(slot, symbol)) continue;
    // `slot` counts within the batch and `row` within the whole table: with batchStart 1000, slot
    // 5 is row 1005.
    const int row = source.batchStart + slot;
    if (config.jit) {
      barJITMessages.growIfFull();
      barJITMessages.fillBondBarMsg(source, symbolScratch_, row, slot);
    } else {
      makeRoom(barMessages, quotationColumns);
      barMessages.fillBondBarMsg(source, symbolScratch_, row, slot);
    }
    // Overwritten by each admitted row, so it ends as the time of the last one. A window whose
    // rows are all filtered out leaves the earlier time standing.
    currentBarTime = source.timestamp[slot];
    updateLatestFromBar(symbolScratch_, slot);
  }
}

// The steps of a row depend on each other: readBondQuoteRow fills matchQuote and levelBuffers,
// updateLatestFromCfetsRow reads levelBuffers, and the simulator then gets matchQuote with the
// place kept in the latest entry.
void BondBacktestEngine::feedCfetsBondRows(Heap*, int first, int last) {
  BondQuotationSource& source = quotationSource;
  auto& simulator = bondSimulator(matchEngine);
  std::string_view symbol;
  for (int slot = first; slot < last; ++slot) {
    if (!admitRow(slot, symbol)) continue;
    const int row = source.batchStart + slot;
    // Checked before a message is started. The channel later indexes simulatorPlaces, so it has to
    // lie within that array.
    const int channel = checkBondQuoteRow(source, slot);
    // A script message takes each array as the simulator's quote reads it.
    if (config.jit) {
      snapshotJITMessages.growIfFull();
      snapshotJITMessages.fillBondSnapshotMsg(source, symbolScratch_, row, slot);
      readBondQuoteRow("CCFX", source, matchQuote, levelBuffers, slot, nullptr);
    } else {
      makeRoom(snapshotMessages, quotationColumns);
      const CfetsMessageArrays arrays = snapshotMessages.fillBondSnapshotFrame(source, symbolScratch_, row, slot);
      readBondQuoteRow("CCFX", source, matchQuote, levelBuffers, slot, &arrays);
    }
    BondLatestQuote& latest = updateLatestFromCfetsRow(symbolScratch_, slot);
    // In matching mode three the simulator gets no quote, while the message and the latest values
    // are still updated.
    if (!matchingModeThree)
      simulator.processQuote(symbolScratch_, matchQuote, channel, latest.simulatorPlaces[static_cast<size_t>(channel)]);
  }
}

BondLatestQuote& BondBacktestEngine::updateLatestFromCfetsRow(std::string_view symbol, int slot) {
  cfetsLatestPlaces_.enter(quotationSource.timestamp[slot]);
  BondLatestQuote& latest = cfetsLatestPlaces_.next(latestQuotes, symbol);
  // The row's last trade at a positive price sets the price; trades at 0 or below are
  // not prices and are passed over.
  const std::vector<double>& prices = levelBuffers.tradePricesOrZero;
  const std::vector<double>& yields = levelBuffers.tradeYieldsCopy;
  // Counts an unsigned index down without wrapping: size 3 visits 2, 1, 0 and size 0 visits
  // nothing. With prices 100.2, 101.5, 0 the last is passed over and 101.5 is taken.
  for (size_t i = prices.size(); i-- > 0;) {
    // Written as a negated comparison so that NaN is passed over too.
    if (!(prices[i] > 0)) continue;
    updateLastPrice(symbol, prices[i], true, latest.pricePlace);
    latest.valid = true;
    // Yields arrive in percent and are kept as fractions: 2.85 becomes 0.0285. A trade without a
    // matching yield entry gets 0.
    latest.yield = (i < yields.size() ? yields[i] : 0.0) / 100;
    return latest;
  }
  // Once a trade has made the entry valid, rows without a trade leave price and yield alone. Until
  // then each row refreshes both from the best quotes, and valid stays false.
  if (latest.valid) return latest;
  const BondQuotationSource& source = quotationSource;
  updateLastPrice(symbol, positiveMid(levelBuffers.bestBid, levelBuffers.bestAsk), true, latest.pricePlace);
  latest.yield = positiveMid(firstLevel(source.bidYieldColumn, slot), firstLevel(source.askYieldColumn, slot)) / 100;
  return latest;
}

void BondBacktestEngine::updateLatestFromBar(std::string_view symbol, int slot) {
  const BondQuotationSource& source = quotationSource;
  BondLatestQuote& latest = getLatestQuote(symbol, false);
  latest.valid = true;
  // Bar yields are fractions already.
  latest.yield = source.yield[slot];
  // Measured values in Shanghai mode come from these two fields. The CFETS update does not write
  // them, since measureBonds computes both there.
  latest.accruedInterest = source.tradeAccruedInterest[slot];
  latest.fullPrice = source.tradeDirty[slot];
  updateLastPrice(symbol, source.tradeClean[slot], true, latest.pricePlace);
}

// ---- compiled callbacks --------------------------------------------------------------------------

void BondBacktestEngine::callOnSnapshotJIT(Heap* callerHeap, const ConstantPtr& indicatorValues) {
  const uint64_t filled = snapshotJITMessages.fillCount;
  // The pool reads as empty before the first callback runs, so messages are not delivered twice if
  // a callback throws. The instances are still read below, so nothing may refill the pool during
  // the loop.
  snapshotJITMessages.fillCount = 0;
  TablePtr values = indicatorValues && indicatorValues->isTable() ? indicatorValues.as<Table>() : TablePtr();
  // Instance i of the pool holds the indicator row of message i.
  if (values) makeJITInstancesBySymbol(values, jitObjects.snapshotIndicators, jitObjects.snapshotIndicatorClass);
  FalcoreValue result;
  for (uint64_t i = 0; i < filled; ++i) {
    FalcoreValue indicator = noIndicator();
    // Messages beyond the last indicator row get the empty indicator instead of reading past the
    // end.
    if (values && i < jitObjects.snapshotIndicators.size())
      indicator = Falcore::toFalcoreValue(jitObjects.snapshotIndicators[static_cast<size_t>(i)]);
    FalcoreValue args[3] = {Falcore::toFalcoreValue(jitContext.instance),
                            Falcore::toFalcoreValue(snapshotJITMessages.instances[static_cast<size_t>(i)]), indicator};
    compiledCallbacks.onSnapshot(&result, callerHeap, args, 3);
  }
}

void BondBacktestEngine::callOnBarJIT(Heap* callerHeap, const TablePtr& bars, const ConstantPtr&) {
  if (barJITMessages.fillCount == 0) return;
  // All waiting bars go into one message and one callback, unlike snapshots, which are delivered
  // one by one. They must be collected before fillCount is reset below.
  ConstantPtr message = barCollector.collect(barJITMessages);
  FalcoreValue indicator = noIndicator();
  IndicatorSpec& spec = indicatorState.specs[KLINE_INDICATOR];
  // Declared outside the branch so that the table lives until the callback has returned.
  TablePtr values;
  if (spec.active()) {
    values = computeIndicatorWindow(spec, bars);
    appendRowIfTableSet(realTimeOutputTables.tables[RealTimeOutputTables::KLINE], values);
    indicator = Falcore::toFalcoreValue(
        makeJITInstancesBySymbol(values, jitObjects.barIndicators, jitObjects.barIndicatorClass));
  }
  FalcoreValue result;
  FalcoreValue args[3] = {Falcore::toFalcoreValue(jitContext.instance), Falcore::toFalcoreValue(message), indicator};
  barJITMessages.fillCount = 0;
  compiledCallbacks.onBar(&result, callerHeap, args, 3);
  if (spec.active()) finishIndicatorStep(spec);
}

}  // namespace vlm::BacktestPlugin
