// Building and dropping a multi-asset engine, the lookup of its account engines and the
// operations it only hands on to them, always in the order stock, futures, option.
#include "plugins/backtest/multi_asset/multi_asset_engine.h"

#include "engine/util/util.h"
#include "engine/values/scalar.h"
#include "engine/values/containers.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/function_lookup.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/core/account_benchmark.h"
#include "plugins/backtest/futures/future_backtest_engine.h"
#include "plugins/backtest/option/option_backtest_engine.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"

namespace vlm::BacktestPlugin {

namespace multi_asset_engine {

bool isTickDataType(int dataType) { return dataType == 0 || dataType == 5 || dataType == 6; }

// A value of the user's configuration dictionary; null when the key is absent.
ConstantPtr configValue(const BacktestConfig& config, const char* key) {
  // A configuration without a dictionary reads the same as one with the key missing, so callers
  // test one null result, usually through isGiven.
  if (!config.configDictionary) return ConstantPtr();
  return lookupKey(config.configDictionary, key);
}

// The pointer is tested before the value, so an absent key and a key explicitly set to null both
// count as not given.
bool isGiven(const ConstantPtr& value) { return value && !value->isNull(); }

// Whatever is neither stock nor futures gets the option source, so a new asset type needs its own
// branch here.
std::unique_ptr<MarketQuotationSource> newAccountSource(int group) {
  if (group == STOCK_GROUP) return std::make_unique<StockQuotationSource>();
  if (group == FUTURES_GROUP) return std::make_unique<FutureQuotationSource>();
  return std::make_unique<OptionQuotationSource>();
}

}  // namespace multi_asset_engine

using namespace multi_asset_engine;

// The order of the steps matters: the configuration is refused before anything is built, and the
// portfolio and benchmark records must exist before buildSubEngines hands them to the sub-engines.
MultiBacktestEngine::MultiBacktestEngine(Heap* creatingHeap, const std::string& engineName,
                                         const BacktestConfig& engineConfig, const ConstantPtr& securityReference)
    : BacktestEngine(creatingHeap, engineName, engineConfig),
      messageDict(createStringAnyDictionary()),
      indicatorDict(createStringAnyDictionary()) {
  checkConfig();
  portfolios = std::make_shared<StrategyPortfoliosData>();
  accountBenchmark = std::make_shared<AccountBenchmark>();
  accountBenchmark->symbol = config.benchmark;
  buildSubEngines(creatingHeap, securityReference);
  checkDataType();
  // Every group starts as having received nothing. handleAfterTrade passes a sub-engine's flag to
  // its settlement and then sets it back to false for the next day.
  for (int group : {STOCK_GROUP, FUTURES_GROUP, OPTION_GROUP, BOND_GROUP}) assetDataReceived[group] = false;
  unionAllFunction = getFunctionDef(creatingHeap, "unionAll");
  buildTradeOutputSchemas();
  dailyPositionColumns.resize(multiPositionColumnNames.size());
  dailyPositionTable = Util::createTable(multiPositionColumnNames, multiPositionColumnTypes, 0, 0);
  returnSummaryTable = Util::createTable(multiReturnSummaryColumnNames, multiReturnSummaryColumnTypes, 0, 0);
  indicatorColumns.setSchema({"symbol", "timestamp"}, {DT_STRING, DT_TIMESTAMP});
}

// The members go in reverse order of declaration: the account engines, declared first,
// are released last, after everything that may refer to them.
MultiBacktestEngine::~MultiBacktestEngine() = default;

void MultiBacktestEngine::checkConfig() const {
  const int dataType = config.dataType;
  // Tick types are tested first to get their own message: dataType 0 fails here, while dataType 2
  // falls to the general check below.
  if (isTickDataType(dataType)) throwBacktestError("Not support tick data type in multi backtest engine.");
  if (dataType != 1 && dataType != 3 && dataType != 4)
    throwBacktestError("Only support dataType 1, 3 and 4 in multiAsset backtest.");
  if (isGiven(configValue(config, "callbackForSnapshot")))
    throwBacktestError("Not support callbackForSnapshot in multiAsset backtest yet.");
  ConstantPtr optimize = configValue(config, "enableIndicatorOptimize");
  // Only a boolean scalar holding true is refused; the form and type are tested before the value
  // is read as a boolean.
  if (isGiven(optimize) && optimize->isScalar() && optimize->getType() == DT_BOOL && optimize->getBool())
    throwBacktestError("Not support enableIndicatorOptimize in multiAsset backtest yet.");
  if (config.matchingMode == 3) throwBacktestError("Not support matching mode 3 in multiAsset backtest yet.");
  if (config.jit) throwBacktestError("Not support JIT mode  in multiAsset backtest yet.");
}

// Turns the cash dictionary into account records, pairs them with the reference data by group, and
// builds a sub-engine where both allow it. The lookups made after the loop depend on subEngines
// being complete.
void MultiBacktestEngine::buildSubEngines(Heap* creatingHeap, const ConstantPtr& securityReference) {
  ConstantPtr cash = configValue(config, "cash");
  if (!isGiven(cash) || !cash->isDictionary() || cash.as<Dictionary>()->getKeyType() != DT_STRING)
    throwBacktestError("Invalid config: cash should be a dictionary and the type of key is string.");
  // With a shared account several groups point to one record: the key "futures, option" gives
  // groups 2 and 3 the same AccountInfo, so cash spent by one is seen by the other. This call also
  // sets sharesAccount, which the loop below reads.
  std::map<int, std::shared_ptr<AccountInfo>> accounts = setupAccounts(cash.as<Dictionary>());
  std::vector<int> groups;
  for (const auto& [group, info] : accounts)
    if (group != STOCK_GROUP) groups.push_back(group);
  ConstantPtr reference = securityReference ? securityReference : makeVoid();
  std::vector<std::pair<int, ConstantPtr>> references = loadSecurityReference(reference, groups);

  // Each account engine gets a copy of the user's settings with its own group and no
  // benchmark: the strategy's benchmark is recorded once, through the shared record.
  BacktestConfig accountConfig = config;
  // This one copy is reused for every account, so whatever differs between accounts, such as
  // strategyGroup and stockDividend, must be assigned again on each pass.
  accountConfig.multiAssetSubEngine = true;
  accountConfig.benchmark.clear();
  std::shared_ptr<StrategyPortfoliosData> noPortfolios;
  for (const auto& [group, accountReference] : references) {
    auto found = accounts.find(group);
    // An asset type without a cash key, or with an amount that is not above zero, gets no
    // sub-engine: stock 1000000 and futures 0 build the stock engine alone. The negated comparison
    // also skips a NaN amount.
    if (found == accounts.end() || !(found->second->cash > 0)) continue;
    // This comes after the cash check, so reference data is demanded only for accounts that will
    // really be built.
    if (group != STOCK_GROUP && (!accountReference || accountReference->isNull() || !accountReference->isTable()))
      throwBacktestError("Miss security reference data of strategy " + getAccountTypeName(group) + ".");
    accountConfig.strategyGroup = group;
    // Dividends are the stock account's: the futures and option engines refuse them.
    accountConfig.stockDividend = group == STOCK_GROUP ? config.stockDividend : TablePtr();
    BacktestEnginePtr engine;
    if (group == FUTURES_GROUP)
      engine = BacktestEnginePtr(new FutureBacktestEngine(creatingHeap, name, accountConfig, accountReference.as<Table>()));
    else if (group == OPTION_GROUP)
      engine = BacktestEnginePtr(new OptionBacktestEngine(creatingHeap, name, accountConfig, accountReference.as<Table>()));
    else
      engine = BacktestEnginePtr(new StockBacktestEngine(creatingHeap, name, accountConfig));
    // Separate accounts are all handed this engine's portfolios record, a shared account a null
    // one. The benchmark record is the same object in both cases, and handleAfterTrade reads its
    // prices from there.
    engine->attachSharedAccount(found->second, sharesAccount, sharesAccount ? noPortfolios : portfolios,
                                accountBenchmark);
    engine->collectSymbols(symbolStrategyGroups);
    subEngines[group] = engine;
    // A plain pointer without ownership; subEngines keeps the engine alive.
    heapFollowers.push_back(engine.get());
    // The per-account cursors and sources exist only when quotations arrive per asset type; with
    // unified input accountStates stays empty.
    if (!config.multiAssetQuoteUnifiedInput) {
      AccountQuotationState& state = accountStates[group];
      state.strategyGroup = group;
      state.source = newAccountSource(group);
      setQuotationColumnsByAssetType(group, config.dataType, config.jit, callbackForSnapshot, state.columns);
    }
    indicatorSpecs[group] = {IndicatorSpec(), IndicatorSpec()};
  }
  // Filled from the finished map, so the list follows the key order 0, 2, 3 whatever the order of
  // the references.
  for (const auto& [group, engine] : subEngines) subEngineList.push_back(engine.get());
  // These shortcuts stay null for an asset type without a sub-engine, and the forwarding methods
  // below test for that. The casts hold because the group key decided which class was created in
  // the loop.
  stockEngine = findSubEngine(STOCK_GROUP);
  futuresEngine = static_cast<FutureBacktestEngine*>(findSubEngine(FUTURES_GROUP));
  optionEngine = static_cast<OptionBacktestEngine*>(findSubEngine(OPTION_GROUP));
  // The gate captures this engine, which therefore has to outlive any call the option engine makes
  // through it.
  if (optionEngine) optionEngine->exerciseGate = [this](const ExercisePlan& plan) { return checkExercise(plan); };
}

void MultiBacktestEngine::checkDataType() {
  // Minute and day bars share one column layout; snapshots have their own.
  if (config.dataType == 1) quotationColumns.setSchema(multiSnapshotColumnNames, multiSnapshotColumnTypes);
  else if (config.dataType == 3 || config.dataType == 4) quotationColumns.setSchema(multiBarColumnNames, multiBarColumnTypes);
  else throwBacktestError("Only support snapshot(1), minute(3) and day(4) data type in multiAsset backtest.");
}

// ---- the account engines ------------------------------------------------------------------------

BacktestEngine* MultiBacktestEngine::findSubEngine(int group) const {
  // Uses find, because indexing the map would insert a null engine that the forwarding loops would
  // then call.
  auto found = subEngines.find(group);
  return found == subEngines.end() ? nullptr : found->second.get();
}

// For operations that cannot go on without the account. Group 2 with "submitOrder" and no futures
// engine fails with "submitOrder: the engine of strategy futures doesn't exist."
BacktestEngine& MultiBacktestEngine::getSubEngine(int group, const char* operation) const {
  BacktestEngine* engine = findSubEngine(group);
  if (!engine)
    throwBacktestError(std::string(operation) + ": the engine of strategy " + getAccountTypeName(group) +
                       " doesn't exist.");
  return *engine;
}

ConstantPtr MultiBacktestEngine::close(Heap* callerHeap) {
  // The flag is raised before the sub-engines close, so a thread that checks it can already see
  // the engine as dropped while the closing is under way.
  dropped.store(true, std::memory_order_release);
  for (auto& [group, engine] : subEngines) engine->close(callerHeap);
  // Each built account has an entry here, so both its snapshot and its kline stream engine are
  // dropped by name.
  for (auto& [group, specs] : indicatorSpecs) {
    dropStreamEngine(callerHeap, specs.first.streamEngineName);
    dropStreamEngine(callerHeap, specs.second.streamEngineName);
  }
  return Util::createBool(1);
}

void MultiBacktestEngine::setCurrentTradeDate(int day) {
  currentTradeDate = day;
  for (auto& [group, engine] : subEngines) engine->setCurrentTradeDate(day);
}

void MultiBacktestEngine::setLastQuotationTime(long long time) {
  lastQuotationTime = time;
  // Walks the flat list rather than the map because this runs for each quotation row; the list
  // must therefore match subEngines.
  for (BacktestEngine* engine : subEngineList) engine->setLastQuotationTime(time);
}

void MultiBacktestEngine::checkTimer(long long time) {
  // A shared cash account is valued as a whole, so the minute timer runs here; separate
  // futures and option accounts keep their own margin statistics.
  if (sharesAccount) {
    // The qualified name runs the base class's timer on this engine's own account; an unqualified
    // call would come back to this override without end.
    BacktestEngine::checkTimer(time);
    return;
  }
  for (auto& [group, engine] : subEngines)
    if (group != STOCK_GROUP) engine->checkTimer(time);
}

void MultiBacktestEngine::loadInitialPositions(Heap* callerHeap) {
  // Only the stock account takes initial positions; without a stock engine the call does nothing.
  if (stockEngine) stockEngine->loadInitialPositions(callerHeap);
}

void MultiBacktestEngine::updateAllDates(int day) {
  for (auto& [group, engine] : subEngines) engine->updateAllDates(day);
}

void MultiBacktestEngine::handleStockDiviend(int day) {
  if (stockEngine) stockEngine->handleStockDiviend(day);
}

void MultiBacktestEngine::updateAllDatesSecurityReferenceData(int day) {
  if (futuresEngine) futuresEngine->updateAllDatesSecurityReferenceData(day);
}

void MultiBacktestEngine::dailyHook(int day) {
  if (optionEngine) optionEngine->dailyHook(day);
}

// Adds this engine's own account record to the summed account figures, then divides by the
// starting cash of both. With cash 900, frozen 100, pnl 50, margin 200, summed equity 350 and
// starting cash 1000 plus 0, the result is 1000 / 1000 = 1.
double MultiBacktestEngine::getNetValue() {
  StrategyPortfoliosData sums = sumAccounts();
  // With a shared account this is the very record the sub-engines hold, put in place by
  // setupAccounts.
  const AccountInfo& a = *account;
  return (a.cash - a.frozenCash + a.pnl - a.margin + sums.equity) / (a.initialCash + sums.initialCash);
}

// Gives a real VOID object instead of a null pointer, so that buildSubEngines can pass on a
// missing reference as a value.
ConstantPtr MultiBacktestEngine::makeVoid() const { return ConstantPtr(new Void()); }

}  // namespace vlm::BacktestPlugin
