/*
 * Turns inserted quotes and orders into tables and refuses wrong column types and times before the
 * table is returned. The builders share one pattern: the data becomes a table under the configured
 * column names, the index struct in the engine argument tells which position plays which role, and
 * checkColumnsType compares those columns with the expected categories. The time column's category
 * is checked before its values are. No state is kept between calls.
 */
#include "plugins/matching_engine/core/checked_tables.h"

#include "engine/plugin_bases/matching/column_checks.h"
#include "engine/plugin_bases/matching/inserted_data.h"
#include "engine/plugin_bases/matching/order_time.h"
#include "engine/tables/table.h"
#include "engine_support/exceptions.h"

namespace vlm::MatchingEnginePlugin {

namespace {

// The time column of user orders and cancel requests must name a moment in every row; a
// time of day, a month or a null is refused before any order of the table is read.
void checkOrderTimeColumn(const TablePtr& table, int column) {
  const int type = table->getColumnType(column);
  // The type is tested before the values, so a wrong type is reported even when the column also
  // holds nulls.
  if (!isOrderTimeType(type)) throw RuntimeException(orderTimeTypeRefusal("timestamp", type));
  if (table->getColumn(column)->hasNull()) throw RuntimeException(orderTimeNullRefusal("timestamp"));
}

}  // namespace

// Refuses in a fixed order: type, null, then zero. The column is judged as a whole, so one bad row
// refuses the entire table.
void checkInsertedQuoteTime(const TablePtr& table, int column, const char* role) {
  const int type = table->getColumnType(column);
  if (isTimeOfDayType(type)) throw RuntimeException(timeTypeRefusal("quotation", role, type));
  const ConstantPtr& times = table->getColumn(column);
  if (times->hasNull()) throw RuntimeException(timeNullRefusal("quotation", role));
  // The handlers read a market time of 0 as "no quotation yet": a quotation there would
  // be taken and then not seen.
  if (times->getCategory() == TEMPORAL && holdsTimeZero(*times)) throw RuntimeException(timeZeroRefusal("quotation", role));
}

TablePtr toCheckedSnapshotQuoteTable(const EngineArgument& argument, const ConstantPtr& data, int matchMode) {
  TablePtr table = insertedDataToTable(data, argument.quoteColumnNames);
  const auto& q = std::get<SnapshotQuoteTableIndex>(argument.quoteIndex);
  // The lists are read in step, one entry per column: bidPrice is third, so it must be FLOATING
  // and, by the third flag, an array vector. The -1 stands where the crypto builders pass a
  // decimal scale.
  checkColumnsType(table, {q.symbol, q.timestamp, q.bidPrice, q.bidQty, q.offerPrice, q.offerQty},
                   {LITERAL, TEMPORAL, FLOATING, INTEGRAL, FLOATING, INTEGRAL}, {false, false, true, true, true, true},
                   -1);
  checkInsertedQuoteTime(table, q.timestamp, "timestamp");
  // The trade columns are array vectors too, and their types matter only in mode 2; other modes
  // don't examine them.
  if (matchMode == 2) checkColumnsType(table, {q.tradePrice, q.tradeQty}, {FLOATING, INTEGRAL}, {true, true}, -1);
  checkColumnsType(table, {q.totalBidQty, q.totalOfferQty, q.lastPrice}, {INTEGRAL, INTEGRAL, FLOATING}, {}, -1);
  return table;
}

// The columns hold one value per bar, so the flag list stays empty and a single call covers them
// before the time values are tested.
TablePtr toCheckedBarQuoteTable(const EngineArgument& argument, const ConstantPtr& data) {
  TablePtr table = insertedDataToTable(data, argument.quoteColumnNames);
  const auto& b = std::get<MidLowFreqTableIndex>(argument.quoteIndex);
  checkColumnsType(table, {b.symbol, b.tradeTime, b.open, b.low, b.high, b.close, b.volume, b.upLimitPrice,
                           b.downLimitPrice},
                   {LITERAL, TEMPORAL, FLOATING, FLOATING, FLOATING, FLOATING, INTEGRAL, FLOATING, FLOATING}, {}, -1);
  checkInsertedQuoteTime(table, b.tradeTime, "tradeTime");
  return table;
}

// The time values are tested between the two type checks, so a null time is reported ahead of a
// wrong price or quantity type.
TablePtr toCheckedUserOrderTable(const EngineArgument& argument, const ConstantPtr& data) {
  TablePtr table = insertedDataToTable(data, argument.userOrderColumnNames);
  const auto& u = std::get<UserOrderTableIndex>(argument.userOrderIndex);
  checkColumnsType(table, {u.symbol, u.timestamp, u.orderType, u.direction, u.orderId},
                   {LITERAL, TEMPORAL, INTEGRAL, INTEGRAL, INTEGRAL}, {}, -1);
  checkOrderTimeColumn(table, u.timestamp);
  checkColumnsType(table, {u.price, u.orderQty}, {FLOATING, INTEGRAL}, {}, -1);
  return table;
}

// Works like the stock snapshot check without the trade columns, but the quote also brings its own
// price limits, checked as FLOATING beside the last price.
TablePtr toCheckedFuturesQuoteTable(const EngineArgument& argument, const ConstantPtr& data) {
  TablePtr table = insertedDataToTable(data, argument.quoteColumnNames);
  const auto& q = std::get<FuturesSnapshotQuoteTableIndex>(argument.quoteIndex);
  checkColumnsType(table, {q.symbol, q.timestamp, q.bidPrice, q.bidQty, q.offerPrice, q.offerQty},
                   {LITERAL, TEMPORAL, FLOATING, INTEGRAL, FLOATING, INTEGRAL}, {false, false, true, true, true, true},
                   -1);
  checkInsertedQuoteTime(table, q.timestamp, "timestamp");
  checkColumnsType(table, {q.totalBidQty, q.totalOfferQty, q.lastPrice, q.downLimitPrice, q.upLimitPrice},
                   {INTEGRAL, INTEGRAL, FLOATING, FLOATING, FLOATING}, {}, -1);
  return table;
}

// Adds timeInForce to the stock order checks, as the last one, so other mismatches are reported
// first.
TablePtr toCheckedFuturesUserOrderTable(const EngineArgument& argument, const ConstantPtr& data) {
  TablePtr table = insertedDataToTable(data, argument.userOrderColumnNames);
  const auto& u = std::get<FuturesUserOrderTableIndex>(argument.userOrderIndex);
  checkColumnsType(table, {u.symbol, u.timestamp, u.orderType, u.direction, u.orderId},
                   {LITERAL, TEMPORAL, INTEGRAL, INTEGRAL, INTEGRAL}, {}, -1);
  checkOrderTimeColumn(table, u.timestamp);
  checkColumnsType(table, {u.price, u.orderQty}, {FLOATING, INTEGRAL}, {}, -1);
  checkColumnsType(table, {u.timeInForce}, {INTEGRAL}, {}, -1);
  return table;
}
}  // namespace vlm::MatchingEnginePlugin

namespace vlm::MatchingEnginePlugin {

// Prices and quantities alike must be DENARY at the caller's scale, where stock tables take
// FLOATING prices and INTEGRAL quantities. Symbol, source and time are checked apart with -1,
// since the scale concerns only decimal columns.
TablePtr toCheckedCryptoQuoteTable(const EngineArgument& argument, const ConstantPtr& data, int scale) {
  TablePtr table = insertedDataToTable(data, argument.quoteColumnNames);
  const auto& q = std::get<CryptoSnapshotQuoteTableIndex>(argument.quoteIndex);
  checkColumnsType(table, {q.symbol, q.symbolSource, q.timestamp}, {LITERAL, LITERAL, TEMPORAL}, {}, -1);
  checkInsertedQuoteTime(table, q.timestamp, "timestamp");
  checkColumnsType(table, {q.bidPrice, q.bidQty, q.offerPrice, q.offerQty}, {DENARY, DENARY, DENARY, DENARY},
                   {true, true, true, true}, scale);
  checkColumnsType(table, {q.totalBidQty, q.totalOfferQty, q.lastPrice, q.downLimitPrice, q.upLimitPrice},
                   {DENARY, DENARY, DENARY, DENARY, DENARY}, {}, scale);
  return table;
}

// Volume is DENARY here, not INTEGRAL as in stock bars, so it shares the scaled check with the
// prices and limits.
TablePtr toCheckedCryptoBarQuoteTable(const EngineArgument& argument, const ConstantPtr& data, int scale) {
  TablePtr table = insertedDataToTable(data, argument.quoteColumnNames);
  const auto& b = std::get<CryptoMidLowFreqTableIndex>(argument.quoteIndex);
  checkColumnsType(table, {b.symbol, b.symbolSource, b.tradeTime}, {LITERAL, LITERAL, TEMPORAL}, {}, -1);
  checkInsertedQuoteTime(table, b.tradeTime, "tradeTime");
  checkColumnsType(table, {b.open, b.low, b.high, b.close, b.volume, b.upLimitPrice, b.downLimitPrice},
                   {DENARY, DENARY, DENARY, DENARY, DENARY, DENARY, DENARY}, {}, scale);
  return table;
}

// Order type, direction and id stay INTEGRAL; only price and quantity follow the scale. With
// withTimeInForce false the timeInForce position is not used at all.
TablePtr toCheckedCryptoUserOrderTable(const EngineArgument& argument, const ConstantPtr& data, int scale,
                                       bool withTimeInForce) {
  TablePtr table = insertedDataToTable(data, argument.userOrderColumnNames);
  const auto& u = std::get<CryptoUserOrderTableIndex>(argument.userOrderIndex);
  checkColumnsType(table, {u.symbol, u.symbolSource, u.timestamp, u.orderType, u.direction, u.orderId},
                   {LITERAL, LITERAL, TEMPORAL, INTEGRAL, INTEGRAL, INTEGRAL}, {}, -1);
  checkOrderTimeColumn(table, u.timestamp);
  checkColumnsType(table, {u.price, u.orderQty}, {DENARY, DENARY}, {}, scale);
  if (withTimeInForce) checkColumnsType(table, {u.timeInForce}, {INTEGRAL}, {}, -1);
  return table;
}

}  // namespace vlm::MatchingEnginePlugin

namespace vlm::MatchingEnginePlugin {

// Nine of the twelve columns are array vectors: price, quantity and settlement type for bid, ask
// and trades. The three false flags belong to symbol, source and time. A column added to one list
// needs its entry at the same place in the other two.
TablePtr toCheckedXBondQuoteTable(const EngineArgument& argument, const ConstantPtr& data, bool withYield) {
  TablePtr table = insertedDataToTable(data, argument.quoteColumnNames);
  const auto& q = std::get<XBondQuoteTableIndex>(argument.quoteIndex);
  checkColumnsType(table,
                   {q.symbol, q.symbolSource, q.timestamp, q.bidPrice, q.bidSize, q.bidSettlType, q.askPrice, q.askSize,
                    q.askSettlType, q.tradePrice, q.tradeQty, q.settlType},
                   {LITERAL, LITERAL, TEMPORAL, FLOATING, INTEGRAL, INTEGRAL, FLOATING, INTEGRAL, INTEGRAL, FLOATING,
                    INTEGRAL, INTEGRAL},
                   {false, false, false, true, true, true, true, true, true, true, true, true}, -1);
  checkInsertedQuoteTime(table, q.timestamp, "timestamp");
  // The yield column is an array vector as well, and is examined only on request.
  if (withYield) checkColumnsType(table, {q.yield}, {FLOATING}, {true}, -1);
  return table;
}

// One order row carries both a bid and an ask side, so price and quantity are each checked twice.
// The channel must be LITERAL because it arrives as a name, not a number.
TablePtr toCheckedXBondUserOrderTable(const EngineArgument& argument, const ConstantPtr& data) {
  TablePtr table = insertedDataToTable(data, argument.userOrderColumnNames);
  const auto& u = std::get<XBondUserOrderTableIndex>(argument.userOrderIndex);
  checkColumnsType(table, {u.symbol, u.timestamp, u.orderType, u.direction, u.orderId},
                   {LITERAL, TEMPORAL, INTEGRAL, INTEGRAL, INTEGRAL}, {}, -1);
  checkOrderTimeColumn(table, u.timestamp);
  checkColumnsType(table, {u.settlType, u.bidPrice, u.bidQty, u.askPrice, u.askQty, u.channel},
                   {INTEGRAL, FLOATING, INTEGRAL, FLOATING, INTEGRAL, LITERAL}, {}, -1);
  return table;
}

}  // namespace vlm::MatchingEnginePlugin
