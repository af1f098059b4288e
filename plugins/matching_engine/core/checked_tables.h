// Inserted market data and user orders as tables named by position ("col<i>"), with the
// data category of every column the engine reads checked (checkColumnsType). Used by
// the stock and futures engines at the start of their quote and user-order operations.
#pragma once

#include "engine/plugin_bases/matching/engine_argument.h"

namespace vlm::MatchingEnginePlugin {

// Refuses inserted quotations whose time column (`column`, the role `role`) holds times
// of day, as the dummy quote table's is refused at creation: they would be read as times
// of 1970.01.01. RuntimeException "The quotation field <role> must be a date or a point in
// time, not <TYPE>.". A null time places a quotation nowhere and is refused the same way
// ("..., not null."), and so is a time of 0, 1970.01.01T00:00:00.000, which the handlers
// read as "no quotation yet" ("... can't be 1970.01.01T00:00:00.000, ...").
void checkInsertedQuoteTime(const TablePtr& table, int column, const char* role);

// Stock snapshots: symbol, time, bid and offer prices and quantities (array vectors),
// trade prices and quantities in match mode 2, then the totals and the last price.
TablePtr toCheckedSnapshotQuoteTable(const EngineArgument& argument, const ConstantPtr& data, int matchMode);
// Bars: symbol, time, open, low, high, close, volume, up and down limit prices; the
// amount column is not checked.
TablePtr toCheckedBarQuoteTable(const EngineArgument& argument, const ConstantPtr& data);
// User orders: symbol, time, order type, direction and order id, then price and quantity.
TablePtr toCheckedUserOrderTable(const EngineArgument& argument, const ConstantPtr& data);
// Futures snapshots: symbol, time, bid and offer prices and quantities (array vectors),
// then the totals, the last price and the limits. High and low prices are not checked.
TablePtr toCheckedFuturesQuoteTable(const EngineArgument& argument, const ConstantPtr& data);
// Futures snapshot user orders: symbol, time, order type, direction and order id, then
// price and quantity, then time-in-force.
TablePtr toCheckedFuturesUserOrderTable(const EngineArgument& argument, const ConstantPtr& data);

}  // namespace vlm::MatchingEnginePlugin

namespace vlm::MatchingEnginePlugin {

// Crypto snapshots: symbol, symbolSource, time and the four level columns (DECIMAL128
// array vectors at `scale`), then the totals, the last price and the two limits.
TablePtr toCheckedCryptoQuoteTable(const EngineArgument& argument, const ConstantPtr& data, int scale);
// Crypto bars: symbol, symbolSource, time, then open, low, high, close, volume and the
// two limits at `scale`; the amount column is not checked.
TablePtr toCheckedCryptoBarQuoteTable(const EngineArgument& argument, const ConstantPtr& data, int scale);
// Crypto user orders: symbol, symbolSource, time, order type, direction and order id,
// then price and quantity at `scale`, then (snapshots) the time in force.
TablePtr toCheckedCryptoUserOrderTable(const EngineArgument& argument, const ConstantPtr& data, int scale,
                                       bool withTimeInForce);

}  // namespace vlm::MatchingEnginePlugin

namespace vlm::MatchingEnginePlugin {

// Bond quotes: symbol, symbolSource, time, then the bid, ask and trade groups of price
// (or yield), quantity and settlement type (array vectors), and the yield column when
// `withYield`.
TablePtr toCheckedXBondQuoteTable(const EngineArgument& argument, const ConstantPtr& data, bool withYield);
// Bond user orders: symbol, time, order type, direction, order id, then settlement type,
// bid price and quantity, ask price and quantity, channel.
TablePtr toCheckedXBondUserOrderTable(const EngineArgument& argument, const ConstantPtr& data);

}  // namespace vlm::MatchingEnginePlugin
