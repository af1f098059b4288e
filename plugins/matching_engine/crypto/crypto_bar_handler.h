// The per-symbol handler of the crypto minute-bar (data type 14) and day-bar (15)
// simulators. A bar carries no order book: an order fills at one price (a limit order at
// its own price, a market order at a price of the bar) for at most the bar's volume
// times orderBookMatchingRatio.
//
// Minute bars: limit orders rest and are matched at each later bar against its low
// (buys) or high (sells); market orders fill at the latest bar's close and the rest is
// cancelled. Day bars: every order is filled or cancelled against one bar, at its close
// (matchingMode 1) or open.
#pragma once

#include <unordered_set>

#include "plugins/matching_engine/core/crypto_handler.h"
#include "plugins/matching_engine/crypto/crypto_quotes.h"

namespace vlm::MatchingEnginePlugin {

class CryptoMidLowSnapshotHandler : public CryptoHandler {
 public:
  CryptoMidLowSnapshotHandler(const std::string& symbol, const HandlerContext& context);

  void reportOrderStatus(const UserOrderRecord& order, long long time, const int128& tradePrice,
                         const int128& tradeQty, int status, const int128& priorQueue,
                         const std::string& message) override;

  void onBar(const CryptoBarQuote& bar);
  void insertUserOrder(UserOrderRecord& order);
  void insertAndFlush(UserOrderRecord& order) {
    insertUserOrder(order);
    appendMatchResults();
  }
  void advanceTime(long long time);
  void resetState(bool cancelOrders);
  // Bars have no queue: always the eight base columns.
  TablePtr getOpenOrders() { return openOrderTable(false); }

  // The checks and the fill of one order at reference price `p` of `bar`, at time `t`.
  void checkAndMatchOrder(const CryptoBarQuote& bar, UserOrderRecord& order, const int128& p, long long t);
  void matchMarketOrderOnBar(const CryptoBarQuote& bar, UserOrderRecord& order, long long t, long long q);
  void matchOrderOnQuote(const CryptoBarQuote& bar, UserOrderRecord& order, long long t);
  void matchRestingOrders(Book& book, long long t);

 private:
  void enterBook(const UserOrderRecord& order);
  // Cancels what is left of an order that may not rest.
  void cancelRest(UserOrderRecord& order, long long t);

  CryptoBarQuote currentBar;
  int dayBarMode;                              // 0 minute bars, 1 day bars
  std::unordered_set<long long> tradeFlagIds;  // orders whose next fill counts as "on arrival"
};

}  // namespace vlm::MatchingEnginePlugin
