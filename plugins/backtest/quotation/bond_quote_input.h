// One CFETS bond quote row turned into the bond simulator's quote record: levels and
// trades with prices scaled to integers (× 100,000, halves away from zero).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plugins/backtest/quotation/bond_quotation_source.h"
#include "plugins/matching_engine/core/xbond_records.h"

namespace vlm::BacktestPlugin {

// The bond engine's buffers for one quote row: read buffers for arrays that can't be read
// in place, the row's best bid and ask prices (0 without levels), and its trade prices
// (null as 0) and trade yields, which the engine keeps.
struct BondLevelScratch {
  std::vector<double> tradePrices;
  std::vector<long long> tradeQtys;
  std::vector<int> tradeSettlTypes;
  std::vector<double> tradeYields;
  std::vector<double> bidPrices;
  std::vector<double> askPrices;
  std::vector<long long> bidQtys;
  std::vector<long long> askQtys;
  std::vector<int> bidSettlTypes;
  std::vector<int> askSettlTypes;
  double bestBid = 0;
  double bestAsk = 0;
  std::vector<double> tradePricesOrZero;
  std::vector<double> tradeYieldsCopy;
};

// A bond price as the simulator's integer: 0 for the DOUBLE null and for values that are
// not finite or leave 64 bits, else price × 100000 rounded half away from zero.
long long scaleBondPrice(double price);

// Checks batch row `p` of `source` and returns its symbolSource code: 1 "X_BOND", 2 "ESP",
// 3 "CFFEX_BOND". Refuses rows whose level or trade columns disagree in length ("the
// number of bidPrice and bidQty must be equal. " ...), more than 1024 levels a side, and
// any other symbolSource ("symbolSource must be X_BOND, ESP or CFFEX_BOND").
int checkBondQuoteRow(const BondQuotationSource& source, int p);

// Fills `quote` and `scratch` from batch row `p` of `source` (checked by
// checkBondQuoteRow), reading each of the row's arrays once: with `message`, every array
// is also copied into the message's vector as it is read. The party vectors follow the
// level counts when the simulator's exchange is "CFFEX".
void readBondQuoteRow(std::string_view simulatorExchange, const BondQuotationSource& source,
                      MatchingEnginePlugin::XBondQuote& quote, BondLevelScratch& scratch, int p,
                      const CfetsMessageArrays* message);

// checkBondQuoteRow, then readBondQuoteRow without a message; returns the symbolSource code.
int buildBondQuoteInput(std::string_view simulatorExchange, const BondQuotationSource& source,
                        MatchingEnginePlugin::XBondQuote& quote, BondLevelScratch& scratch, int p);

}  // namespace vlm::BacktestPlugin
