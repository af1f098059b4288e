// Creating an engine (createBacktestEngine, createBacktester): the configuration is
// parsed, the engine of the strategy group built and registered, and the strategy's
// callbacks read and installed while the new engine stays locked, so that no other
// thread works on an engine without its callbacks. A creation whose callbacks fail
// drops the engine again.
#include "engine/script/compiled_function.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/function_def.h"
#include "plugins/backtest/api/crypto_front_end.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/api/front_end_values.h"
#include "plugins/backtest/bond/bond_backtest_engine.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/config_parsing.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/core/plugin_argument_reader.h"
#include "plugins/backtest/futures/future_backtest_engine.h"
#include "plugins/backtest/margin/margin_trading_engine.h"
#include "plugins/backtest/multi_asset/multi_asset_engine.h"
#include "plugins/backtest/option/option_backtest_engine.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"

namespace vlm::BacktestPlugin {

namespace engine_creation {

const char* CREATE = "createBacktestEngine";

// The engine of a strategy group, with its security reference table (null when none was
// given; the multi-asset engine checks the argument itself and gets it as given).
BacktestEnginePtr buildEngine(Heap* heap, const std::string& name, const BacktestConfig& config,
                              const TablePtr& securityReference, const ConstantPtr& referenceArgument) {
  if (config.strategyGroup == STOCK_GROUP) return BacktestEnginePtr(new StockBacktestEngine(heap, name, config));
  if (config.strategyGroup == MARGIN_GROUP)
    return BacktestEnginePtr(new MarginTradingEngine(heap, name, config, securityReference));
  if (config.strategyGroup == BOND_GROUP)
    return BacktestEnginePtr(new BondBacktestEngine(heap, name, config, securityReference));
  if (config.strategyGroup == FUTURES_GROUP)
    return BacktestEnginePtr(new FutureBacktestEngine(heap, name, config, securityReference));
  if (config.strategyGroup == OPTION_GROUP)
    return BacktestEnginePtr(new OptionBacktestEngine(heap, name, config, securityReference));
  if (config.strategyGroup == CRYPTO_GROUP) return buildCryptocurrencyEngine(heap, name, config, securityReference);
  if (config.strategyGroup == MULTI_ASSET_GROUP)
    return BacktestEnginePtr(new MultiBacktestEngine(heap, name, config, referenceArgument));
  throwBacktestError("Invalid strategy group " + std::to_string(config.strategyGroup) + ".");
}

// The compiler probes of a compiled strategy: an engine whose "isJIT" answers false
// can't run one; "setGlobalFalcoreCompilable" is switched on where it exists.
void prepareCompiledMode(Heap* heap) {
  if (FunctionDefPtr isJit = Util::getFuncDefFromHeap(heap, "isJIT")) {
    std::vector<ConstantPtr> none;
    if (!isJit->call(heap, none)->getBool())
      throwBacktestError("This version of velmora doesn't support JIT function.");
  }
  if (FunctionDefPtr compilable = Util::getFuncDefFromHeap(heap, "setGlobalFalcoreCompilable")) {
    std::vector<ConstantPtr> on{Util::createBool(1)};
    compilable->call(heap, on);
  }
}

bool callbackArityMatches(const FunctionDef& f, int count) {
  // The placeholder stands for any callback; a definition taking any number of further
  // arguments passes when it accepts `count`; otherwise the declared parameters,
  // defaults included, must be exactly `count`.
  if (f.isPlaceholder()) return true;
  if (f.isVariadic()) return f.getMinParamCount() <= count;
  return f.getMaxParamCount() == count;
}

[[noreturn]] void throwArity(const std::string& name, int count) {
  throwBacktestArgumentError("operator()", "The " + name + " param must be a function scalar with " +
                                               std::to_string(count) + " parameter.");
}

// A positional callback: a function of exactly `count` parameters; with `absentAllowed`
// also NULL (then none).
FunctionDefPtr checkCallbackArity(const ConstantPtr& argument, const std::string& name, int count,
                                  bool absentAllowed) {
  if (absentAllowed && isNullArgument(argument)) return FunctionDefPtr();
  if (!argument || argument->getType() != DT_FUNCTIONDEF || !argument->isScalar())
    throwArity(name, count);
  FunctionDefPtr f = argument.as<FunctionDef>();
  if (!callbackArityMatches(*f, count)) throwArity(name, count);
  return f;
}

// A callback of the dictionary form: missing or NULL gives none when absent is allowed,
// else the "emptyJIT" placeholder.
FunctionDefPtr checkEventCallbackArity(const DictionaryPtr& callbacks, const std::string& name, int count,
                                       bool absentAllowed) {
  ConstantPtr value = callbacks->getMember(Util::createString(name));
  if (isNullArgument(value)) {
    if (absentAllowed) return FunctionDefPtr();
    return FunctionDefPtr(new JITEmptyFunctionDef());
  }
  return checkCallbackArity(value, name, count, false);
}

// Runs `install`; when it fails the new engine is dropped. An engine error is raised
// again as a runtime error with its message; any other failure (an exception of a
// strategy written in the host language, raised by its initialize) goes on unchanged, as
// the failures of the other callbacks reach the caller of appendQuotationMsg.
template <class Install>
void installOrDrop(BacktestEngineRegistry& registry, Heap* heap, const ConstantPtr& resource, Install&& install) {
  auto drop = [&] {
    PluginArguments arguments{resource};
    registry.destroyBacktestEngine(heap, arguments);
  };
  try {
    install();
  } catch (const TraceableException& e) {
    std::string message = e.what();
    drop();
    throw RuntimeException(message);
  } catch (...) {
    drop();
    throw;
  }
}

}  // namespace engine_creation

using namespace engine_creation;

ConstantPtr BacktestEngineRegistry::createEngine(Heap* heap, PluginArguments& creation, int& strategyGroup, bool jit,
                                                 bool backtester, EngineLockHolder& holder) {
  std::lock_guard<std::recursive_mutex> registryLock(registryMutex);
  const ConstantPtr& nameArgument = creation[0];
  if (!nameArgument->isScalar() || nameArgument->getType() != DT_STRING)
    throwBacktestArgumentError(CREATE, "Name must be a string scalar.");
  std::string name = nameArgument->getString();
  if (name.empty()) throwBacktestArgumentError(CREATE, "Name cannot be empty.");
  long long existing = 0;
  if (findHandleByName(name, existing))
    throwBacktestArgumentError(CREATE, "Already have a engine with the same name " + name + ".");
  const ConstantPtr& configArgument = creation[1];
  if (!configArgument->isDictionary()) throwBacktestArgumentError(CREATE, "Config must be a dictionary.");
  DictionaryPtr given = configArgument.as<Dictionary>();
  if (given->getKeyType() != DT_STRING || given->getValueType() != DT_ANY)
    throwBacktestArgumentError(CREATE, "Config must be a <string, any> dictionary.");

  BacktestConfig config;
  config.configDictionary = given->getValue().as<Dictionary>();
  config.eventCallbacks = createStringAnyDictionary();
  getBacktestConfig(config, config.configDictionary, backtester, jit);
  if (jit) prepareCompiledMode(heap);
  int group = config.strategyGroup;
  if (group != STOCK_GROUP && group != MULTI_ASSET_GROUP) {
    if (creation.size() < 3) throwBacktestArgumentError(CREATE, "Missings security reference data.");
    if (isNullArgument(creation[2]) || !creation[2]->isTable())
      throwBacktestArgumentError(CREATE, "Invalid security reference data, should be a table.");
  }
  TablePtr securityReference =
      creation.size() >= 3 && creation[2]->isTable() ? creation[2].as<Table>() : TablePtr();
  ConstantPtr referenceArgument = creation.size() >= 3 ? creation[2] : ConstantPtr();
  BacktestEnginePtr engine = buildEngine(heap, name, config, securityReference, referenceArgument);
  strategyGroup = group;
  if (!engine) throwBacktestError("Fail to create backtest engine.");

  long long handle = engine->handle();
  // Locked before any other thread can find it, and kept locked by `holder` until the
  // callbacks are in.
  std::unique_lock<std::recursive_mutex> creating(engine->mutex);
  registerEngine(handle, name, engine);
  ConstantPtr resource = makeEngineResource(handle, name, heap);
  lockBacktestEngine(engines, resource, holder);
  return resource;
}

ConstantPtr BacktestEngineRegistry::createBacktestEngine(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 11, CREATE);
  PluginArguments creation{args[0], args[1]};
  if (!isNullArgument(args[2])) creation.push_back(args[2]);
  int group = -1;
  EngineLockHolder holder;
  ConstantPtr resource = createEngine(heap, creation, group, false, false, holder);
  PluginArguments callbacks{resource};
  callbacks.insert(callbacks.end(), args.begin() + 3, args.end());
  installOrDrop(*this, heap, resource, [&] { readEngineCallbacks(heap, callbacks, group); });
  return resource;
}

ConstantPtr BacktestEngineRegistry::createBacktester(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 3, "createBacktester");
  PluginArguments creation{args[0], args[1]};
  const ConstantPtr& eventCallbacks = args[2];
  if (!eventCallbacks->isDictionary() || eventCallbacks.as<Dictionary>()->getKeyType() != DT_STRING)
    throwBacktestArgumentError("createBacktester", "param eventCallbacks should be a dictionary with string as key type.");
  // A name that no engine calls is a slip of another ("finalized", "onbar").
  static const std::vector<std::string> callbackNames = {"initialize",   "beforeTrading", "onBar",   "onTick",
                                                         "onSnapshot",   "onTransaction", "onOrder", "onTrade",
                                                         "afterTrading", "finalize",      "onTimer"};
  refuseUnknownNames(eventCallbacks.as<Dictionary>(), callbackNames, "createBacktester",
                     "Invalid eventCallbacks: unknown callback ");
  bool jit = false;
  if (args.size() > 3) {
    if (!isNullArgument(args[3])) {
      if (!args[3]->isScalar() || args[3]->getType() != DT_BOOL)
        throwBacktestArgumentError("createBacktester", "param jit should be a bool scalar.");
      jit = args[3]->getBool() != 0;
    }
    if (args.size() >= 5) creation.push_back(args[4]);
  }
  int group = -1;
  EngineLockHolder holder;
  ConstantPtr resource = createEngine(heap, creation, group, jit, true, holder);
  installOrDrop(*this, heap, resource, [&] { readEventCallbacks(heap, resource, eventCallbacks); });
  return resource;
}

void BacktestEngineRegistry::readEngineCallbacks(Heap* heap, PluginArguments& callbacks, int) {
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, callbacks[0], holder);
  int dataType = engine->config.dataType;
  std::string barName = dataType == 3 || dataType == 4 ? "onBar" : "onTick";
  StrategyCallbacks set;
  set.initialize = checkCallbackArity(callbacks[1], "initialize", 1, false);
  set.beforeTrading = checkCallbackArity(callbacks[2], "beforeTrading", 1, false);
  set.onBar = checkCallbackArity(callbacks[3], barName, 3, true);
  set.onSnapshot = checkCallbackArity(callbacks[4], "onSnapshot", 3, true);
  set.onOrder = checkCallbackArity(callbacks[5], "onOrder", 2, false);
  set.onTrade = checkCallbackArity(callbacks[6], "onTrade", 2, false);
  set.finalize = checkCallbackArity(callbacks[8], "finalized", 1, false);
  if (engine->config.strategyGroup != CRYPTO_GROUP)
    set.afterTrading = checkCallbackArity(callbacks[7], "afterTrading", 1, false);
  DictionaryPtr kept = createStringAnyDictionary();
  auto keep = [&](const std::string& name, const FunctionDefPtr& f) {
    if (f) kept->set(Util::createString(name), f);
  };
  keep("initialize", set.initialize);
  keep("beforeTrading", set.beforeTrading);
  keep("onOrder", set.onOrder);
  keep("onTrade", set.onTrade);
  keep("finalized", set.finalize);
  keep("onSnapshot", set.onSnapshot);
  keep(barName, set.onBar);
  keep("afterTrading", set.afterTrading);
  if (engine->config.strategyGroup == CRYPTO_GROUP) {
    // The cryptocurrency engine takes them by id, checked as a whole.
    PluginArgumentReader reader(PluginArguments(callbacks.begin() + 1, callbacks.end()));
    CallbackMap byId;
    checkStrategyCallbacks(reader, byId);
    installCryptoCallbacks(heap, engine, byId);
    engine->keepEventCallbacks(heap, kept);
    return;
  }
  engine->keepEventCallbacks(heap, kept);
  engine->setCallbacks(heap, set, DictionaryPtr());
}

void BacktestEngineRegistry::readEventCallbacks(Heap* heap, const ConstantPtr& resource,
                                                const ConstantPtr& eventCallbacks) {
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, resource, holder);
  engine->keepEventCallbacks(heap, eventCallbacks);
  DictionaryPtr callbacks = eventCallbacks.as<Dictionary>();
  int dataType = engine->config.dataType;
  std::string tickName = dataType == 0 || dataType == 5 || dataType == 6 ? "onTick" : "onBar";
  StrategyCallbacks set;
  set.initialize = checkEventCallbackArity(callbacks, "initialize", 1, false);
  set.beforeTrading = checkEventCallbackArity(callbacks, "beforeTrading", 1, false);
  set.onBar = checkEventCallbackArity(callbacks, tickName, 3, true);
  set.onSnapshot = checkEventCallbackArity(callbacks, "onSnapshot", 3, true);
  set.onTransaction = checkEventCallbackArity(callbacks, "onTransaction", 3, true);
  set.onOrder = checkEventCallbackArity(callbacks, "onOrder", 2, false);
  set.onTrade = checkEventCallbackArity(callbacks, "onTrade", 2, false);
  set.finalize = checkEventCallbackArity(callbacks, "finalize", 1, false);
  set.afterTrading = checkEventCallbackArity(callbacks, "afterTrading", 1, false);
  if (engine->config.strategyGroup == CRYPTO_GROUP) {
    CallbackMap byId{{INITIALIZE, set.initialize},     {FINALIZE, set.finalize}, {BEFORE_TRADING, set.beforeTrading},
                     {AFTER_TRADING, set.afterTrading}, {ON_BAR, set.onBar},      {ON_SNAPSHOT, set.onSnapshot},
                     {ON_ORDER, set.onOrder},           {ON_TRADE, set.onTrade}};
    installCryptoCallbacks(heap, engine, byId);
    return;
  }
  engine->setOnTimer(callbacks->getMember(Util::createString("onTimer")));
  engine->setCallbacks(heap, set, DictionaryPtr());
}

}  // namespace vlm::BacktestPlugin
