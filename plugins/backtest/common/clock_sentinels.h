// The backtester's "no day yet" and "no time yet". Every int is a day and every long
// long a time in ms since 1970.01.01, days before 1970 (negative) and 1970.01.01 itself
// (0) too, so neither 0 nor -1 can stand for "none": the nulls of DATE and TIMESTAMP do,
// which no quotation the backtester takes carries (a null time is refused or left outside
// the window; a time of exactly 0 is refused as a quotation time).
#pragma once

#include <climits>

namespace vlm::BacktestPlugin {

constexpr int NO_TRADE_DATE = INT_MIN;
constexpr long long NO_QUOTATION_TIME = LLONG_MIN;

// The trade date an engine's results give before its first quotation: day 0
// (1970.01.01) on every engine but the cryptocurrency engine and its accounts, which
// give day -1 (1969.12.31).
constexpr int DATE_BEFORE_FIRST_QUOTATION = 0;
constexpr int CRYPTO_DATE_BEFORE_FIRST_QUOTATION = -1;

// The trade date results give for an engine's current `date`: the date itself, or
// `beforeFirst` while there is none yet.
constexpr int reportedTradeDate(int date, int beforeFirst = DATE_BEFORE_FIRST_QUOTATION) {
  return date == NO_TRADE_DATE ? beforeFirst : date;
}

}  // namespace vlm::BacktestPlugin
