// Corporate actions on held positions (record, ex, pay and listing dates) and the
// previous close prices the Shenzhen tick simulator needs at each new day.
#include "engine/types/text_format.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"
#include "plugins/matching_engine/core/plugin_manager.h"

namespace vlm::BacktestPlugin {

namespace stock_dividends {

// The rows of `index` for `day`: symbol -> row dictionary; null when the day has none.
DictionaryPtr stockRowsOfDay(const DictionaryPtr& index, int day) {
  if (!index) return DictionaryPtr();
  ConstantPtr rows = index->getMember(Util::createInt(day));
  if (!rows || rows->isNull() || !rows->isDictionary()) return DictionaryPtr();
  return rows.cast<Dictionary>();
}

// The row of `symbol` among a day's rows; null when there is none.
DictionaryPtr rowOf(const DictionaryPtr& rows, const ConstantPtr& symbol) {
  if (!rows) return DictionaryPtr();
  ConstantPtr row = rows->getMember(symbol);
  if (!row || row->isNull() || !row->isDictionary()) return DictionaryPtr();
  return row.cast<Dictionary>();
}

// A value of a dividend row; null when the row has no such key or a null there.
ConstantPtr field(const DictionaryPtr& row, const char* name) { return row->getMember(Util::createString(name)); }
bool missing(const ConstantPtr& v) { return !v || v->isNull(); }

}  // namespace stock_dividends

using namespace stock_dividends;

void StockBacktestEngine::handleStockDiviend(int day) {
  int recordDay = day == NO_TRADE_DATE ? currentTradeDate - 1 : day;
  DictionaryPtr recordRows = stockRowsOfDay(stockDividends.byRecordDate, recordDay);
  DictionaryPtr exRows = stockRowsOfDay(stockDividends.byExDate, currentTradeDate);
  DictionaryPtr payRows = stockRowsOfDay(stockDividends.byPayDate, currentTradeDate);
  DictionaryPtr listRows = stockRowsOfDay(stockDividends.byDivListDate, currentTradeDate);
  if (!recordRows && !exRows && !payRows && !listRows) return;
  for (auto& [symbol, bookHolder] : positions) {
    StockPositionBook& book = *bookHolder;
    ConstantPtr key = Util::createString(symbol);
    if (DictionaryPtr row = rowOf(recordRows, key)) {
      ConstantPtr dividend = field(row, "afterTaxCashDiv");
      if (missing(dividend)) throwBacktestError("Miss afterTaxCashDiv data.");
      book.recordDividendBase(dividend->getDouble());
    }
    if (DictionaryPtr row = rowOf(exRows, key)) {
      ConstantPtr conversion = field(row, "capitalConversion"), bonus = field(row, "bonusRatio"),
                  allotRatio = field(row, "allotRatio"), allotPrice = field(row, "allotPrice"),
                  dividend = field(row, "afterTaxCashDiv");
      if (missing(conversion) || missing(bonus) || missing(allotRatio) || missing(allotPrice) || missing(dividend))
        throwBacktestError(
            "Miss capitalConversion, bonusRatio, allotRatio, allotPrice or afterTaxCashDiv data.");
      double cost = book.computeBonusShares(conversion->getDouble(), bonus->getDouble(), allotRatio->getDouble(),
                                            allotPrice->getDouble());
      account->cash -= cost;
      book.clearDividendBase();
    }
    if (rowOf(payRows, key)) account->cash += book.takeCashDividend();
    if (rowOf(listRows, key)) book.addBonusShares();
  }
}

void StockBacktestEngine::setPrevClosePrices(Heap* callerHeap, int day, bool mustExist) {
  if (!config.prevClosePrices) return;
  std::string dateText = text::formatDate(day);
  ConstantPtr prices = config.prevClosePrices->getMember(Util::createString(dateText));
  if (!prices || prices->isNull()) {
    if (!mustExist) return;
    throwBacktestError("Can't get previous price of day " + dateText + ".");
  }
  // Only the Shenzhen simulator prices symbols from their previous close.
  if (!xsheMatchEngine) return;
  std::vector<ConstantPtr> arguments{xsheMatchEngine, prices};
  MatchingEnginePlugin::MatchingEngineSimulatorPlugin::getPlugin().setPrevClose(callerHeap, arguments);
}

}  // namespace vlm::BacktestPlugin
