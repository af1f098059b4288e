/*
 * Defines the fixed column layouts of the backtester's quotation, order, position, portfolio,
 * summary and reference tables, and the field rules of order messages. A layout is either one
 * ColumnSchema, whose entries hold name, type and form together, or a names list and a types list
 * matched by position alone. A column added, removed or moved in one list therefore needs the same
 * edit in its partner. Comments here count positions from 0. The vectors and strings may be
 * initialised at program start, so static initialisers in other source files must not rely on
 * them.
 */
#include "plugins/backtest/common/header_tables.h"

#include "engine/types/data_type.h"

namespace vlm::BacktestPlugin {

namespace {
// Type code of an array-vector column: the element's code plus DT_ARRAY_BASE. In a column of type
// array(DT_DOUBLE) each cell holds a list of doubles. Pass a plain element type, since a second
// application would add the base again.
constexpr int array(int type) { return type + DT_ARRAY_BASE; }
}  // namespace

// ---- Orders output, trade details and open orders ----
const ColumnSchema orderOutputColumnSchema = {
    {"id", DT_LONG, 0},
    {"symbol", DT_STRING, 0},
    {"direction", DT_INT, 0},
    {"time", DT_TIMESTAMP, 0},
    {"limitPrice", DT_DOUBLE, 0},
    {"volumeTotalOriginal", DT_LONG, 0},
    {"tradeTime", DT_TIMESTAMP, 0},
    {"tradePrice", DT_DOUBLE, 0},
    {"volumeTraded", DT_LONG, 0},
    {"orderStatus", DT_INT, 0},
    {"intention", DT_STRING, 0}};

// Four LONG volumes, then an INT depth. openOrderQueuePositionColumnNames has the same shape under
// other names, so compare both before changing either.
const ColumnSchema orderQueuePositionColumnSchema = {
    {"openOrderVolumeBetterThanQuote", DT_LONG, 0},
    {"openOrderVolumeWorseThanQuote", DT_LONG, 0},
    {"openOrderVolumeEqualToQuote", DT_LONG, 0},
    {"openOrderVolumeEqualToQuote2", DT_LONG, 0},
    {"depthWithBetterPrice", DT_INT, 0}};

// Carries no order id of its own kind, only motherOrderId, a LONG like the order ids of the other
// layouts.
const ColumnSchema algoOrderColumnSchema = {
    {"algoOrderType", DT_INT, 0},
    {"motherOrderId", DT_LONG, 0},
    {"timeInForce", DT_INT, 0},
    {"expireTime", DT_TIMESTAMP, 0}};

// Type for type the same row as orderOutputColumnSchema under other names: id is orderId here,
// time is sendTime, limitPrice is orderPrice, and label stands where intention does. Code that
// goes by name cannot share the two; code that goes by position can.
const ColumnNames tradeDetailsColumnNames = {
    "orderId", "symbol", "direction", "sendTime", "orderPrice", "orderQty", "tradeTime", "tradePrice", "tradeQty",
    "orderStatus", "label"};
const ColumnTypes tradeDetailsColumnTypes = {
    DT_LONG, DT_STRING, DT_INT, DT_TIMESTAMP, DT_DOUBLE, DT_LONG, DT_TIMESTAMP, DT_DOUBLE, DT_LONG, DT_INT,
    DT_STRING};

// The first ten columns repeat tradeDetailsColumnNames; position 10 is sysReceiveTime where that
// layout has label, so it must not be read as text.
const ColumnNames matchTradeColumnNames = {
    "orderId", "symbol", "direction", "sendTime", "orderPrice", "orderQty", "tradeTime", "tradePrice", "tradeQty",
    "orderStatus", "sysReceiveTime"};
// Position 10 is a NANOTIMESTAMP, while sendTime at 3 and tradeTime at 6 are TIMESTAMP, so the
// receive time needs a conversion before it is compared with them.
const ColumnTypes matchTradeColumnTypes = {
    DT_LONG, DT_STRING, DT_INT, DT_TIMESTAMP, DT_DOUBLE, DT_LONG, DT_TIMESTAMP, DT_DOUBLE, DT_LONG, DT_INT,
    DT_NANOTIMESTAMP};

// Time comes before symbol here, unlike in the trade layouts, where position 1 is the symbol.
const ColumnNames openOrderColumnNames = {
    "orderId", "timestamp", "symbol", "price", "totalQty", "openQty", "direction", "label"};
const ColumnTypes openOrderColumnTypes = {
    DT_LONG, DT_TIMESTAMP, DT_STRING, DT_DOUBLE, DT_LONG, DT_LONG, DT_INT, DT_STRING};

// The same eight columns as openOrderColumnNames and openOrderColumnTypes, in schema form. These
// are separate constants, so an edit to one form does not reach the other.
const ColumnSchema openOrderColumnSchema = {
    {"orderId", DT_LONG, 0},
    {"timestamp", DT_TIMESTAMP, 0},
    {"symbol", DT_STRING, 0},
    {"price", DT_DOUBLE, 0},
    {"totalQty", DT_LONG, 0},
    {"openQty", DT_LONG, 0},
    {"direction", DT_INT, 0},
    {"label", DT_STRING, 0}};

// Repeats openOrderColumnNames up to direction; position 7 is the INT isMatching and not the text
// label.
const ColumnNames openOrderMatchingColumnNames = {
    "orderId", "timestamp", "symbol", "price", "totalQty", "openQty", "direction", "isMatching"};
const ColumnTypes openOrderMatchingColumnTypes = {
    DT_LONG, DT_TIMESTAMP, DT_STRING, DT_DOUBLE, DT_LONG, DT_LONG, DT_INT, DT_INT};

// Names the volumes better, worse, at the price and prior at the price, the order in which
// orderQueuePositionColumnSchema has its four LONG columns.
const ColumnNames openOrderQueuePositionColumnNames = {
    "openVolumeWithBetterPrice", "openVolumeWithWorsePrice", "openVolumeAtOrderPrice",
    "priorOpenVolumeAtOrderPrice", "depthWithBetterPrice"};
const ColumnTypes openOrderQueuePositionColumnTypes = {DT_LONG, DT_LONG, DT_LONG, DT_LONG, DT_INT};

// A bond order has two sides, so price, total and remaining quantity appear twice: the bid at 3 to
// 5, the ask at 6 to 8. A column added to one side moves the whole other side.
const ColumnNames bondOpenOrderColumnNames = {
    "orderId", "time", "symbol", "bidPrice", "bidTotalQty", "bidRemainQty", "askPrice", "askTotalQty",
    "askRemainQty", "direction", "label"};
const ColumnTypes bondOpenOrderColumnTypes = {
    DT_LONG, DT_TIMESTAMP, DT_STRING, DT_DOUBLE, DT_LONG, DT_LONG, DT_DOUBLE, DT_LONG, DT_LONG, DT_INT, DT_STRING};

// ---- User orders: the simulator's user-order table by strategy group, and the engines' own layouts ----
const ColumnNames stockMatchOrderColumnNames = {
    "symbol", "timestamp", "orderType", "price", "orderQty", "direction", "orderId"};
// With no symbolSource and no stopPrice, price is at 3 and orderId at 6; the futures layout below
// has them at 4 and 9.
const ColumnTypes stockMatchOrderColumnTypes = {DT_STRING, DT_TIMESTAMP, DT_INT, DT_DOUBLE, DT_LONG, DT_INT, DT_LONG};

// Adds symbolSource at 1, stopPrice at 5 and timeInForce at 8 to the stock order, which is why the
// id moves from 6 to 9.
const ColumnNames futuresMatchOrderColumnNames = {
    "symbol", "symbolSource", "timestamp", "orderType", "price", "stopPrice", "orderQty", "direction",
    "timeInForce", "orderId"};
// Price and stopPrice at 4 and 5 are both DOUBLE, direction and timeInForce at 7 and 8 both INT.
// Swapping the values of either pair would still fit the types, so writers must keep to the order
// of the names.
const ColumnTypes futuresMatchOrderColumnTypes = {
    DT_STRING, DT_STRING, DT_TIMESTAMP, DT_INT, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_INT, DT_INT, DT_LONG};

// Both sides travel in one row: settlType at 3, bid price and quantity at 4 and 5, ask at 6 and 7.
// The id is not last here, since channel follows it.
const ColumnNames bondMatchOrderColumnNames = {
    "symbol", "timestamp", "orderType", "settlType", "bidPrice", "bidQty", "askPrice", "askQty", "direction",
    "orderId", "channel"};
const ColumnTypes bondMatchOrderColumnTypes = {
    DT_STRING, DT_TIMESTAMP, DT_INT, DT_INT, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_LONG, DT_INT, DT_LONG, DT_STRING};

// Same shape as stockMatchOrderColumnNames with three other spellings: time for timestamp, qty for
// orderQty and orderID for orderId. Rows can pass between the two by position but not by name.
const ColumnNames tickOrderColumnNames = {"symbol", "time", "orderType", "price", "qty", "direction", "orderID"};
const ColumnTypes tickOrderColumnTypes = {DT_STRING, DT_TIMESTAMP, DT_INT, DT_DOUBLE, DT_LONG, DT_INT, DT_LONG};

// Differs from futuresMatchOrderColumnNames in the last name alone, orderID with a capital D, so a
// lookup by name must use the spelling of its own table.
const ColumnNames futuresOrderColumnNames = {
    "symbol", "symbolSource", "timestamp", "orderType", "price", "stopPrice", "orderQty", "direction",
    "timeInForce", "orderID"};
const ColumnTypes futuresOrderColumnTypes = {
    DT_STRING, DT_STRING, DT_TIMESTAMP, DT_INT, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_INT, DT_INT, DT_LONG};

// Position for position the same as bondMatchOrderColumnNames; time and orderID replace timestamp
// and orderId.
const ColumnNames bondOrderColumnNames = {
    "symbol", "time", "orderType", "settlType", "bidPrice", "bidQty", "askPrice", "askQty", "direction", "orderID",
    "channel"};
const ColumnTypes bondOrderColumnTypes = {
    DT_STRING, DT_TIMESTAMP, DT_INT, DT_INT, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_LONG, DT_INT, DT_LONG, DT_STRING};

// The first nine columns of futuresOrderColumnNames, without the order id. Their positions are the
// slots 0 to 8 that the message field lists at the end refer to.
const ColumnNames userOrderMsgColumnNames = {
    "symbol", "symbolSource", "timestamp", "orderType", "price", "stopPrice", "orderQty", "direction",
    "timeInForce"};
// Each type belongs to the category at the same position of userOrderMsgFieldCategories: STRING is
// LITERAL, TIMESTAMP is TEMPORAL, INT and LONG are INTEGRAL, DOUBLE is FLOATING.
const ColumnTypes userOrderMsgColumnTypes = {
    DT_STRING, DT_STRING, DT_TIMESTAMP, DT_INT, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_INT, DT_INT};

// ---- Quotation tables of the simulator ----
const ColumnNames bondMatchQuoteColumnNames = {
    "symbol", "symbolSource", "timestamp", "bidMDEntryPx", "bidMDEntrySize", "askMDEntryPx", "askMDEntrySize",
    "tradePrice", "tradeQty", "bidSettlType", "askSettlType", "settlType", "yield"};
// From position 3 on each column is an array vector, so one row carries several levels and several
// trades.
const ColumnTypes bondMatchQuoteColumnTypes = {
    DT_STRING, DT_STRING, DT_TIMESTAMP, array(DT_DOUBLE), array(DT_LONG), array(DT_DOUBLE), array(DT_LONG),
    array(DT_DOUBLE), array(DT_LONG), array(DT_INT), array(DT_INT), array(DT_INT), array(DT_DOUBLE)};

// The thirteen columns of bondMatchQuoteColumnNames followed by bidParty at 13 and askParty at 14.
// Appending them leaves the positions of the shared columns as they were.
const ColumnNames bondMatchPartyQuoteColumnNames = {
    "symbol", "symbolSource", "timestamp", "bidMDEntryPx", "bidMDEntrySize", "askMDEntryPx", "askMDEntrySize",
    "tradePrice", "tradeQty", "bidSettlType", "askSettlType", "settlType", "yield", "bidParty", "askParty"};

// The twelve columns of stockMatchSnapshotColumnNames, then highPrice and lowPrice.
const ColumnNames futuresMatchSnapshotColumnNames = {
    "symbol", "symbolSource", "timestamp", "lastPrice", "upLimitPrice", "downLimitPrice", "totalBidQty",
    "totalOfferQty", "bidPrice", "bidQty", "offerPrice", "offerQty", "highPrice", "lowPrice"};
// Book prices and quantities at 8 to 11 are array vectors; the totals at 6 and 7 and the daily
// limits at 4 and 5 are scalars.
const ColumnTypes futuresMatchSnapshotColumnTypes = {
    DT_STRING, DT_STRING, DT_TIMESTAMP, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_LONG, array(DT_DOUBLE),
    array(DT_LONG), array(DT_DOUBLE), array(DT_LONG), DT_DOUBLE, DT_DOUBLE};

// The price order is open, low, high, close: low comes before high. All four are DOUBLE, so a
// source in the usual open, high, low order would fit the types and swap the two extremes.
const ColumnNames futuresMatchBarColumnNames = {
    "symbol", "tradeTime", "open", "low", "high", "close", "volume", "amount", "upLimitPrice", "downLimitPrice"};
const ColumnTypes futuresMatchBarColumnTypes = {
    DT_STRING, DT_TIMESTAMP, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE};

const ColumnNames stockMatchSnapshotColumnNames = {
    "symbol", "symbolSource", "timestamp", "lastPrice", "upLimitPrice", "downLimitPrice", "totalBidQty",
    "totalOfferQty", "bidPrice", "bidQty", "offerPrice", "offerQty"};
// The same types as the first twelve of futuresMatchSnapshotColumnTypes.
const ColumnTypes stockMatchSnapshotColumnTypes = {
    DT_STRING, DT_STRING, DT_TIMESTAMP, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_LONG, array(DT_DOUBLE),
    array(DT_LONG), array(DT_DOUBLE), array(DT_LONG)};

// Positions 12 and 13 are lists of trade prices and quantities. The futures snapshot also has
// fourteen columns, but with two scalar prices there, so the column count does not tell the
// layouts apart.
const ColumnNames stockMatchTradeSnapshotColumnNames = {
    "symbol", "symbolSource", "timestamp", "lastPrice", "upLimitPrice", "downLimitPrice", "totalBidQty",
    "totalOfferQty", "bidPrice", "bidQty", "offerPrice", "offerQty", "tradePrice", "tradeQty"};
const ColumnTypes stockMatchTradeSnapshotColumnTypes = {
    DT_STRING, DT_STRING, DT_TIMESTAMP, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_LONG, array(DT_DOUBLE),
    array(DT_LONG), array(DT_DOUBLE), array(DT_LONG), array(DT_DOUBLE), array(DT_LONG)};

// Name for name the futures bar above, including the amount at 7 that stockBarColumnNames does not
// have.
const ColumnNames stockMatchBarColumnNames = {
    "symbol", "tradeTime", "open", "low", "high", "close", "volume", "amount", "upLimitPrice", "downLimitPrice"};
const ColumnTypes stockMatchBarColumnTypes = {
    DT_STRING, DT_TIMESTAMP, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE};

// Has no channelNo, so seqNum is at 10; in stockTickColumnNames channelNo takes 10 and seqNum
// moves to 11.
const ColumnNames stockMatchTickColumnNames = {
    "symbol", "symbolSource", "timestamp", "sourceType", "orderType", "price", "qty", "buyNo", "sellNo",
    "direction", "seqNum"};
// Here symbolSource is a STRING, whereas stockTickQuotationColumnTypes has an INT at the same
// position.
const ColumnTypes stockMatchTickColumnTypes = {
    DT_STRING, DT_STRING, DT_TIMESTAMP, DT_INT, DT_INT, DT_DOUBLE, DT_LONG, DT_LONG, DT_LONG, DT_INT, DT_LONG};

// ---- Stock quotations ----
const ColumnNames stockSnapshotColumnNames = {
    "symbol", "symbolSource", "timestamp", "lastPrice", "upLimitPrice", "downLimitPrice", "totalBidQty",
    "totalOfferQty", "bidPrice", "bidQty", "offerPrice", "offerQty"};
// Agrees in each type with stockMatchSnapshotColumnTypes, and the names agree too, so a snapshot
// needs no reordering between the two.
const ColumnTypes stockSnapshotColumnTypes = {
    DT_STRING, DT_STRING, DT_TIMESTAMP, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_LONG, array(DT_DOUBLE),
    array(DT_LONG), array(DT_DOUBLE), array(DT_LONG)};

// The stock snapshot with tradePrice and tradeQty appended, the same columns as
// stockMatchTradeSnapshotColumnNames.
const ColumnNames stockTradeSnapshotColumnNames = {
    "symbol", "symbolSource", "timestamp", "lastPrice", "upLimitPrice", "downLimitPrice", "totalBidQty",
    "totalOfferQty", "bidPrice", "bidQty", "offerPrice", "offerQty", "tradePrice", "tradeQty"};
const ColumnTypes stockTradeSnapshotColumnTypes = {
    DT_STRING, DT_STRING, DT_TIMESTAMP, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_LONG, array(DT_DOUBLE),
    array(DT_LONG), array(DT_DOUBLE), array(DT_LONG), array(DT_DOUBLE), array(DT_LONG)};

// Lacks the amount of stockMatchBarColumnNames, so upLimitPrice is at 7 here and at 8 there.
// Copying by equal position would put a price limit into amount.
const ColumnNames stockBarColumnNames = {
    "symbol", "tradeTime", "open", "low", "high", "close", "volume", "upLimitPrice", "downLimitPrice"};
const ColumnTypes stockBarColumnTypes = {
    DT_STRING, DT_TIMESTAMP, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_DOUBLE};

// The same names as stockTickColumnNames; the two layouts differ in the type of symbolSource
// alone.
const ColumnNames stockTickQuotationColumnNames = {
    "symbol", "symbolSource", "timestamp", "sourceType", "orderType", "price", "qty", "buyNo", "sellNo",
    "direction", "channelNo", "seqNum"};
// An INT at position 1 makes symbolSource a code and not a text in this layout.
const ColumnTypes stockTickQuotationColumnTypes = {
    DT_STRING, DT_INT, DT_TIMESTAMP, DT_INT, DT_INT, DT_DOUBLE, DT_LONG, DT_LONG, DT_LONG, DT_INT, DT_INT, DT_LONG};

// One row joins a tick and a snapshot. Positions 0 to 11 are the tick columns, and 12 to 20 are
// the snapshot columns from lastPrice on, so snapshot position p, from 3 up, is found at p + 9:
// bidPrice moves from 8 to 17.
const ColumnNames stockTickSnapshotColumnNames = {
    "symbol", "symbolSource", "timestamp", "sourceType", "orderType", "price", "qty", "buyNo", "sellNo",
    "direction", "channelNo", "seqNum", "lastPrice", "upLimitPrice", "downLimitPrice", "totalBidQty",
    "totalOfferQty", "bidPrice", "bidQty", "offerPrice", "offerQty"};
// The tick half follows stockTickQuotationColumnTypes, with the INT symbolSource, and not
// stockTickColumnTypes.
const ColumnTypes stockTickSnapshotColumnTypes = {
    DT_STRING, DT_INT, DT_TIMESTAMP, DT_INT, DT_INT, DT_DOUBLE, DT_LONG, DT_LONG, DT_LONG, DT_INT, DT_INT, DT_LONG,
    DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_LONG, array(DT_DOUBLE), array(DT_LONG), array(DT_DOUBLE),
    array(DT_LONG)};

const ColumnNames stockTickColumnNames = {
    "symbol", "symbolSource", "timestamp", "sourceType", "orderType", "price", "qty", "buyNo", "sellNo",
    "direction", "channelNo", "seqNum"};
// The variant with a text symbolSource; the other eleven types equal those of
// stockTickQuotationColumnTypes.
const ColumnTypes stockTickColumnTypes = {
    DT_STRING, DT_STRING, DT_TIMESTAMP, DT_INT, DT_INT, DT_DOUBLE, DT_LONG, DT_LONG, DT_LONG, DT_INT, DT_INT,
    DT_LONG};

// The plain snapshot plus signal at 12, seqNum at 13 and prevClosePrice at 14.
const ColumnNames stockSignalSnapshotColumnNames = {
    "symbol", "symbolSource", "timestamp", "lastPrice", "upLimitPrice", "downLimitPrice", "totalBidQty",
    "totalOfferQty", "bidPrice", "bidQty", "offerPrice", "offerQty", "signal", "seqNum", "prevClosePrice"};
// The signal is an array of doubles, so a row can carry several signal values; seqNum and
// prevClosePrice are scalars.
const ColumnTypes stockSignalSnapshotColumnTypes = {
    DT_STRING, DT_STRING, DT_TIMESTAMP, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_LONG, array(DT_DOUBLE),
    array(DT_LONG), array(DT_DOUBLE), array(DT_LONG), array(DT_DOUBLE), DT_LONG, DT_DOUBLE};

// Has no symbolSource, and the aggregated trade figures at 2 to 5 come before the book, so
// lastPrice is at 10 and not at 3 as in the snapshots.
const ColumnNames stockTradeSummaryColumnNames = {
    "symbol", "timestamp", "avgTradePriceAtBid", "avgTradePriceAtOffer", "totalTradeQtyAtBid",
    "totalTradeQtyAtOffer", "bidPrice", "bidQty", "offerPrice", "offerQty", "lastPrice", "highPrice", "lowPrice"};
// Averages are DOUBLE and total quantities LONG; the four book columns at 6 to 9 are the array
// vectors.
const ColumnTypes stockTradeSummaryColumnTypes = {
    DT_STRING, DT_TIMESTAMP, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_LONG, array(DT_DOUBLE), array(DT_LONG),
    array(DT_DOUBLE), array(DT_LONG), DT_DOUBLE, DT_DOUBLE, DT_DOUBLE};

// ---- Futures, option and multi-asset quotations ----
const ColumnNames futuresSnapshotColumnNames = {
    "symbol", "symbolSource", "timestamp", "tradingDay", "lastPrice", "upLimitPrice", "downLimitPrice",
    "totalBidQty", "totalOfferQty", "bidPrice", "bidQty", "offerPrice", "offerQty", "highPrice", "lowPrice"};
// The DATE at 3 is tradingDay, held apart from the row's timestamp. It moves each later column one
// place beyond futuresMatchSnapshotColumnTypes: lastPrice is at 4 here and at 3 there.
const ColumnTypes futuresSnapshotColumnTypes = {
    DT_STRING, DT_STRING, DT_TIMESTAMP, DT_DATE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_LONG,
    array(DT_DOUBLE), array(DT_LONG), array(DT_DOUBLE), array(DT_LONG), DT_DOUBLE, DT_DOUBLE};

// Has symbolSource and tradingDay but no amount, unlike the simulator's bar
// futuresMatchBarColumnNames. Open is therefore at 4 here and at 2 there.
const ColumnNames futuresBarColumnNames = {
    "symbol", "symbolSource", "tradeTime", "tradingDay", "open", "low", "high", "close", "volume", "upLimitPrice",
    "downLimitPrice"};
const ColumnTypes futuresBarColumnTypes = {
    DT_STRING, DT_STRING, DT_TIMESTAMP, DT_DATE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_DOUBLE,
    DT_DOUBLE};

// The futures snapshot with underlyingPrice appended at 15.
const ColumnNames optionSnapshotColumnNames = {
    "symbol", "symbolSource", "timestamp", "tradingDay", "lastPrice", "upLimitPrice", "downLimitPrice",
    "totalBidQty", "totalOfferQty", "bidPrice", "bidQty", "offerPrice", "offerQty", "highPrice", "lowPrice",
    "underlyingPrice"};
const ColumnTypes optionSnapshotColumnTypes = {
    DT_STRING, DT_STRING, DT_TIMESTAMP, DT_DATE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_LONG,
    array(DT_DOUBLE), array(DT_LONG), array(DT_DOUBLE), array(DT_LONG), DT_DOUBLE, DT_DOUBLE, DT_DOUBLE};

// Keeps the fifteen futures snapshot columns and puts signal and three reference prices before
// underlyingPrice, which is thus at 19 and not at 15 as in optionSnapshotColumnNames. The Greeks
// and IV fill 20 to 24.
const ColumnNames optionExtendedSnapshotColumnNames = {
    "symbol", "symbolSource", "timestamp", "tradingDay", "lastPrice", "upLimitPrice", "downLimitPrice",
    "totalBidQty", "totalOfferQty", "bidPrice", "bidQty", "offerPrice", "offerQty", "highPrice", "lowPrice",
    "signal", "prevClosePrice", "settlementPrice", "prevSettlementPrice", "underlyingPrice", "Theta", "Vega",
    "Gamma", "Delta", "IV"};
// Signal at 15 is an array of doubles; the nine columns after it are scalar doubles. Reading 15 as
// underlyingPrice would meet a list where a number is expected.
const ColumnTypes optionExtendedSnapshotColumnTypes = {
    DT_STRING, DT_STRING, DT_TIMESTAMP, DT_DATE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_LONG,
    array(DT_DOUBLE), array(DT_LONG), array(DT_DOUBLE), array(DT_LONG), DT_DOUBLE, DT_DOUBLE, array(DT_DOUBLE),
    DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE};

// The futures bar with underlyingPrice appended at 11.
const ColumnNames optionBarColumnNames = {
    "symbol", "symbolSource", "tradeTime", "tradingDay", "open", "low", "high", "close", "volume", "upLimitPrice",
    "downLimitPrice", "underlyingPrice"};
const ColumnTypes optionBarColumnTypes = {
    DT_STRING, DT_STRING, DT_TIMESTAMP, DT_DATE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_DOUBLE,
    DT_DOUBLE, DT_DOUBLE};

// An amount at 9 comes between volume and the limits, so upLimitPrice is at 10 and not at 9 as in
// optionBarColumnNames. From signal on, the columns follow the same order as in the extended
// snapshot.
const ColumnNames optionExtendedBarColumnNames = {
    "symbol", "symbolSource", "tradeTime", "tradingDay", "open", "low", "high", "close", "volume", "amount",
    "upLimitPrice", "downLimitPrice", "signal", "prevClosePrice", "settlementPrice", "prevSettlementPrice",
    "underlyingPrice", "Theta", "Vega", "Gamma", "Delta", "IV"};
// Signal, at 12, is the one array vector of this bar; bars carry no book columns.
const ColumnTypes optionExtendedBarColumnTypes = {
    DT_STRING, DT_STRING, DT_TIMESTAMP, DT_DATE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_DOUBLE,
    DT_DOUBLE, DT_DOUBLE, array(DT_DOUBLE), DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE,
    DT_DOUBLE, DT_DOUBLE, DT_DOUBLE};

// The futures snapshot plus assetType at 15, the position where the option snapshot holds
// underlyingPrice.
const ColumnNames multiSnapshotColumnNames = {
    "symbol", "symbolSource", "timestamp", "tradingDay", "lastPrice", "upLimitPrice", "downLimitPrice",
    "totalBidQty", "totalOfferQty", "bidPrice", "bidQty", "offerPrice", "offerQty", "highPrice", "lowPrice",
    "assetType"};
// assetType is an INT code here; in multiPositionColumnTypes and multiPortfolioColumnTypes it is a
// STRING, so it cannot be copied across unchanged.
const ColumnTypes multiSnapshotColumnTypes = {
    DT_STRING, DT_STRING, DT_TIMESTAMP, DT_DATE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_LONG,
    array(DT_DOUBLE), array(DT_LONG), array(DT_DOUBLE), array(DT_LONG), DT_DOUBLE, DT_DOUBLE, DT_INT};

// The futures bar plus assetType at 11.
const ColumnNames multiBarColumnNames = {
    "symbol", "symbolSource", "tradeTime", "tradingDay", "open", "low", "high", "close", "volume", "upLimitPrice",
    "downLimitPrice", "assetType"};
// The first two columns are SYMBOL, where the futures and option bars use STRING.
const ColumnTypes multiBarColumnTypes = {
    DT_SYMBOL, DT_SYMBOL, DT_TIMESTAMP, DT_DATE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_DOUBLE,
    DT_DOUBLE, DT_INT};

// ---- Bond quotations ----
const ColumnNames cfetsBondQuotationColumnNames = {
    "symbol", "symbolSource", "timestamp", "bidSettlType", "bidQty", "bidPrice", "bidYield", "askSettlType",
    "askQty", "askPrice", "askYield", "tradePrice", "tradeQty", "settlType", "yield"};
// bondLegacyColumnMap below gives, for each position of this layout, the position of that column
// in the legacy one. Entry 3 is 9, so bidSettlType is read from legacy column 9; entry 0 is 1,
// since the legacy row starts with the timestamp.
const ColumnTypes cfetsBondQuotationColumnTypes = {
    DT_STRING, DT_STRING, DT_TIMESTAMP, array(DT_INT), array(DT_LONG), array(DT_DOUBLE), array(DT_DOUBLE),
    array(DT_INT), array(DT_LONG), array(DT_DOUBLE), array(DT_DOUBLE), array(DT_DOUBLE), array(DT_LONG),
    array(DT_INT), array(DT_DOUBLE)};

// One scalar quote per side and one trade in a row: the bid at 4 to 10, the ask at 11 to 17,
// accruedInterest at 18 and the trade from 19 on. Each side repeats the order id, time, party,
// clean, quantity, dirty, yield, so an ask column is its bid column plus 7.
const ColumnNames xshgBondQuotationColumnNames = {
    "symbol", "timestamp", "msgType", "symbolName", "bidId", "bidTime", "bidParty", "bidClean", "bidQty",
    "bidDirty", "bidYield", "askId", "askTime", "askParty", "askClean", "askQty", "askDirty", "askYield",
    "accruedInterest", "tradeTime", "tradeClean", "tradeAccruedInterest", "tradeDirty", "yield", "tradeVolume",
    "tradeValue", "tradeType"};
// Quantities at 8 and 15 are LONG, but tradeVolume at 24 is an INT.
const ColumnTypes xshgBondQuotationColumnTypes = {
    DT_STRING, DT_TIMESTAMP, DT_INT, DT_STRING, DT_INT, DT_TIMESTAMP, DT_STRING, DT_DOUBLE, DT_LONG, DT_DOUBLE,
    DT_DOUBLE, DT_INT, DT_TIMESTAMP, DT_STRING, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_TIMESTAMP,
    DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_INT, DT_DOUBLE, DT_INT};

// Here clean, dirty and accrued interest come in that order, while the transaction layout has the
// accrued interest between clean and dirty. All are DOUBLE, so match them by name.
const ColumnNames cfetsBondBarColumnNames = {
    "symbol", "symbolName", "tradeDate", "tradeClean", "tradeDirty", "tradeAccruedInterest", "yield",
    "tradeVolume"};
// tradeDate is a TIMESTAMP in this layout and tradeVolume a DOUBLE, so neither can be handled by
// the type its name has in other layouts.
const ColumnTypes cfetsBondBarColumnTypes = {
    DT_STRING, DT_STRING, DT_TIMESTAMP, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE};

// Gives clean and dirty prices for each side where cfetsBondQuotationColumnNames has a single
// price, and has no symbolSource.
const ColumnNames bondQuoteColumnNames = {
    "symbol", "timestamp", "bidSettlType", "bidQty", "bidClean", "bidDirty", "bidYield", "askSettlType", "askQty",
    "askClean", "askDirty", "askYield", "tradePrice", "tradeQty", "settlType", "yield"};
// Scalars end at position 1; the bid lists are at 2 to 6, the ask lists at 7 to 11 and the trade
// lists at 12 to 15.
const ColumnTypes bondQuoteColumnTypes = {
    DT_STRING, DT_TIMESTAMP, array(DT_INT), array(DT_LONG), array(DT_DOUBLE), array(DT_DOUBLE), array(DT_DOUBLE),
    array(DT_INT), array(DT_LONG), array(DT_DOUBLE), array(DT_DOUBLE), array(DT_DOUBLE), array(DT_DOUBLE),
    array(DT_LONG), array(DT_INT), array(DT_DOUBLE)};

// Adds symbolSource at 1 and a party at the end of each side, so bidParty is at 8 and askParty at
// 14. The ask columns therefore start at 9 and not at 7.
const ColumnNames bondPartyQuoteColumnNames = {
    "symbol", "symbolSource", "timestamp", "bidSettlType", "bidQty", "bidClean", "bidDirty", "bidYield", "bidParty",
    "askSettlType", "askQty", "askClean", "askDirty", "askYield", "askParty", "tradePrice", "tradeQty", "settlType",
    "yield"};
// The parties are array vectors of STRING, parallel to the prices and quantities of their side.
const ColumnTypes bondPartyQuoteColumnTypes = {
    DT_STRING, DT_STRING, DT_TIMESTAMP, array(DT_INT), array(DT_LONG), array(DT_DOUBLE), array(DT_DOUBLE),
    array(DT_DOUBLE), array(DT_STRING), array(DT_INT), array(DT_LONG), array(DT_DOUBLE), array(DT_DOUBLE),
    array(DT_DOUBLE), array(DT_STRING), array(DT_DOUBLE), array(DT_LONG), array(DT_INT), array(DT_DOUBLE)};

// From tradeTime on, the same eight columns as the end of xshgBondQuotationColumnNames: position 3
// here is position 19 there.
const ColumnNames bondTransactionColumnNames = {
    "symbol", "timestamp", "symbolName", "tradeTime", "tradeClean", "tradeAccruedInterest", "tradeDirty", "yield",
    "tradeVolume", "tradeValue", "tradeType"};
const ColumnTypes bondTransactionColumnTypes = {
    DT_STRING, DT_TIMESTAMP, DT_STRING, DT_TIMESTAMP, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_INT, DT_DOUBLE,
    DT_INT};

// ---- Positions, portfolios and statistics ----
const ColumnNames positionColumnNames = {
    "symbol", "lastDayLongPosition", "lastDayShortPosition", "longPosition", "longPositionAvgPrice",
    "shortPosition", "shortPositionAvgPrice", "todayBuyVolume", "todayBuyValue", "todaySellVolume",
    "todaySellValue"};
// Volumes are LONG and averages or values DOUBLE, so from longPosition on the two types alternate.
const ColumnTypes positionColumnTypes = {
    DT_STRING, DT_LONG, DT_LONG, DT_LONG, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_LONG, DT_DOUBLE};

// The position layout with tradeDate inserted at 1, which puts each later column one place
// further: longPosition is at 3 there and at 4 here.
const ColumnNames dailyPositionColumnNames = {
    "symbol", "tradeDate", "lastDayLongPosition", "lastDayShortPosition", "longPosition", "longPositionAvgPrice",
    "shortPosition", "shortPositionAvgPrice", "todayBuyVolume", "todayBuyValue", "todaySellVolume",
    "todaySellValue"};
const ColumnTypes dailyPositionColumnTypes = {
    DT_STRING, DT_DATE, DT_LONG, DT_LONG, DT_LONG, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_LONG,
    DT_DOUBLE};

// Has long positions alone: no short or sell columns, unlike positionColumnNames. The bond figures
// start at totalValue, position 6.
const ColumnNames bondPositionColumnNames = {
    "symbol", "lastDayLongPosition", "longPosition", "longPositionAvgPrice", "todayBuyVolume", "todayBuyValue",
    "totalValue", "accruedInterest", "fullBondPrice", "lastPrice", "yield", "interestIncome", "floatingProfit",
    "realizedProfit", "duration", "convexity", "DV01"};
const ColumnTypes bondPositionColumnTypes = {
    DT_STRING, DT_LONG, DT_LONG, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE,
    DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE};

// The bond position with tradeDate inserted at 1; position p of bondPositionColumnNames, from 1
// up, is p + 1 here.
const ColumnNames bondDailyPositionColumnNames = {
    "symbol", "tradeDate", "lastDayLongPosition", "longPosition", "longPositionAvgPrice", "todayBuyVolume",
    "todayBuyValue", "totalValue", "accruedInterest", "fullBondPrice", "lastPrice", "yield", "interestIncome",
    "floatingProfit", "realizedProfit", "duration", "convexity", "DV01"};
const ColumnTypes bondDailyPositionColumnTypes = {
    DT_STRING, DT_DATE, DT_LONG, DT_LONG, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE,
    DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE};

// Values stand where other position layouts have average prices: buyValue at 4 is an amount, so an
// average needs a division by the volume, and a zero volume must be handled first.
const ColumnNames marginSecuPositionColumnNames = {
    "symbol", "lastDayLongPosition", "lastDayBuyValue", "longPosition", "buyValue", "todayBuyVolume",
    "todayBuyValue"};
const ColumnTypes marginSecuPositionColumnTypes = {
    DT_STRING, DT_LONG, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_LONG, DT_DOUBLE};

// Has lastDayMarginDebt at 3, which moves longPosition to 4, and ends with the profit and the fee.
const ColumnNames marginTradingPositionColumnNames = {
    "symbol", "lastDayLongPosition", "lastDayBuyValue", "lastDayMarginDebt", "longPosition", "buyValue",
    "todayBuyVolume", "todayBuyValue", "marginBuyProfit", "financialFee"};
const ColumnTypes marginTradingPositionColumnTypes = {
    DT_STRING, DT_LONG, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE};

// Mirrors marginTradingPositionColumnNames column by column for the short side: position 4 is
// shortPosition here and longPosition there, position 9 the fee in both.
const ColumnNames secuLendingPositionColumnNames = {
    "symbol", "lastDayShortPosition", "lastDayShortValue", "lastDaySecuLendingDebt", "shortPosition", "shortValue",
    "todayShortVolume", "todayShortValue", "secuLendingProfit", "secuLendingFee"};
// Identical to marginTradingPositionColumnTypes, so the types give no warning when rows of the two
// sides are mixed up.
const ColumnTypes secuLendingPositionColumnTypes = {
    DT_STRING, DT_LONG, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE};

// Joins the three kinds of margin position in one row per symbol and day: collateral at 5 and 6,
// margin buying at 7 and 8, securities lending at 9 and 10. Position 6 is an average price, while
// 8 and 10 are values.
const ColumnNames marginDailyPositionColumnNames = {
    "symbol", "tradeDate", "lastDayMarginSecuPosition", "lastDayMarginDebt", "lastDaySecuLendingDebt",
    "marginSecuPosition", "marginSecuAvgPrice", "marginBuyPosition", "marginBuyValue", "secuLendingPosition",
    "secuLendingSellValue", "closePrice", "longConcentration", "shortConcentration", "marginBuyProfit",
    "secuLendingProfit", "financialFee", "secuLendingFee"};
const ColumnTypes marginDailyPositionColumnTypes = {
    DT_STRING, DT_DATE, DT_LONG, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_LONG, DT_DOUBLE,
    DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE};

// The daily position with assetType inserted at 1, so tradeDate is at 2 and longPosition at 5.
const ColumnNames multiPositionColumnNames = {
    "symbol", "assetType", "tradeDate", "lastDayLongPosition", "lastDayShortPosition", "longPosition",
    "longPositionAvgPrice", "shortPosition", "shortPositionAvgPrice", "todayBuyVolume", "todayBuyValue",
    "todaySellVolume", "todaySellValue"};
// The asset type is written as text here, not as the INT code of the multi-asset quotations.
const ColumnTypes multiPositionColumnTypes = {
    DT_STRING, DT_STRING, DT_DATE, DT_LONG, DT_LONG, DT_LONG, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_LONG, DT_DOUBLE,
    DT_LONG, DT_DOUBLE};

const ColumnNames stockPortfolioColumnNames = {
    "tradeDate", "floatingPnl", "realizedPnl", "totalPnl", "cash", "totalMarketValue", "totalEquity", "netValue",
    "totalReturn", "ratio", "pnl", "totalFee", "frozenFunds"};
// One DATE and twelve DOUBLE columns, exactly the types of futuresPortfolioColumnTypes. The names
// alone separate the two: position 1 is floatingPnl here and margin there.
const ColumnTypes stockPortfolioColumnTypes = {
    DT_DATE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE,
    DT_DOUBLE, DT_DOUBLE, DT_DOUBLE};

// Opens with margin and has marginRatio, but neither totalMarketValue nor frozenFunds as in the
// stock portfolio. The returns come after pnl, not before it.
const ColumnNames futuresPortfolioColumnNames = {
    "tradeDate", "margin", "floatingPnl", "realizedPnl", "totalPnl", "cash", "totalEquity", "marginRatio", "pnl",
    "netValue", "totalReturn", "ratio", "totalFee"};
const ColumnTypes futuresPortfolioColumnTypes = {
    DT_DATE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE,
    DT_DOUBLE, DT_DOUBLE, DT_DOUBLE};

// The futures portfolio with totalMarketValue inserted at 5, so cash moves from 5 to 6 and each
// later column by one.
const ColumnNames optionPortfolioColumnNames = {
    "tradeDate", "margin", "floatingPnl", "realizedPnl", "totalPnl", "totalMarketValue", "cash", "totalEquity",
    "marginRatio", "pnl", "netValue", "totalReturn", "ratio", "totalFee"};
const ColumnTypes optionPortfolioColumnTypes = {
    DT_DATE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE,
    DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE};

// Has no fee or floating and realized split; cash comes right after the date and totalProfit
// closes the row.
const ColumnNames bondPortfolioColumnNames = {
    "tradeDate", "cash", "totalMarketValue", "totalEquity", "netValue", "totalReturn", "ratio", "pnl",
    "totalProfit"};
const ColumnTypes bondPortfolioColumnTypes = {
    DT_DATE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE};

// Debts of the previous day at 3 and 4 are kept beside the current ones at 6 and 9. The figures
// shared with the other portfolios start at totalMarketValue, position 14.
const ColumnNames marginPortfolioColumnNames = {
    "tradeDate", "lineOfCredit", "availableCash", "lastDayMarginDebt", "lastDaySecuLendingDebt",
    "marginSecuMarketValue", "marginDebt", "secuLendingSellValue", "marginBalance", "secuLendingDebt",
    "financialFee", "secuLendingFee", "maintenanceMargin", "availableMarginBalance", "totalMarketValue",
    "totalEquity", "netValue", "totalReturn", "yield", "pnl", "frozenFunds"};
const ColumnTypes marginPortfolioColumnTypes = {
    DT_DATE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE,
    DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE,
    DT_DOUBLE};

// Unlike the single-asset layouts it has both the margin columns and totalMarketValue and
// frozenFunds, with assetType at 1 to tell the rows of a day apart.
const ColumnNames multiPortfolioColumnNames = {
    "tradeDate", "assetType", "margin", "floatingPnl", "realizedPnl", "totalPnl", "cash", "totalMarketValue",
    "totalEquity", "marginRatio", "pnl", "netValue", "totalReturn", "ratio", "totalFee", "frozenFunds"};
const ColumnTypes multiPortfolioColumnTypes = {
    DT_DATE, DT_STRING, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE,
    DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE};

// Carries pnl and todayPnl side by side as DOUBLE; the order is what keeps them apart.
const ColumnNames todayPnlColumnNames = {"symbol", "pnl", "todayPnl"};
const ColumnTypes todayPnlColumnTypes = {DT_STRING, DT_DOUBLE, DT_DOUBLE};

// Four groups of volume, value and average price: buy open, sell open, sell close, buy close.
// Group g, counted from 0, starts at 2 + 3g, so the sell-close volume is at 8. The closing groups
// begin with sell, the opening ones with buy.
const ColumnNames tradingStatisticsColumnNames = {
    "symbol", "tradeDate", "todayBuyOpenTradeVolume", "todayBuyOpenTradeValue", "todayBuyOpenAvgPrice",
    "todaySellOpenTradeVolume", "todaySellOpenTradeValue", "todaySellOpenAvgPrice", "todaySellCloseTradeVolume",
    "todaySellCloseTradeValue", "todaySellCloseAvgPrice", "todayBuyCloseTradeVolume", "todayBuyCloseTradeValue",
    "todayBuyCloseAvgPrice"};
const ColumnTypes tradingStatisticsColumnTypes = {
    DT_STRING, DT_DATE, DT_LONG, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_DOUBLE,
    DT_LONG, DT_DOUBLE, DT_DOUBLE};

// ---- Return summaries: one row each ----
const ColumnSchema returnSummaryColumnSchema = {
    {"totalReturn", DT_DOUBLE, 0},
    {"annualReturn", DT_DOUBLE, 0},
    {"annualVolatility", DT_DOUBLE, 0},
    {"annualSkew", DT_DOUBLE, 0},
    {"annualKur", DT_DOUBLE, 0},
    {"sharpeRatio", DT_DOUBLE, 0},
    {"maxDrawdown", DT_DOUBLE, 0},
    {"drawdownRatio", DT_DOUBLE, 0},
    {"beta", DT_DOUBLE, 0},
    {"alpha", DT_DOUBLE, 0},
    {"annualExcessReturn", DT_DOUBLE, 0},
    {"benchmarkReturn", DT_DOUBLE, 0},
    {"turnoverRate", DT_DOUBLE, 0},
    {"dailyWinningRate", DT_DOUBLE, 0}};

// The fourteen columns of returnSummaryColumnSchema, then maxMarginRatio at 14.
const ColumnSchema futuresReturnSummaryColumnSchema = {
    {"totalReturn", DT_DOUBLE, 0},
    {"annualReturn", DT_DOUBLE, 0},
    {"annualVolatility", DT_DOUBLE, 0},
    {"annualSkew", DT_DOUBLE, 0},
    {"annualKur", DT_DOUBLE, 0},
    {"sharpeRatio", DT_DOUBLE, 0},
    {"maxDrawdown", DT_DOUBLE, 0},
    {"drawdownRatio", DT_DOUBLE, 0},
    {"beta", DT_DOUBLE, 0},
    {"alpha", DT_DOUBLE, 0},
    {"annualExcessReturn", DT_DOUBLE, 0},
    {"benchmarkReturn", DT_DOUBLE, 0},
    {"turnoverRate", DT_DOUBLE, 0},
    {"dailyWinningRate", DT_DOUBLE, 0},
    {"maxMarginRatio", DT_DOUBLE, 0}};

// The fourteen common columns and then the three fees at 14 to 16; position 14 is thus totalFee
// here and maxMarginRatio in the futures summary.
const ColumnSchema marginReturnSummaryColumnSchema = {
    {"totalReturn", DT_DOUBLE, 0},
    {"annualReturn", DT_DOUBLE, 0},
    {"annualVolatility", DT_DOUBLE, 0},
    {"annualSkew", DT_DOUBLE, 0},
    {"annualKur", DT_DOUBLE, 0},
    {"sharpeRatio", DT_DOUBLE, 0},
    {"maxDrawdown", DT_DOUBLE, 0},
    {"drawdownRatio", DT_DOUBLE, 0},
    {"beta", DT_DOUBLE, 0},
    {"alpha", DT_DOUBLE, 0},
    {"annualExcessReturn", DT_DOUBLE, 0},
    {"benchmarkReturn", DT_DOUBLE, 0},
    {"turnoverRate", DT_DOUBLE, 0},
    {"dailyWinningRate", DT_DOUBLE, 0},
    {"totalFee", DT_DOUBLE, 0},
    {"financialFee", DT_DOUBLE, 0},
    {"secuLendingFee", DT_DOUBLE, 0}};

// The margin summary with bottomRet and bottomExcessRet appended at 17 and 18. The first seventeen
// entries repeat that schema, so a change there has to be made here too.
const ColumnSchema marginBottomReturnSummaryColumnSchema = {
    {"totalReturn", DT_DOUBLE, 0},
    {"annualReturn", DT_DOUBLE, 0},
    {"annualVolatility", DT_DOUBLE, 0},
    {"annualSkew", DT_DOUBLE, 0},
    {"annualKur", DT_DOUBLE, 0},
    {"sharpeRatio", DT_DOUBLE, 0},
    {"maxDrawdown", DT_DOUBLE, 0},
    {"drawdownRatio", DT_DOUBLE, 0},
    {"beta", DT_DOUBLE, 0},
    {"alpha", DT_DOUBLE, 0},
    {"annualExcessReturn", DT_DOUBLE, 0},
    {"benchmarkReturn", DT_DOUBLE, 0},
    {"turnoverRate", DT_DOUBLE, 0},
    {"dailyWinningRate", DT_DOUBLE, 0},
    {"totalFee", DT_DOUBLE, 0},
    {"financialFee", DT_DOUBLE, 0},
    {"secuLendingFee", DT_DOUBLE, 0},
    {"bottomRet", DT_DOUBLE, 0},
    {"bottomExcessRet", DT_DOUBLE, 0}};

// Starts with accountType and has no benchmarkReturn. The first eleven figures are thus one place
// later than in the futures summary, while turnoverRate, dailyWinningRate and maxMarginRatio are
// at 12, 13 and 14 in both.
const ColumnSchema cryptoReturnSummaryColumnSchema = {
    {"accountType", DT_STRING, 0},
    {"totalReturn", DT_DOUBLE, 0},
    {"annualReturn", DT_DOUBLE, 0},
    {"annualVolatility", DT_DOUBLE, 0},
    {"annualSkew", DT_DOUBLE, 0},
    {"annualKur", DT_DOUBLE, 0},
    {"sharpeRatio", DT_DOUBLE, 0},
    {"maxDrawdown", DT_DOUBLE, 0},
    {"drawdownRatio", DT_DOUBLE, 0},
    {"beta", DT_DOUBLE, 0},
    {"alpha", DT_DOUBLE, 0},
    {"annualExcessReturn", DT_DOUBLE, 0},
    {"turnoverRate", DT_DOUBLE, 0},
    {"dailyWinningRate", DT_DOUBLE, 0},
    {"maxMarginRatio", DT_DOUBLE, 0}};

// The futures summary with assetType put first, so each figure is one place later: benchmarkReturn
// moves from 11 to 12.
const ColumnNames multiReturnSummaryColumnNames = {
    "assetType", "totalReturn", "annualReturn", "annualVolatility", "annualSkew", "annualKur", "sharpeRatio",
    "maxDrawdown", "drawdownRatio", "beta", "alpha", "annualExcessReturn", "benchmarkReturn", "turnoverRate",
    "dailyWinningRate", "maxMarginRatio"};
const ColumnTypes multiReturnSummaryColumnTypes = {
    DT_STRING, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE,
    DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE};

// ---- Reference data ----
const ColumnNames stockDividendColumnNames = {
    "symbol", "endDate", "annDate", "recordDate", "exDate", "payDate", "divListDate", "bonusRatio",
    "capitalConversion", "afterTaxCashDiv", "allotPrice", "allotRatio"};
// Six dates follow the symbol and five DOUBLE figures follow the dates. The dates share one type,
// so a wrong order among them would pass a type check.
const ColumnTypes stockDividendColumnTypes = {
    DT_STRING, DT_DATE, DT_DATE, DT_DATE, DT_DATE, DT_DATE, DT_DATE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE,
    DT_DOUBLE};

// Has a tradeDate, so a symbol can have one row per day; the futures, option and asset references
// have no such column.
const ColumnNames securityReferenceColumnNames = {
    "symbol", "tradeDate", "symbolSource", "securityRating", "marginable", "conversionRatio", "tradingMargin",
    "lendingMargin", "eligibleForMarginTrading", "eligibleForLending"};
// The flags at 4, 8 and 9 are BOOL, the ratio and margins at 5 to 7 DOUBLE.
const ColumnTypes securityReferenceColumnTypes = {
    DT_STRING, DT_DATE, DT_STRING, DT_STRING, DT_BOOL, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_BOOL, DT_BOOL};

// Has no date column and no asset type; the INT at the end is deliveryCommissionMode.
const ColumnNames futuresReferenceColumnNames = {
    "symbol", "multiplier", "marginRatio", "tradeUnit", "priceUnit", "priceTick", "commission",
    "deliveryCommissionMode"};
const ColumnTypes futuresReferenceColumnTypes = {
    DT_STRING, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_INT};

// Multiplier, type and strikePrice are at 2, 3 and 4 in this order; assetReferenceColumnNames
// orders them differently.
const ColumnNames optionReferenceColumnNames = {
    "symbol", "underlyingAssetType", "multiplier", "type", "strikePrice", "marginRatio", "tradeUnit", "priceUnit",
    "priceTick", "commission", "deliveryCommissionMode", "lastTradingDay", "exerciseDate",
    "exerciseSettlementDate"};
const ColumnTypes optionReferenceColumnTypes = {
    DT_STRING, DT_INT, DT_DOUBLE, DT_INT, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_INT,
    DT_DATE, DT_DATE, DT_DATE};

// optType, strikePrice and multiplier are at 2, 3 and 4, where the option reference has
// multiplier, type and strikePrice. From marginRatio at 5 on, both layouts agree, so only the
// first part needs a mapping.
const ColumnNames assetReferenceColumnNames = {
    "symbol", "assetType", "optType", "strikePrice", "multiplier", "marginRatio", "tradeUnit", "priceUnit",
    "priceTick", "commission", "deliveryCommissionMode", "lastTradingDay", "exerciseDate",
    "exerciseSettlementDate"};
const ColumnTypes assetReferenceColumnTypes = {
    DT_STRING, DT_INT, DT_INT, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_INT,
    DT_DATE, DT_DATE, DT_DATE};
// ---- User-order message forms ----
const std::vector<int> userOrderMsgFieldSlots = {0, 1, 2, 3, 4, 5, 6, 7, 8};
// Parallel to the slots: entry i is the type category of message field i. A category covers
// several types, so an INTEGRAL field may be an INT or a LONG.
const std::vector<int> userOrderMsgFieldCategories = {LITERAL, LITERAL, TEMPORAL, INTEGRAL, FLOATING,
                                                      FLOATING, INTEGRAL, INTEGRAL, INTEGRAL};
// Lists the fields in the order of the slots; when a field is added, the text, its count word and
// both lists change together.
const std::string userOrderMsgFieldsMessage =
    "[PLUGIN::BACKTEST] User order msg need symbol, symbolSource, timestamp, orderType, price, stopPrice, orderQty, "
    "direction and timeInForce these nine fields.";

// Entry i is the slot of message field i. Slots 0 to 8 keep the meaning they have in the plain
// order, so takeProfitPrice, message field 6, goes to slot 9 and orderQty, field 7, to slot 6.
// stopLossPrice takes slot 5, the plain order's stopPrice.
const std::vector<int> algoOrderMsgFieldSlots = {0, 1, 2, 3, 4, 5, 9, 6, 7, 10, 8, 11};
// In message order, not slot order: entry 6 is FLOATING for takeProfitPrice although slot 6 holds
// the integral orderQty.
const std::vector<int> algoOrderMsgFieldCategories = {LITERAL,  LITERAL,  TEMPORAL, INTEGRAL, FLOATING, FLOATING,
                                                      FLOATING, INTEGRAL, INTEGRAL, FLOATING, INTEGRAL, TEMPORAL};
// The twelve names stand in message order, so the seventh name belongs to entry 6 of the two lists
// above.
const std::string algoOrderMsgFieldsMessage =
    "[PLUGIN::BACKTEST] Algorithm user order msg need symbol, symbolSource, timestamp, orderType, price, "
    "stopLossPrice, takeProfitPrice, orderQty, direction, slippage, timeInForce and expireTime these twelve fields.";

// Shares slots 0 to 3 with the other forms and then goes on at 13, past the slots of the
// single-sided orders, so bidPrice at 14 never lands on price at 4. The numbers have gaps: 18 is
// followed by 21, so a slot cannot be worked out from the field's position.
const std::vector<int> quoteAlgoOrderMsgFieldSlots = {0, 1, 2, 3, 13, 14, 15, 16, 17, 18, 21, 22, 23};
// Thirteen entries in message order; the last, for quantityAllowed in slot 23, is the one LOGICAL
// field of the three message forms.
const std::vector<int> quoteAlgoOrderMsgFieldCategories = {LITERAL,  LITERAL,  TEMPORAL, INTEGRAL, INTEGRAL,
                                                           FLOATING, INTEGRAL, INTEGRAL, FLOATING, INTEGRAL,
                                                           FLOATING, FLOATING, LOGICAL};
// The field names run parallel to the slots: bidDifftolerance, the eleventh name, is entry 10 and
// goes to slot 21.
const std::string quoteAlgoOrderMsgFieldsMessage =
    "[PLUGIN::BACKTEST] Algorithm user order msg need symbol, symbolSource, timestamp, orderType, bidOffsetFlag, "
    "bidPrice, bidQty, askOffsetFlag, askPrice, askQty, bidDifftolerance, askDifftolerance and quantityAllowed these "
    "thirteen fields.";

// ---- Legacy bond quotations ----
// The legacy layout by position: timestamp, symbol, symbolSource, bidYield, askYield,
// bidPrice, askPrice, bidQty, askQty, bidSettlType, askSettlType, settlType,
// tradePrice, yield, tradeQty.
const std::array<int, 15> bondLegacyColumnMap = {1, 2, 0, 9, 7, 5, 3, 10, 8, 6, 4, 12, 14, 11, 13};

const std::string strategyAccountType = "strategy";

}  // namespace vlm::BacktestPlugin
