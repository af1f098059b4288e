// Attaching a strategy's callbacks to an engine, with the rules of each data type, and
// the check of callbacks handed over as plugin arguments.
#include "engine/script/compiled_function.h"
#include "engine/values/function_def.h"
#include "engine/values/containers.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/context_class.h"
#include "plugins/backtest/common/function_lookup.h"
#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/core/plugin_argument_reader.h"

namespace vlm::BacktestPlugin {

// Indexed by callback id, in step with callbackParameterCounts: entry 4 is onBar here and 3
// parameters there. A change to the order must be made in both arrays and in the id constants.
const std::array<std::string, 8> callbackNames = {"initialize", "finalize", "beforeTrading", "afterTrading",
                                                  "onBar",      "onSnapshot", "onOrder",     "onTrade"};
const std::array<int, 8> callbackParameterCounts = {1, 1, 1, 1, 3, 3, 2, 2};

// Edits the caller's callbacks to fit the data type, resolves the compiled entries if needed, and
// then stores the result in the engine. The callback members are assigned after the checks, so a
// refused set does not replace them.
void BacktestEngine::setCallbacks(Heap*, StrategyCallbacks& callbacks, const DictionaryPtr& givenContext) {
  if (config.multiAssetSubEngine && givenContext && givenContext.get() != context.get()) context = givenContext;
  switch (config.dataType) {
    case 3:
    case 4:
      if (!callbacks.onBar) {
        // Bar data needs something to drive the strategy: onBar, a timer callback or a
        // day-frequency timer with dates.
        if (timerCallbacks.empty() && dayFrequencyTimer.dates.empty())
          throwBacktestError("Must set onBar in minute or day mode when not set onTimer callback.");
        // With timers alone onBar becomes a placeholder object, so the getJITFunction call below
        // is not handed an empty pointer for it.
        callbacks.onBar = new JITEmptyFunctionDef();
      }
      // An onSnapshot given with bar data is dropped silently, not refused.
      callbacks.onSnapshot.clear();
      break;
    case 1:
    case 2:
      // Mode 0 keeps onSnapshot only, mode 1 needs both callbacks and mode 2 keeps onBar only.
      // parseEngineConfig has limited the value to these three.
      if (callbackForSnapshot == 0) {
        if (!callbacks.onSnapshot) throwBacktestError("Must set onSnapshot in snasphot mode 0.");
        callbacks.onBar.clear();
      } else if (callbackForSnapshot == 1) {
        if (!callbacks.onSnapshot) throwBacktestError("Must set onSnapshot in snasphot mode 1.");
        if (!callbacks.onBar) throwBacktestError("Must set onBar in snasphot mode 1.");
      } else {
        callbacks.onSnapshot.clear();
        if (!callbacks.onBar) throwBacktestError("Must set onBar in snasphot mode 2.");
      }
      break;
    case 0:
    case 5:
    case 6:
      if (!callbacks.onSnapshot) throwBacktestError("Must set onSnapshot in tick data type.");
      // For tick data the onBar slot carries onTick. The option and the callback must agree:
      // either one without the other is an error.
      if (config.enableSubscriptionToTickQuotes && !callbacks.onBar)
        throwBacktestError("Invalid config: enableSubscriptionToTickQuotes is true but onTick is not set.");
      if (!config.enableSubscriptionToTickQuotes && callbacks.onBar)
        throwBacktestError("Invalid config: can't set onTick when enableSubscriptionToTickQuotes is false.");
      break;
    default:
      break;
  }
  // Decides both the name under which the onBar slot is looked up and the member, onTick or onBar,
  // that receives it.
  bool tickData = config.dataType == 0 || config.dataType == 5 || config.dataType == 6;
  if (config.jit) {
    // Resolve every compiled entry before anything is stored, so that a callback without
    // a compiled version leaves the engine as it was.
    CompiledCallbacks entries;
    entries.initialize = getJITFunction(callbacks.initialize, "initialize");
    entries.beforeTrading = getJITFunction(callbacks.beforeTrading, "beforeTrading");
    entries.onBar = getJITFunction(callbacks.onBar, tickData ? "onTick" : "onBar");
    entries.onSnapshot = getJITFunction(callbacks.onSnapshot, "onSnapshot");
    entries.afterTrading = getJITFunction(callbacks.afterTrading, "afterTrading");
    entries.finalize = getJITFunction(callbacks.finalize, "finalize");
    compiledCallbacks = entries;
  }
  (tickData ? onTick : onBar) = callbacks.onBar;
  initialize = callbacks.initialize;
  beforeTrading = callbacks.beforeTrading;
  onSnapshot = callbacks.onSnapshot;
  afterTrading = callbacks.afterTrading;
  finalize = callbacks.finalize;
  onTransaction = callbacks.onTransaction;
  // The order and trade callbacks go to the message builders, which are told whether the engine
  // runs compiled.
  orderMessageBuilder.setCallback(callbacks.onOrder, config.jit);
  tradeMessageBuilder.setCallback(callbacks.onTrade, config.jit);
}

// Takes eight arguments from the reader and files them by callback id, then checks them in a
// second pass. Rules that depend on the data type are left to setCallbacks.
PluginArgumentReader& checkStrategyCallbacks(PluginArgumentReader& reader, CallbackMap& callbacks) {
  // Arguments arrive in this order, not in id order: finalize is read last but is second in
  // callbackNames.
  static constexpr int readOrder[8] = {INITIALIZE, BEFORE_TRADING, ON_BAR,        ON_SNAPSHOT,
                                       ON_ORDER,   ON_TRADE,       AFTER_TRADING, FINALIZE};
  for (int id : readOrder) {
    ConstantPtr argument = reader.take();
    // An empty argument, a value of another type or a non-scalar of functions becomes an empty
    // entry. It has still been taken from the reader, so the later arguments keep their places.
    bool isFunction = argument && argument->getType() == DT_FUNCTIONDEF && argument->isScalar();
    callbacks[id] = isFunction ? FunctionDefPtr(static_cast<FunctionDef*>(argument.get())) : FunctionDefPtr();
  }
  for (int id = 0; id < 8; ++id) {
    const FunctionDefPtr& f = callbacks[id];
    const std::string& name = callbackNames[static_cast<size_t>(id)];
    if (f) {
      int required = callbackParameterCounts[static_cast<size_t>(id)];
      // The required count must lie within what the function accepts. For onOrder, which needs 2,
      // a function taking 1 to 3 passes and one taking exactly 3 is refused.
      if (required < f->getMinParamCount() || required > f->getMaxParamCount())
        throwBacktestArgumentError("operator>>", name + " expect " + std::to_string(required) + " parameter(s), but " +
                                                     f->getName() + " has " + std::to_string(f->getMaxParamCount()));
    } else if (id != AFTER_TRADING && id != ON_BAR && id != ON_SNAPSHOT) {
      // Whether onBar or onSnapshot is needed depends on the data type, so their absence is
      // accepted here, as is that of afterTrading.
      throwBacktestArgumentError("operator>>", name + " is undefined");
    }
  }
  return reader;
}

// If initialize throws, subscriptionsOpen keeps its value, because the flag is cleared only after
// the call.
void BacktestEngine::runInitializeOnBinding(Heap* callerHeap) {
  // A multi-asset engine initializes its strategy once, not through each sub-engine.
  if (!config.multiAssetSubEngine) callInitialize(callerHeap);
  // From here on subscribeIndicator is refused outside the deferred initialize.
  subscriptionsOpen = false;
}

void BacktestEngine::buildCompiledContext(const std::string& className) {
  ConstantPtr userContext = config.context;
  // A null constant counts as no user context, the same as an empty pointer.
  if (userContext && userContext->isNull()) userContext = ConstantPtr();
  jitContext.instance = createContextClass(userContext, className);
  // The attribute indexes must be set before the writes below, which use them to find their
  // places.
  setContextAttributeIndexes(jitContext);
  Falcore::JITOstrelInstance& instance = *jitContext.instance;
  instance.writeInt(jitContext.tradeDateIndex, config.startDate);
  instance.writeLong(jitContext.tradeTimeIndex, 0);
  instance.writeLong(jitContext.barTimeIndex, 0);
  // The handle is stored as a LONG, a type lockBacktestEngine accepts.
  instance.writeLong(jitContext.engineIndex, handle());
}

}  // namespace vlm::BacktestPlugin
