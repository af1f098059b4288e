// The result rows of a contract held on two books (long and short): its position row and
// today's trading statistics. Shared by the futures and option engines.
#pragma once

#include <string>
#include <string_view>

#include "plugins/backtest/accounts/future_position_book.h"
#include "plugins/backtest/common/result_rows.h"

namespace vlm::BacktestPlugin {

// The average opening price of a side: its cumulative opened notional over cumulative
// opened quantity x multiplier x tradeUnit; 0 when nothing was ever opened.
double averageOpenPrice(const FuturePositionBook& book);

// The position row: previous-day, current and today's opened quantities and notionals of
// both sides, with their average opening prices.
void initContractPositionRow(PositionRow& row, bool asDictionary, std::string_view symbol,
                             const FuturePositionBook& longBook, const FuturePositionBook& shortBook);

// Today's statistics: opened on the long book (buy open) and the short book (sell open),
// closed on the long book (sell close) and the short book (buy close).
void initContractStatisticsRow(TradingStatisticsRow& row, const std::string& symbol, int tradeDate,
                               const FuturePositionBook& longBook, const FuturePositionBook& shortBook);

// Whether the contract made the day count for the winning rate: a position at the end of
// the day or the day before, or any volume traded today.
bool contractWasActive(const FuturePositionBook& longBook, const FuturePositionBook& shortBook);

}  // namespace vlm::BacktestPlugin
