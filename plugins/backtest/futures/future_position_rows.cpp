/*
 * Flattens the long and short book of one contract into the argument lists of the shared row
 * initialisers, one for positions and one for the day's trades, and tells from the same books
 * whether the contract was active; the books are only read.
 */
#include "plugins/backtest/futures/future_position_rows.h"

namespace vlm::BacktestPlugin {

double averageOpenPrice(const FuturePositionBook& book) {
  if (book.cumOpenQty == 0) return 0;
  // An opened notional of 240000 over a quantity of 4, with multiplier 10 and tradeUnit 1, gives
  // 6000.
  return book.cumOpenNotional / (static_cast<double>(book.cumOpenQty) * book.multiplier * book.tradeUnit);
}

void initContractPositionRow(PositionRow& row, bool asDictionary, std::string_view symbol,
                             const FuturePositionBook& longBook, const FuturePositionBook& shortBook) {
  initPositionValues(row, asDictionary, symbol, longBook.prevDayQty, shortBook.prevDayQty, longBook.openQty,
                     averageOpenPrice(longBook), shortBook.openQty, averageOpenPrice(shortBook),
                     longBook.todayOpenQty, longBook.todayOpenNotional, shortBook.todayOpenQty,
                     shortBook.todayOpenNotional);
}

void initContractStatisticsRow(TradingStatisticsRow& row, const std::string& symbol, int tradeDate,
                               const FuturePositionBook& longBook, const FuturePositionBook& shortBook) {
  initTradingStatisticsRow(row, symbol, tradeDate, longBook.todayOpenQty, longBook.todayOpenNotional,
                           shortBook.todayOpenQty, shortBook.todayOpenNotional, longBook.todayCloseQty,
                           longBook.todayCloseNotional, shortBook.todayCloseQty, shortBook.todayCloseNotional);
}

bool contractWasActive(const FuturePositionBook& longBook, const FuturePositionBook& shortBook) {
  // A contract opened and closed within the day has openQty 0 on both books, yet counts through
  // todayOpenQty and todayCloseQty.
  for (const FuturePositionBook* book : {&longBook, &shortBook})
    if (book->openQty != 0 || book->prevDayQty != 0 || book->todayOpenQty != 0 || book->todayCloseQty != 0)
      return true;
  return false;
}

}  // namespace vlm::BacktestPlugin
