// The book of one cryptocurrency account: its totals and one record per symbol, kept in
// byte order of the symbols. SpotManager books the spot account, FutureManager the
// futures and option accounts. The account engine writes each symbol's reference data,
// then calls checkOrder and addOpenOrder for a new order, openPosition or closePosition
// for each fill, removeOpenOrder when an order ends, updateMarkPrice for each mark price
// and the funding operations as time moves on.
//
// Amounts are decimal128, computed in the order written; a failing operator stops the
// operation with the steps before it kept.
#pragma once

#include <map>
#include <string>

#include "plugins/backtest/accounts/crypto_book_records.h"

namespace vlm::BacktestPlugin {

class SecurityManager {
 public:
  virtual ~SecurityManager() = default;

  // Totals of the account.
  decimal128 cash;            // available cash: opening orders freeze cash here
  decimal128 totalFee;        // fees (and futures funding) paid, negative
  decimal128 floatingPnl;     // the sum of the symbols' floating profit
  decimal128 realizedPnl;     // of closed quantities, net of fees
  decimal128 marketValue;     // spot: the held coins at their mark prices
  decimal128 positionMargin;  // futures: margin of the open positions, negative
  decimal128 fundingFee;      // futures: funding paid, negative
  std::map<std::string, SymbolAccount> accounts;
  int tradeDate = 0;  // the account's current trading day (DATE)

  // Returns 0, or 3 when a futures position leaves cash negative.
  virtual int updateMarkPrice(const std::string& symbol, decimal128 price) = 0;
  // Fills the order's frozen amounts and tells whether the account can take it.
  virtual bool checkOrder(const std::string& symbol, OpenOrder& order) const = 0;
  // Stores the order and freezes what it needs; an id that is already open is refused.
  virtual void addOpenOrder(int orderId, const std::string& symbol, const OpenOrder& order) = 0;
  // Books a fill of an opening order; false when cash is negative after it.
  virtual bool openPosition(int orderId, const std::string& symbol, const Fill& fill, bool isTaker) = 0;
  // Books a fill of a closing order; returns the order after the update.
  virtual OpenOrder closePosition(int orderId, const std::string& symbol, const Fill& fill, bool isTaker) = 0;
  // Ends an order: what an opening order still holds goes back to cash, what a closing
  // order did not fill back to the available quantity of its side.
  virtual void removeOpenOrder(int orderId, const std::string& symbol);
  virtual bool settleFunding(long long time) { return true; }
  virtual void skipFundingBefore(long long time) {}
  // Cash frozen by open orders, as a positive amount.
  virtual decimal128 frozenOrderCash() const { return decimal128(); }

  // The record of `symbol`, made on first use with every field zero but a margin factor 1.
  SymbolAccount& symbolAccount(const std::string& symbol) { return accounts[symbol]; }
  // Writes a symbol's reference data and the factors derived from it.
  void setSymbolReference(const std::string& symbol, const SymbolReference& reference);

 protected:
  // The totals' changes of one operation, added in this order.
  struct Deltas {
    decimal128 cash, totalFee, floatingPnl, realizedPnl, marketValue, positionMargin, fundingFee;
  };
  void apply(const Deltas& d);

  // Checked look-ups: a symbol the book doesn't hold or an order that isn't open throws
  // a RuntimeException naming it.
  SymbolAccount& requireSymbol(const std::string& symbol);
  const SymbolAccount& requireSymbol(const std::string& symbol) const;
  static OpenOrder& requireOrder(SymbolAccount& account, int orderId, const std::string& symbol);
  // Stores a copy of the order; an order id that is already open is refused.
  static void insertOrder(SymbolAccount& account, int orderId, const std::string& symbol, const OpenOrder& order);

  // The fee at `rate` of `qty` at `price`: a part per contract and a part on the notional.
  static decimal128 fee(const SymbolAccount& s, decimal128 rate, decimal128 qty, decimal128 price) {
    return ((qty * s.perContractFeeFactor) * rate) + (((price * qty) * s.perNotionalFeeFactor) * rate);
  }
  // A symbol without a mark price takes the price of its first fill as its mark.
  static void markAtFirstFill(SymbolAccount& s, decimal128 price) {
    if (s.hasMarkPrice) return;
    s.markPrice = price;
    s.hasMarkPrice = true;
  }

  // One side of a symbol's record.
  struct Side {
    decimal128& position;
    decimal128& avgPrice;
    decimal128& availableQty;
    decimal128& openQty;
    decimal128& openValue;
    LotQueue<DecimalLot>& lots;
    decimal128& tradeVolume;
    decimal128& tradeValue;
  };
  static Side side(SymbolAccount& s, bool isLong);
  // Adds an opening fill to a side: the lot, the opened and traded quantity and value and
  // the average price.
  static void addToSide(const SymbolAccount& s, Side side, const Fill& fill);
  // Closes `qty` of a side's lots oldest first, calling take(lotPrice, part) for each
  // part, and keeps the side's quantity and average price; the opened quantity and value
  // stay. More than the side holds throws "Close position failed." before any change.
  template <class Take>
  static void closeFromLots(Side side, LotQueue<DecimalLot>& lots, decimal128 qty, Take take);
  [[noreturn]] static void throwCloseFailed();
};

template <class Take>
void SecurityManager::closeFromLots(Side side, LotQueue<DecimalLot>& lots, decimal128 qty, Take take) {
  if (qty > side.position) throwCloseFailed();
  decimal128 consumed;
  while (qty > consumed) {
    if (lots.empty()) throwCloseFailed();
    DecimalLot& lot = lots.front();
    decimal128 part = qty - consumed < lot.qty ? qty - consumed : lot.qty;
    decimal128 price = lot.price;
    take(price, part);
    if (part == lot.qty) {
      lots.pop_front();
    } else {
      lot.qty = lot.qty - part;
    }
    decimal128 held = side.position;
    side.position = held - part;
    side.avgPrice =
        side.position == decimal128() ? decimal128() : ((side.avgPrice * held) - (price * part)) / side.position;
    consumed = consumed + part;
  }
}

}  // namespace vlm::BacktestPlugin
