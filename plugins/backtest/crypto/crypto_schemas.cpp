/*
 * Builds the ordered column lists, each entry a name, a type and a flag, from which the engine's
 * tables and result classes are made. Small shared fragments are joined by two helpers into longer
 * lists, so a column in a fragment appears in each list built from it. Order is part of the
 * contract: setSecurityInfo and the CryptoTradeColumn enum address columns by index. The lists are
 * namespace-scope objects initialized from top to bottom, so a fragment must stay above the lists
 * that use it.
 */
#include "plugins/backtest/crypto/crypto_schemas.h"

#include "engine/types/data_type.h"

namespace vlm::BacktestPlugin {

namespace crypto_schemas {

// The decimal type of the lists; being constexpr, it has its value before any of the lists is
// built.
constexpr int D = DT_DECIMAL128;

// `names` as DECIMAL128 columns.
FieldList decimals(std::initializer_list<const char*> names) {
  // Each name becomes a scalar decimal entry (flag 0) in the order given, so the position in the
  // braces is the position in the table.
  FieldList fields;
  for (const char* name : names) fields.push_back({name, D, 0});
  return fields;
}

// Appends copies of the parts from left to right without dropping repeated names; a fragment that
// repeats a name would put that column in the list twice.
FieldList concat(std::initializer_list<FieldList> parts) {
  FieldList all;
  for (const FieldList& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The flag 1 sets these array columns, whose cells hold several levels, apart from the scalar
// decimals with flag 0.
const FieldList snapshotLevels = {{"bidPrice", D, 1}, {"bidQty", D, 1}, {"offerPrice", D, 1}, {"offerQty", D, 1}};
const FieldList tradeLevels = {{"tradePrice", D, 1}, {"tradeQty", D, 1}};
// Shared by the position and daily position lists, where these ten columns start at index 2 and
// index 3; an insertion here shifts both.
const FieldList positionFigures =
    decimals({"lastDayLongPosition", "lastDayShortPosition", "longPosition", "longPositionAvgPrice", "shortPosition",
              "shortPositionAvgPrice", "todayBuyVolume", "todayBuyValue", "todaySellVolume", "todaySellValue"});

const FieldList simulatorSnapshotQuote = concat(
    {{{"symbol", DT_SYMBOL, 0}, {"symbolSource", DT_SYMBOL, 0}, {"timestamp", DT_TIMESTAMP, 0}},
     decimals({"lastPrice", "upLimitPrice", "downLimitPrice", "totalBidQty", "totalOfferQty"}), snapshotLevels,
     decimals({"highPrice", "lowPrice"})});
// The trade arrays come after lowPrice here: 14 snapshot columns plus 2 make 16, with the arrays
// at indexes 14 and 15. The quotation table users append has them before highPrice, so indexes
// don't carry over between the two.
const FieldList simulatorTradeSnapshotQuote = concat({simulatorSnapshotQuote, tradeLevels});
// The prices run open, low, high, close, while cryptoBarQuotationColumns starts with close;
// copying between the two has to go by name, not by offset.
const FieldList simulatorBarQuote =
    concat({{{"symbol", DT_SYMBOL, 0}, {"symbolSource", DT_SYMBOL, 0}, {"tradeTime", DT_TIMESTAMP, 0}},
            decimals({"open", "low", "high", "close", "volume", "amount", "upLimitPrice", "downLimitPrice"})});

// Thirteen columns, indexes 0 to 12, shared by both snapshot quotation layouts.
const FieldList snapshotHead = concat({{{"contractType", DT_INT, 0},
                                        {"symbol", DT_SYMBOL, 0},
                                        {"timestamp", DT_TIMESTAMP, 0},
                                        {"tradingDay", DT_DATE, 0}},
                                       decimals({"lastPrice", "upLimitPrice", "downLimitPrice", "totalBidQty",
                                                 "totalOfferQty"}),
                                       snapshotLevels});

}  // namespace crypto_schemas

using namespace crypto_schemas;

// The indexes must agree with CryptoTradeColumn: tradeTime is 6, tradePrice 7, tradeQty 8 and
// orderStatus 9.
const FieldList cryptoTradeOutputColumns = {
    {"orderId", DT_LONG, 0},    {"symbol", DT_STRING, 0},     {"direction", DT_INT, 0},
    {"sendTime", DT_TIMESTAMP, 0}, {"orderPrice", D, 0},      {"orderQty", D, 0},
    {"tradeTime", DT_TIMESTAMP, 0}, {"tradePrice", D, 0},     {"tradeQty", D, 0},
    {"orderStatus", DT_INT, 0}, {"label", DT_STRING, 0}};

const FieldList cryptoQueuePositionColumns =
    concat({decimals({"openVolumeWithBetterPrice", "openVolumeWithWorsePrice", "openVolumeAtOrderPrice",
                      "priorOpenVolumeAtOrderPrice"}),
            {{"depthWithBetterPrice", DT_INT, 0}}});

const FieldList cryptoOpenOrderColumns = {{"orderId", DT_LONG, 0}, {"timestamp", DT_TIMESTAMP, 0},
                                          {"symbol", DT_STRING, 0}, {"price", D, 0},
                                          {"totalQty", D, 0},       {"openQty", D, 0},
                                          {"direction", DT_INT, 0}, {"isMatching", DT_BOOL, 0}};

// Kinds other than 1 and 2 get the plain snapshot list. The reference is to a namespace-scope
// list, so the caller may keep it.
const FieldList& cryptoSimulatorQuoteColumns(int quoteKind) {
  if (quoteKind == 2) return simulatorBarQuote;
  if (quoteKind == 1) return simulatorTradeSnapshotQuote;
  return simulatorSnapshotQuote;
}

const FieldList cryptoSimulatorOrderColumns = {
    {"symbol", DT_STRING, 0},  {"symbolSource", DT_STRING, 0}, {"timestamp", DT_TIMESTAMP, 0},
    {"orderType", DT_INT, 0},  {"price", D, 0},                {"stopPrice", D, 0},
    {"orderQty", D, 0},        {"direction", DT_INT, 0},       {"timeInForce", DT_INT, 0},
    {"orderId", DT_LONG, 0}};

// After the 13 head columns, highPrice is at index 13 and lowPrice at 14; in the layout with
// trades the arrays take those places and move the two to 15 and 16.
const FieldList cryptoSnapshotQuotationColumns = concat({snapshotHead, decimals({"highPrice", "lowPrice"})});
const FieldList cryptoTradeSnapshotQuotationColumns =
    concat({snapshotHead, tradeLevels, decimals({"highPrice", "lowPrice"})});
const FieldList cryptoBarQuotationColumns =
    concat({{{"contractType", DT_INT, 0},
             {"symbol", DT_SYMBOL, 0},
             {"tradeTime", DT_TIMESTAMP, 0},
             {"tradingDay", DT_DATE, 0}},
            decimals({"close", "open", "low", "high", "volume", "upLimitPrice", "downLimitPrice", "amount"})});

// markPrice has to stay last: setSecurityInfo cuts the list to its first three entries when the
// table has fewer than four columns.
const FieldList cryptoFundingRateColumns = {
    {"symbol", DT_SYMBOL, 0}, {"settlementTime", DT_TIMESTAMP, 0}, {"lastFundingRate", D, 0}, {"markPrice", D, 0}};

// setSecurityInfo reads these columns by the literal indexes 0 to 7, so a change of order here
// needs the same change there.
const FieldList cryptoSecurityInfoColumns = concat(
    {{{"symbol", DT_SYMBOL, 0}, {"contractType", DT_INT, 0}},
     decimals({"contractSize", "marginRatio", "tradeUnit", "takerRate", "makerRate"}),
     {{"deliveryCommissionMode", DT_INT, 0}}});

const FieldList cryptoPositionColumns = concat({{{"symbol", DT_STRING, 0}, {"accountType", DT_STRING, 0}}, positionFigures});
const FieldList cryptoDailyPositionColumns = concat(
    {{{"symbol", DT_STRING, 0}, {"accountType", DT_STRING, 0}, {"tradeDate", DT_DATE, 0}}, positionFigures});
// Money amounts are decimals while the ratios are DOUBLE, including marginRatio, which is a
// decimal in the security information table.
const FieldList cryptoEquityColumns = concat(
    {{{"tradeDate", DT_DATE, 0}, {"accountType", DT_STRING, 0}},
     decimals({"margin", "floatingPnl", "realizedPnl", "totalPnl", "cash", "marketValue", "totalEquity"}),
     {{"marginRatio", DT_DOUBLE, 0}, {"pnl", D, 0}, {"netValue", DT_DOUBLE, 0}, {"totalReturn", DT_DOUBLE, 0},
      {"ratio", DT_DOUBLE, 0}},
     decimals({"totalFee", "totalFundingFee"})});
// The first eleven names and their order match cryptoTradeOutputColumns, but symbol is a SYMBOL
// here and a STRING there; accountType is added at index 11.
const FieldList cryptoTradeColumns = {
    {"orderId", DT_LONG, 0},        {"symbol", DT_SYMBOL, 0},   {"direction", DT_INT, 0},
    {"sendTime", DT_TIMESTAMP, 0},  {"orderPrice", D, 0},       {"orderQty", D, 0},
    {"tradeTime", DT_TIMESTAMP, 0}, {"tradePrice", D, 0},       {"tradeQty", D, 0},
    {"orderStatus", DT_INT, 0},     {"label", DT_STRING, 0},    {"accountType", DT_STRING, 0}};
// Not interchangeable with the simulator's order list: index 5 is lowerLimit here and stopPrice
// there, and this list has no orderId.
const FieldList cryptoOrderColumns = {
    {"symbol", DT_STRING, 0},  {"symbolSource", DT_STRING, 0}, {"timestamp", DT_TIMESTAMP, 0},
    {"orderType", DT_INT, 0},  {"price", D, 0},                {"lowerLimit", D, 0},
    {"upperLimit", D, 0},      {"orderQty", D, 0},             {"direction", DT_INT, 0},
    {"slippage", D, 0},        {"validity", DT_INT, 0},        {"expireTime", DT_TIMESTAMP, 0}};

}  // namespace vlm::BacktestPlugin
