// Building a bond engine: the checks of the configuration, the order-input row, the
// simulator, the reference data, the message objects and the analytics functions;
// installing the strategy's callbacks, binding output tables, subscriptions and close.
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/dictionary.h"
#include "plugins/backtest/bond/bond_backtest_engine.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/context_class.h"
#include "plugins/backtest/common/function_lookup.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/common/script_classes.h"
#include "plugins/backtest/quotation/indicator_input.h"
#include "plugins/matching_engine/core/plugin_manager.h"

namespace vlm::BacktestPlugin {

namespace bond_construction {

// The tuple positions of orderId and channel in a bond order.
constexpr int ORDER_ID_POSITION = 9;
// Both places index userOrderColumnMap from zero. The constructor sets the first for either market
// and the second for Shanghai exchange bonds only, so a change in the column layout of a bond
// order has to be carried over here.
constexpr int CHANNEL_POSITION = 10;

}  // namespace bond_construction

using namespace bond_construction;

BondBacktestEngine::BondBacktestEngine(Heap* creatingHeap, const std::string& engineName,
                                       const BacktestConfig& engineConfig, const TablePtr& securityReference)
    : BacktestEngine(creatingHeap, engineName, engineConfig) {
  // The configuration is checked before anything is built, so a refused combination of data type,
  // market and matching mode throws before the simulator exists. The column layout on the next
  // line is then chosen from a data type and market that passed.
  checkConfiguration();
  setBondQuotationColumns(config.dataType, quotationColumns, config.bondMarket);
  // The one row in which every user order (and cancel request) reaches the simulator.
  userOrderTable = Util::createTable(bondMatchOrderColumnNames, bondMatchOrderColumnTypes, 1, 1);
  userOrderColumnMap[ORDER_ID_POSITION] = Util::createInt(0);
  // Only Shanghai exchange orders get a fixed channel. For CFETS bonds the constructor leaves this
  // entry as it was.
  if (xshgMode()) userOrderColumnMap[CHANNEL_POSITION] = Util::createString("CFFEX_BOND");
  buildTradeOutputSchemas();
  createSimulator(creatingHeap);
  if (!securityReference) throwBacktestError("Missings security reference data.");
  loadSecurityReference(securityReference);
  // The message columns are bound to one target for the engine's life: a compiled BondOnSnapshot
  // instance, made in buildCompiledObjects, or a dictionary for script strategies.
  if (config.jit) buildCompiledObjects();
  else messageColumns.bindDictionary();
  resolveAnalyticsFunctions(creatingHeap);
}

BondBacktestEngine::~BondBacktestEngine() = default;

// Bars (3 and 4) need CFETS bonds and matching mode 3, and Shanghai bonds need data type 2,
// createBacktester and a mode other than 3. For example, data type 3 with bondMarket 1 is refused
// by the market check before the matching mode is looked at.
void BondBacktestEngine::checkConfiguration() {
  const int dataType = config.dataType;
  if (config.outputQueuePosition != 0)
    throwBacktestError("Invalid config: not support outputQueuePosition in bond backtest.");
  if (dataType != 2 && dataType != 3 && dataType != 4)
    throwBacktestError("bond backtest engine only support data type 2, 3 and 4.");
  if (dataType == 2 && xshgMode() && !config.createdByBacktester)
    throwBacktestError("Must use createBacktester to craete a XSHGBond backtest engine.");
  if ((dataType == 3 || dataType == 4) && xshgMode())
    throwBacktestError("only support cfets bond type backtest in data type 3 and 4.");
  // The checks above read only config fields. Those on matchingModeThree stay below this call,
  // where the engine's settings have been parsed.
  parseEngineConfig();
  if (matchingModeThree && xshgMode())
    throwBacktestError("only support matching mode 3 in cfets bond type backtest.");
  if (!matchingModeThree && (dataType == 3 || dataType == 4))
    throwBacktestError("Matching mode should be 3 in data type 3 and 4.");
}

void BondBacktestEngine::createSimulator(Heap* creatingHeap) {
  // The callback captures this, so the engine must outlive any call the simulator makes to it.
  // Results arrive synchronously, and onMatchResult books them at once unless an insertion is in
  // progress.
  TradeRowsCallback results = [this](std::vector<ConstantPtr>& columns, INDEX& inserted, std::string&) {
    // The row count is the length of the first column, zero without columns. It is taken before
    // onMatchResult, which receives the columns by non-const reference.
    inserted = columns.empty() ? 0 : columns[0]->size();
    onMatchResult(columns);
  };
  matchEngine = createMatchEngine(creatingHeap, name + "_backtest", xshgMode() ? "CFFEX" : "CCFX", results);
}

void BondBacktestEngine::resolveAnalyticsFunctions(Heap* creatingHeap) {
  durationFunction = getFunctionDef(creatingHeap, "bondDuration");
  convexityFunction = getFunctionDef(creatingHeap, "bondConvexity");
  dirtyPriceFunction = getFunctionDef(creatingHeap, "bondDirtyPrice");
}

void BondBacktestEngine::buildCompiledObjects() {
  ConstantPtr userContext = config.context;
  // A NULL context value becomes an empty pointer, so createContextClass sees a single form of "no
  // user context".
  if (userContext && userContext->isNull()) userContext = ConstantPtr();
  jitContext.instance = createContextClass(userContext, "bondContext");
  // The attribute indexes must be known before the writes below, which address the trade date,
  // trade time and engine attributes through them.
  setContextAttributeIndexes(jitContext);
  Falcore::JITOstrelInstance& instance = *jitContext.instance;
  instance.writeInt(jitContext.tradeDateIndex, config.startDate);
  instance.writeLong(jitContext.tradeTimeIndex, 0);
  instance.writeLong(jitContext.engineIndex, handle());
  messageColumns.bindJIT(
      createBacktestClass("BondOnSnapshot", makeJITFields(bondPartyQuoteColumnNames, bondPartyQuoteColumnTypes), true)
          .instance);
  jitObjects.positionObject =
      createBacktestClass("BondPosition", makeJITFields(bondPositionColumnNames, bondPositionColumnTypes), true)
          .instance;
  jitObjects.portfolioObject =
      createBacktestClass("BondTotalPortfolios", makeJITFields(bondPortfolioColumnNames, bondPortfolioColumnTypes),
                          true)
          .instance;
  jitObjects.openOrderFields = makeJITFields(bondOpenOrderColumnNames, bondOpenOrderColumnTypes);
  // Open orders keep the class and its fields rather than one shared instance, hence the false
  // argument, unlike the position and portfolio objects above.
  jitObjects.openOrderClass = createBacktestClass("BondOpenOrder", jitObjects.openOrderFields, false).cls;
}

void BondBacktestEngine::setCallbacks(Heap* callerHeap, StrategyCallbacks& callbacks, const DictionaryPtr& given) {
  BacktestEngine::setCallbacks(callerHeap, callbacks, given);
  if (config.jit) {
    // The base resolved the other compiled entries; a transaction callback without a
    // compiled version is refused the same way.
    if (callbacks.onTransaction) jitObjects.onTransaction = getJITFunction(callbacks.onTransaction, "onTransaction");
  }
  // The strategy's initialize runs last, when the base callbacks and the compiled onTransaction
  // entry are in place. Without a transaction callback that entry stays the no-op it was declared
  // with.
  callInitialize(callerHeap);
  // From here on subscribeIndicator is refused outside the deferred initialize.
  subscriptionsOpen = false;
}

// Despite the name, a compiled strategy gets its context instance here; a script strategy gets the
// dictionary.
ConstantPtr BondBacktestEngine::getContextDict() {
  if (config.jit && jitContext.instance) return jitContext.instance;
  return context;
}

ConstantPtr BondBacktestEngine::close(Heap* callerHeap) {
  std::vector<ConstantPtr> arguments{matchEngine};
  ConstantPtr result =
      MatchingEnginePlugin::MatchingEngineSimulatorPlugin::getPlugin().stopMatchEngine(callerHeap, arguments);
  for (int kind : {TRANSACTION_INDICATOR, SNAPSHOT_INDICATOR, SNAPSHOT_KLINE_INDICATOR, KLINE_INDICATOR}) {
    dropStreamEngine(callerHeap, indicatorState.specs[kind].streamEngineName);
    indicatorState.specs[kind].streamEngineName.clear();
  }
  // The flag is set after the teardown with release order, so a thread that reads it as true with
  // acquire order also sees the stopped simulator and the cleared stream engine names.
  dropped.store(true, std::memory_order_release);
  return result;
}

void BondBacktestEngine::setRealTimeOutputTable(Heap* callerHeap, const RealTimeOutputTables& outputs) {
  using Role = RealTimeOutputTables::Role;
  auto check = [&](Role role, const TablePtr& expected, const char* tableName) {
    const TablePtr& user = outputs.tables[role];
    // An absent or NULL table means that output is not wanted and passes unchecked;
    // appendRealTimeRows applies the same test before it writes.
    if (user && !user->isNull()) checkOutputTableStructure(user, expected, tableName, false);
  };
  check(RealTimeOutputTables::POSITION, positionSchema.emptyTable, "position");
  check(RealTimeOutputTables::DAILY_POSITION, positionSchema.dailyPositionTable, "dailyPosition");
  // The expected table is assembled from rowColumns because appendRealTimeRows appends exactly
  // those columns to the user's table.
  check(RealTimeOutputTables::TOTAL_PORTFOLIOS,
        Util::createTable(portfolioSchema.names,
                          std::vector<ConstantPtr>(portfolioSchema.rowColumns.begin(), portfolioSchema.rowColumns.end())),
        "totalPortfolios");
  check(RealTimeOutputTables::DAILY_TOTAL_PORTFOLIOS, portfolioSchema.portfolioTable, "dailyTotalPortfolios");
  check(RealTimeOutputTables::TRADE_DETAILS, tradeDetails.table(), "tradeDetails");
  checkIndicatorOutputTable(callerHeap, outputs.tables[RealTimeOutputTables::SNAPSHOT],
                            indicatorState.specs[SNAPSHOT_INDICATOR], "snapshot");
  checkIndicatorOutputTable(callerHeap, outputs.tables[RealTimeOutputTables::TRANSACTION],
                            indicatorState.specs[TRANSACTION_INDICATOR], "transaction");
  // The tables are stored only after the checks, so one that throws leaves the earlier binding
  // untouched. The address test skips the copy when the caller passes the engine's own member.
  if (&outputs != &realTimeOutputTables) realTimeOutputTables = outputs;
}

void BondBacktestEngine::subscribeIndicatorImpl(Heap* callerHeap, const TablePtr& quotation) {
  std::vector<PendingIndicator>& pending = indicatorState.pending;
  for (size_t i = 0; i < pending.size(); ++i) {
    const PendingIndicator& p = pending[i];
    TablePtr metricsTable = parseIndicatorMetrics(callerHeap, p.metrics);
    // The compiled indicator class is made before the optimized path can skip the rest of the
    // loop, so both paths have it. An unknown kind matches no branch here and is left to the kind
    // check further down.
    if (config.jit) {
      if (p.kind == "kline")
        createIndicatorClassJIT(jitObjects.barIndicatorClass, "BondOnBarIndicator", metricsTable,
                                jitObjects.barIndicators);
      else if (p.kind == "snapshot")
        createIndicatorClassJIT(jitObjects.snapshotIndicatorClass, "BondOnSnapshotIndicator", metricsTable,
                                jitObjects.snapshotIndicators);
      else if (p.kind == "transaction")
        createIndicatorClassJIT(jitObjects.transactionIndicatorClass, "BondTransactionIndicator", metricsTable,
                                jitObjects.transactionIndicators);
    }
    // An optimized input computes over the quotation windows themselves; the subscriptions
    // after it still get theirs.
    if (config.enableIndicatorOptimize &&
        setupIndicatorInput(p.kind, p.metrics, config.dataType, indicatorState.dataRetentionWindow,
                            indicatorState.specs[SNAPSHOT_INDICATOR].input, indicatorState.specs[KLINE_INDICATOR].input,
                            config.jit, info))
      continue;
    if (p.kind != "snapshot" && p.kind != "transaction" && p.kind != "kline")
      throwBacktestError("Only support to subscribe snapshot, kline or transaction in bond backtest engine.");
    if (p.kind == "kline" && xshgMode()) throwBacktestError("Only support to subscribe kline in cfets bond.");
    checkIndicatorSubscription(p.kind);
    if (p.kind == "snapshot") {
      // Shanghai snapshots are books the engine assembles from levels and trades, so their
      // indicator takes the layout of the subscription table, not of the incoming quotation. CFETS
      // quotes are used as they come.
      TablePtr input = xshgMode() ? messageColumns.subscriptionTable : quotation;
      createSpecStreamEngine(callerHeap, name + "_reactiveState_snapshot", indicatorState.specs[SNAPSHOT_INDICATOR],
                             input, metricsTable, p.metrics, -1);
    } else if (p.kind == "transaction") {
      // Callbacks must be installed before this point, since a transaction indicator is refused
      // without onTransaction.
      if (isAbsentCallback(onTransaction.get()))
        throwBacktestError("Can't subscribe transaction indicator when not set onTransaction callback.");
      // The stream engine name derives from the engine's name: "demo" gives
      // "demo_reactiveState_transaction". There is one spec per kind, and close drops the engine
      // by the name held there.
      createSpecStreamEngine(callerHeap, name + "_reactiveState_transaction",
                             indicatorState.specs[TRANSACTION_INDICATOR], quotation, metricsTable, p.metrics, -1);
    } else {
      createSpecStreamEngine(callerHeap, name + "_reactiveState_kline", indicatorState.specs[KLINE_INDICATOR],
                             quotation, metricsTable, p.metrics, -1);
    }
  }
  // Handled subscriptions are removed, so a later call does not create their stream engines again.
  pending.clear();
}

void BondBacktestEngine::collectSymbols(std::unordered_map<std::string, int>& symbols) {
  // Symbols are added to the caller's map without clearing it; one already present has its group
  // overwritten.
  for (const auto& [symbol, reference] : bondReferences) symbols[symbol] = BOND_GROUP;
}

}  // namespace vlm::BacktestPlugin
