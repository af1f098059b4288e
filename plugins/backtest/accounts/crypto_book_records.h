// The records of the cryptocurrency account books: per-symbol accounts with their lots,
// open orders and funding schedule, and the fills and funding entries booked into them.
// Every amount is a decimal128 (8 places).
#pragma once

#include <map>
#include <vector>

#include "plugins/backtest/accounts/decimal128.h"
#include "plugins/backtest/accounts/lot_queue.h"

namespace vlm::BacktestPlugin {

struct DecimalLot {
  decimal128 qty;  // still open
  decimal128 price;
};

// An order as the books see it: built by the account engine when the order is
// submitted, its frozen amounts filled by checkOrder, stored by addOpenOrder and
// updated by the fills.
struct OpenOrder {
  bool isLong = false;  // acts on the long side: buy_open (1) and sell_close (3)
  bool isOpen = false;  // opens a position: buy_open (1) and sell_open (2)
  decimal128 qty;
  decimal128 price;
  decimal128 filledQty;
  decimal128 filledValue;
  decimal128 frozenMargin;  // futures: margin still frozen, negative
  decimal128 frozenAmount;  // spot: the order amount, negative for a buy, positive for a sell
  decimal128 frozenFee;     // fee still frozen, negative
};

struct Fill {
  decimal128 qty;
  decimal128 price;
};

// One row of a perpetual contract's funding schedule.
struct FundingEntry {
  long long time = 0;  // settlement time, a timestamp
  decimal128 rate;
  decimal128 markPrice;
  bool hasMarkPrice = false;  // the row has a mark price above 0
};

// What a symbol's book held at the end of one settled day.
struct DailyPositionRecord {
  int tradeDate = 0;
  decimal128 longPosition;
  decimal128 longPriceRef;  // the average price of the long lots
  decimal128 shortPosition;
  decimal128 shortPriceRef;
  decimal128 longOpenQty;
  decimal128 longOpenCost;  // the opened value, contract multiplier included
  decimal128 shortOpenQty;
  decimal128 shortOpenCost;
  decimal128 todayBuyVolume;
  decimal128 todayBuyValue;
  decimal128 todaySellVolume;
  decimal128 todaySellValue;
};

// A symbol's reference data as the account engine reads it.
struct SymbolReference {
  decimal128 contractSize = decimal128::fromInteger(1);
  decimal128 marginRatio;
  decimal128 tradeUnit = decimal128::fromInteger(1);
  decimal128 takerRate;
  decimal128 makerRate;
  int deliveryCommissionMode = 2;  // 1: fee per contract, 2: fee on the notional
};

struct SymbolAccount {
  // Reference data, written by the account engine (setSymbolReference).
  decimal128 contractMultiplier;  // contractSize x tradeUnit
  decimal128 makerRate;
  decimal128 takerRate;
  decimal128 maxFeeRate;  // the larger of the two: orders freeze fees at this rate
  decimal128 perContractFeeFactor;  // 1 in fee mode 1, else 0
  decimal128 perNotionalFeeFactor;  // contractMultiplier in fee mode 2, else 0
  decimal128 marginFactor = decimal128::fromInteger(1);  // contractMultiplier x marginRatio
  std::vector<FundingEntry> fundingEntries;  // ascending by time
  size_t fundingCursor = 0;                  // the first entry not yet booked or skipped
  // Books.
  decimal128 floatingPnl;
  decimal128 realizedPnl;  // before fees
  decimal128 markPrice;
  bool hasMarkPrice = false;  // a mark price was set (or taken from the first fill)
  decimal128 longPosition;
  decimal128 longAvgPrice;
  decimal128 shortPosition;
  decimal128 shortAvgPrice;
  decimal128 longAvailableQty;  // not frozen by open closing orders
  decimal128 shortAvailableQty;
  // Opened quantity and value (price x quantity x contractMultiplier) of each side:
  // only opening fills change them, so their ratio is the average of all openings.
  decimal128 longOpenQty;
  decimal128 longOpenValue;
  decimal128 shortOpenQty;
  decimal128 shortOpenValue;
  LotQueue<DecimalLot> longLots;  // oldest first
  LotQueue<DecimalLot> shortLots;
  // Opening fills of each side (the account engine reports and resets them).
  decimal128 todayBuyVolume;
  decimal128 todayBuyValue;
  decimal128 todaySellVolume;
  decimal128 todaySellValue;
  std::map<long long, OpenOrder> openOrders;  // by order id, so in submission order
  std::vector<DailyPositionRecord> dailyRecords;  // one per settled day, written by the account engine
};

}  // namespace vlm::BacktestPlugin
