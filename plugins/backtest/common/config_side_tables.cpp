// The tables and vectors a configuration may carry: previous close prices, initial
// positions and the margin-trading limits.
#include "engine/tables/table.h"
#include "engine/types/text_format.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine_support/exceptions.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/config_parsing.h"
#include "plugins/backtest/common/dictionary_helpers.h"

namespace vlm::BacktestPlugin {

namespace {

// The two vectors run in parallel: types sets how many columns a table must have and each one's
// category, while names[i] is used only in the error text for column i.
struct InitialPositionLayout {
  std::vector<std::string> names;
  std::vector<int> types;
};

// The initial-position layout of a strategy group; columns are matched by position
// and data category only.
const InitialPositionLayout& positionLayout(int group) {
  static const InitialPositionLayout stock{{"symbol", "longPosition", "costPrice", "closePrice"},
                                    {DT_STRING, DT_LONG, DT_DOUBLE, DT_DOUBLE}};
  static const InitialPositionLayout bond{{"symbol", "longPosition", "longPositionAvgPrice"},
                                   {DT_STRING, DT_LONG, DT_DOUBLE}};
  static const InitialPositionLayout margin{
      {"symbol", "marginSecuPosition", "marginSecuAvgPrice", "marginPosition", "marginBuyValue", "secuLendingPosition",
       "secuLendingSellValue", "closePrice", "conversionRatio", "tradingMargin", "lendingMargin"},
      {DT_STRING, DT_LONG, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE,
       DT_DOUBLE}};
  // Any group other than stock or bond gets the margin layout, so readLastDayPositions refuses
  // unsupported groups before it calls this.
  return group == STOCK_GROUP ? stock : group == BOND_GROUP ? bond : margin;
}

// The three values of the DOUBLE vector under `key`, as given (the callers check their
// order); the form is checked with the key's own texts.
std::array<double, 3> readThreeLimits(const DictionaryPtr& dict, const std::string& key) {
  ConstantPtr v = lookupKey(dict, key);
  // A missing key fails here as well as a wrong form or type, which makes a key read directly
  // through this function required. An INT vector is refused too, not converted.
  if (v->isNull() || v->getForm() != DF_VECTOR || v->getType() != DT_DOUBLE)
    throwBacktestArgumentError("getMarginTradingConfig", "Invalid config: " + key + " must be a double vector.");
  if (v->size() != 3)
    throwBacktestError("Invalid config: " + key + " should be a double vector with 3 elements.");
  return {v->getDouble(0), v->getDouble(1), v->getDouble(2)};
}

// Reads an optional limit key. When it is absent or null, both given and out stay untouched, so
// given tells a configured limit from the record's initial values.
void readConcentration(const DictionaryPtr& dict, const std::string& key, bool& given, std::array<double, 3>& out) {
  if (lookupKey(dict, key)->isNull()) return;
  std::array<double, 3> v = readThreeLimits(dict, key);
  given = true;
  // The values are stored in reverse: the key lists them from highest to lowest and the record
  // holds them from lowest to highest. For example {0.6, 0.5, 0.4} is kept as {0.4, 0.5, 0.6}. The
  // checks below use v, the order as given, and equal neighbours pass.
  out = {v[2], v[1], v[0]};
  if (v[1] > v[0])
    throwBacktestError("The third value of " + key + " can't less than the second value.");
  if (v[2] > v[1])
    throwBacktestError("The second value of " + key + " can't less than the first value.");
}

}  // namespace

// The order of the reads decides which key is reported when several are bad, so moving a line
// changes the error a user sees. The credit line and both rates are required DOUBLE scalars, so an
// INT is refused; repayWithoutMarginBuy may be absent and is then false.
void getMarginTradingConfig(BacktestConfig& config, const DictionaryPtr& dict) {
  setConfig(config.lineOfCredit, dict, "lineOfCredit", 0, false, false);
  setConfig(config.marginTradingInterestRate, dict, "marginTradingInterestRate", 0, false, false);
  setConfig(config.secuLendingInterestRate, dict, "secuLendingInterestRate", 0, false, false);
  setConfig(config.repayWithoutMarginBuy, dict, "repayWithoutMarginBuy", false);
  // Unlike the concentration limits, these lines are required and keep the order given. They must
  // not increase: {1.5, 1.4, 1.3} passes, while {1.3, 1.4, 1.5} stops at the first comparison.
  config.marginCallLines = readThreeLimits(dict, "maintenanceMargin");
  const auto& lines = config.marginCallLines;
  if (lines[1] > lines[0])
    throwBacktestError("The caution line of marginCallRatio can't less than the margin line.");
  if (lines[2] > lines[1])
    throwBacktestError("The margin line of marginCallRatio can't less than the bottom line.");
  readConcentration(dict, "longConcentration", config.hasLongConcentration, config.longConcentration);
  readConcentration(dict, "shortConcentration", config.hasShortConcentration, config.shortConcentration);
}

DictionaryPtr readPrevClosePriceTable(const BacktestConfig&, const TablePtr& table) {
  static const std::string longMessage =
      backtestMessage(
      "Invalid prevClosePrice table schema. The schema should only include three columns in the following order: "
      "symbol (string/symbol type), tradeDate (date type), and prevClose (double type).");
  // The type of column 0 is asked for only when there are three columns. With any other count
  // DT_VOID stands in, and the count test below fails first, so no missing column is touched.
  int symbolType = table->columns() == 3 ? table->getColumnType(0) : DT_VOID;
  if (table->columns() != 3 || table->getColumnName(0) != "symbol" || table->getColumnName(1) != "tradeDate" ||
      table->getColumnName(2) != "prevClose" || (symbolType != DT_STRING && symbolType != DT_SYMBOL) ||
      table->getColumnType(1) != DT_DATE || table->getColumnType(2) != DT_DOUBLE)
    throw RuntimeException(longMessage);
  const std::string shortMessage = backtestMessage("Invalid prevClosePrice table schema.");
  DictionaryPtr byDate = createStringAnyDictionary();
  ConstantPtr symbols = table->getColumn(0), dates = table->getColumn(1), prices = table->getColumn(2);
  for (INDEX r = 0, n = table->rows(); r < n; ++r) {
    // The date is tested before it is turned into a key, so a null date never creates an entry.
    // One null in any of the three columns fails the whole table; an empty table gives an empty
    // dictionary.
    if (dates->isNull(r)) throw RuntimeException(shortMessage);
    ConstantPtr key = Util::createString(text::formatDate(dates->getInt(r)));
    ConstantPtr inner = byDate->getMember(key);
    // The first row of a date creates its inner dictionary and later rows find it again, so rows
    // need not be sorted by date.
    if (!inner || !inner->isDictionary()) {
      inner = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_DOUBLE, SymbolBasePtr());
      // The inner dictionary is registered before it is filled, which relies on the outer one
      // holding this same object: the price set below must show through byDate.
      byDate->set(key, inner);
    }
    if (symbols->isNull(r) || prices->isNull(r)) throw RuntimeException(shortMessage);
    // Symbols are stored as text, so STRING and SYMBOL columns give the same keys. If a date and
    // symbol pair repeats, the last row's price stays.
    inner->set(Util::createString(symbols->getString(r)), Util::createDouble(prices->getDouble(r)));
  }
  return byDate;
}

void readLastDayPositions(BacktestConfig& config, const ConstantPtr& value) {
  TablePtr table = value->isTable() ? value.as<Table>() : TablePtr();
  if (!table || table->getTableType() != BASICTBL)
    throwBacktestArgumentError("setPosition", "Invalid config: initialPosition must be a basic table.");
  int g = config.strategyGroup;
  if (g != STOCK_GROUP && g != MARGIN_GROUP && g != BOND_GROUP)
    throwBacktestArgumentError("setPosition", "Invalid config: initialPosition only support bond, stock and margin.");
  const InitialPositionLayout& layout = positionLayout(g);
  if (table->columns() != static_cast<INDEX>(layout.types.size()))
    throwBacktestError("Invalid config: invalid num of setPositions table.");
  // Comparing categories rather than exact types lets a SYMBOL column stand for STRING or an INT
  // column for LONG. Column names are not compared, so swapping two columns of the same category,
  // such as costPrice and closePrice, goes unnoticed.
  for (size_t i = 0; i < layout.types.size(); ++i)
    if (Util::getCategory(table->getColumnType(static_cast<INDEX>(i))) != Util::getCategory(layout.types[i]))
      throwBacktestError("Invalid config: invalid column of setPositions table, should be " +
                         layout.names[i] + "(" + Util::getDataTypeString(layout.types[i]) + ").");
  // Reached only after every check has passed, so a refused table leaves both fields as they were.
  config.initialPositions = table;
  config.hasInitialPositions = true;
}

}  // namespace vlm::BacktestPlugin
