/*
 * Turns one row of order-by-order data into a pending tick, by two routes: appendPlain parses the
 * raw text body, and appendFrom copies a row that a QuotationHandler has already read. Both write
 * into the slot given by next() and count it last, so a slot left over from before clear() is
 * refilled in place.
 */
#include "plugins/backtest/stock/replayed_ticks.h"

#include <climits>

#include "engine/plugin_bases/quotation/message_columns.h"
#include "engine/plugin_bases/quotation/quotation_handler.h"
#include "plugins/backtest/stock/held_symbol.h"
#include "plugins/backtest/stock/tick_body_reader.h"

namespace vlm::BacktestPlugin {

namespace replayed_ticks_detail {

// The columns of the tick layout.
enum TickColumn : int {
  TICK_SYMBOL = 0,
  TICK_TIME = 2,
  TICK_SOURCE_TYPE = 3,
  TICK_ORDER_TYPE = 4,
  TICK_PRICE = 5,
  TICK_QTY = 6,
  TICK_BUY_NO = 7,
  TICK_SELL_NO = 8,
  TICK_DIRECTION = 9,
  TICK_SEQ_NUM = 11,
};

// The long null is mapped explicitly because a narrowing cast would not turn it into the int null.
// Other values are expected to fit an int.
int intValue(long long v) { return v == LONG_NULL ? INT_NULL : static_cast<int>(v); }

}  // namespace replayed_ticks_detail

using namespace replayed_ticks_detail;

bool ReplayedTicks::appendPlain(std::string_view body) {
  TickBody fields;
  // Parsing goes to a local first, so a refused body leaves the pending ticks and their count as
  // they were.
  if (!readTickBody(body, fields)) return false;
  Tick& tick = next();
  MatchingEnginePlugin::StockTickQuote& quote = tick.quote;
  quote.timestamp = fields.timestamp;
  quote.sourceType = fields.sourceType;
  quote.orderType = fields.orderType;
  tick.price = fields.price;
  quote.qty = fields.qty;
  quote.buyNo = fields.buyNo;
  quote.sellNo = fields.sellNo;
  // Direction 1 is a buy; every other value counts as a sell.
  quote.isBuy = fields.direction == 1;
  quote.seqNum = fields.seqNum;
  holdSymbol(tick.symbol, fields.symbol);
  tick.place = &places_.of(fields.symbol);
  ++size_;
  return true;
}

void ReplayedTicks::appendFrom(const QuotationHandler& handler, INDEX row) {
  auto column = [&](int c) -> const quotation::MessageColumn& { return handler.pendingColumn(c); };
  Tick& tick = next();
  MatchingEnginePlugin::StockTickQuote& quote = tick.quote;
  quote.timestamp = column(TICK_TIME).getLong(row);
  quote.sourceType = intValue(column(TICK_SOURCE_TYPE).getLong(row));
  quote.orderType = intValue(column(TICK_ORDER_TYPE).getLong(row));
  tick.price = column(TICK_PRICE).getDouble(row);
  quote.qty = column(TICK_QTY).getLong(row);
  quote.buyNo = column(TICK_BUY_NO).getLong(row);
  quote.sellNo = column(TICK_SELL_NO).getLong(row);
  quote.isBuy = intValue(column(TICK_DIRECTION).getLong(row)) == 1;
  quote.seqNum = column(TICK_SEQ_NUM).getLong(row);
  holdSymbol(tick.symbol, column(TICK_SYMBOL).getText(row));
  // Looks the place up by the held text, so holdSymbol must have run first.
  tick.place = &places_.of(tick.symbol);
  ++size_;
}

}  // namespace vlm::BacktestPlugin
