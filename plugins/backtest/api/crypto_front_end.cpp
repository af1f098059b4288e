/*
 * Forwards plugin calls to a cryptocurrency engine. A call that receives an argument list reads
 * its values first, then narrows the shared engine pointer with asCryptocurrency, so an argument
 * error is raised before a wrong engine kind is. The engine method then runs inside an
 * EngineHeapScope, except where the heap is handed over directly. A new engine is built first and
 * gets its callbacks and policy start in a separate call. No engine lock is taken here, so a
 * caller that needs one must already hold it.
 */
#include "plugins/backtest/api/crypto_front_end.h"

#include "engine/util/util.h"
#include "engine_support/exceptions.h"
#include "plugins/backtest/api/front_end_values.h"
#include "plugins/backtest/api/plugin_argument_lists.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/core/user_policy.h"
#include "plugins/backtest/crypto/cryptocurrency.h"

namespace vlm::BacktestPlugin {

// The returned reference owns nothing, so the caller's engine pointer must outlive it. An empty
// pointer also casts to null and raises the same error as an engine of another kind.
Cryptocurrency& asCryptocurrency(const BacktestEnginePtr& engine) {
  auto* crypto = dynamic_cast<Cryptocurrency*>(engine.get());
  if (!crypto) throw RuntimeException(castErrorMessage(typeid(BacktestEngine), typeid(Cryptocurrency)));
  return *crypto;
}

namespace {

// Runs `query` (engine, account name) on the account argument of a query (engine,
// account), with the caller's heap as the engine's heap.
template <class Query>
ConstantPtr queryByAccount(Heap* heap, const BacktestEnginePtr& engine, const PluginArguments& args, Query query) {
  // Substituting the default account for an empty name is left to each query, because the queries
  // differ in whether they do it.
  std::string account = readTextAfterEngine(args, engineAccountArgs, 2);
  Cryptocurrency& crypto = asCryptocurrency(engine);
  EngineHeapScope heapScope(crypto, heap);
  // The result is wrapped while heapScope is still alive, so the whole query runs on the caller's
  // heap.
  return ConstantPtr(query(crypto, account));
}

}  // namespace

BacktestEnginePtr buildCryptocurrencyEngine(Heap* heap, const std::string& name, const BacktestConfig& config,
                                            const TablePtr& securityInfo) {
  auto* engine = new Cryptocurrency(heap, name, config);
  // Ownership is taken before setSecurityInfo runs, so the engine is released if that call throws.
  BacktestEnginePtr held(engine);
  engine->setSecurityInfo(securityInfo);
  return held;
}

void installCryptoCallbacks(Heap* heap, const BacktestEnginePtr& engine, CallbackMap& callbacks) {
  Cryptocurrency& crypto = asCryptocurrency(engine);
  EngineHeapScope heapScope(crypto, heap);
  // The callbacks go in before the policy is initialized, so they are already on the engine when
  // initialize runs.
  crypto.setCallbacks(callbacks);
  crypto.policy->initialize(heap);
}

ConstantPtr cryptoSubmitOrder(Heap* heap, const BacktestEnginePtr& engine, const PluginArguments& args) {
  if (args.size() != 5)
    throwBacktestArgumentError("submitOrder", "cryptocurrency submitOrder(engine, msg, label, algoType, account) need 5 arguments");
  PluginArgumentReader reader(args);
  long long handle = 0;
  std::string label, account;
  int algoType = 0;
  // Values are taken strictly in order. The engine was already resolved by the caller, and its
  // handle is read only to move the reader on to msg.
  readPluginArgumentLong(reader, handle);
  ConstantPtr msg = reader.take();
  readPluginArgumentString(reader, label);
  readPluginArgumentInt(reader, algoType);
  readPluginArgumentString(reader, account);
  Cryptocurrency& crypto = asCryptocurrency(engine);
  EngineHeapScope heapScope(crypto, heap);
  // The engine wants account, label, msg, while the call gives msg, label, account. Account and
  // label are both strings, so swapping them would still compile.
  return crypto.submitOrder(account, label, msg);
}

ConstantPtr cryptoCancelOrder(Heap* heap, const BacktestEnginePtr& engine, const std::string& symbol,
                              const std::vector<long long>& orderIds, const std::string& label,
                              const std::string& account) {
  Cryptocurrency& crypto = asCryptocurrency(engine);
  EngineHeapScope heapScope(crypto, heap);
  // Account, label and symbol are all strings, so only their position tells them apart, and this
  // order differs from the parameters above.
  crypto.cancelOrder(account, label, orderIds, symbol);
  return voidResult();
}

// Takes (engine, kind, indicators, account). The kind is compared exactly: "ohlc" reaches the
// engine as "kline", while "OHLC" would pass through unchanged.
ConstantPtr cryptoSubscribeIndicator(Heap* heap, const BacktestEnginePtr& engine, const PluginArguments& args) {
  PluginArgumentReader reader(args);
  long long handle = 0;
  std::string kind, account;
  readPluginArgumentLong(reader, handle);
  readPluginArgumentString(reader, kind);
  ConstantPtr indicators = reader.take();
  readPluginArgumentString(reader, account);
  // The bar kind has the same two names as on the other engines.
  if (kind == "ohlc") kind = "kline";
  Cryptocurrency& crypto = asCryptocurrency(engine);
  EngineHeapScope heapScope(crypto, heap);
  crypto.accountSubscribeIndicator(kind, indicators, account);
  return voidResult();
}

void cryptoSetRealTimeOutputTable(Heap* heap, const BacktestEnginePtr& engine, const RealTimeOutputTables& spot,
                                  const RealTimeOutputTables& futures, const RealTimeOutputTables& option) {
  Cryptocurrency& crypto = asCryptocurrency(engine);
  EngineHeapScope heapScope(crypto, heap);
  // The three table sets share one type, so the order spot, futures, option must be kept by hand.
  crypto.setRealTimeOutputTable(heap, spot, futures, option);
}

ConstantPtr cryptoGetAvailableCash(Heap* heap, const BacktestEnginePtr& engine, const PluginArguments& args) {
  return queryByAccount(heap, engine, args, [](Cryptocurrency& crypto, const std::string& account) {
    // An empty name selects the default account, and the cash is read from the first entry
    // getAccount returns.
    return crypto.getAccount(account.empty() ? crypto.defaultAccountName : account).front()->getAvailableCash();
  });
}

ConstantPtr cryptoGetTotalPortfolios(Heap* heap, const BacktestEnginePtr& engine, const PluginArguments& args) {
  return queryByAccount(heap, engine, args, [](Cryptocurrency& crypto, const std::string& account) {
    return crypto.getEquity(account.empty() ? crypto.defaultAccountName : account);
  });
}

ConstantPtr cryptoGetDailyTotalPortfolios(Heap* heap, const BacktestEnginePtr& engine, const PluginArguments& args) {
  return queryByAccount(heap, engine, args, [](Cryptocurrency& crypto, const std::string& account) {
    // The name is passed on as given, even when empty, unlike in cryptoGetTotalPortfolios.
    return crypto.getDailyTotalPortfolios(account);
  });
}

ConstantPtr cryptoGetReturnSummary(Heap* heap, const BacktestEnginePtr& engine, const PluginArguments& args) {
  return queryByAccount(heap, engine, args, [](Cryptocurrency& crypto, const std::string& account) {
    return crypto.getReturnSummary(account);
  });
}

ConstantPtr cryptoGetPosition(Heap* heap, const BacktestEnginePtr& engine, const PluginArguments& args) {
  PluginArgumentReader reader(args, engineSymbolAccountArgs, 1, 3);
  long long handle = 0;
  std::string symbol, account;
  readPluginArgumentLong(reader, handle);
  readPluginArgumentString(reader, symbol);
  readPluginArgumentString(reader, account);
  Cryptocurrency& crypto = asCryptocurrency(engine);
  EngineHeapScope heapScope(crypto, heap);
  // The arguments arrive as symbol, then account, but the engine takes the account first: (engine,
  // "A", "B") becomes getPosition("B", "A").
  return crypto.getPosition(account, symbol);
}

ConstantPtr cryptoGetDailyPosition(Heap* heap, const BacktestEnginePtr& engine, const PluginArguments& args) {
  return queryByAccount(heap, engine, args, [](Cryptocurrency& crypto, const std::string& account) {
    return crypto.getDailyPosition(account);
  });
}

ConstantPtr cryptoGetOpenOrders(Heap* heap, const BacktestEnginePtr& engine, const PluginArguments& args) {
  OpenOrderFilter filter = readOpenOrderFilter(args, 5);
  Cryptocurrency& crypto = asCryptocurrency(engine);
  EngineHeapScope heapScope(crypto, heap);
  // A reference is enough because both the filter and the engine outlive the query below.
  const std::string& account = filter.account.empty() ? crypto.defaultAccountName : filter.account;
  return crypto.getAccount(account).front()->getOpenOrders(filter.orderIds, filter.symbol, filter.label);
}

ConstantPtr cryptoGetTradeDetails(Heap* heap, const BacktestEnginePtr& engine, const std::string& account) {
  Cryptocurrency& crypto = asCryptocurrency(engine);
  EngineHeapScope heapScope(crypto, heap);
  return crypto.getTradeDetails(account);
}

ConstantPtr cryptoGenIndicatorColumns(Heap* heap, const BacktestEnginePtr& engine, const std::string& kind,
                                      const std::string& account) {
  // The heap is passed as an argument here instead of being set on the engine through a scope.
  return asCryptocurrency(engine).genCryptoIndicatorColumns(heap, kind, account);
}

}  // namespace vlm::BacktestPlugin
