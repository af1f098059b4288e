// Building a margin-trading engine: the reference data, the configuration checks, the
// order input, the trading calendar, the simulator and the compiled classes; installing
// the strategy's callbacks, its indicator subscriptions, and closing.
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/context_class.h"
#include "plugins/backtest/common/function_lookup.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/common/script_classes.h"
#include "plugins/backtest/core/callback_invoke.h"
#include "plugins/backtest/margin/margin_trading_engine.h"
#include "plugins/matching_engine/core/plugin_manager.h"

namespace vlm::BacktestPlugin {

// Everything that can reject the configuration or the reference data runs before the calendar call
// and the simulator, so a refused engine never starts a simulator. A throw in here leaves the
// object unconstructed: its destructor does not run, only the members and the base already built
// are destroyed.
MarginTradingEngine::MarginTradingEngine(Heap* creatingHeap, const std::string& engineName,
                                         const BacktestConfig& engineConfig, const TablePtr& securityReferenceTable)
    : BacktestEngine(creatingHeap, engineName, engineConfig) {
  // A null table is let through here and refused by the securityReference check below, so a bad
  // dataType or callbackForSnapshot is reported ahead of missing reference data.
  if (securityReferenceTable) securityReference = buildSecurityReference(securityReferenceTable);
  withBottomNetValue = config.hasInitialPositions;
  parseEngineConfig();
  setStockQuotationColumns(quotationColumns, config, callbackForSnapshot);
  if (config.dataType != 1 && config.dataType != 3 && config.dataType != 4)
    throwBacktestError("Invalid dataType for margin engine, only support 1, 3, 4.");
  if (callbackForSnapshot != 0) throwBacktestError("Margin engine only support callbackForSnapshot 0 now.");
  if (config.outputQueuePosition != 0)
    throwBacktestError("Invalid config: not support outputQueuePosition in margin backtest.");
  if (!securityReference) throwBacktestError("Miss security reference data for margin trading.");
  initMarginInfoTable();
  // The one row in which every user order (and cancel request) reaches the simulator.
  userOrderTable = Util::createTable(stockMatchOrderColumnNames, stockMatchOrderColumnTypes, 1, 1);
  buildTradeOutputSchemas();
  loadTradingCalendar(creatingHeap);
  createSimulator(creatingHeap);
  if (config.jit) initJITClasses();
}

// Stopping the simulator is left to close(), which is handed the caller's heap that the stop call
// takes; a destructor has none.
MarginTradingEngine::~MarginTradingEngine() = default;

// Asks the platform's getMarketCalendar for the XSHG dates between startDate and endDate and
// copies them into tradeDates, which the engine then owns whatever form the result had.
void MarginTradingEngine::loadTradingCalendar(Heap* creatingHeap) {
  std::vector<ConstantPtr> arguments{Util::createString("XSHG"), Util::createTemporal(DT_DATE, config.startDate),
                                     Util::createTemporal(DT_DATE, config.endDate)};
  ConstantPtr days = callHeapFunctionByName(creatingHeap, "getMarketCalendar", arguments);
  // A null result is given the scalar form so that this line never dereferences it; the test below
  // checks for null first and relies on short-circuiting before it calls getType.
  const int form = days ? days->getForm() : DF_SCALAR;
  if (!days || days->getType() != DT_DATE || (form != DF_VECTOR && form != DF_PAIR && form != DF_MATRIX))
    throwBacktestError("Invalid trading calendar: getMarketCalendar must return a DATE vector.");
  // Size 0 with the result's size as capacity: for 3 dates the vector starts empty with room for 3
  // and the loop appends each one.
  tradeDates = Util::createVector(DT_DATE, 0, static_cast<INDEX>(days->size()));
  for (INDEX i = 0; i < days->size(); ++i) {
    int day = days->getInt(i);
    tradeDates->appendInt(&day, 1);
  }
}

void MarginTradingEngine::createSimulator(Heap* creatingHeap) {
  // The callback captures this, so the engine must stay at its address for as long as the
  // simulator can deliver results. The row count is read from the first column before
  // onMatchResult receives the columns, and is 0 when there are none.
  TradeRowsCallback results = [this](std::vector<ConstantPtr>& columns, INDEX& inserted, std::string&) {
    inserted = columns.empty() ? 0 : columns[0]->size();
    onMatchResult(columns);
  };
  matchEngine = createMatchEngine(creatingHeap, name + "_backtest", "XSHG", results);
}

void MarginTradingEngine::initJITClasses() {
  buildCompiledContext("marginContext");

  std::vector<Field> portfolioFields = makeJITFields(marginPortfolioColumnNames, marginPortfolioColumnTypes);
  // The extra field goes last, after the fixed portfolio fields, and exists only with initial
  // positions, the same condition that sets withBottomNetValue in the constructor.
  if (config.hasInitialPositions) portfolioFields.push_back({"bottomNetValue", DT_DOUBLE, 0});
  jitClasses.portfolio = createBacktestClass("MarginlPortfolios", portfolioFields, true).instance;
  jitClasses.openOrderFields = makeJITFields(openOrderColumnNames, openOrderColumnTypes);
  jitClasses.openOrder = createBacktestClass("MarginlOpenOrder", jitClasses.openOrderFields, false).cls;
  // The three arrays are parallel and kind indexes them all: kind 2, for example, pairs the
  // lending columns with MarginSecuLendingPosition and fills positions[2]. Reordering one means
  // reordering the others.
  const ColumnNames* names[3] = {&marginSecuPositionColumnNames, &marginTradingPositionColumnNames,
                                 &secuLendingPositionColumnNames};
  const ColumnTypes* types[3] = {&marginSecuPositionColumnTypes, &marginTradingPositionColumnTypes,
                                 &secuLendingPositionColumnTypes};
  const char* classNames[3] = {"MarginSecuPosition", "MarginTradingPosition", "MarginSecuLendingPosition"};
  for (int kind = 0; kind < 3; ++kind)
    jitClasses.positions[kind] = createBacktestClass(classNames[kind], makeJITFields(*names[kind], *types[kind]), true)
                                     .instance;
}

// The base takes the callbacks first, then the initialize step runs; it cannot run in the
// constructor, which is given no callbacks.
void MarginTradingEngine::setCallbacks(Heap* callerHeap, StrategyCallbacks& callbacks, const DictionaryPtr& given) {
  BacktestEngine::setCallbacks(callerHeap, callbacks, given);
  runInitializeOnBinding(callerHeap);
}

void MarginTradingEngine::subscribeIndicatorImpl(Heap* callerHeap, const TablePtr& quotation) {
  std::vector<PendingIndicator>& pending = indicatorState.pending;
  // Each subscription leaves the list once it is served; one that fails stays, with the
  // ones after it.
  while (!pending.empty()) {
    const PendingIndicator p = pending.front();
    TablePtr layout = parseIndicatorMetrics(callerHeap, p.metrics);
    if (config.jit) {
      if (p.kind == "kline" || p.kind == "snapshot_kline")
        createIndicatorClassJIT(jitClasses.barIndicator, "MarginOnBarIndicator", layout,
                                jitClasses.barIndicatorInstances);
      else if (p.kind == "snapshot")
        createIndicatorClassJIT(jitClasses.snapshotIndicator, "MarginOnSnapshotIndicator", layout,
                                jitClasses.snapshotIndicatorInstances);
    }
    // Thrown before any indicator input or stream engine is set up for this entry.
    if (p.kind == "snapshot_kline")
      throwBacktestError("Not support snapshot_kline indicator in securityCreditAccount yet.");
    // With the option off, setupIndicatorInput is not called at all. When it returns false the
    // subscription falls back to a stream engine below; when true, no stream engine is created for
    // it.
    const bool optimized = config.enableIndicatorOptimize &&
                           setupIndicatorInput(p.kind, p.metrics, config.dataType, indicatorState.dataRetentionWindow,
                                               indicatorState.specs[SNAPSHOT_INDICATOR].input,
                                               indicatorState.specs[KLINE_INDICATOR].input, config.jit, info);
    if (!optimized) {
      checkIndicatorSubscription(p.kind);
      // Kinds that pass the check and are not "snapshot" share the kline spec and the kline engine
      // name.
      const bool snapshot = p.kind == "snapshot";
      createSpecStreamEngine(callerHeap, name + (snapshot ? "_reactiveState_snapshot" : "_reactiveState_kline"),
                             indicatorState.specs[snapshot ? SNAPSHOT_INDICATOR : KLINE_INDICATOR], quotation, layout,
                             p.metrics, -1);
    }
    // Reached only when nothing above threw. Erasing the front keeps the rest in order, so with
    // two entries where the second fails, the first is gone and the second is still pending.
    pending.erase(pending.begin());
  }
}

// The simulator is stopped first, while the engine is not yet marked dropped; without a simulator
// only the base's closing runs.
ConstantPtr MarginTradingEngine::close(Heap* callerHeap) {
  if (matchEngine) {
    std::vector<ConstantPtr> arguments{matchEngine};
    MatchingEnginePlugin::MatchingEngineSimulatorPlugin::getPlugin().stopMatchEngine(callerHeap, arguments);
  }
  // The base marks the engine dropped and drops the indicator stream engines.
  return BacktestEngine::close(callerHeap);
}

}  // namespace vlm::BacktestPlugin
