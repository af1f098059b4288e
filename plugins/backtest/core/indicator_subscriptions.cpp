// Indicator subscriptions: the strategy names a quotation kind and a dictionary of
// metrics in its initialize; the engine computes them on a reactive-state stream engine
// keyed by symbol (or itself, over windows of the quotation table, with
// enableIndicatorOptimize) and hands the values to the callbacks with the quotations.
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/scalar.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/core/user_policy.h"

namespace vlm::BacktestPlugin {

namespace indicator_subscriptions {

// A name's position is its slot number: it indexes indicatorState.specs and is compared with the
// *_INDICATOR constants, so the order here and the order of those constants must change together.
const char* const kindNames[IndicatorSubscriptions::KINDS] = {"snapshot", "snapshot_kline", "kline", "tick",
                                                               "entrust",  "trade",          "transaction"};

// The slot of a kind; -1 for an unknown kind.
int kindSlot(const std::string& kind) {
  for (int i = 0; i < IndicatorSubscriptions::KINDS; ++i)
    if (kind == kindNames[i]) return i;
  return -1;
}

// The layout answered when no indicator is subscribed: one SYMBOL column "symbol".
TablePtr emptyKindLayout() { return Util::createTable({"symbol"}, {DT_SYMBOL}, 0, 1); }

// Runs the script function parseExpr on the text, so a column name or a filter such as "assetType
// = 1" becomes an expression that a stream engine can take as an argument.
ConstantPtr parseText(Heap* heap, const std::string& text) {
  std::vector<ConstantPtr> arguments{Util::createString(text)};
  return callHeapFunctionByName(heap, "parseExpr", arguments);
}

}  // namespace indicator_subscriptions

using namespace indicator_subscriptions;

// Records the request in the pending list, then takes one of two paths. With an initializeTable at
// hand the subscription is carried out at once; otherwise the call is accepted only while
// subscriptionsOpen holds, and just the column layout of the output is prepared.
void BacktestEngine::subscribeIndicator(Heap* callerHeap, const std::string& kind, const ConstantPtr& metrics,
                                        const std::string& asset) {
  std::vector<PendingIndicator>& pending = indicatorState.pending;
  const size_t before = pending.size();
  try {
    // The entry goes in before any check, so it is already listed when subscribeIndicatorImpl
    // runs; the catch block relies on `before` to take it out again. An empty asset is recorded as
    // "stock".
    pending.push_back({kind, asset.empty() ? std::string("stock") : asset, metrics->getValue()});
    if (indicatorState.initializeTable) {
      subscribeIndicatorImpl(callerHeap, indicatorState.initializeTable);
      return;
    }
    if (!subscriptionsOpen) throwBacktestError("Invoke subscribeIndicator should in initialize function.");
    int slot = kindSlot(kind);
    // Gives genIndicatorColumns and checkIndicatorOutputTable a layout before an engine exists. An
    // unknown kind (-1) and slots from TRANSACTION_INDICATOR on get no layout here and stay only
    // in the pending list.
    if (slot >= 0 && slot < TRANSACTION_INDICATOR)
      indicatorState.specs[slot].stateOutput = parseIndicatorMetrics(callerHeap, metrics->getValue());
  } catch (...) {
    // A refused subscription leaves the list as it was.
    if (pending.size() > before) pending.resize(before);
    throw;
  }
}

// Throws when the kind does not fit the configured data type and changes nothing. For example,
// dataType 1 with callbackForSnapshot 0 accepts "snapshot" but refuses "snapshot_kline", which
// also needs callback mode 1 or 2.
void BacktestEngine::checkIndicatorSubscription(const std::string& kind) const {
  const int dataType = config.dataType;
  int slot = kindSlot(kind);
  if (slot < 0)
    throwBacktestError(
        "Only support to subscribe snapshot, snapshot_kline(snapshot_ohlc), tick, entrust, trade, kline(ohlc) and "
        "transaction.");
  switch (slot) {
    case SNAPSHOT_INDICATOR:
      if (dataType != 0 && dataType != 1 && dataType != 2 && dataType != 5 && dataType != 6)
        throwBacktestError("Only support to subscribe snapshot in snapshot and tick data type.");
      break;
    case SNAPSHOT_KLINE_INDICATOR:
      if ((dataType != 1 && dataType != 2) || (callbackForSnapshot != 1 && callbackForSnapshot != 2))
        throwBacktestError(
            "Only support to subscribe snapshot_kline(snapshot_ohlc) in snapshot data type when callback for "
            "snapshot is 1 or 2.");
      break;
    case TICK_INDICATOR:
    case ENTRUST_INDICATOR:
    case TRADE_INDICATOR:
      if (dataType != 0 && dataType != 5 && dataType != 6)
        throwBacktestError("Only support to subscribe tick, entrust, trade in tick data type.");
      break;
    case KLINE_INDICATOR:
      if (dataType != 3 && dataType != 4) throwBacktestError("Only support to subscribe kline(ohlc) in bar data type.");
      break;
    // Unknown kinds were refused before the switch, so what arrives here depends on the strategy
    // group and the bond market, not on dataType.
    default:  // transaction
      if (!(config.strategyGroup == BOND_GROUP && config.bondMarket == 1))
        throwBacktestError("Only support subscribe transaction in CFFEX bond backtest.");
  }
}

// Derives the output columns from the metric names: "symbol" first, then one column per key. With
// dataType 3, addTimeColumnInIndicator set and a metric ma5, the columns are symbol STRING, ma5
// DOUBLE and tradeTime TIMESTAMP, the last two in the dictionary's key order. The table has no
// rows.
TablePtr BacktestEngine::parseIndicatorMetrics(Heap* callerHeap, const ConstantPtr& metrics) {
  if (config.addTimeColumnInIndicator) {
    std::string timeColumn = config.dataType == 3 || config.dataType == 4 ? "tradeTime" : "timestamp";
    // This writes into the dictionary that was passed in, not into a private copy: a caller that
    // later reads values() or size() from the same object sees the time column too. The keys are
    // read afterwards so that the layout includes it.
    metrics->set(Util::createString(timeColumn), parseText(callerHeap, timeColumn));
  }
  ConstantPtr keys = metrics->keys();
  std::vector<std::string> names{"symbol"};
  std::vector<int> types{DT_STRING};
  for (INDEX i = 0; i < keys->size(); ++i) {
    std::string key = keys->getString(i);
    names.push_back(key);
    // The type follows from the name alone; a metric under another name gets a DOUBLE column
    // whatever its expression yields.
    types.push_back(key == "tradeTime" || key == "timestamp" ? DT_TIMESTAMP : DT_DOUBLE);
  }
  return Util::createTable(names, types, 0, 0);
}

// Creates the stream engine of one spec and lets it write straight into outputTable. An assetIndex
// of -1 means no filter; 0 and 1 filter on that asset type, and other values filter on type 2.
void BacktestEngine::createSpecStreamEngine(Heap* callerHeap, const std::string& engineName, IndicatorSpec& spec,
                                            const TablePtr& dummyTable, const TablePtr& outputTable,
                                            const ConstantPtr& metrics, int assetIndex) {
  // A non-empty streamEngineName marks the spec as taken. It is set only after the create call has
  // returned, so a failed creation leaves the spec free for another attempt.
  if (!spec.streamEngineName.empty()) throwBacktestError("Can't subscribe multiple times indicator on the same mode.");
  ConstantPtr filter;
  if (assetIndex == -1) filter = new Void();
  else filter = parseText(callerHeap, assetIndex == 0 ? "assetType = 0" : assetIndex == 1 ? "assetType = 1" : "assetType = 2");
  FunctionDefPtr create = createReactiveStateEngineFunction ? createReactiveStateEngineFunction
                                                            : getFunctionDef(callerHeap, "createReactiveStateEngine");
  // The arguments are positional: the Void entries keep the places of the unused parameters, so
  // dropping one would shift the final true.
  std::vector<ConstantPtr> arguments{Util::createString(engineName), metrics->values(), dummyTable, outputTable,
                                     Util::createString("symbol"),   filter,            new Void(), new Void(),
                                     Util::createBool(1)};
  ConstantPtr created = create->call(callerHeap, arguments);
  spec.stateEngine = created;
  spec.stateOutput = outputTable;
  spec.streamEngineName = engineName;
  // Counts metrics, not subscriptions: a dictionary of three metrics adds 3.
  info.numIndicators += static_cast<long long>(metrics->size());
}

// Registers an indicator with the policy, either computed there over windows
// (enableIndicatorOptimize) or fed by a stream engine created here. In the second case the engine
// writes to its own layout table, and outputTable goes only to addIndicator.
void BacktestEngine::createIndicatorEngine(Heap* callerHeap, const std::string& kind, const ConstantPtr& metrics,
                                           const TablePtr& dummyTable, const TablePtr& outputTable) {
  // This slot is not the kindSlot index: "snapshot" has slot 1, and the other kinds share slot 0
  // and with it policy->barIndicator.
  const int slot = kind == "snapshot" ? 1 : 0;
  std::shared_ptr<Indicator>& current = slot == 1 ? policy->snapshotIndicator : policy->barIndicator;
  if (current) throwBacktestError("indicator " + kind + " is already subscribed");
  if (config.enableIndicatorOptimize) {
    IndicatorInput input;
    input.enabled = true;
    input.timeColumn = config.dataType == 3 || config.dataType == 4 ? "tradeTime" : "timestamp";
    input.metrics = metrics;
    input.jitMode = config.jit;
    // The window size must be parsed before addIndicator receives the input. No engine, layout or
    // engine name is passed on this path.
    parseWindowSize(indicatorState.dataRetentionWindow, input);
    policy->addIndicator(ConstantPtr(), TablePtr(), input, slot, std::string(), outputTable, kind);
  } else {
    FunctionDefPtr create = getFunctionDef(callerHeap, "createReactiveStateEngine");
    // Must run before metrics->values() is read below: it may add the time column to the same
    // dictionary, and the engine's metrics have to match the layout's columns.
    TablePtr layout = parseIndicatorMetrics(callerHeap, metrics);
    // For a backtest named "bt" and kind "kline" this gives "bt_reactiveState_kline".
    std::string engineName = name + "_reactiveState_" + kind;
    std::vector<ConstantPtr> arguments{Util::createString(engineName), metrics->values(), dummyTable, layout,
                                       Util::createString("symbol"),   new Void(),        new Void(), new Void(),
                                       Util::createBool(1)};
    ConstantPtr created = create->call(callerHeap, arguments);
    policy->addIndicator(created, layout, IndicatorInput(), slot, engineName, outputTable, kind);
  }
  info.numIndicators += static_cast<long long>(metrics->size());
}

// Compares a user's table with the layout of the spec if there is one, else with a layout rebuilt
// from the first pending entry of that kind. A null table, or a kind with neither source, returns
// without a comparison.
void BacktestEngine::checkIndicatorOutputTable(Heap* callerHeap, const TablePtr& userTable, const IndicatorSpec& spec,
                                               const std::string& kind) {
  if (!userTable || userTable->isNull()) return;
  if (spec.stateOutput) {
    checkOutputTableStructure(userTable, spec.stateOutput, kind, false);
    return;
  }
  for (const PendingIndicator& p : indicatorState.pending) {
    if (p.kind != kind) continue;
    checkOutputTableStructure(userTable, parseIndicatorMetrics(callerHeap, p.metrics->getValue()), kind, false);
    return;
  }
}

// Answers from the pending list. With snapshot and kline pending, an empty kind throws as
// ambiguous, "kline" gives the kline columns and "trade" gives the symbol-only layout.
TablePtr BacktestEngine::buildIndicatorColumns(Heap* callerHeap, const std::string& kind) {
  const std::vector<PendingIndicator>& pending = indicatorState.pending;
  const PendingIndicator* found = nullptr;
  if (kind.empty()) {
    if (pending.size() > 1) throwBacktestError("must specify quote when subscribe more than 1 indicator");
    if (!pending.empty()) found = &pending.front();
  } else {
    for (const PendingIndicator& p : pending)
      if (p.kind == kind) {
        found = &p;
        break;
      }
  }
  return found ? parseIndicatorMetrics(callerHeap, found->metrics->getValue()) : emptyKindLayout();
}

// Hands out an instance of size 0 made from stateOutput, not the table the spec itself refers to.
TablePtr BacktestEngine::indicatorLayout(const IndicatorSpec* spec) {
  return spec && spec->stateOutput ? spec->stateOutput->getInstance(0).as<Table>() : emptyKindLayout();
}

// The pending list takes precedence; the specs are consulted only when it is empty. Both sources
// follow the same rule: an empty kind is allowed only while at most one indicator is subscribed.
TablePtr BacktestEngine::genIndicatorColumns(Heap* callerHeap, const std::string& kind) {
  if (!indicatorState.pending.empty()) return buildIndicatorColumns(callerHeap, kind);
  if (!kind.empty()) {
    int slot = kindSlot(kind);
    // An unknown kind is no error here: it passes nullptr and so gets the symbol-only layout.
    return indicatorLayout(slot >= 0 ? &indicatorState.specs[slot] : nullptr);
  }
  const IndicatorSpec* only = nullptr;
  for (const IndicatorSpec& spec : indicatorState.specs) {
    if (!spec.stateOutput) continue;
    if (only) throwBacktestError("must specify quote when subscribe more than 1 indicator");
    only = &spec;
  }
  return indicatorLayout(only);
}

// Does nothing for an empty name, which is what a spec without a created engine carries, or when
// no drop function is available.
void BacktestEngine::dropStreamEngine(Heap* callerHeap, const std::string& engineName) {
  if (engineName.empty() || isAbsentCallback(dropStreamEngineFunction.get())) return;
  std::vector<ConstantPtr> arguments{Util::createString(engineName)};
  dropStreamEngineFunction->call(callerHeap, arguments);
}

}  // namespace vlm::BacktestPlugin
