// The column lists of the cryptocurrency engine: its simulators' order-event columns,
// its input tables (quotations, funding rates, security information), its result tables
// and its message classes. Built once, when the module loads.
#pragma once

#include <vector>

#include "plugins/backtest/common/field.h"

namespace vlm::BacktestPlugin {

using FieldList = std::vector<vlm::Field>;

// The order events an account's simulator reports: orderId, symbol, direction, sendTime,
// orderPrice, orderQty, tradeTime, tradePrice, tradeQty, orderStatus, label (11).
extern const FieldList cryptoTradeOutputColumns;
// openVolumeWithBetterPrice, openVolumeWithWorsePrice, openVolumeAtOrderPrice,
// priorOpenVolumeAtOrderPrice (DECIMAL128), depthWithBetterPrice (INT).
extern const FieldList cryptoQueuePositionColumns;
// The open orders of an account without a simulator: orderId, timestamp, symbol, price,
// totalQty, openQty, direction, isMatching (8).
extern const FieldList cryptoOpenOrderColumns;

// The simulator's own tables: quotations by quotation kind (0 and 3 snapshots, 1
// snapshots with trades, 2 bars) and user orders.
const FieldList& cryptoSimulatorQuoteColumns(int quoteKind);
extern const FieldList cryptoSimulatorOrderColumns;  // 10

// The quotation tables users append: snapshots (15, 17 with trade arrays) and bars (12).
extern const FieldList cryptoSnapshotQuotationColumns;
extern const FieldList cryptoTradeSnapshotQuotationColumns;
extern const FieldList cryptoBarQuotationColumns;
// The funding-rate table (3 columns, a fourth markPrice optional) and the security
// information table (8).
extern const FieldList cryptoFundingRateColumns;
extern const FieldList cryptoSecurityInfoColumns;

// Results: "CryptocurrencyPosition" (12), "DailyPosition" (13), "CryptocurrencyEquity"
// (16), "Trade" (12) and the order tuple's class "Order" (12).
extern const FieldList cryptoPositionColumns;
extern const FieldList cryptoDailyPositionColumns;
extern const FieldList cryptoEquityColumns;
extern const FieldList cryptoTradeColumns;
extern const FieldList cryptoOrderColumns;

// The account-side columns of one order event of a simulator batch, by position.
enum CryptoTradeColumn : int {
  TRADE_ORDER_ID = 0,
  TRADE_SYMBOL = 1,
  TRADE_TIME = 6,
  TRADE_PRICE = 7,
  TRADE_QTY = 8,
  TRADE_STATUS = 9,
  TRADE_FLAG = 11,
  TRADE_COLUMN_COUNT = 12,
};

}  // namespace vlm::BacktestPlugin
