// The set-up an asset engine's constructor finishes after the base constructor: engine
// options read from the configuration dictionary, the order output layout, security
// tables, and the simulators with their configuration.
#include <cfloat>
#include <cmath>

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"
#include "plugins/backtest/api/front_end_values.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/core/simulator_tables.h"
#include "plugins/matching_engine/core/plugin_manager.h"

namespace vlm::BacktestPlugin {

namespace engine_options {

// A key of the configuration dictionary; the null constant when absent or when there is
// no dictionary.
ConstantPtr readOption(const BacktestConfig& config, const char* key) {
  // Without a dictionary the answer is a null constant, so callers can test both cases with
  // present.
  if (!config.configDictionary) return Util::nullConstant();
  return lookupKey(config.configDictionary, key);
}

bool present(const ConstantPtr& v) { return v && !v->isNull(); }

// isBacktestMode, then the retention window of indicator inputs ("None" 0, "ALL" the
// largest INT, else the text as given).
void readBacktestModeConfig(const ConstantPtr& window, const ConstantPtr& backtestMode, bool& isBacktestMode,
                            std::string& retentionWindow) {
  // When the key is absent the flag keeps the value it came with. It is settled first because the
  // window check below depends on it.
  if (present(backtestMode)) {
    if (!isScalarOfType(backtestMode, DT_BOOL))
      throwBacktestError("Invalid config: isBacktestMode should be a bool scalar.");
    isBacktestMode = backtestMode->getBool() != 0;
  }
  if (!present(window)) return;
  if (!isBacktestMode)
    throwBacktestError("Invalid config: can't set backtestModeWindow config if isBacktestMode is false.");
  if (!isScalarOfType(window, DT_STRING)) throwBacktestError("Invalid config: backtestModeWindow should be a string scalar.");
  std::string text = window->getString();
  retentionWindow = text == "None" ? "0" : text == "ALL" ? "2147483647" : text;
}

// A DOUBLE value of the simulator configuration: NaN and infinities as the DOUBLE null.
double simulatorNumber(double v) { return std::isfinite(v) ? v : -DBL_MAX; }

// The part of the simulator configuration that varies with strategy group and data type. dataType
// is the simulator's own numbering, not the one in BacktestConfig: stock data type 3 becomes 4.
struct SimulatorParameters {
  int dataType = 0;
  int matchingMode = 1;
  double ratioDefault = 1.0;
  double outputOrderBook = 0;
};

// Chooses the parameters, and refuses combinations the group does not support by throwing.
SimulatorParameters simulatorParameters(const BacktestConfig& config) {
  const int group = config.strategyGroup, dataType = config.dataType;
  // Shared by the bar types: the configured matching mode is kept and the default ratio is 0.2. A
  // null text means the group does not refuse outputQueuePosition here. Stock data type 3 with
  // matching mode 1 gives {4, 1, 0.2, 0}.
  auto bars = [&](int simulatorType, const char* queuePositionText) {
    if (queuePositionText && config.outputQueuePosition != 0) throwBacktestError(queuePositionText);
    return SimulatorParameters{simulatorType, config.matchingMode, 0.2, 0};
  };
  static const char* stockText =
      "Invalid config: not support the outputQueuePosition config in minute or day frequency mode.";
  static const char* futuresText = "Invalid config: not support the outputQueuePosition in minute or day frequency mode.";
  switch (group) {
    case STOCK_GROUP:
      // Data types 1 and 2 share simulator type 1 and differ in matching mode, which is fixed here
      // whatever the configuration says.
      if (dataType == 1) return {1, 1, 1.0, 0};
      if (dataType == 2) return {1, 2, 1.0, 0};
      if (dataType == 3) return bars(4, stockText);
      if (dataType == 4) return bars(5, stockText);
      // The remaining stock types ask for order book output unless the ticks come with snapshots.
      // createMatchEngine adds the table for that output under a matching condition.
      return {0, 1, 1.0, config.tickWithSnapshots ? 0.0 : 1.0};
    case MARGIN_GROUP:
      if (dataType == 3) return bars(4, nullptr);
      if (dataType == 4) return bars(5, nullptr);
      return {1, config.matchingMode, 1.0, 0};
    case FUTURES_GROUP:
    case OPTION_GROUP:
      if (dataType == 1) return {6, 1, 1.0, 0};
      if (dataType == 3) return bars(7, futuresText);
      if (dataType == 4) return bars(8, futuresText);
      throwBacktestError("Invalid data type for futures or option engine.");
    default:  // bonds
      // buildSimulatorConfig returns before this call for crypto and multi-asset engines, so those
      // groups do not land here.
      return {3, 2, 1.0, 0};
  }
}

// The quotation layout of the engine's simulator.
void simulatorQuoteLayout(const BacktestConfig& config, ColumnNames& names, ColumnTypes& types) {
  switch (config.strategyGroup) {
    case BOND_GROUP:
      if (config.bondMarket == 1) {
        names = bondMatchPartyQuoteColumnNames;
        types = bondMatchQuoteColumnTypes;
        // The two extra types go onto the copy, so the shared list keeps the length that fits the
        // plain bond layout.
        types.insert(types.end(), {DT_ANY, DT_ANY});
      } else {
        names = bondMatchQuoteColumnNames;
        types = bondMatchQuoteColumnTypes;
      }
      return;
    case FUTURES_GROUP:
    case OPTION_GROUP:
      if (config.dataType == 1 || config.dataType == 2) {
        names = futuresMatchSnapshotColumnNames;
        types = futuresMatchSnapshotColumnTypes;
      } else {
        names = futuresMatchBarColumnNames;
        types = futuresMatchBarColumnTypes;
      }
      return;
    default:
      if (config.dataType == 1) {
        names = stockMatchSnapshotColumnNames;
        types = stockMatchSnapshotColumnTypes;
      } else if (config.dataType == 2) {
        names = stockMatchTradeSnapshotColumnNames;
        types = stockMatchTradeSnapshotColumnTypes;
      } else if (config.dataType == 3 || config.dataType == 4) {
        names = stockMatchBarColumnNames;
        types = stockMatchBarColumnTypes;
      } else {
        names = stockMatchTickColumnNames;
        types = stockMatchTickColumnTypes;
      }
  }
}

// The columns of the simulator's order-details output: the base columns, then those the
// configuration switches on.
std::vector<std::pair<std::string, int>> simulatorTradeColumns(const BacktestConfig& config) {
  // The optional columns follow the same options that buildSimulatorConfig passes on as
  // outputRejectDetails, outputQueuePosition and outputSeqNum, so a change to one side needs the
  // other. With n base columns, bond market 1 and all three options on, the table has n + 2 + 1 +
  // 5 + 1 = n + 9 columns.
  std::vector<std::pair<std::string, int>> columns;
  for (size_t i = 0; i < matchTradeColumnNames.size(); ++i)
    columns.emplace_back(matchTradeColumnNames[i], matchTradeColumnTypes[i]);
  if (config.strategyGroup == BOND_GROUP) {
    columns.emplace_back("yield", DT_DOUBLE);
    if (config.bondMarket == 1) columns.emplace_back("quoteParty", DT_STRING);
  }
  if (config.outputOrderInfo) columns.emplace_back("rejectInfo", DT_STRING);
  if (config.outputQueuePosition != 0)
    columns.insert(columns.end(), {{"openVolumeWithBetterPrice", DT_LONG},
                                   {"openVolumeWithWorsePrice", DT_LONG},
                                   {"openVolumeAtOrderPrice", DT_LONG},
                                   {"priorOpenVolumeAtOrderPrice", DT_LONG},
                                   {"depthWithBetterPrice", DT_INT}});
  if (config.outputSeqNum) columns.emplace_back("seqNum", DT_LONG);
  return columns;
}

}  // namespace engine_options

using namespace engine_options;

// Reads the options that depend on one another, in order, and throws on the first conflict. It may
// rewrite config, so it has to run before the simulators are configured from it.
void BacktestEngine::parseEngineConfig() {
  readBacktestModeConfig(readOption(config, "dataRetentionWindow"), readOption(config, "isBacktestMode"),
                         isBacktestMode, indicatorState.dataRetentionWindow);
  ConstantPtr optimize = readOption(config, "enableIndicatorOptimize");
  if (present(optimize)) {
    if (!isScalarOfType(optimize, DT_BOOL))
      throwBacktestError("Invalid config: enableIndicatorOptimize should be a bool scalar.");
    config.enableIndicatorOptimize = optimize->getBool() != 0;
    // These checks need isBacktestMode, which the call at the top has already settled.
    if (config.enableIndicatorOptimize) {
      if (config.dataType == 0) throwBacktestError("Can't enable indicator optimize in data type 0.");
      if (!isBacktestMode) throwBacktestError("Can't enable indicator optimize when isBacktestMode is false.");
      if (config.strategyGroup == BOND_GROUP && config.bondMarket == 1)
        throwBacktestError("Can't enable indicator optimize in cffex bond backtest.");
    }
  }
  // Mode 3 lives on only in this flag; the configuration is set to 1, which is what
  // simulatorParameters then sees. Running this method again on the rewritten configuration would
  // clear the flag.
  matchingModeThree = config.matchingMode == 3;
  if (matchingModeThree) {
    if (config.outputQueuePosition != 0)
      throwBacktestError("Invalid config: config outputQueuePosition can't be true when matching mode is 3.");
    config.matchingMode = 1;
  }
  // For other data types neither key is read, so a value given there has no effect here.
  if (config.dataType == 1 || config.dataType == 2) {
    ConstantPtr frequency = readOption(config, "frequency");
    if (present(frequency)) {
      // Integral types of other widths are accepted for the frequency, while callbackForSnapshot
      // below is asked for as an INT.
      if (!frequency->isScalar() || frequency->getCategory() != INTEGRAL)
        throwBacktestError("Invalid config: frequency must be a INTEGRAL scalar.");
      snapshotFrequency = frequency->getLong();
    }
    ConstantPtr mode = readOption(config, "callbackForSnapshot");
    if (present(mode)) {
      if (!isScalarOfType(mode, DT_INT)) throwBacktestError("Invalid config: callbackForSnapshot should be a int scalar.");
      callbackForSnapshot = mode->getInt();
    }
    // The per-row loops track the rows of the bars being cut from snapshots in these modes.
    pendingBarRows.mode = callbackForSnapshot;
    if (callbackForSnapshot != 0) {
      if (snapshotFrequency <= 0) throwBacktestError("Must set frequency when callbackForSnapshot is not zero.");
      // The cast to unsigned also catches negative values: -1 becomes 4294967295, which is above
      // 2. The frequency is checked first, so a bad mode without a frequency reports the missing
      // frequency.
      if (static_cast<unsigned>(callbackForSnapshot) > 2)
        throwBacktestError("Invalid callbackForSnapshot value, should be 0, 1, 2.");
      if (config.strategyGroup == BOND_GROUP || config.strategyGroup == MARGIN_GROUP)
        throwBacktestError("Bond and margin backtest don't support callbackForSnapshot value 1 and 2 yet.");
    } else if (snapshotFrequency != 0) {
      // An explicit frequency of 0 passes as if it were not given.
      throwBacktestError("Can not set frequency when callbackForSnapshot is zero.");
    }
  }
  if (config.stockDividend) checkStockDividendTable(config.stockDividend, stockDividends);
}

// Builds the column layout of the order details, with names and types growing in step. The one-row
// vectors and the tradeDetails table are both made from this one list, so their columns line up.
void BacktestEngine::buildTradeOutputSchemas() {
  if (config.outputQueuePosition != 0 && config.enableAlgoOrder)
    throwBacktestError("Not support outputQueuePosition and openAlgoOrder are both true yet.");
  ColumnNames names = tradeDetailsColumnNames;
  ColumnTypes types = tradeDetailsColumnTypes;
  if (config.strategyGroup == MULTI_ASSET_GROUP) {
    // Inserted second, before anything is appended, so that the position taken for seqNum below
    // already counts it.
    names.insert(names.begin() + 1, "assetType");
    types.insert(types.begin() + 1, DT_STRING);
  }
  auto add = [&](const char* name, int type) {
    names.push_back(name);
    types.push_back(type);
  };
  if (config.strategyGroup == BOND_GROUP) {
    add("yield", DT_DOUBLE);
    if (config.bondMarket == 1) add("quoteParty", DT_STRING);
  }
  if (config.outputOrderInfo) add("orderInfo", DT_STRING);
  if (config.outputQueuePosition != 0) {
    add("openVolumeWithBetterPrice", DT_LONG);
    add("openVolumeWithWorsePrice", DT_LONG);
    add("openVolumeAtOrderPrice", DT_LONG);
    add("priorOpenVolumeAtOrderPrice", DT_LONG);
    add("depthWithBetterPrice", DT_INT);
  }
  if (config.outputSeqNum) {
    // The size before the append is the zero-based position of the new column. With n base columns
    // in a multi-asset engine and only orderInfo added before it, seqNum is at n + 2.
    seqNumColumn = static_cast<int>(names.size());
    add("seqNum", DT_LONG);
  }
  if (config.outputTradeSeqNum) add("tradeSeqNum", DT_LONG);
  if (config.enableAlgoOrder)
    for (const Field& f : algoOrderColumnSchema) add(f.name.c_str(), f.type);
  // Cleared first so that a repeated call does not leave vectors of the earlier layout in front.
  orderRowColumns.clear();
  for (int type : types) orderRowColumns.push_back(Util::createVector(type, 1, 1));
  tradeDetails.create(names, types);
}

// Answers the columns in the order of names, whatever their order in the table, so callers can
// address them by position. types must have an entry for each name.
std::vector<ConstantPtr> BacktestEngine::readSecurityInfo(const TablePtr& table, const std::vector<std::string>& names,
                                                          const std::vector<int>& types) {
  std::vector<ConstantPtr> columns;
  for (size_t i = 0; i < names.size(); ++i) {
    INDEX position = table->getColumnIndex(names[i]);
    // A negative index means that the table has no such column.
    if (position < 0) throwBacktestError("Invalid security info: can't get column " + names[i] + ".");
    int type = table->getColumnType(position);
    // Types must match exactly, except that a SYMBOL column serves where STRING is expected. It is
    // not converted, so the caller may receive either; an INT column for an expected LONG is
    // refused.
    if (type != types[i] && !(type == DT_SYMBOL && types[i] == DT_STRING))
      throwBacktestError("Invalid security info: invalid type of column " + names[i] + ", should be " +
                         Util::getDataTypeString(types[i]) + " type.");
    columns.push_back(table->getColumn(position));
  }
  return columns;
}

DictionaryPtr BacktestEngine::buildSimulatorConfig() const {
  // An empty pointer means that there is no simulator configuration; createMatchEngine passes it
  // on as a null constant.
  if (config.strategyGroup == CRYPTO_GROUP || config.strategyGroup == MULTI_ASSET_GROUP) return DictionaryPtr();
  SimulatorParameters p = simulatorParameters(config);
  // Bonds use 1.0 regardless of the configuration. Otherwise a configured ratio of 0 or more wins,
  // and a negative one means unset: stock minute bars with -1 get 0.2, while 0 stays 0.
  double ratio = config.strategyGroup == BOND_GROUP ? 1.0
                 : config.orderBookMatchingRatio >= 0 ? config.orderBookMatchingRatio
                                                      : p.ratioDefault;
  // The dictionary's values are DOUBLE throughout, so switches are written as 1.0 or 0.0.
  DictionaryPtr dict = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_DOUBLE, SymbolBasePtr());
  auto set = [&](const char* key, double value) {
    // Each value passes through simulatorNumber, so a NaN or infinite setting arrives as the
    // DOUBLE null.
    dict->set(Util::createString(key), Util::createDouble(simulatorNumber(value)));
  };
  set("matchingMode", p.matchingMode);
  set("latency", config.latency);
  set("orderBookMatchingRatio", ratio);
  set("dataType", p.dataType);
  set("outputOrderBook", p.outputOrderBook);
  set("depth", config.strategyGroup == BOND_GROUP ? 6.0 : static_cast<double>(config.depth));
  set("outputInterval", static_cast<double>(config.frequency));
  set("detectionInList", 0.0);
  set("outputRejectDetails", config.outputOrderInfo ? 1.0 : 0.0);
  set("outputQueuePosition", config.outputQueuePosition);
  set("outputSeqNum", config.outputSeqNum ? 1.0 : 0.0);
  set("mutualTrigger", config.mutualTrigger ? 1.0 : 0.0);
  set("immediateCancel", config.immediateCancel ? 1.0 : 0.0);
  // Left out when not positive, so the simulator sees a missing key and not a zero.
  if (config.matchingRatio > 0) set("matchingRatio", config.matchingRatio);
  if (config.strategyGroup == BOND_GROUP && config.bondMarket == 0) set("tradeInLots", config.tradeInLots ? 1.0 : 0.0);
  // This key is present only when the option is on, unlike the switches above, which are written
  // in both states.
  if (config.immediateOrderConfirmation) set("immediateOrderConfirmation", 1.0);
  return dict;
}

// Creates one simulator through the matching engine plugin, with its configuration, quotation
// layout and result table. The caller gets a non-null simulator or an exception.
MatchEnginePtr BacktestEngine::createMatchEngine(Heap* callerHeap, const std::string& simulatorName,
                                                 const std::string& exchange, const TradeRowsCallback& onResults) {
  // The result table is built around onResults, which ties this simulator's output to the handler
  // the caller chose.
  TablePtr tradeOutput(new BacktestTradeTable(simulatorTradeColumns(config), onResults));
  DictionaryPtr simulatorConfig = buildSimulatorConfig();
  ColumnNames quoteNames;
  ColumnTypes quoteTypes;
  simulatorQuoteLayout(config, quoteNames, quoteTypes);
  // The account engines of one multi-asset engine share its name: each simulator name
  // carries the account as well ("<name>_futures_backtest").
  std::string uniqueName = simulatorName;
  // rfind with position 0 tests whether the simulator name begins with the engine name. A name
  // that does not is left unchanged, as there would be no known place for the account part.
  if (config.multiAssetSubEngine && simulatorName.rfind(name, 0) == 0)
    uniqueName.insert(name.size(), "_" + getAccountTypeName(config.strategyGroup));
  // The plugin takes these by position, so their order must not change. The quotation table has no
  // rows and serves to describe the layout, and the column map is made from the same names.
  std::vector<ConstantPtr> arguments{Util::createString(uniqueName),
                                     Util::createString(exchange),
                                     simulatorConfig ? ConstantPtr(simulatorConfig) : Util::nullConstant(),
                                     Util::createTable(quoteNames, quoteTypes, 0, 0),
                                     identityColumnMap(quoteNames),
                                     getDummyUserOrderTable(config.strategyGroup),
                                     getUserOrderColMap(config.strategyGroup),
                                     tradeOutput};
  bool tickData = config.dataType == 0 || config.dataType == 5 || config.dataType == 6;
  if (config.strategyGroup == STOCK_GROUP && tickData && !config.tickWithSnapshots) {
    // Eight arguments precede this one. The null fills the ninth place so that the snapshot table
    // arrives as the tenth.
    arguments.push_back(Util::nullConstant());
    TablePtr snapshots = Util::createTable(
        {"symbol", "timestamp", "avgBidPrice", "avgOfferPrice", "totalBidQty", "totalOfferQty", "bidPrice", "bidQty",
         "offerPrice", "offerQty", "lastPrice", "highPrice", "lowPrice"},
        {DT_STRING, DT_TIMESTAMP, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_LONG, DT_DOUBLE + DT_ARRAY_BASE,
         DT_LONG + DT_ARRAY_BASE, DT_DOUBLE + DT_ARRAY_BASE, DT_LONG + DT_ARRAY_BASE, DT_DOUBLE, DT_DOUBLE,
         DT_DOUBLE},
        0, 0);
    // The engine keeps the table as well, because the simulator's order book output goes there.
    // One is added for each simulator created with this output.
    simulatorSnapshotOutputs.push_back(snapshots);
    arguments.push_back(snapshots);
  }
  ConstantPtr created =
      MatchingEnginePlugin::MatchingEngineSimulatorPlugin::getPlugin().createMatchEngine(callerHeap, arguments);
  MatchEnginePtr simulator = created.as<MatchingEnginePlugin::MatchEngine>();
  if (!simulator) throwBacktestError("Create match engine failed.");
  return simulator;
}

// Must come before the other set-up methods here, which read config and name. The engine works on
// its own copy of the configuration, so the matching mode rewritten by parseEngineConfig does not
// reach the caller's object.
void BacktestEngine::applyConfig(Heap* callerHeap, const std::string& engineName,
                                 const BacktestConfig& engineConfig) {
  heap = callerHeap;
  name = engineName;
  config = engineConfig;
  double one = 1.0;
  // Both series start from a net value of 1.0 and so begin with equal length. These are appends:
  // calling this again would add a second starting point.
  netValues->appendDouble(&one, 1);
  benchmarkNetValues->appendDouble(&one, 1);
  hasBenchmark = !config.benchmark.empty();
}

}  // namespace vlm::BacktestPlugin
