/*
 * Checks an order message field by field and the stock dividend table row by row, and throws at
 * the first thing that does not fit. An order is spread into a UserOrderFields first, so lengths
 * are compared before void elements take their defaults and categories are judged. The dividend
 * check compares the table's layout, then validates a row completely before filing it under its
 * symbol in four dictionaries keyed by day.
 */
#include "plugins/backtest/common/user_input_checks.h"

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/types/data_type.h"
#include "engine/values/containers.h"
#include "engine_support/exceptions.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/header_tables.h"

namespace vlm::BacktestPlugin {

namespace {

// Outside a tuple the categories must be equal: a table column of INTEGRAL values fails where
// FLOATING is expected, while a tuple element 10 passes for it.
bool categoryAccepted(int expected, int actual, bool tuple) {
  if (expected == actual) return true;
  if (!tuple) return false;
  return (expected == INTEGRAL && actual == FLOATING) || (expected == FLOATING && actual == INTEGRAL);
}

}  // namespace

void checkUserOrderInfo(UserOrderFields& fields, const ConstantPtr& order, const std::string& countMessage,
                        const std::vector<int>& fieldIds, const std::vector<int>& categories,
                        const UserOrderDefaults& defaults, int& length) {
  fields.clear();
  bool isTable = order->isTable();
  INDEX count = isTable ? order->columns() : order->size();
  if (count != static_cast<INDEX>(fieldIds.size())) throw RuntimeException(countMessage);
  for (INDEX j = 0; j < count; ++j) {
    fields.set(fieldIds[j], isTable ? order->getColumn(j) : order->get(j));
    INDEX size = fields.at(fieldIds[j])->size();
    // The first field sets the length the others must match, so sizes 3, 3, 2 fail at position 2.
    // With no fields at all, `length` keeps the caller's value.
    if (j == 0) length = size;
    else if (size != length)
      throwBacktestError("Invalid user order info, all fields should have the same length.");
  }
  bool tuple = order->getForm() == DF_VECTOR && order->getType() == DT_ANY;
  for (INDEX i = 0; i < count; ++i) {
    int actual = fields.at(fieldIds[i])->getCategory();
    if (tuple && actual == NOTHING) {
      // Defaults are keyed by the position in the tuple, not by the field id. Without one the
      // category stays NOTHING and the check below decides.
      auto def = defaults.find(i);
      if (def != defaults.end()) {
        fields.set(fieldIds[i], def->second);
        actual = def->second->getCategory();
      }
    }
    if (!categoryAccepted(categories[i], actual, tuple))
      throwBacktestError("Invalid type of column " + std::to_string(i) + " in user order info, should be " +
                         getCategoryName(categories[i]) + " category, but the real category is " +
                         getCategoryName(actual) + ".");
  }
}

namespace {

// The numbers also index `columns` and `amounts` below, and the loop over the amounts needs
// DIV_BONUS_RATIO to DIV_ALLOT_RATIO to stay consecutive.
enum DividendColumn : int {
  DIV_SYMBOL = 0, DIV_RECORD_DATE = 3, DIV_EX_DATE = 4, DIV_PAY_DATE = 5, DIV_LIST_DATE = 6,
  DIV_BONUS_RATIO = 7, DIV_CAPITAL_CONVERSION = 8, DIV_AFTER_TAX_CASH_DIV = 9, DIV_ALLOT_PRICE = 10, DIV_ALLOT_RATIO = 11,
};

void checkDividendSchema(const TablePtr& table) {
  if (table->columns() != 12)
    throwBacktestError("Invalid config: invalid schema of stockDividend, the num of columns should be 12.");
  for (INDEX i = 0; i < 12; ++i) {
    int type = table->getColumnType(i);
    const std::string& name = table->getColumnName(i);
    bool ok = name == stockDividendColumnNames[i] &&
              (type == stockDividendColumnTypes[i] || (i == DIV_SYMBOL && type == DT_SYMBOL));
    if (!ok)
      throwBacktestError("Column " + std::to_string(i) + " is invalid, should be " +
                         stockDividendColumnNames[i] + " (" + Util::getDataTypeString(stockDividendColumnTypes[i]) +
                         " type).");
  }
}

// Files `row` under its symbol in the entry of `day`.
void fileRow(const DictionaryPtr& index, int day, const ConstantPtr& symbol, const ConstantPtr& row) {
  ConstantPtr key = Util::createInt(day);
  ConstantPtr bySymbol = index->getMember(key);
  // The first row of a day creates its inner dictionary. A later row with the same day and symbol
  // replaces the earlier one.
  if (!bySymbol || !bySymbol->isDictionary()) {
    bySymbol = createStringAnyDictionary();
    index->set(key, bySymbol);
  }
  bySymbol->set(symbol, row);
}

}  // namespace

void checkStockDividendTable(const TablePtr& table, StockDividendIndexes& indexes) {
  checkDividendSchema(table);
  // byRecordDate alone decides: when it is missing all four are made anew, otherwise the rows join
  // what earlier calls filed.
  if (!indexes.byRecordDate) {
    for (DictionaryPtr* d : {&indexes.byRecordDate, &indexes.byExDate, &indexes.byPayDate, &indexes.byDivListDate})
      *d = Util::createDictionary(DT_INT, SymbolBasePtr(), DT_ANY, SymbolBasePtr());
  }
  std::vector<ConstantPtr> columns(12);
  for (INDEX i = 0; i < 12; ++i) columns[i] = table->getColumn(i);
  auto date = [&](int column, INDEX r) { return columns[column]->getInt(r); };
  for (INDEX r = 0, n = table->rows(); r < n; ++r) {
    if (date(DIV_RECORD_DATE, r) >= date(DIV_EX_DATE, r))
      throwBacktestError("recordDate should less than exDate.");
    ConstantPtr row = table->getRow(r);
    double amounts[12] = {};
    for (int c = DIV_BONUS_RATIO; c <= DIV_ALLOT_RATIO; ++c) {
      // The null becomes 0.0 in the row, and `amounts` keeps its initial 0.0, so the rules below
      // read a null as zero too.
      if (columns[c]->isNull(r)) row->set(Util::createString(stockDividendColumnNames[c]), Util::createDouble(0.0));
      else amounts[c] = columns[c]->getDouble(r);
    }
    // Equal dates pass. Ratios of 0.3 and 0.2 add up to 0.5, so the list date is compared; with
    // both at 0 it is not.
    if (amounts[DIV_BONUS_RATIO] + amounts[DIV_CAPITAL_CONVERSION] > 0 && date(DIV_EX_DATE, r) > date(DIV_LIST_DATE, r))
      throwBacktestError("exDate should not greater than divListDate when bonusRatio add capitalConversion is "
                         "greater than zero.");
    if (amounts[DIV_AFTER_TAX_CASH_DIV] > 0 && date(DIV_EX_DATE, r) > date(DIV_PAY_DATE, r))
      throwBacktestError("exDate should not greater than payDate when afterTaxCashDiv is greater than zero.");
    if (amounts[DIV_ALLOT_RATIO] > 0 && amounts[DIV_ALLOT_PRICE] <= 0)
      throwBacktestError("allotPrice should greater than zero when allotRatio is greater than zero.");
    ConstantPtr symbol = Util::createString(columns[DIV_SYMBOL]->getString(r));
    // Filing starts after the last check, so a refused row is in none of the indexes. Pay and list
    // dates are filed even when their amounts are zero.
    fileRow(indexes.byRecordDate, date(DIV_RECORD_DATE, r), symbol, row);
    fileRow(indexes.byExDate, date(DIV_EX_DATE, r), symbol, row);
    fileRow(indexes.byPayDate, date(DIV_PAY_DATE, r), symbol, row);
    fileRow(indexes.byDivListDate, date(DIV_LIST_DATE, r), symbol, row);
  }
}

}  // namespace vlm::BacktestPlugin
