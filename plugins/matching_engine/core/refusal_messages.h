// The refusal texts the handlers of several markets share (reported in rejectInfo).
#pragma once

#include <string>

namespace vlm::MatchingEnginePlugin {

// The message of a report that is no refusal: one string every such report refers to,
// where a "" argument would make a string per report.
inline const std::string kNoMessage;

// The refusal of an order whose price lies outside the price limits.
inline constexpr const char* PRICE_LIMIT_REFUSAL =
    "The user order price cannot be greater than upLimitPrice or less than downLimitPrice.";
inline constexpr const char* QUANTITY_REFUSAL = "The order qty does not match the requirements.";
inline constexpr const char* TRADING_HOURS_REFUSAL = "User orders must be placed during trading hours.";
inline constexpr const char* CANCEL_TOO_EARLY_REFUSAL =
    "The cancelation of an order must be made later than the order time.";
inline constexpr const char* CANCEL_UNKNOWN_REFUSAL =
    "The order to be canceled does not exist or has been fully traded.";
inline constexpr const char* EMPTY_SYMBOL_REFUSAL = "The symbol for the user order must not be empty.";
// A limit order whose price is missing (null or NaN), zero or negative.
inline constexpr const char* NO_LIMIT_PRICE_REFUSAL = "A limit order needs a positive price.";
// A stock order whose direction code is neither 1 nor 2.
inline constexpr const char* DIRECTION_REFUSAL = "The direction of a user order must be 1 (buy) or 2 (sell).";
// A futures or crypto order whose direction code is not one of 1 to 4.
inline constexpr const char* DIRECTED_DIRECTION_REFUSAL =
    "The direction of a user order must be 1 (buy to open), 2 (sell to open), 3 (sell to close) or 4 (buy to "
    "close).";
inline constexpr const char* NO_QUOTE_FOR_MARKET_ORDER = "No quotes are available for this market order. ";
inline constexpr const char* NO_EARLIER_QUOTE_REFUSAL =
    "There are no available quotes earlier than the user order time when dataType is 0 or 1.";
inline constexpr const char* STOCK_CANCEL_WINDOW_REFUSAL =
    "An order cannot be canceled in [9:20, 9:25] or [14:57, 15:00].";
inline constexpr const char* COMMODITY_CANCEL_WINDOW_REFUSAL =
    "An order cannot be canceled in [20:59, 21:00] or [08:59, 09:00].";

}  // namespace vlm::MatchingEnginePlugin
