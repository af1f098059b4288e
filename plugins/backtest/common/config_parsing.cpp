/*
 * Turns the user's configuration dictionary into a BacktestConfig and refuses what the engines
 * could not run on. Unknown keys are refused first, then the setConfig overloads read typed values
 * with defaults, and checks across several settings follow. The order matters, because later
 * checks use the strategy group and data type read earlier. A missing key and a null value are
 * mostly treated alike, as absent. The dictionary itself is only read.
 */
#include "plugins/backtest/common/config_parsing.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "engine/tables/table.h"
#include "engine/util/edit_distance.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/dictionary_helpers.h"

namespace vlm::BacktestPlugin {

namespace {

// Serves both a wrong type and a missing required key, so the two give the same text.
[[noreturn]] void throwInvalidKey(const std::string& key, int type) {
  throwBacktestArgumentError("setConfig",
                             "Invalid config: " + key + " must be a " + Util::getDataTypeString(type) + " scalar.");
}

// Covers a null pointer as well as a null value, so it has to be asked before the value is used.
bool isAbsent(const ConstantPtr& value) { return !value || value->isNull(); }

// The type must match exactly, with no conversion: an INT scalar is refused where a DOUBLE is
// wanted.
bool isScalarOf(const ConstantPtr& value, int type) {
  return value->getForm() == DF_SCALAR && value->getType() == type;
}

// A present value of `key` that must be a scalar of `type`; nothing for an absent one.
ConstantPtr presentScalar(const DictionaryPtr& dict, const std::string& key, int type) {
  ConstantPtr value = lookupKey(dict, key);
  // Absence is tested before the type, so a null of the wrong type counts as not given and raises
  // no error.
  if (isAbsent(value)) return ConstantPtr();
  if (!isScalarOf(value, type)) throwInvalidKey(key, type);
  return value;
}

struct GroupName {
  const char* name;
  StrategyGroup group;
};
// Names are compared exactly; "universal" also sets the futures hours and "XSHGBond" the
// bond market.
const GroupName kGroupNames[] = {
    {"stock", STOCK_GROUP},         {"stocks", STOCK_GROUP},
    {"futures", FUTURES_GROUP},     {"option", OPTION_GROUP},
    {"options", OPTION_GROUP},      {"securityCreditAccount", MARGIN_GROUP},
    {"universal", FUTURES_GROUP},   {"cryptocurrency", CRYPTO_GROUP},
    {"CFETSBond", BOND_GROUP},      {"cfets_bond", BOND_GROUP},
    {"XSHGBond", BOND_GROUP},       {"multiAsset", MULTI_ASSET_GROUP},
};

// Several names lead to one group, so the two side effects below depend on the name and not on the
// group.
void setStrategyGroup(BacktestConfig& config, const std::string& name) {
  for (const GroupName& g : kGroupNames) {
    if (name != g.name) continue;
    config.strategyGroup = g.group;
    if (name == "universal") config.futuresType = "universal";
    if (name == "XSHGBond") config.bondMarket = 1;
    return;
  }
  throwBacktestError("Invalid config: can't recognize strategyGroup " + name + ".");
}

// Mode 3 passes with every data type. Types 0 to 2 otherwise take only mode 1, or mode 4 for
// cryptocurrency; types above 2 take 1 or 2. So mode 2 is refused with data type 1 and accepted
// with data type 3. The strategy group must be set before this runs.
void checkMatchingMode(const BacktestConfig& config) {
  int mode = config.matchingMode, dataType = config.dataType;
  if (mode == 3) return;
  if (dataType <= 2) {
    if (mode == 1 || (mode == 4 && config.strategyGroup == CRYPTO_GROUP)) return;
    throwBacktestError("Invalid config: matchingMode " + std::to_string(mode) + " is invalid in data type" +
                       std::to_string(dataType) + ".");
  }
  if (mode != 1 && mode != 2)
    throwBacktestArgumentError("checkMatchingModeInvalid", "Invalid config: matchingMode must be 1, 2 or 3.");
}

void readContext(BacktestConfig& config, const DictionaryPtr& dict) {
  ConstantPtr context = lookupKey(dict, "context");
  if (isAbsent(context)) {
    // A strategy without a context gets a new empty one, so config.context is not null after this
    // function.
    config.context = createStringAnyDictionary();
    return;
  }
  auto* d = context->isDictionary() ? static_cast<Dictionary*>(context.get()) : nullptr;
  if (!d || d->getKeyType() != DT_STRING || d->getValueType() != DT_ANY)
    throwBacktestError("Invalid context type, must be a dictionary with string -> any type.");
  // The user's own dictionary is shared, not copied, so what the strategy writes there is visible
  // to the user.
  config.context = context;
}

// The name of `known` closest to `name`: the fewest edits, a slip of case counting less
// than any other slip; the first in the list among equals.
std::string closestName(const std::string& name, const std::vector<std::string>& known) {
  auto lower = [](std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative char values,
    // which bytes outside ASCII can give.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string folded = lower(name);
  std::string best;
  size_t bestCost = SIZE_MAX;
  for (const std::string& candidate : known) {
    // An edit that remains after folding case costs 2, and any difference at all adds 1.
    // "matchingmode" against "matchingMode" costs 0 + 1 = 1, while "comission" against
    // "commission" costs 2 + 1 = 3.
    size_t cost = 2 * editDistance(folded, lower(candidate)) + (editDistance(name, candidate) > 0 ? 1 : 0);
    // The strict comparison keeps the earlier name on a tie.
    if (cost < bestCost) {
      bestCost = cost;
      best = candidate;
    }
  }
  return best;
}

}  // namespace

const std::vector<std::string>& knownConfigKeys() {
  // Every key that the parsing above or an engine of any strategy group reads from the
  // configuration dictionary (engine options, the cryptocurrency and multi-asset
  // engines' own keys included). A key read anywhere must be listed here, or
  // configurations that give it are refused.
  static const std::vector<std::string> keys = {
      // every group
      "startDate", "endDate", "strategyGroup", "dataType", "cash", "commission", "tax", "matchingMode", "latency",
      "msgAsTable", "msgAsPiecesOnSnapshot", "enableAlgoOrder", "futuresType", "context", "frequency", "depth",
      "benchmark", "enableSubscriptionToTickQuotes", "addTimeColumnInIndicator", "matchingRatio",
      "orderBookMatchingRatio", "outputQueuePosition", "outputOrderInfo", "tradeInLots", "outputSeqNum",
      "outputTradeSeqNum", "multiAssetQuoteUnifiedInput", "enableMinimumPerTransactionFee",
      "enableSellCloseRestrict", "mutualTrigger", "immediateOrderConfirmation", "immediateCancel",
      "setLastDayPosition", "prevClosePrice", "stockDividend", "maintenanceMargin",
      // margin trading
      "lineOfCredit", "marginTradingInterestRate", "secuLendingInterestRate", "repayWithoutMarginBuy",
      "longConcentration", "shortConcentration",
      // engine options
      "isBacktestMode", "dataRetentionWindow", "enableIndicatorOptimize", "callbackForSnapshot",
      // cryptocurrency
      "fundingRate"};
  // The list is built once, on the first call, and the same one is returned afterwards.
  return keys;
}

// Stops at the first unknown name, so a configuration with two slips reports them one run at a
// time. `what` is the text put before the name.
void refuseUnknownNames(const DictionaryPtr& dict, const std::vector<std::string>& known, const std::string& function,
                        const std::string& what) {
  ConstantPtr keys = dict->keys();
  for (INDEX i = 0; i < keys->size(); ++i) {
    std::string name = keys->getString(i);
    // The match is exact, case included; a name that differs only in case is refused and then
    // suggested in its right form.
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    throwBacktestArgumentError(function, what + name + ", did you mean " + closestName(name, known) + "?");
  }
}

// Also reads DATE settings, whose int is the day number. For a required key the default is never
// used, since absence throws.
void setConfig(int& out, const DictionaryPtr& dict, const std::string& key, int type, int defaultValue, bool optional) {
  ConstantPtr value = presentScalar(dict, key, type);
  if (!value && !optional) throwInvalidKey(key, type);
  out = value ? value->getInt() : defaultValue;
}

void setConfig(long long& out, const DictionaryPtr& dict, const std::string& key, long long defaultValue) {
  // The field is a long long, but the value must still be an INT scalar; a LONG is refused.
  ConstantPtr value = presentScalar(dict, key, DT_INT);
  out = value ? value->getInt() : defaultValue;
}

void setConfig(std::string& out, const DictionaryPtr& dict, const std::string& key, const std::string& defaultValue,
               bool optional) {
  ConstantPtr value = presentScalar(dict, key, DT_STRING);
  if (!value && !optional) throwInvalidKey(key, DT_STRING);
  out = value ? value->getString() : defaultValue;
}

// With `anyNumber` integers and decimals are accepted and converted, otherwise only a DOUBLE. Cash
// is read the first way, so 1000000 will do; commission is read the second way, so it has to be
// 0.0 and not 0.
void setConfig(double& out, const DictionaryPtr& dict, const std::string& key, double defaultValue, bool optional,
               bool anyNumber) {
  ConstantPtr value = lookupKey(dict, key);
  if (isAbsent(value)) {
    if (!optional) throwInvalidKey(key, DT_DOUBLE);
    out = defaultValue;
    return;
  }
  // Asked only after the test for absence, since the pointer may be null before it.
  DATA_CATEGORY c = value->getCategory();
  bool accepted = anyNumber ? value->getForm() == DF_SCALAR && (c == INTEGRAL || c == FLOATING || c == DENARY)
                            : isScalarOf(value, DT_DOUBLE);
  if (!accepted) throwInvalidKey(key, DT_DOUBLE);
  out = value->getDouble();
}

// A null BOOL counts as absent and takes the default, which is not false for every key.
void setConfig(bool& out, const DictionaryPtr& dict, const std::string& key, bool defaultValue) {
  ConstantPtr value = presentScalar(dict, key, DT_BOOL);
  out = value ? value->getBool() != 0 : defaultValue;
}

// Fills `config` in stages: settings common to all groups, then the checks between them, then
// those that cryptocurrency does not take from here, then the tables and the group's own settings.
// A failure throws midway and leaves `config` partly filled, so it must not be used after an
// exception.
void getBacktestConfig(BacktestConfig& config, const DictionaryPtr& dict, bool createdByBacktester, bool jit) {
  // A key that no engine reads is a slip of another (comission, matchingmode): refused
  // before anything is read, since the backtest would otherwise run on a default.
  refuseUnknownNames(dict, knownConfigKeys(), "getBacktestConfig", "Invalid config: unknown key ");
  config.createdByBacktester = createdByBacktester;
  config.jit = jit;
  setConfig(config.startDate, dict, "startDate", DT_DATE, 0, false);
  setConfig(config.endDate, dict, "endDate", DT_DATE, 0, false);
  setConfig(config.dataType, dict, "dataType", DT_INT, 0, false);
  setConfig(config.latency, dict, "latency", DT_INT, 0, true);
  setConfig(config.matchingMode, dict, "matchingMode", DT_INT, 1, true);
  setConfig(config.msgAsTable, dict, "msgAsTable", false);
  setConfig(config.enableAlgoOrder, dict, "enableAlgoOrder", false);
  setConfig(config.futuresType, dict, "futuresType", "commodity", true);
  setConfig(config.msgAsPiecesOnSnapshot, dict, "msgAsPiecesOnSnapshot", false);
  std::string group;
  setConfig(group, dict, "strategyGroup", "", false);
  // Comes after futuresType is read, so that the group "universal" overrides whatever that key
  // said; the other way round, the default "commodity" would replace it.
  setStrategyGroup(config, group);
  // Equal dates pass, which gives a backtest of one day.
  if (config.startDate > config.endDate)
    throwBacktestArgumentError("getBacktestConfig", "Invalid config: startDate must not be after endDate.");

  if (config.dataType < 0 || config.dataType > 6)
    throwBacktestArgumentError("checkDataTypeInvalid", "Invalid config: dataType must from 0 to 6.");
  checkMatchingMode(config);
  // Runs before createBacktester's reset of msgAsTable below, so a bond configuration that asks
  // for tables is refused there too.
  if (config.msgAsTable && config.strategyGroup == BOND_GROUP)
    throwBacktestError("StrategyGroup CCFX_bond only support msgAsTable is false.");
  int g = config.strategyGroup;
  if (config.enableAlgoOrder && g != STOCK_GROUP && g != FUTURES_GROUP && g != OPTION_GROUP)
    throwBacktestError("Invalid config: only support enableAlgoOrder in stock, futures, and option type.");
  if (createdByBacktester) {
    // Whatever the key said, these backtests take no table messages.
    config.msgAsTable = false;
    readContext(config, dict);
  }
  // Cryptocurrency stops here: cash, fees and the settings below keep the values the struct starts
  // with, so depth stays 5 and does not become 10.
  if (g == CRYPTO_GROUP) return;

  // A multi-asset configuration is not asked for cash here; for the other groups that get this far
  // it is required and must be above zero.
  if (g != MULTI_ASSET_GROUP) {
    setConfig(config.cash, dict, "cash", 0, false, true);
    if (!(config.cash > 0)) throwBacktestError("Initial cash must greater than zero.");
  }
  setConfig(config.commission, dict, "commission", 0, true, false);
  setConfig(config.tax, dict, "tax", 0, true, false);
  setConfig(config.frequency, dict, "frequency", 0);
  setConfig(config.depth, dict, "depth", 10);
  setConfig(config.benchmark, dict, "benchmark", "", true);
  setConfig(config.enableSubscriptionToTickQuotes, dict, "enableSubscriptionToTickQuotes", false);
  setConfig(config.addTimeColumnInIndicator, dict, "addTimeColumnInIndicator", false);
  // -DBL_MAX stands for "not given", because 0 is a valid ratio; the range checks further down let
  // it through.
  setConfig(config.matchingRatio, dict, "matchingRatio", -DBL_MAX, true, false);
  setConfig(config.orderBookMatchingRatio, dict, "orderBookMatchingRatio", -DBL_MAX, true, false);
  setConfig(config.outputQueuePosition, dict, "outputQueuePosition", DT_INT, 0, true);
  setConfig(config.outputOrderInfo, dict, "outputOrderInfo", false);
  setConfig(config.tradeInLots, dict, "tradeInLots", true);
  setConfig(config.outputSeqNum, dict, "outputSeqNum", false);
  setConfig(config.outputTradeSeqNum, dict, "outputTradeSeqNum", false);
  setConfig(config.multiAssetQuoteUnifiedInput, dict, "multiAssetQuoteUnifiedInput", true);
  setConfig(config.enableMinimumPerTransactionFee, dict, "enableMinimumPerTransactionFee", false);
  setConfig(config.enableSellCloseRestrict, dict, "enableSellCloseRestrict", false);
  setConfig(config.mutualTrigger, dict, "mutualTrigger", false);
  setConfig(config.immediateOrderConfirmation, dict, "immediateOrderConfirmation", false);
  setConfig(config.immediateCancel, dict, "immediateCancel", false);

  if (config.enableMinimumPerTransactionFee && g != STOCK_GROUP)
    throwBacktestArgumentError("getBacktestConfig",
                               "Invalid config: only stock support enableMinimumPerTransactionFee.");
  if (config.enableSellCloseRestrict && g != STOCK_GROUP)
    throwBacktestArgumentError("getBacktestConfig", "Invalid config: only stock support enableSellCloseRestrict.");
  ConstantPtr positions = lookupKey(dict, "setLastDayPosition");
  // Runs after the group and the trading settings are in `config`, which is handed over along with
  // the table.
  if (!isAbsent(positions)) readLastDayPositions(config, positions);
  // A NaN reads as the null, which would leave these settings at their defaults: given
  // as a null, they are refused instead.
  for (const char* key : {"commission", "tax", "matchingRatio", "orderBookMatchingRatio"})
    if (dict->hasKey(Util::createString(key)) && lookupKey(dict, key)->isNull())
      throwBacktestArgumentError("getBacktestConfig",
                                 std::string("Invalid config: ") + key + " must not be null or NaN.");
  // Fee rates are never negative: a negative one would pay the trader.
  for (auto [rate, key] : {std::pair{config.commission, "commission"}, std::pair{config.tax, "tax"}})
    if (!(rate >= 0))
      throwBacktestArgumentError("getBacktestConfig",
                                 std::string("Invalid config: ") + key + " must not be less than 0.");
  // Both ends are allowed, so 0 and 1 pass and 1.01 is refused.
  if (config.matchingRatio != -DBL_MAX && !(config.matchingRatio >= 0 && config.matchingRatio <= 1.0))
    throwBacktestArgumentError("checkMatchingRatioInvalid",
                               "Invalid config: matchingRatio must not larger than 1 or less than 0");
  // Only the lower end is bounded; a ratio above 1 is accepted here.
  if (config.orderBookMatchingRatio != -DBL_MAX && !(config.orderBookMatchingRatio >= 0))
    throwBacktestArgumentError("checkOrderBookMatchingRatioInvalid",
                               "Invalid config: orderBookMatchingRatio must not less than 0");
  if (config.outputQueuePosition != 0 && config.enableAlgoOrder)
    throwBacktestError("Not support outputQueuePosition when enableAlgoOrder is true yet. ");

  ConstantPtr prevClose = lookupKey(dict, "prevClosePrice");
  if (!isAbsent(prevClose)) {
    if (!prevClose->isTable())
      throwBacktestArgumentError("getBacktestConfig", "Invalid config: prevClosePrice must be a table.");
    // Data types 0, 5 and 6 may come with previous closes; with any other type the table is
    // refused, not ignored.
    if (config.dataType != 0 && config.dataType != 5 && config.dataType != 6)
      throwBacktestError("Invalid config: prevClosePrice must be set in dataType 0.");
    config.prevClosePrices = readPrevClosePriceTable(config, prevClose.as<Table>());
  }
  ConstantPtr dividend = lookupKey(dict, "stockDividend");
  if (!isAbsent(dividend)) {
    if (!dividend->isTable())
      throwBacktestArgumentError("getBacktestConfig", "Invalid config: stockDividend must be a table.");
    // Only the form is checked at this point, and the table is shared with the caller.
    config.stockDividend = dividend.as<Table>();
  }
  // The remaining settings belong to single groups. Outside futures and options maintenanceMargin
  // is not read and stays 0.
  if (g == MARGIN_GROUP) getMarginTradingConfig(config, dict);
  if (g == FUTURES_GROUP || g == OPTION_GROUP)
    setConfig(config.maintenanceMargin, dict, "maintenanceMargin", 0.75, true, false);
}

// Margin, bond, cryptocurrency and multi-asset groups have no name here: they give "" or throw,
// depending on `allowOther`. "futures" is the same with and without `plural`.
std::string getAccountTypeName(int strategyGroup, bool allowOther, bool plural) {
  switch (strategyGroup) {
    case STOCK_GROUP: return plural ? "stocks" : "stock";
    case FUTURES_GROUP: return "futures";
    case OPTION_GROUP: return plural ? "options" : "option";
    default:
      if (allowOther) return "";
      throwBacktestError("Invalid account strategy.");
  }
}

}  // namespace vlm::BacktestPlugin
