// A small asset engine over the engine base, for tests and benchmarks: stock bars (data
// types 3 and 4) matched by the stock bar simulator, and stock snapshots (data type 1)
// delivered without matching. It books nothing but orders; its net value is whatever
// the test sets. Every call the quotation flow makes of it is logged.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "engine/tables/sub_table.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/common/context_class.h"
#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/quotation/jit_message_collector.h"
#include "plugins/backtest/quotation/quotation_source.h"
#include "plugins/matching_engine/core/plugin_manager.h"

namespace vlm::BacktestPlugin::flow_test {

// Drives the engine base with real quotation tables while keeping the asset-specific part small
// enough to check from a log. Quotations enter through appendQuotationMsg, and the base's dispatch
// works through the overrides. Row numbers are absolute in the quotation, while source and symbols
// hold just one batch, so both must be refreshed together and indexed from batchStart. Orders go
// to the optional simulator, whose results return through receiveResults; they wait in
// pendingMatchResults while acceptingMatchResults is set, and are then turned into order and trade
// callbacks by processResults.
class FlowTestEngine : public BacktestEngine {
 public:
  // With `simulator`, a stock bar simulator matches the orders (bar data only).
  FlowTestEngine(Heap* creatingHeap, const std::string& engineName, const BacktestConfig& engineConfig,
                 bool simulator = false)
      : BacktestEngine(creatingHeap, engineName, engineConfig) {
    // Comes first because the steps below work from the parsed configuration: the quotation
    // columns are chosen from config and callbackForSnapshot, and pendingBarRows copies the
    // latter.
    parseEngineConfig();
    buildTradeOutputSchemas();
    setStockQuotationColumns(quotationColumns, config, callbackForSnapshot);
    pendingBarRows.mode = callbackForSnapshot;
    // Compiled callbacks get a class instance as their context, built from the user's context
    // dictionary; callOnBarJIT passes it as the first argument.
    if (config.jit) {
      ConstantPtr userContext = config.context;
      jitContext.instance = createContextClass(userContext, "Context");
      setContextAttributeIndexes(jitContext);
    }
    // The result callback captures this, so the simulator must not deliver results after the
    // engine is gone; the destructor closes the engine for that reason.
    if (simulator)
      stockMatchEngine = createMatchEngine(creatingHeap, engineName + "_backtest", "XSHE",
                                           [this](std::vector<ConstantPtr>& values, INDEX&, std::string&) {
                                             receiveResults(values);
                                           });
  }
  ~FlowTestEngine() override {
    // An engine without a simulator has nothing to close here, and a dropped one must not be
    // closed a second time.
    if (stockMatchEngine && !isDropped()) close(heap);
  }

  // ---- what the flow asks of an asset engine -----------------------------------------------
  void appendQuotationMsg(Heap* callerHeap, const TablePtr& quotation) override {
    // A postponed initialize has to run before dispatch, so that the strategy is set up when its
    // first rows arrive.
    runDeferredInitialize(callerHeap, quotation);
    dispatchQuotation(callerHeap, quotation, source.batchEnd);
  }
  void setDataSource(Heap* callerHeap, const TablePtr& quotation) override {
    source.load(config, callbackForSnapshot, quotation, quotationColumns);
    // Needs the batch that load has just put into source, as the symbols are read from its first
    // column.
    readSymbols();
    createCallbackViews(quotation);
    bool bars = config.dataType == 3 || config.dataType == 4;
    // Only the buffer that the row loops will fill is prepared: the JIT collector for compiled
    // strategies, otherwise the bar or the snapshot messages by data type.
    if (config.jit) barJITMessages.init(quotationColumns, "JITBarMsg");
    else (bars ? barMessages : snapshotMessages).initSchema(quotationColumns, callbackForSnapshot != 0, false);
    if (config.enableIndicatorOptimize)
      prepareSnapshotAndBarIndicatorInputs(callerHeap, quotation, indicatorState.specs[SNAPSHOT_INDICATOR].input,
                                           indicatorState.specs[KLINE_INDICATOR].input);
  }
  void cacheDataFromSource() override {
    source.fetchNextBatch(config, callbackForSnapshot);
    // The row loops index symbols and source with the same offset, so a new batch without new
    // symbols would pair prices with the wrong stocks.
    readSymbols();
  }
  void clearDataSource() override {
    log.push_back("clearDataSource");
    source.clearCachedColumns();
  }
  // Works in stages: record prices and messages row by row, feed the simulator, trigger algo
  // orders, then call onBar. A deferred call stops before the callback and leaves the caller's
  // start unchanged; a full call moves it to end.
  void updateBarQuotation(Heap* callerHeap, const TablePtr& quotation, long long& start, long long end,
                          bool deferCallback) override {
    log.push_back("bars " + range(start, end) + (deferCallback ? " deferred" : ""));
    checkCachedQuotationRange(start, end, source.batchStart, source.batchEnd);
    for (long long row = start; row < end; ++row) {
      // Turns the absolute row into a position within the batch: with batchStart 100, row 103 is
      // entry 3.
      int i = static_cast<int>(row - source.batchStart);
      std::string symbol(symbols[i]);
      // A true result means the row is filtered out: it updates no price and fills no message, but
      // still counts towards the end of the batch below.
      if (!filterByUniverse(symbol, row)) {
        updateLastPrice(symbol, source.close[i], true);
        updatePriceFields(symbol, source, i);
        if (config.jit) {
          barJITMessages.growIfFull();
          barJITMessages.fillBarMsg(source, symbol, static_cast<int>(row), i);
        } else if (!config.msgAsTable) {
          barMessages.growIfFull();
          barMessages.fillBarMsg(source, symbol, static_cast<int>(row), i);
        }
      }
      // Fetches only after the batch's last row has been used, since this replaces the columns
      // that i points into. It stays outside the filter, or a filtered last row would leave the
      // old batch in place.
      if (row + 1 == source.batchEnd) cacheDataFromSource();
    }
    // Reads from the quotation table and not from source, which may already hold the next batch
    // after the loop above.
    if (stockMatchEngine && end > start) feedSimulator(callerHeap, quotation, start, end);
    // Runs after the simulator has received the bars and ends as soon as no algo order is pending.
    // Columns 0, 1 and 5 are the symbol, the time and the close.
    for (long long row = start; row < end && !pendingAlgoOrders.empty(); ++row) {
      std::string symbol = quotation->getColumn(0)->getString(static_cast<INDEX>(row));
      triggerAlgoOrders(callerHeap, symbol, quotation->getColumn(1)->getLong(static_cast<INDEX>(row)),
                        quotation->getColumn(5)->getDouble(static_cast<INDEX>(row)));
      // Iterates over a copy, so a cancellation may change algoOrdersToCancel without disturbing
      // the loop.
      std::vector<long long> cancels = algoOrdersToCancel;
      for (long long id : cancels) cancelOrderById(callerHeap, id);
    }
    if (deferCallback) return;
    bool usedCache = false;
    CallbackTables tables = buildBarCallbackTables(quotation, indicatorState.specs[KLINE_INDICATOR].input, usedCache);
    // If no bar is left for the strategy, onBar is not called, but the reset below still takes
    // place.
    if (tables.bars->size() > 0) {
      if (config.jit) callOnBarJIT(callerHeap, tables.bars, ConstantPtr());
      else callOnBarData(callerHeap, tables.bars, lastQuotationTime);
    }
    resetCallbackTables(usedCache, false);
    seenBarSymbols.clear();
    start = end;
  }
  void updateSnapshotQuotation(Heap* callerHeap, long long& start, long long end, long long timestamp, bool barClosed,
                               bool deferCallback, long long barTime) override {
    log.push_back("snapshots " + range(start, end) + (deferCallback ? " deferred" : "") +
                  (barClosed ? " closed" : ""));
    checkCachedQuotationRange(start, end, source.batchStart, source.batchEnd);
    for (long long row = start; row < end; ++row) {
      int i = static_cast<int>(row - source.batchStart);
      std::string symbol(symbols[i]);
      if (!filterByUniverse(symbol, row)) {
        updateLastPrice(symbol, source.lastPrice[i], true);
        // Remembers which rows belong to each symbol, for the bars that are later cut from the
        // snapshots; not needed when callbackForSnapshot is 0.
        if (callbackForSnapshot != 0) updateSymbolRowPositions(pendingBarRows, source.timestamp[i], row, symbol);
        if (!config.msgAsTable && !config.jit) {
          snapshotMessages.growIfFull();
          snapshotMessages.fillSnapshotMsg(source, symbol, static_cast<int>(row), i);
        }
      }
      if (row + 1 == source.batchEnd) cacheDataFromSource();
    }
    if (deferCallback) return;
    bool usedSnapshots = false, usedBars = false;
    CallbackTables tables;
    // In mode 2 the strategy hears only about finished bars, so a call without a bar time or
    // without bars makes no callback. The other modes go through onSnapshot, with the bars passed
    // along.
    if (callbackForSnapshot == 2) {
      tables = buildGroupedSnapshotTables(usedBars, barTime);
      if (barTime != 0 && tables.bars->size() > 0) callOnSnapshotBar(callerHeap, tables.bars, tables.barCloses);
    } else {
      tables = buildSnapshotCallbackTables(indicatorState.specs[SNAPSHOT_INDICATOR].input, start, end, barClosed,
                                           usedSnapshots, usedBars, barTime);
      callOnSnapshot(callerHeap, tables.snapshots, barClosed, tables.bars, tables.barCloses, timestamp);
    }
    resetCallbackTables(usedSnapshots, usedBars);
    start = end;
  }
  // The user's afterTrading runs first, while the day's orders are still there. If
  // resetMatchEngine returns true, the day is not settled here: no net value is appended,
  // settledDays stays, and the daily orders are kept.
  void handleAfterTrade(Heap* callerHeap, bool manual) override {
    log.push_back("afterTrade");
    std::vector<ConstantPtr> args{context};
    if (afterTrading && !afterTrading->isPlaceholder()) afterTrading->call(callerHeap, args);
    if (resetMatchEngine(callerHeap, manual)) return;
    double nav = netValue;
    netValues->appendDouble(&nav, 1);
    ++settledDays;
    clearDailyOrders();
  }
  void updateAllDates(int day) override { log.push_back("updateAllDates " + std::to_string(day)); }
  void handleStockDiviend(int previous) override { log.push_back("dividend " + std::to_string(previous)); }
  void updateAllDatesSecurityReferenceData(int day) override {
    log.push_back("reference " + std::to_string(day));
  }
  void updateInterestAndFee() override { log.push_back("interest"); }
  void setPositionImpl(const std::string& symbol, long long qty, double price, double lastPrice, bool fromSetPosition,
                       bool) override {
    positions.push_back(symbol + " " + std::to_string(qty));
  }
  // Starts from a commission of zero whatever the order, so the fee is just what the minimum
  // commission rule makes of 0.0.
  double computeTotalFee(const UserOrderInfo& order) override { return applyMinimumCommission(0.0); }
  double getCoefficient(const std::string&, int) override { return 10.0; }
  double getNetValue() override { return netValue; }
  // Compiled onBar: the bars filled since the last call, by symbol, and the null BOOL of
  // "no indicator".
  void callOnBarJIT(Heap* callerHeap, const TablePtr&, const ConstantPtr&) override {
    DictionaryPtr bySymbol = barCollector.collect(barJITMessages);
    // Reset after collecting and before the callback, so the next call starts with newly filled
    // bars and does not deliver these again.
    barJITMessages.fillCount = 0;
    FalcoreValue noIndicator;
    noIndicator.type = FalcoreValue::BOOL;
    noIndicator.payload.i8 = -128;
    FalcoreValue args[3] = {Falcore::toFalcoreValue(jitContext.instance), Falcore::toFalcoreValue(bySymbol),
                            noIndicator};
    FalcoreValue result;
    compiledCallbacks.onBar(&result, callerHeap, args, 3);
  }
  void subscribeIndicatorImpl(Heap* callerHeap, const TablePtr& quotation) override {
    // The list is copied and cleared first, so the loop walks its own copy and a subscription
    // added meanwhile stays queued for the next call.
    std::vector<PendingIndicator> pending = indicatorState.pending;
    indicatorState.pending.clear();
    for (PendingIndicator& p : pending) {
      checkIndicatorSubscription(p.kind);
      // When setupIndicatorInput returns true, the indicator is served by the optimized input and
      // no stream engine is created for it.
      if (config.enableIndicatorOptimize &&
          setupIndicatorInput(p.kind, p.metrics, config.dataType, indicatorState.dataRetentionWindow,
                              indicatorState.specs[SNAPSHOT_INDICATOR].input,
                              indicatorState.specs[KLINE_INDICATOR].input, config.jit, info))
        continue;
      int slot = p.kind == "snapshot" ? SNAPSHOT_INDICATOR : p.kind == "kline" ? KLINE_INDICATOR : SNAPSHOT_KLINE_INDICATOR;
      TablePtr output = parseIndicatorMetrics(callerHeap, p.metrics);
      // The kind is part of the name to keep the engines apart: engine "core_test_1" with kind
      // "kline" gives "core_test_1_reactiveState_kline".
      createSpecStreamEngine(callerHeap, name + "_reactiveState_" + p.kind, indicatorState.specs[slot], quotation,
                             output, p.metrics, -1);
    }
  }
  ConstantPtr submitUserOrder(Heap* callerHeap, const std::string& label, const ConstantPtr& message, int orderType,
                              const std::string&) override {
    bool stopOrder = checkAlgoOrderType(orderType);
    // Remembered before the orders are extracted, so the return value can span the ids used: if
    // nextUserOrderId goes from 5 to 8, the result starts at 5 and has length 3.
    long long first = nextUserOrderId;
    SubmittedOrders submitted(*this);
    std::vector<UserOrderInfo>& orders = submitted.get();
    extractUserOrderInfo(message, label, orderType, orders);
    for (UserOrderInfo& o : orders) {
      std::string reason;
      // The stop prices are checked only if the price limit check passes, so reason comes from the
      // first check that fails. A rejected order gets its row and onOrder event but never reaches
      // the simulator, and the loop goes on with the next order.
      if (checkPriceLimit(o, o.direction, o.price, reason) || checkStopPrices(stopOrder, o, reason)) {
        long long seqNum = 0, tradeSeqNum = 0;
        fillOrderRow(o, true, seqNum, tradeSeqNum, 0, reason, OrderSideValues());
        callOnOrder(callerHeap, o);
        continue;
      }
      insertOrdersToMatchEngine(callerHeap, o, o.direction, stopOrder);
      // Handles this order's results before the next order is inserted, so callbacks follow the
      // order of submission.
      processPendingResults(callerHeap);
    }
    return Util::createIndexVector(static_cast<INDEX>(first), static_cast<INDEX>(nextUserOrderId - first));
  }
  void submitAlgoSubOrder(Heap* callerHeap, const PendingAlgoOrder& entry, const UserOrderInfo& mother,
                          long long time) override {
    UserOrderInfo child = initAlgoSubOrder(entry, mother, time);
    // Recorded before the checks below, so tests also see child orders that have no quantity or no
    // simulator to go to.
    children.push_back(child);
    if (child.orderQty <= 0 || !stockMatchEngine) return;
    insertOrdersToMatchEngine(callerHeap, child, child.direction, false);
    processPendingResults(callerHeap);
  }

  // ---- simulator results ----------------------------------------------------------------------
  void receiveResults(std::vector<ConstantPtr>& values) {
    std::vector<SimulatorResultRow> rows = splitMatchResultRows(values, &spareResultRows);
    // While results are being accepted they are only queued, and processPendingResults delivers
    // them later with the caller's heap. Otherwise they are processed at once on the engine's own
    // heap, as the simulator's callback brings none.
    if (acceptingMatchResults) {
      for (SimulatorResultRow& r : rows) pendingMatchResults.push_back(std::move(r));
      return;
    }
    processResults(heap, rows);
  }
  void processPendingResults(Heap* callerHeap) {
    std::vector<SimulatorResultRow> rows;
    // Swapping empties the queue before any callback runs, so results caused by orders placed in a
    // callback go into a fresh list and not the one being walked.
    rows.swap(pendingMatchResults);
    processResults(callerHeap, rows);
  }
  void processResults(Heap* callerHeap, std::vector<SimulatorResultRow>& rows) {
    if (rows.empty()) return;
    processingMatchResults = true;
    // Clears the flag on each way out, including an exception from a strategy callback.
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{processingMatchResults};
    MatchResultBatch batch(rows, &spareResultRows, &spareTradeMessages);
    std::vector<long long> retired;
    for (SimulatorResultRow& row : batch.rows) {
      MatchResultRow r = readMatchResultRow(row);
      long long id = getUserOrderId(r);
      UserOrderInfo* o = getUserOrder(r, id);
      // A result whose order is not found is skipped, with no order row and no event.
      if (!o) continue;
      long long seqNum = 0, tradeSeqNum = 0;
      fillOrderStatusRow(row, *o, seqNum, tradeSeqNum, 0);
      // Only statuses 0 and 1 carry a fill and add a trade; other statuses lead to an order event
      // alone. Compiled strategies get trade records, the others dictionaries.
      if (r.status == 0 || r.status == 1) {
        if (config.jit)
          batch.tradeRecords.push_back(makeTradeRecord(*o, o->price, r.tradeTime, r.tradePrice, r.qty, 0));
        else
          batch.tradeMessages->append(tradeMessageBuilder.buildTradeMessageDict(
              *o, o->price, r.tradeTime, r.tradePrice, r.qty, 0, seqNum, tradeSeqNum, userOrders, -1));
      }
      // Copied before the order is retired, so onOrder receives the state this result produced,
      // whatever retiring or the callback does to the stored order.
      UserOrderInfo event = *o;
      retireUserOrder(id, *o, retired);
      callOnOrder(callerHeap, event);
    }
    callOnTrade(callerHeap, batch);
    // Dropped only after onTrade has run, so the stored orders are still there during the
    // callbacks.
    dropUserOrders(retired);
  }

  // ---- test helpers ---------------------------------------------------------------------------
  static std::string range(long long start, long long end) {
    // Half-open, as the loops use it: rows 3 to 6 are written as "[3,7)".
    return "[" + std::to_string(start) + "," + std::to_string(end) + ")";
  }
  // Matches at position 0 only, so "bars " counts plain and deferred bar calls alike, but not an
  // entry with the word further on.
  int countLog(const std::string& prefix) const {
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }

  StockQuotationSource source;
  TextSlot symbols;  // the symbols of the source's batch
  std::vector<std::string> log;
  std::vector<std::string> positions;
  std::vector<UserOrderInfo> children;
  double netValue = 1.0;
  JITMessageCollector barCollector;

 private:
  void readSymbols() {
    // After the last batch there may be nothing to read; symbols then keeps its old content and no
    // column is touched.
    if (source.batchSize() > 0) readSlot(source.columns[0], source.batchStart, source.batchSize(), symbols);
  }
  // The bars of rows [start, end) in the simulator's bar layout (an amount of 0).
  void feedSimulator(Heap* callerHeap, const TablePtr& quotation, long long start, long long end) {
    TablePtr rows = new SubTable(quotation, static_cast<INDEX>(start), static_cast<INDEX>(end - start));
    std::vector<ConstantPtr> columns;
    // The column order has to match stockMatchBarColumnNames: the seven columns from symbol to
    // volume, then the added amount, then columns 7 and 8 with the upper and lower limit, ten in
    // all.
    for (int c = 0; c < 7; ++c) columns.push_back(rows->getColumn(c));
    VectorPtr amount = Util::createVector(DT_DOUBLE, static_cast<INDEX>(end - start));
    for (INDEX i = 0; i < amount->size(); ++i) amount->setDouble(i, 0.0);
    columns.push_back(amount);
    columns.push_back(rows->getColumn(7));
    columns.push_back(rows->getColumn(8));
    TablePtr bars = Util::createTable(stockMatchBarColumnNames, columns);
    std::vector<ConstantPtr> arguments{stockMatchEngine, bars, Util::createInt(1)};
    MatchingEnginePlugin::MatchingEngineSimulatorPlugin::getPlugin().insertMsg(callerHeap, arguments);
  }
};

}  // namespace vlm::BacktestPlugin::flow_test
