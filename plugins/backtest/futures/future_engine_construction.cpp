// Building a futures engine: the quotation layout, the order-input table, the reference
// data, the compiled objects and the simulator; installing the strategy's callbacks,
// binding output tables and closing the engine.
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/function_lookup.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/common/jit_instance_pools.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/common/script_classes.h"
#include "plugins/backtest/futures/future_backtest_engine.h"
#include "plugins/backtest/quotation/indicator_input.h"
#include "plugins/matching_engine/core/plugin_manager.h"

namespace vlm::BacktestPlugin {

// Assembles an engine in steps that build on each other: configuration, quotation columns, order
// table, output schemas, reference data, compiled classes and finally the simulator. The
// simulator's callback leads into the booking code, which makes its books from referenceData, so
// that has to be loaded before results can arrive. Later, setCallbacks starts the strategy's
// initialization, setRealTimeOutputTable checks and binds the user's tables, and
// subscribeIndicatorImpl works off the pending indicators. close stops the simulator before it
// drops the indicators' stream engines.
FutureBacktestEngine::FutureBacktestEngine(Heap* creatingHeap, const std::string& engineName,
                                           const BacktestConfig& engineConfig, const TablePtr& securityReference)
    : FutureBacktestEngine(creatingHeap, engineName, engineConfig, std::make_unique<FutureQuotationSource>()) {
  // Refused before the table's layout is looked at: no layout makes it acceptable.
  if (config.stockDividend)
    throwBacktestError("Invalid config: not support stockDividend in futures goods backtest engine.");
  parseEngineConfig();
  setFutureQuotationColumns(config.dataType, callbackForSnapshot, quotationColumns);
  // The one row in which every user order (and cancel request) reaches the simulator.
  userOrderTable = Util::createTable(futuresMatchOrderColumnNames, futuresMatchOrderColumnTypes, 1, 1);
  buildTradeOutputSchemas();
  referenceData = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_ANY, SymbolBasePtr());
  setReferenceData(readSecurityInfo(securityReference, futuresReferenceColumnNames, futuresReferenceColumnTypes));
  if (config.jit)
    buildCompiledObjects({"futureContext", "FuturePosition", "MarginlPortfolios"}, futuresPortfolioColumnNames,
                         futuresPortfolioColumnTypes);
  createSimulator(creatingHeap);
}

// Only installs the quotation source; the delegating constructor does the rest in its body.
// quotationSource is a reference into quotationSourceStore, so the store has to be declared before
// it in the class: members are initialized in declaration order, not in the order written here.
FutureBacktestEngine::FutureBacktestEngine(Heap* creatingHeap, const std::string& engineName,
                                           const BacktestConfig& engineConfig,
                                           std::unique_ptr<MarketQuotationSource> source)
    : BacktestEngine(creatingHeap, engineName, engineConfig),
      quotationSourceStore(std::move(source)),
      quotationSource(*quotationSourceStore) {}

FutureBacktestEngine::~FutureBacktestEngine() = default;

void FutureBacktestEngine::buildCompiledObjects(const CompiledClassNames& names,
                                                const std::vector<std::string>& portfolioNames,
                                                const std::vector<int>& portfolioTypes) {
  buildCompiledContext(names.context);
  // The position and the portfolio each keep one instance that is reused: buildPositionJIT
  // overwrites and returns this same object on each call. For open orders the class is kept
  // instead, because one query can return several of them.
  jitObjects.positionObject =
      createBacktestClass(names.position, makeJITFields(positionColumnNames, positionColumnTypes), true).instance;
  jitObjects.portfolioObject =
      createBacktestClass(names.portfolio, makeJITFields(portfolioNames, portfolioTypes), true).instance;
  // The field list is kept beside the class because getOpenOrders passes both when it builds the
  // instances.
  jitObjects.openOrderDefaultFields = makeJITFields(openOrderColumnNames, openOrderColumnTypes);
  jitObjects.openOrderDefaultClass =
      createBacktestClass("openOrderDefault", jitObjects.openOrderDefaultFields, false).cls;
  auto [orderNames, orderTypes] = getOpenOrderFields(config.outputQueuePosition != 0);
  jitObjects.openOrderOPQClass = createScriptClass("openOrderOPQ", orderNames, orderTypes, "BacktestClass");
}

void FutureBacktestEngine::createSimulator(Heap* creatingHeap) {
  // The callback holds a bare this, so the engine must stay at its address and outlive the
  // simulator's use of it. inserted reports the row count, for example 3 for columns of three rows
  // and 0 without columns, and is set before onMatchResults receives the columns as a modifiable
  // reference.
  TradeRowsCallback results = [this](std::vector<ConstantPtr>& columns, INDEX& inserted, std::string&) {
    inserted = columns.empty() ? 0 : columns[0]->size();
    onMatchResults(columns);
  };
  matchEngine = createMatchEngine(creatingHeap, name + "_backtest", config.futuresType, results);
}

void FutureBacktestEngine::setCallbacks(Heap* callerHeap, StrategyCallbacks& callbacks, const DictionaryPtr& given) {
  BacktestEngine::setCallbacks(callerHeap, callbacks, given);
  // Runs after the base class has taken over the callbacks, because initialization needs them in
  // place.
  runInitializeOnBinding(callerHeap);
}

ConstantPtr FutureBacktestEngine::close(Heap* callerHeap) {
  std::vector<ConstantPtr> arguments{matchEngine};
  // The simulator's answer is kept and returned once the clean-up is done. If stopping throws, the
  // stream engines and the dropped flag are left as they were.
  ConstantPtr result = MatchingEnginePlugin::MatchingEngineSimulatorPlugin::getPlugin().stopMatchEngine(callerHeap,
                                                                                                      arguments);
  for (int kind : {SNAPSHOT_INDICATOR, SNAPSHOT_KLINE_INDICATOR, KLINE_INDICATOR}) {
    dropStreamEngine(callerHeap, indicatorState.specs[kind].streamEngineName);
    // The name is cleared so that the spec no longer refers to an engine that has been dropped.
    indicatorState.specs[kind].streamEngineName.clear();
  }
  // Set last and with release order: a thread that reads true with acquire order also sees the
  // cleared names.
  dropped.store(true, std::memory_order_release);
  return result;
}

void FutureBacktestEngine::setRealTimeOutputTable(Heap* callerHeap, const RealTimeOutputTables& outputs) {
  using Role = RealTimeOutputTables::Role;
  // A sub-engine's daily positions and trade details carry an extra account column, so those two
  // checks expect it. settleDay passes the same flag when it appends the daily positions.
  const bool account = config.multiAssetSubEngine;
  auto check = [&](Role role, const TablePtr& expected, const char* name, bool hasAccountColumn) {
    const TablePtr& user = outputs.tables[role];
    if (user && !user->isNull()) checkOutputTableStructure(user, expected, name, hasAccountColumn);
  };
  check(RealTimeOutputTables::POSITION, positionSchema.emptyTable, "position", false);
  check(RealTimeOutputTables::DAILY_POSITION, positionSchema.dailyPositionTable, "dailyPosition", account);
  check(RealTimeOutputTables::TOTAL_PORTFOLIOS,
        Util::createTable(portfolioSchema.names,
                          std::vector<ConstantPtr>(portfolioSchema.rowColumns.begin(), portfolioSchema.rowColumns.end())),
        "totalPortfolios", false);
  check(RealTimeOutputTables::DAILY_TOTAL_PORTFOLIOS, dailyPortfolioOutputLayout(), "dailyTotalPortfolios", false);
  check(RealTimeOutputTables::TRADE_DETAILS, tradeDetails.table(), "tradeDetails", account);
  checkIndicatorOutputTable(callerHeap, outputs.tables[RealTimeOutputTables::SNAPSHOT],
                            indicatorState.specs[SNAPSHOT_INDICATOR], "snapshot");
  checkIndicatorOutputTable(callerHeap, outputs.tables[RealTimeOutputTables::KLINE],
                            indicatorState.specs[KLINE_INDICATOR], "kline");
  checkIndicatorOutputTable(callerHeap, outputs.tables[RealTimeOutputTables::SNAPSHOT_KLINE],
                            indicatorState.specs[SNAPSHOT_KLINE_INDICATOR], "snapshot_kline");
  // Reached only when no check has thrown, so a refused set leaves the bound tables unchanged. The
  // address test skips the copy when the engine's own tables are passed in to be checked again.
  if (&outputs != &realTimeOutputTables) realTimeOutputTables = outputs;
}

void FutureBacktestEngine::subscribeIndicatorImpl(Heap* callerHeap, const TablePtr& quotation) {
  std::vector<PendingIndicator>& pending = indicatorState.pending;
  for (size_t i = 0; i < pending.size(); ++i) {
    // p refers into the pending list, so nothing called in this loop may add to that list.
    const PendingIndicator& p = pending[i];
    TablePtr metricsTable = parseIndicatorMetrics(callerHeap, p.metrics);
    if (config.jit) {
      // Every instance of the pool belongs to the class of the latest subscription.
      createIndicatorClassJIT(jitObjects.indicatorClass, "FutureOnBarIndicator", metricsTable,
                              jitObjects.indicatorInstances);
    }
    // An optimized input computes over the quotation windows themselves; the subscriptions
    // after it still get theirs.
    if (config.enableIndicatorOptimize &&
        setupIndicatorInput(p.kind, p.metrics, config.dataType, indicatorState.dataRetentionWindow,
                            indicatorState.specs[SNAPSHOT_INDICATOR].input, indicatorState.specs[KLINE_INDICATOR].input,
                            config.jit, info))
      continue;
    checkIndicatorSubscription(p.kind);
    // Whatever is neither "snapshot" nor "snapshot_kline" lands in the KLINE slot, so
    // checkIndicatorSubscription has to see the kind first. The stream engine's name joins engine
    // name and kind: "bt" with "snapshot" gives "bt_reactiveState_snapshot".
    int slot = p.kind == "snapshot" ? SNAPSHOT_INDICATOR
               : p.kind == "snapshot_kline" ? SNAPSHOT_KLINE_INDICATOR
                                            : KLINE_INDICATOR;
    createSpecStreamEngine(callerHeap, name + "_reactiveState_" + p.kind, indicatorState.specs[slot], quotation,
                           metricsTable, p.metrics, -1);
  }
  // Cleared only after the whole loop, so an exception on the way leaves the list as it was.
  pending.clear();
}

}  // namespace vlm::BacktestPlugin
