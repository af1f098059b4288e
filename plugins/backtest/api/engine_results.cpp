// The result queries: positions, portfolios, the return summary, open orders, daily
// positions, indicator layouts, the margin account's three position kinds, its reference
// data and the real-time output tables. Each locks its engine, reads its further arguments
// and returns the engine's answer unchanged: the cryptocurrency engine's by account name,
// the single-account engines' through their virtual operations.
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/api/crypto_front_end.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/api/front_end_values.h"
#include "plugins/backtest/api/multi_asset_front_end.h"
#include "plugins/backtest/api/plugin_argument_lists.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/futures/future_backtest_engine.h"
#include "plugins/backtest/margin/margin_trading_engine.h"
#include "plugins/backtest/multi_asset/multi_asset_engine.h"

namespace vlm::BacktestPlugin {

namespace engine_results {

// Reads results out of a locked engine and, in two setters, hands it output tables or reference
// data. An operation checks its argument count, locks the engine behind args[0] and then picks a
// route by strategy group: the cryptocurrency front end, the multi-asset engine, or the
// single-account engine's own operation. Where the groups take different argument lists, the route
// is chosen before the remaining arguments are parsed. The casts to the futures and margin engines
// rest on the group tests made ahead of them, so those tests must stay in front.
bool isCrypto(const BacktestEnginePtr& engine) { return engine->config.strategyGroup == CRYPTO_GROUP; }

bool multiAccount(const BacktestEngine& engine) {
  int group = engine.config.strategyGroup;
  return group == CRYPTO_GROUP || group == MULTI_ASSET_GROUP;
}

// Reads (engine, account): the account only for engines with several accounts.
std::string readResultAccount(const PluginArguments& args, const BacktestEngine& engine) {
  // The last number is the upper bound of arguments to read: 2 lets the account through, 1 ends at
  // the engine.
  PluginArgumentReader reader(args, engineAccountArgs, 1, multiAccount(engine) ? 2 : 1);
  // Read only to step past the first argument; the caller has already found and locked the engine
  // with it.
  long long handle = 0;
  std::string account;
  readPluginArgumentString(readPluginArgumentLong(reader, handle), account);
  return account;
}

// Stores one output table (or the null value) of `key`; a value of another form is refused.
void storeOutput(TablePtr& slot, const ConstantPtr& value, const std::string& key) {
  // A missing value empties the slot instead of leaving it alone, so a table from an earlier store
  // into the same record does not survive.
  if (!value || value->isNull()) {
    slot = TablePtr();
    return;
  }
  // The form is tested before the cast to Table, and the message carries the key so that the user
  // can tell which entry was wrong.
  if (value->getForm() != DF_TABLE) throwBacktestError(key + " must be a Table for setTradingOutput");
  slot = value.as<Table>();
}

ConstantPtr member(const DictionaryPtr& output, const char* key) {
  return output->getMember(Util::createString(key));
}

// A null pointer and a null value both count as not given.
bool given(const ConstantPtr& value) { return value && !value->isNull(); }

// The margin engine a margin position query works on, and the symbol list it passes: the
// second argument (a STRING or SYMBOL vector, pair or matrix), or a plain VOID for all.
MarginTradingEngine& marginEngineOf(BacktestEngine& engine, const PluginArguments& args, ConstantPtr& symbols) {
  // Errors are reported under this helper name, whichever of the three margin queries was called.
  const char* helper = "checkGetMarginPostionHelper";
  if (engine.config.strategyGroup != MARGIN_GROUP)
    throwBacktestArgumentError(helper, "Only margin backtest support this interface.");
  // The default stands when the second argument is omitted; otherwise it is replaced after the
  // type and form tests.
  symbols = ConstantPtr(new Void());
  if (!isOmitted(args, 1)) {
    const ConstantPtr& list = args[1];
    const int type = list->getType(), form = list->getForm();
    if ((type != DT_STRING && type != DT_SYMBOL) || (form != DF_VECTOR && form != DF_PAIR && form != DF_MATRIX))
      throwBacktestArgumentError(helper, "Symbol list should be a string or symbol vector.");
    symbols = list;
  }
  // Valid only because any other strategy group was refused at the top.
  return static_cast<MarginTradingEngine&>(engine);
}

}  // namespace engine_results

using namespace engine_results;

// Fills one record from one output dictionary. `output` is passed by reference and may be
// replaced: a null or non-dictionary value becomes an empty dictionary, so the caller gets a
// record without tables rather than an error.
void setTradingOutput(RealTimeOutputTables& record, ConstantPtr& output) {
  using R = RealTimeOutputTables;
  if (!output || output->isNull() || !output->isDictionary()) output = createStringAnyDictionary();
  DictionaryPtr dict = output.as<Dictionary>();
  // Pairs the user's key with the slot of the record it fills. The names can differ: "ohlc" goes
  // to the KLINE slot. A new entry here needs a role that indexes `record.tables`.
  static const std::pair<const char*, int> keys[] = {
      {"position", R::POSITION},           {"totalPortfolios", R::TOTAL_PORTFOLIOS},
      {"tradeDetails", R::TRADE_DETAILS},  {"dailyPosition", R::DAILY_POSITION},
      {"dailyTotalPortfolios", R::DAILY_TOTAL_PORTFOLIOS},
      {"snapshot", R::SNAPSHOT},           {"transaction", R::TRANSACTION},
      {"trade", R::TRADE},                 {"entrust", R::ENTRUST},
      {"tick", R::TICK},                   {"ohlc", R::KLINE},
      {"secuPosition", R::SECU_POSITION},  {"tradingPosition", R::TRADING_POSITION},
      {"secuLendingPosition", R::SECU_LENDING_POSITION}};
  // The loop must run before the fallback below it. With only "kline" given, the loop leaves the
  // KLINE slot empty for the missing "ohlc" and the fallback then fills it. With both given,
  // "ohlc" wins and "kline" is not even checked for being a table.
  for (const auto& [key, role] : keys) storeOutput(record.tables[role], member(dict, key), key);
  // "kline" stands in for a missing "ohlc", "snapshot_kline" for a missing "snapshot_ohlc".
  if (!given(member(dict, "ohlc"))) storeOutput(record.tables[R::KLINE], member(dict, "kline"), "kline");
  // Kept in a variable because it is used twice: to store the table, and to decide whether
  // "snapshot_kline" is consulted.
  ConstantPtr snapshotBars = member(dict, "snapshot_ohlc");
  storeOutput(record.tables[R::SNAPSHOT_KLINE], snapshotBars, "snapshot_ohlc");
  if (!given(snapshotBars))
    storeOutput(record.tables[R::SNAPSHOT_KLINE], member(dict, "snapshot_kline"), "snapshot_kline");
}

ConstantPtr BacktestEngineRegistry::setRealTimeOutputTable(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 2, "setRealTimeOutputTable");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  ConstantPtr output = args[1];
  // isDictionary() comes first, since the key and value types are read through a cast to
  // Dictionary.
  if (!output->isDictionary() || output.as<Dictionary>()->getKeyType() != DT_STRING ||
      output.as<Dictionary>()->getValueType() != DT_ANY)
    throwBacktestArgumentError("setRealTimeOutputTable", "output must be a <string, any> dictionary.");
  if (isCrypto(engine) || isMultiAsset(*engine)) {
    // One output dictionary per account: "spot" (cryptocurrency) or "stock", then
    // "futures" and "option".
    DictionaryPtr byAccount = output.as<Dictionary>();
    // The position is the contract: records[0] belongs to "spot" or "stock", records[1] to
    // "futures" and records[2] to "option", in the order of `accounts` and of the arguments passed
    // on below.
    RealTimeOutputTables records[3];
    const char* accounts[3] = {isCrypto(engine) ? "spot" : "stock", "futures", "option"};
    for (int i = 0; i < 3; ++i) {
      // An account without a usable dictionary gets a record with no tables from setTradingOutput,
      // and the other accounts are still set.
      ConstantPtr accountOutput = lookupKey(byAccount, accounts[i]);
      setTradingOutput(records[i], accountOutput);
    }
    if (isCrypto(engine)) cryptoSetRealTimeOutputTable(heap, engine, records[0], records[1], records[2]);
    else asMultiAsset(engine).setRealTimeOutputTable(heap, records[0], records[1], records[2]);
    return voidResult();
  }
  // A single-account engine takes the whole dictionary as its one record, with the table keys at
  // the top level instead of under an account name.
  RealTimeOutputTables record;
  setTradingOutput(record, output);
  engine->setRealTimeOutputTable(heap, record);
  return voidResult();
}

ConstantPtr BacktestEngineRegistry::setSecurityReferenceData(PluginArguments& args) {
  checkArgumentCount(args, 2, "setSecurityReferenceData");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  const char* function = "setSecurityReferenceData";
  // Tested ahead of the group choice, so a value that is not a table is refused for every kind of
  // engine, and the cast below is valid.
  if (args[1]->getForm() != DF_TABLE)
    throwBacktestArgumentError(function, "argument security reference data must be a table.");
  TablePtr table = args[1].as<Table>();
  if (isMultiAsset(*engine)) return multiAssetSetSecurityReferenceData(engine, args);
  // Leaves before the column checks further down, which describe the margin layout only.
  if (engine->config.strategyGroup == FUTURES_GROUP) {
    // The futures engine checks its own layout.
    static_cast<FutureBacktestEngine&>(*engine).setSecurityReferenceData(table);
    return voidResult();
  }
  // By now multi-asset and futures engines have returned, so whatever is not a margin engine is
  // refused here.
  if (engine->config.strategyGroup != MARGIN_GROUP)
    throwBacktestArgumentError(
        function, "Only securityCreditAccount or futures backtest engine support setSecurityReference interface.");
  const size_t expected = securityReferenceColumnNames.size();
  // The count is compared before the loop, which then can index the table's columns up to
  // `expected` without running past them.
  if (table->columns() != static_cast<INDEX>(expected))
    throwBacktestError("Invalid security info: the num of margin trading table columns should be " +
                       std::to_string(expected) + ".");
  // Columns are matched by position, so the right names in another order are refused. The number
  // in the message counts from zero: a wrong first column is reported as column 0.
  for (size_t i = 0; i < expected; ++i) {
    const INDEX c = static_cast<INDEX>(i);
    if (table->getColumnName(c) != securityReferenceColumnNames[i] ||
        table->getColumnType(c) != securityReferenceColumnTypes[i])
      throwBacktestError("Invalid security info: column " + std::to_string(i) + " is invalid, should be " +
                         securityReferenceColumnNames[i] + " (" +
                         Util::getDataTypeString(securityReferenceColumnTypes[i]) + " type).");
  }
  static_cast<MarginTradingEngine&>(*engine).setSecurityReferenceData(table);
  return voidResult();
}

ConstantPtr BacktestEngineRegistry::getTotalPortfolios(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 1, "getTotalPortfolios");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  if (isCrypto(engine)) return cryptoGetTotalPortfolios(heap, engine, args);
  if (isMultiAsset(*engine)) return multiAssetGetTotalPortfolios(engine, args);
  // Called for reading the arguments only; the account it returns is dropped, because the
  // operation below takes none.
  readResultAccount(args, *engine);
  return engine->computeRealTimeTotalPortfolios();
}

ConstantPtr BacktestEngineRegistry::getDailyTotalPortfolios(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 1, "getDailyTotalPortfolios");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  if (isCrypto(engine)) return cryptoGetDailyTotalPortfolios(heap, engine, args);
  // Comes after the cryptocurrency branch, which receives the raw arguments and reads them on its
  // own.
  std::string account = readResultAccount(args, *engine);
  if (isMultiAsset(*engine)) return engine->getDailyTotalPortfolios(heap, account);
  return engine->getDailyTotalPortfolios(heap, account);
}

ConstantPtr BacktestEngineRegistry::getReturnSummary(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 1, "getReturnSummary");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  if (isCrypto(engine)) return cryptoGetReturnSummary(heap, engine, args);
  std::string account = readResultAccount(args, *engine);
  // The multi-asset engine is called through its own type because this form takes an account; the
  // general operation below has no such parameter.
  if (isMultiAsset(*engine)) return asMultiAsset(engine).getReturnSummary(heap, account);
  return engine->getReturnSummary(heap);
}

ConstantPtr BacktestEngineRegistry::getDailyPosition(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 1, "getDailyPosition");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  if (isCrypto(engine)) return cryptoGetDailyPosition(heap, engine, args);
  if (isMultiAsset(*engine)) return multiAssetGetDailyPosition(engine, args);
  // The argument list also describes an account, but the bound of 2 ends the reading at the
  // symbol, since a single-account engine has no use for more.
  PluginArgumentReader reader(args, engineSymbolAccountArgs, 1, 2);
  long long handle = 0;
  std::string symbol;
  // The inner read returns the reader, so the calls chain from the inside out: first the handle,
  // then the symbol.
  readPluginArgumentString(readPluginArgumentLong(reader, handle), symbol);
  return engine->getDailyPosition(symbol);
}

ConstantPtr BacktestEngineRegistry::backtestGetOpenOrders(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 1, "backtestGetOpenOrders");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  if (isCrypto(engine)) return cryptoGetOpenOrders(heap, engine, args);
  // Decides twice: how many arguments may be read, and which form of getOpenOrders is called at
  // the end.
  const bool multi = isMultiAsset(*engine);
  // A multi-asset engine reads an account behind the other arguments.
  PluginArgumentReader reader(args, openOrderQueryArgs, 1, multi ? 6 : 5);
  // These start out empty or false, so that what is passed on is defined even if an argument is
  // not supplied.
  long long handle = 0;
  std::string symbol, label, account;
  std::vector<long long> orderIds;
  bool queuePosition = false;
  // The reader moves through the arguments in sequence, so these calls must keep the order engine,
  // symbol, order ids, label, queue position, account. Swapping two of them would put values into
  // the wrong variables.
  readPluginArgumentLong(reader, handle);
  readPluginArgumentString(reader, symbol);
  readPluginArgumentLongVector(reader, orderIds);
  readPluginArgumentString(reader, label);
  readPluginArgumentBool(reader, queuePosition);
  // The account is the sixth argument, beyond the bound of 5 that applies to other engines; only
  // the multi-asset call below uses it.
  readPluginArgumentString(reader, account);
  if (multi) return asMultiAsset(engine).getOpenOrders(heap, symbol, orderIds, label, queuePosition, account);
  return engine->getOpenOrders(heap, symbol, orderIds, label, queuePosition);
}

ConstantPtr BacktestEngineRegistry::getPosition(Heap* heap, PluginArguments& args) {
  checkArgumentCount(args, 1, "getPosition");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  if (isCrypto(engine)) return cryptoGetPosition(heap, engine, args);
  if (isMultiAsset(*engine)) return multiAssetGetPosition(heap, engine, args);
  return engine->getPosition(heap, readTextAfterEngine(args, engineSymbolAccountArgs, 2));
}

ConstantPtr BacktestEngineRegistry::genIndicatorColumns(Heap* heap, PluginArguments& args) {
  // The argument tests come before the engine is looked at.
  std::string kind = optionalTextArgument(args, 1, "", "genIndicatorColumns", "marketDataType must be a string scalar.");
  // Brings the alternative names to one spelling before any engine sees them, in line with
  // setTradingOutput, where "ohlc" and "kline" fill the same slot. For example "snapshot_ohlc" is
  // passed on as "snapshot_kline".
  if (kind == "ohlc") kind = "kline";
  else if (kind == "snapshot_ohlc") kind = "snapshot_kline";
  // The default is chosen before the engine is known, so it is the same for every group. A
  // single-account engine is not given the account, yet a wrong type is still refused here.
  std::string account = optionalTextArgument(args, 2, "stock", "genIndicatorColumns", "accountType must be a string scalar.");
  // Needed before args[0] is read for the lock; the optional arguments above are read through a
  // helper that takes a default.
  checkArgumentCount(args, 1, "genIndicatorColumns");
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  if (isCrypto(engine)) return cryptoGenIndicatorColumns(heap, engine, kind, account);
  if (isMultiAsset(*engine)) return asMultiAsset(engine).genIndicatorColumns(kind, account);
  return engine->genIndicatorColumns(heap, kind);
}

ConstantPtr BacktestEngineRegistry::getMarginPosition(PluginArguments& args, int kind) {
  // Indexed by `kind` without a range check, so callers must pass 0, 1 or 2. With kind 1, a
  // missing engine argument is reported under getMarginTradingPosition.
  static const char* const names[] = {"getMarginSecuPosition", "getMarginTradingPosition", "getSecuLendingPosition"};
  checkArgumentCount(args, 1, names[kind]);
  EngineLockHolder holder;
  BacktestEnginePtr engine = lockBacktestEngine(engines, args[0], holder);
  ConstantPtr symbols;
  // Does two jobs: it refuses an engine of another group and fills `symbols`, so it must run
  // before the query uses either.
  MarginTradingEngine& margin = marginEngineOf(*engine, args, symbols);
  // The cast takes the number as it is, so the values of MarginPositionKind have to stay in step
  // with the order of `names`.
  return margin.getMarginPosition(static_cast<MarginPositionKind>(kind), symbols);
}

}  // namespace vlm::BacktestPlugin
