// The quote matching of the bond handler: depth walks of new orders, the crossing of
// resting orders with a new quote's levels, and the trade pass.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_set>

#include "plugins/matching_engine/bond/xbond_snapshot_handler.h"
#include "plugins/matching_engine/core/ratio_share.h"

namespace vlm::MatchingEnginePlugin {

namespace xbond_matching_detail {

// One side of a quote, as the walks see it.
struct Side {
  // These are references into the quote, so lowering a quantity through a Side uses up the quote
  // itself, and a Side must not outlive its quote.
  std::vector<long long>& prices;
  std::vector<long long>& qtys;
  std::vector<int>& settl;
  std::vector<std::string>& parties;
  // The shortest of the three arrays bounds the walks, so arrays of uneven length are not read
  // past their end. Parties are left out because party() returns an empty string for a missing
  // one.
  size_t size() const { return std::min(prices.size(), std::min(qtys.size(), settl.size())); }
  std::string party(size_t i) const { return i < parties.size() ? parties[i] : std::string(); }
};

Side opposite(XBondQuote& quote, bool isBuy) {
  if (isBuy) return {quote.askPrices, quote.askQtys, quote.askSettlTypes, quote.askParties};
  return {quote.bidPrices, quote.bidQtys, quote.bidSettlTypes, quote.bidParties};
}

}  // namespace xbond_matching_detail

using namespace xbond_matching_detail;

// Rounds a possible fill down to a tradable amount, and 0 means no fill. A CFFEX buy of 250 gives
// 200, while a CFFEX sell is left as it is. In lots, 99999 gives 0 and 170000 gives 150000.
// Otherwise 25000000 gives 20000000.
long long XBondSnapshotHandler::cutToRule(const XBondUserOrderRecord& order, long long fill) const {
  if (isCffex) return order.isBuy ? fill - fill % 100 : fill;
  if (bondFlags.tradeInLots) return fill < 100000 ? 0 : fill - fill % 50000;
  return fill - fill % 10000000;
}

// Uses the same steps as cutToRule, but tests the whole order instead of rounding it: in lots
// 150000 passes and 120000 does not.
bool XBondSnapshotHandler::quantityAllowed(const XBondUserOrderRecord& order) const {
  long long q = order.qty;
  if (isCffex) return !order.isBuy || q % 100 == 0;
  if (bondFlags.tradeInLots) return q >= 100000 && q % 50000 == 0;
  return q >= 10000000 && q % 10000000 == 0;
}

// Callers must pass the open quantity as it was before the fill is subtracted, since equality is
// what shows that the fill exhausts it. Even then an order awaiting its paired leg stays partly
// filled.
int XBondSnapshotHandler::fillStatus(const XBondUserOrderRecord& order, long long fill, long long open) const {
  if (fill != open || order.awaitingPairedLeg) return STATUS_PARTLY_FILLED;
  return isOrderComplete(order) ? STATUS_FILLED : STATUS_PARTLY_FILLED;
}

// Walks the opposite levels from the best price and lowers order.remainingQty by each fill, so the
// caller reads the unfilled rest from the order. When report is false, nothing is reported and the
// quote keeps its quantities.
void XBondSnapshotHandler::matchLimitAgainstDepth(XBondQuote& quote, long long time, XBondUserOrderRecord& order,
                                                  bool resting, long long queueAhead, bool report) {
  Side side = opposite(quote, order.isBuy);
  const double ratio = config->orderBookMatchingRatio;
  for (size_t i = 0; i < side.size(); ++i) {
    const long long level = side.prices[i];
    if (order.remainingQty <= 0 || level == 0) break;
    // Levels get worse with depth, so the first one beyond the working price ends the walk. A
    // level of another settlement type is merely skipped, because a deeper one may still match.
    if (order.isBuy ? level > order.workingPrice : level < order.workingPrice) break;
    if (side.settl[i] != order.settlType) continue;
    long long available = ratioShare(side.qtys[i], ratio);
    if (available <= 0) continue;
    long long fill = cutToRule(order, std::min(order.remainingQty, available));
    // A level too small for the trading step is passed over, not treated as the end: 80000 in lots
    // is cut to 0, but the next level may offer enough.
    if (fill <= 0) continue;
    if (report) {
      int status = fillStatus(order, fill, order.remainingQty);
      endMatchNanos = matchStamp();
      // A resting order trades at its own price and a new one at the level's price. A resting buy
      // at 101 against an ask of 100 fills at 101; a new buy at 101 fills at 100.
      double price = static_cast<double>(resting ? order.workingPrice : level) / XBOND_PRICE_FACTOR;
      reportOrderStatus(order, time, price, fill, status, queueAhead, "", side.party(i), true);
      side.qtys[i] -= fill;
    }
    order.remainingQty -= fill;
  }
}

// Has no price check, so it goes as deep as the quantity needs. lastFillPrice ends as the price of
// the last level that filled and keeps the caller's value if none did.
void XBondSnapshotHandler::matchMarketAgainstDepth(XBondQuote& quote, long long time, XBondUserOrderRecord& order,
                                                   long long& lastFillPrice, bool report, long long queueAhead) {
  Side side = opposite(quote, order.isBuy);
  const double ratio = config->orderBookMatchingRatio;
  for (size_t i = 0; i < side.size(); ++i) {
    const long long level = side.prices[i];
    if (order.remainingQty <= 0 || level == 0) break;
    if (side.settl[i] != order.settlType) continue;
    long long available = ratioShare(side.qtys[i], ratio);
    if (available <= 0) continue;
    long long fill = cutToRule(order, std::min(order.remainingQty, available));
    if (fill <= 0) continue;
    lastFillPrice = level;
    if (report) {
      int status = fillStatus(order, fill, order.remainingQty);
      endMatchNanos = matchStamp();
      reportOrderStatus(order, time, static_cast<double>(level) / XBOND_PRICE_FACTOR, fill, status, queueAhead, "",
                        side.party(i), true);
    }
    side.qtys[i] -= fill;
    order.remainingQty -= fill;
  }
}

void XBondSnapshotHandler::matchBookAgainstQuote(Book& book, long long time) {
  // The walk of an entry stops at the first opposite level that does not cross it,
  // whatever its settlement type. The book goes from the best price down, so once the
  // best opposite level does not cross an entry it crosses none of the entries after it.
  const std::vector<long long>& opposite = book.buySide() ? currentQuote.askPrices : currentQuote.bidPrices;
  // An empty side and a zero first price both give 0, which means there is nothing to cross.
  const long long best = opposite.empty() ? 0 : opposite[0];
  for (auto it = book.begin(); it != book.end();) {
    XBondRestingOrder& entry = it->second;
    if (entry.restingQty != 0 && (best == 0 || (entry.isBuy ? best > entry.workingPrice : best < entry.workingPrice)))
      break;
    if (entry.restingQty == 0) {
      it = book.erase(it);
      continue;
    }
    // The depth walk works on remainingQty, while the book tracks the open amount in restingQty.
    // The copy carries one into the other, and only restingQty is written back, so the entry's own
    // remainingQty is not touched here.
    XBondUserOrderRecord copy = entry;
    copy.remainingQty = entry.restingQty;
    matchLimitAgainstDepth(currentQuote, time, copy, true, entry.queueAhead, true);
    if (copy.remainingQty == 0) {
      it = book.erase(it);
      continue;
    }
    entry.restingQty = copy.remainingQty;
    ++it;
  }
}

// Counts only trades before tradeCursor, so the trade being matched is excluded. For a buy at 100,
// trades at 99 and 100 count and one at 101 does not.
long long XBondSnapshotHandler::tradedVolumeThrough(const XBondQuote& trades, const XBondRestingOrder& entry) const {
  long long volume = 0;
  size_t end = std::min<size_t>(trades.tradeCursor, trades.tradePrices.size());
  for (size_t k = 0; k < end; ++k) {
    if (trades.tradeSettlTypes[k] != entry.settlType) continue;
    long long p = trades.tradePrices[k];
    if (entry.isBuy ? p <= entry.workingPrice : p >= entry.workingPrice) volume += trades.tradeQtys[k];
  }
  return volume;
}

// Runs one pass per distinct settlement type, in order of first appearance: types 1, 2, 1 give a
// pass for 1 and then one for 2. The scan restarts from 0 each time because a pass leaves the
// cursor at the end.
void XBondSnapshotHandler::matchTradesBySettlType(XBondQuote& quote, long long time) {
  const size_t n = std::min(quote.tradePrices.size(), std::min(quote.tradeQtys.size(), quote.tradeSettlTypes.size()));
  std::unordered_set<int> done;
  while (true) {
    quote.tradeCursor = 0;
    while (quote.tradeCursor < n && done.count(quote.tradeSettlTypes[quote.tradeCursor])) ++quote.tradeCursor;
    if (quote.tradeCursor >= n) break;
    int settlType = quote.tradeSettlTypes[quote.tradeCursor];
    done.insert(settlType);
    matchBooksAgainstTrades(quote, time, settlType);
  }
  quote.tradeCursor = n;
}

void XBondSnapshotHandler::matchBooksAgainstTrades(XBondQuote& quote, long long time, int settlType) {
  const size_t n = std::min(quote.tradePrices.size(), std::min(quote.tradeQtys.size(), quote.tradeSettlTypes.size()));
  // The sell book starts from the cursor the caller placed on the first trade of this type; the
  // buy book has to rewind it. Each book gets its own walk and sees the full quantity of each
  // trade.
  for (Book* book : {&sellBook, &buyBook}) {
    TradeWalk walk;
    walk.book = book;
    walk.entry = book->begin();
    walk.levelPrice = book->empty() ? 0 : walk.entry->second.workingPrice;
    if (book == &buyBook) quote.tradeCursor = 0;
    for (; quote.tradeCursor < n && walk.entry != book->end(); ++quote.tradeCursor) {
      if (quote.tradeSettlTypes[quote.tradeCursor] != settlType) continue;
      long long quantity = quote.tradeQtys[quote.tradeCursor];
      matchBookAgainstTrade(walk, time, quote, quantity, settlType);
    }
  }
  quote.tradeCursor = n;
  // The queue ahead of every entry of the type shrinks by the volume traded at or through
  // its price (tradedVolumeThrough over all the trades), read from the trades' cumulative
  // volume by price.
  std::vector<std::pair<long long, long long>> byPrice;  // (price, volume at or below it)
  for (size_t k = 0; k < n; ++k)
    if (quote.tradeSettlTypes[k] == settlType) byPrice.emplace_back(quote.tradePrices[k], quote.tradeQtys[k]);
  std::sort(byPrice.begin(), byPrice.end());
  // Turns quantities into running totals. Trades (100, 5), (99, 3), (100, 2) sort to 3, 2, 5 and
  // become 3, 5, 10. A buy at 99 then reads 3, and a sell at 100 reads 10 - 3 = 7.
  for (size_t k = 1; k < byPrice.size(); ++k) byPrice[k].second += byPrice[k - 1].second;
  const long long total = byPrice.empty() ? 0 : byPrice.back().second;
  auto volumeThrough = [&](const XBondRestingOrder& entry) {
    const long long p = entry.workingPrice;
    auto below = [](const std::pair<long long, long long>& t, long long price) { return t.first < price; };
    if (entry.isBuy) {  // trades at or below the price
      // upper_bound steps past all trades at the price itself, so the element before it holds the
      // complete total for that price.
      auto it = std::upper_bound(byPrice.begin(), byPrice.end(), p,
                                 [](long long price, const std::pair<long long, long long>& t) { return price < t.first; });
      return it == byPrice.begin() ? 0LL : std::prev(it)->second;
    }
    auto it = std::lower_bound(byPrice.begin(), byPrice.end(), p, below);  // trades at or above the price
    return it == byPrice.begin() ? total : total - std::prev(it)->second;
  };
  // Must follow both walks: they compare volume counted from the start of the pass with queueAhead
  // as it stood then, so shrinking the queue earlier would count the same trades twice.
  for (Book* book : {&sellBook, &buyBook}) {
    for (auto& entry : *book) {
      if (entry.second.settlType != settlType) continue;
      long long volume = volumeThrough(entry.second);
      // Entries further down the book have worse prices, which no more volume can have reached, so
      // the first zero ends the loop.
      if (volume == 0) break;
      entry.second.queueAhead -= volume;
    }
  }
}

// Spends one trade's quantity on the book, first on the queue ahead of an entry and then on the
// entry itself. The position and level counters live in walk, so the next trade resumes where this
// one stopped.
void XBondSnapshotHandler::matchBookAgainstTrade(TradeWalk& walk, long long time, const XBondQuote& trades,
                                                 long long& quantity, int settlType) {
  const size_t cursor = trades.tradeCursor;
  const long long tradePrice = trades.tradePrices[cursor];
  const bool sellSide = walk.book == &sellBook;
  while (walk.entry != walk.book->end()) {
    if (quantity == 0) return;
    XBondRestingOrder& entry = walk.entry->second;
    if (entry.settlType != settlType) {
      ++walk.entry;
      continue;
    }
    const long long price = entry.workingPrice;
    if (price != walk.levelPrice) {
      walk.levelPrice = price;
      walk.filledAtLevel = 0;
      walk.countedAtLevel = tradedVolumeThrough(trades, entry);
      // Adds what this trade already spent at better prices, which the count of earlier trades
      // lacks: a trade of 10 with 6 left adds 4.
      if (sellSide ? tradePrice > price : tradePrice < price)
        walk.countedAtLevel += trades.tradeQtys[cursor] - quantity;
    }
    if (sellSide ? tradePrice < price : tradePrice > price) return;
    // Fills made at this price during the pass are also in countedAtLevel, so they are added here
    // to keep both sides comparable. With 30 ahead and 10 counted, a trade of 50 loses 20 to the
    // queue and leaves 30 for the entry.
    long long ahead = entry.queueAhead + walk.filledAtLevel;
    if (walk.countedAtLevel < ahead) {
      long long use = std::min(quantity, ahead - walk.countedAtLevel);
      walk.countedAtLevel += use;
      quantity -= use;
      if (quantity == 0) return;
    }
    if (entry.restingQty == 0) {
      ++walk.entry;
      continue;
    }
    long long fill = cutToRule(entry, std::min(quantity, entry.restingQty));
    // Too little is left for one trading step, so this trade ends and the entry keeps its place
    // for the next one.
    if (fill <= 0) return;
    int status = fillStatus(entry, fill, entry.restingQty);
    quantity -= fill;
    walk.filledAtLevel += fill;
    walk.countedAtLevel += fill;
    entry.restingQty -= fill;
    reportOrderStatus(entry, time, static_cast<double>(price) / XBOND_PRICE_FACTOR, fill, status, 0, "", "", true);
    // Erasing comes last because entry refers into the book and the report above still reads it;
    // erase also supplies the next position for the walk.
    if (entry.restingQty == 0) walk.entry = walk.book->erase(walk.entry);
  }
}

}  // namespace vlm::MatchingEnginePlugin
