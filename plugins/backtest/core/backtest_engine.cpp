/*
 * Sets up the state that the asset engines share and supplies the base bodies of their virtual
 * operations. The main constructor builds the result layouts, fills the account, writes the
 * reserved context keys and turns the configured dates into the window that quotation rows are
 * held against. The default constructor prepares little more than a portfolio layout and relies on
 * applyConfig later. After that, the queries read the account and the context, while an operation
 * that an asset engine has not overridden ends in notImplemented, which throws with the
 * operation's name.
 */
#include "plugins/backtest/core/backtest_engine.h"

#include <cfloat>
#include <cmath>

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/function_lookup.h"
#include "plugins/backtest/core/user_policy.h"

namespace vlm::BacktestPlugin {

namespace engine_members {

std::atomic<long long> engineHandleCounter{1};
constexpr long long DAY_MS = 86400000LL;

// Adds the base value 1.0 to a net value series; a day's net value of 1.02 then reads as a gain of
// 2 percent on the start.
void appendOne(const VectorPtr& v) {
  double one = 1.0;
  v->appendDouble(&one, 1);
}

// The backtest config of an account engine before its parent configures it.
BacktestConfig accountlessConfig() {
  // Placeholder settings, so that members built from the configuration have a depth, a group and a
  // context dictionary to work with until applyConfig replaces them.
  BacktestConfig c;
  c.depth = 5;
  c.strategyGroup = STOCK_GROUP;
  c.context = createStringAnyDictionary();
  return c;
}

}  // namespace engine_members

using namespace engine_members;

// fetch_add returns the old value, so the first handle is 1 and the next 2, also when engines are
// created on several threads. Relaxed order is enough because the number guards no other data.
long long nextEngineHandle() noexcept { return engineHandleCounter.fetch_add(1, std::memory_order_relaxed); }

BacktestEngine::BacktestEngine(Heap* creatingHeap, const std::string& engineName, const BacktestConfig& engineConfig)
    : heap(creatingHeap),
      name(engineName),
      config(engineConfig),
      info(engineName, creatingHeap),
      orderMessageBuilder(engineConfig),
      tradeMessageBuilder(engineConfig) {
  initPortfolioTableSchema(portfolioSchema, config.strategyGroup, config);
  initPositionTableSchema(positionSchema, config);
  initTradingStatisticsSchema(tradingStatisticsSchema, config);
  // initialCash stays as the reference amount while cash moves with trading, so both start from
  // the configured cash.
  account->initialCash = config.cash;
  account->cash = config.cash;
  // A frequency left out (or not positive) means tick data comes with snapshots, and
  // simulators build snapshots every second.
  config.tickWithSnapshots = config.frequency <= 0;
  // The flag is taken before the frequency is overwritten. A frequency of 0 gives true and 1000
  // ms, while 500 gives false and stays 500.
  if (config.tickWithSnapshots) config.frequency = 1000;
  // The configured context has to be adopted before the reserved keys are written, or they would
  // land in the dictionary that is being replaced. Otherwise the engine keeps the empty one its
  // member initializer made.
  if (config.createdByBacktester && config.context && config.context->isDictionary())
    context = config.context->getValue().cast<Dictionary>();
  setReservedContextKeys();
  appendOne(netValues);
  appendOne(benchmarkNetValues);
  hasBenchmark = !config.benchmark.empty();
  appendMsgFunction = getFunctionDef(heap, "appendMsg");
  dropStreamEngineFunction = getFunctionDef(heap, "dropStreamEngine");
  createReactiveStateEngineFunction = getFunctionDef(heap, "createReactiveStateEngine");
  // Dates are day numbers. For the stock, margin and bond groups the window is in milliseconds:
  // day 2 starts at 172800000, and as an end date for stocks it closes at 172800000 + 55800000 =
  // 228600000.
  long long start = config.startDate, end = config.endDate;
  switch (config.strategyGroup) {
    case BOND_GROUP:
      windowStart = start * DAY_MS;
      windowEnd = end * DAY_MS + 72000000LL;  // 20:00 of the end date
      break;
    case STOCK_GROUP:
    case MARGIN_GROUP:
      windowStart = start * DAY_MS;
      windowEnd = end * DAY_MS + 55800000LL;  // 15:30 of the end date
      break;
    default:  // trading days; the multi-asset engine sets its own window
      // These bounds stay day numbers, so a row must be compared by its trading day here, not by
      // its timestamp.
      windowStart = start;
      windowEnd = end;
  }
}

// The portfolio layout is the cryptocurrency one although the placeholder configuration names the
// stock group. The heap stays null, the name empty and the reserved context keys unwritten.
BacktestEngine::BacktestEngine() : config(accountlessConfig()) {
  initPortfolioTableSchema(portfolioSchema, CRYPTO_GROUP, config);
}

// The derived engine is already destroyed when this body runs, so a virtual operation reached from
// stopOwnSimulators resolves to the base version, and an exception from it ends in the catch.
BacktestEngine::~BacktestEngine() {
  try {
    stopOwnSimulators(heap);
  } catch (...) {
    // A destructor lets nothing out; a simulator that cannot be stopped stays listed.
  }
}

// Writes the four keys over entries of the same name in an adopted context. Until the first
// quotation, tradeDate is the start date and both times are 0, that is 1970.01.01 00:00.
void BacktestEngine::setReservedContextKeys() {
  auto setKey = [&](const char* key, ConstantPtr value) {
    // The engine rewrites these in place as time moves on.
    value->setPooled(true);
    value->setTemporary(false);
    context->set(Util::createString(key), value);
  };
  setKey("tradeDate", Util::createTemporal(DT_DATE, config.startDate));
  setKey("tradeTime", Util::createTemporal(DT_TIMESTAMP, 0));
  setKey("barTime", Util::createTemporal(DT_TIMESTAMP, 0));
  // Set apart from setKey because the handle never changes, so it is not marked pooled like the
  // scalars that are rewritten in place.
  ConstantPtr engineHandle = Util::createLong(handle_);
  engineHandle->setTemporary(false);
  context->set(Util::createString("engine"), engineHandle);
}

// Declared [[noreturn]], which is why the bodies below with a result type need no return
// statement.
void BacktestEngine::notImplemented(const char* operation) const {
  throwBacktestError(std::string("Not implement function ") + operation + " in current strategy.");
}

// ---- base bodies -----------------------------------------------------------------------------

ConstantPtr BacktestEngine::getAvailableCash() {
  // With cash 1000, frozenCash 200, pnl 50 and margin 100 the result is 750. An infinite or NaN
  // sum is returned as a DOUBLE null. The account may be shared with other engines, whose orders
  // then count here too.
  const AccountInfo& a = *account;
  double available = a.cash - a.frozenCash + a.pnl - a.margin;
  if (!std::isfinite(available)) return Util::createNullConstant(DT_DOUBLE);
  return Util::createDouble(available);
}

ConstantPtr BacktestEngine::getContextDict() {
  // The policy comes first, even for a compiled strategy. A compiled strategy whose context
  // instance does not exist yet falls through to the dictionary.
  if (policy) return policy->getContext();
  // A compiled strategy's context is the instance of its context class.
  if (config.jit && jitContext.instance) return jitContext.instance;
  return context;
}

// Hands out the engine's own table and ignores the account name; an engine with several accounts
// has to override it.
ConstantPtr BacktestEngine::getDailyTotalPortfolios(Heap*, const std::string&) { return portfolioSchema.portfolioTable; }

// ---- operations an asset engine must provide --------------------------------------------------

ConstantPtr BacktestEngine::getReturnSummary(Heap*) { notImplemented("getReturnSummary"); }
void BacktestEngine::setRealTimeOutputTable(Heap*, const RealTimeOutputTables&) {
  notImplemented("setRealTimeOutputTable");
}
ConstantPtr BacktestEngine::getOpenOrders(Heap*, const std::string&, const std::vector<long long>&,
                                          const std::string&, bool) {
  notImplemented("getOpenOrders");
}
ConstantPtr BacktestEngine::computeRealTimeTotalPortfolios() { notImplemented("computeRealTimeTotalPortfolios"); }
void BacktestEngine::subscribeIndicatorImpl(Heap*, const TablePtr&) { notImplemented("subscribeIndicatorImpl"); }
ConstantPtr BacktestEngine::submitUserOrder(Heap*, const std::string&, const ConstantPtr&, int, const std::string&) {
  notImplemented("submitUserOrder");
}
ConstantPtr BacktestEngine::getPosition(Heap*, const std::string&) { notImplemented("getPosition"); }
ConstantPtr BacktestEngine::getTodayTradingStatistics(const std::string&) {
  notImplemented("getTodayTradingStatistics");
}
void BacktestEngine::appendQuotationMsg(Heap*, const TablePtr&) { notImplemented("appendQuotationMsg"); }
// Reports the same name as the table form, so a caller sees one message for both kinds of
// quotation.
void BacktestEngine::appendQuotationDict(Heap*, const DictionaryPtr&) { notImplemented("appendQuotationMsg"); }
ConstantPtr BacktestEngine::getTodayPnl(const std::string&, const std::string&) { notImplemented("getTodayPnl"); }
void BacktestEngine::handleAfterTrade(Heap*, bool) { notImplemented("handleAfterTrade"); }
void BacktestEngine::handleAccountSettment(Heap*, bool) { notImplemented("handleAccountSettment"); }
void BacktestEngine::updateAllDates(int) { notImplemented("updateAllDates"); }
void BacktestEngine::handleStockDiviend(int) { notImplemented("handleStockDiviend"); }
void BacktestEngine::updateAllDatesSecurityReferenceData(int) {
  notImplemented("updateAllDatesSecurityReferenceData");
}
void BacktestEngine::clearDataSource() { notImplemented("clearDataSource"); }
void BacktestEngine::setPositionImpl(const std::string&, long long, double, double, bool, bool) {
  notImplemented("setPositionImpl");
}
ConstantPtr BacktestEngine::getPositionJIT(Heap*, const std::string&) { notImplemented("getPositionJIT"); }
void BacktestEngine::callOnSnapshotJIT(Heap*, const ConstantPtr&) { notImplemented("callOnSnapshotJIT"); }
// Its message names callOnSnapshotJIT, as the callers of both have always reported.
void BacktestEngine::callOnBarJIT(Heap*, const TablePtr&, const ConstantPtr&) { notImplemented("callOnSnapshotJIT"); }
double BacktestEngine::computeTotalFee(const UserOrderInfo&) { notImplemented("computeTotalFee"); }
void BacktestEngine::setDataSource(Heap*, const TablePtr&) { notImplemented("setDataSource"); }
void BacktestEngine::updateSnapshotQuotation(Heap*, long long&, long long, long long, bool, bool, long long) {
  notImplemented("updateSnapshotQuotation");
}
void BacktestEngine::updateBarQuotation(Heap*, const TablePtr&, long long&, long long, bool) {
  notImplemented("updateBarQuotation");
}
void BacktestEngine::cacheDataFromSource() { notImplemented("cacheDataFromSource"); }
void BacktestEngine::updateTickQuotation(Heap*, int, const TablePtr&, long long&, long long, int, bool) {
  notImplemented("updateTickQuotation");
}
// Throws even though there is nothing to return: an engine whose flow reaches this without
// interest or fees to book still needs an empty override.
void BacktestEngine::updateInterestAndFee() { notImplemented("updateInterestAndFee"); }
// triggerAlgoOrders removes the waiting entry before it calls this, so an engine that runs trigger
// passes must override it; the throw would end the pass with the entry already gone.
void BacktestEngine::submitAlgoSubOrder(Heap*, const PendingAlgoOrder&, const UserOrderInfo&, long long) {
  notImplemented("submitAlgoSubOrder");
}
double BacktestEngine::getCoefficient(const std::string&, int) { notImplemented("getCoefficient"); }

}  // namespace vlm::BacktestPlugin
