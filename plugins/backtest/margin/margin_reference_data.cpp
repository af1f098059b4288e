// The credit account's reference data: per symbol and trading date a row of the
// ten-column layout (marginable, conversion ratio, margin ratios, eligibility for margin
// trading and lending), kept as symbol -> (INT date -> row) for the position books, and
// the dates on which each right holds for the order checks. Rows only ever add dates.
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/margin/margin_trading_engine.h"

namespace vlm::BacktestPlugin {

namespace margin_reference_data {

enum ReferenceColumn : int {
  REFERENCE_SYMBOL = 0, REFERENCE_TRADE_DATE = 1, REFERENCE_MARGINABLE = 4, REFERENCE_MARGIN_TRADING = 8,
  REFERENCE_LENDING = 9,
};

bool isPresentDictionary(const ConstantPtr& v) { return v && !v->isNull() && v->isDictionary(); }

// Row `r` of `table` (in the reference layout) filed under its symbol and date; a later
// row of the same symbol and date replaces the earlier one.
void fileReferenceRow(const DictionaryPtr& reference, const TablePtr& table, INDEX r) {
  ConstantPtr symbol = Util::createString(table->getColumn(REFERENCE_SYMBOL)->getString(r));
  ConstantPtr byDate = reference->getMember(symbol);
  if (!isPresentDictionary(byDate)) {
    byDate = Util::createDictionary(DT_INT, SymbolBasePtr(), DT_ANY, SymbolBasePtr());
    reference->set(symbol, byDate);
  }
  byDate->set(Util::createInt(table->getColumn(REFERENCE_TRADE_DATE)->getInt(r)), table->getRow(r));
}

void addDate(EligibleDates& dates, const std::string& symbol, int day) { dates[symbol].insert(day); }

[[noreturn]] void failMarginInfo() { throwBacktestError("Fail to init margin trading info table."); }

// One flag of one row: a true BOOL adds the date; a null or non-BOOL flag is refused.
void addEligibleDate(const std::string& symbol, int day, const char* key, const ConstantPtr& row,
                     EligibleDates& dates) {
  ConstantPtr flag = row->getMember(Util::createString(key));
  if (!flag || flag->isNull() || flag->getType() != DT_BOOL) failMarginInfo();
  if (flag->getBool()) addDate(dates, symbol, day);
}

}  // namespace margin_reference_data

using namespace margin_reference_data;

DictionaryPtr MarginTradingEngine::buildSecurityReference(const TablePtr& table) {
  std::vector<ConstantPtr> columns =
      readSecurityInfo(table, securityReferenceColumnNames, securityReferenceColumnTypes);
  TablePtr ordered = Util::createTable(securityReferenceColumnNames, columns);
  DictionaryPtr reference = createStringAnyDictionary();
  for (INDEX r = 0, n = ordered->rows(); r < n; ++r) fileReferenceRow(reference, ordered, r);
  return reference;
}

void MarginTradingEngine::initMarginInfoTable() {
  ConstantPtr symbols = securityReference->keys();
  for (INDEX i = 0; i < symbols->size(); ++i) {
    const std::string symbol = symbols->getString(i);
    ConstantPtr byDate = securityReference->getMember(Util::createString(symbol));
    if (!isPresentDictionary(byDate)) failMarginInfo();
    ConstantPtr days = byDate->keys();
    for (INDEX j = 0; j < days->size(); ++j) {
      const int day = days->getInt(j);
      ConstantPtr row = byDate->getMember(Util::createInt(day));
      if (!isPresentDictionary(row)) failMarginInfo();
      addEligibleDate(symbol, day, "marginable", row, marginableDates);
      addEligibleDate(symbol, day, "eligibleForMarginTrading", row, marginTradingDates);
      addEligibleDate(symbol, day, "eligibleForLending", row, secuLendingDates);
    }
  }
}

void MarginTradingEngine::setSecurityReferenceData(const TablePtr& table) {
  ConstantPtr symbols = table->getColumn(REFERENCE_SYMBOL), days = table->getColumn(REFERENCE_TRADE_DATE);
  ConstantPtr flags[3] = {table->getColumn(REFERENCE_MARGINABLE), table->getColumn(REFERENCE_MARGIN_TRADING),
                          table->getColumn(REFERENCE_LENDING)};
  EligibleDates* sets[3] = {&marginableDates, &marginTradingDates, &secuLendingDates};
  for (INDEX r = 0, n = table->rows(); r < n; ++r) {
    fileReferenceRow(securityReference, table, r);
    const std::string symbol = symbols->getString(r);
    for (int k = 0; k < 3; ++k)
      if (!flags[k]->isNull(r) && flags[k]->getBool(r)) addDate(*sets[k], symbol, days->getInt(r));
  }
}

bool MarginTradingEngine::isEligible(const EligibleDates& dates, const std::string& symbol) const {
  auto found = dates.find(symbol);
  return found != dates.end() && found->second.contains(currentTradeDate);
}

double MarginTradingEngine::getMarginRatios(const std::string& symbol, int date, bool forMarginBuy) const {
  ConstantPtr byDate = securityReference->getMember(Util::createString(symbol));
  if (!isPresentDictionary(byDate))
    throwBacktestError("Can't get margin trading infomation of symbol " + symbol + ".");
  ConstantPtr row = byDate->getMember(Util::createInt(date));
  if (!isPresentDictionary(row))
    throwBacktestError("Can't get margin trading infomation of " + symbol + " at date " +
                       Util::createTemporal(DT_DATE, date)->getString() + ".");
  ConstantPtr ratio = row->getMember(Util::createString(forMarginBuy ? "tradingMargin" : "lendingMargin"));
  if (!ratio || ratio->isNull() || ratio->getType() != DT_DOUBLE) throwBacktestError("Invalid margin trading infomation.");
  return ratio->getDouble();
}

}  // namespace vlm::BacktestPlugin
