// The backtester's "no day yet" and "no time yet". Every int is a day and every long
// long a time in ms since 1970.01.01, those before 1970 (negative) and 1970.01.01 itself
// (0) too, so neither 0 nor -1 can stand for "none": the nulls of DATE and TIMESTAMP do,
// which no quotation the backtester takes carries (a null time is refused or left outside
// the window).
#pragma once

#include <climits>

namespace vlm::BacktestPlugin {

constexpr int NO_TRADE_DATE = INT_MIN;
constexpr long long NO_QUOTATION_TIME = LLONG_MIN;

}  // namespace vlm::BacktestPlugin
