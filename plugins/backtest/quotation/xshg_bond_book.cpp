/*
 * Collects bond levels and trades by symbol and turns them into ready quotes. addQuote() and
 * addTrade() only fill a symbol's pending lists and queue its book once; sortBondQuoteLevels()
 * then sorts the levels, moves everything into ready quotes and empties the queues. Levels go
 * before trades, so that trades join the quote just made for their symbol. The levels' time is
 * pendingTime, which must be right before that call. clearReady() empties the ready quotes and
 * frees their pool places for reuse.
 */
#include "plugins/backtest/quotation/xshg_bond_book.h"

#include <algorithm>

#include "plugins/backtest/quotation/bond_quote_input.h"

namespace vlm::BacktestPlugin {

namespace xshg_bond_book {

constexpr int SETTLEMENT_TYPE = 2;  // Shanghai exchange bonds settle on one day

// Appends the levels to one side of the quote, in the order given.
void appendSide(const std::vector<BondLevelRecord>& levels, std::vector<long long>& prices,
                std::vector<long long>& qtys, std::vector<int>& settlTypes, std::vector<std::string>& parties,
                std::vector<double>& cleans, std::vector<double>& dirties, std::vector<double>& yields) {
  // Every list gets one entry per level, so an index means the same level in all of them. Entries
  // already there stay in front.
  for (const BondLevelRecord& level : levels) {
    settlTypes.push_back(SETTLEMENT_TYPE);
    qtys.push_back(level.qty);
    prices.push_back(scaleBondPrice(level.clean));
    parties.push_back(level.party);
    cleans.push_back(level.clean);
    dirties.push_back(level.dirty);
    yields.push_back(level.yield);
  }
}

}  // namespace xshg_bond_book

template <class Before>
void stableSortLevels(std::vector<BondLevelRecord>& levels, Before before) {
  // A book has a few levels, usually in order already: an insertion sort moves nothing
  // then and needs no buffer; a long list takes the library's merge sort.
  if (levels.size() > 32) {
    std::stable_sort(levels.begin(), levels.end(), before);
    return;
  }
  // Everything before i is in order. For bids 101, 103, 102 the first pass gives 103, 101, 102;
  // the second moves 101 up one place and puts 102 between them.
  for (size_t i = 1; i < levels.size(); ++i) {
    if (!before(levels[i], levels[i - 1])) continue;
    BondLevelRecord moving = std::move(levels[i]);
    size_t j = i;
    // Only levels strictly after the moving one are passed: equal ones keep their order.
    do {
      levels[j] = std::move(levels[j - 1]);
      --j;
    } while (j > 0 && before(moving, levels[j - 1]));
    levels[j] = std::move(moving);
  }
}

// Highest clean price first. The comparison must stay strict: with >= equal prices would change
// places, and std::stable_sort would get an invalid ordering.
void sortBidLevels(std::vector<BondLevelRecord>& levels) {
  stableSortLevels(levels, [](const BondLevelRecord& a, const BondLevelRecord& b) { return a.clean > b.clean; });
}

// Lowest clean price first, so the best level leads on this side too.
void sortAskLevels(std::vector<BondLevelRecord>& levels) {
  stableSortLevels(levels, [](const BondLevelRecord& a, const BondLevelRecord& b) { return a.clean < b.clean; });
}

namespace xshg_bond_book {

void emptyQuote(MatchingEnginePlugin::XBondQuote& q) {
  for (auto* list : {&q.askPrices, &q.askQtys, &q.bidPrices, &q.bidQtys, &q.tradePrices, &q.tradeQtys}) list->clear();
  for (auto* list : {&q.askSettlTypes, &q.bidSettlTypes, &q.tradeSettlTypes}) list->clear();
  for (auto* list : {&q.askCleanPrices, &q.askDirtyPrices, &q.askYields, &q.bidCleanPrices, &q.bidDirtyPrices,
                     &q.bidYields, &q.tradeYields})
    list->clear();
  q.askParties.clear();
  q.bidParties.clear();
  // Zero also means "no time yet" to sortBondQuoteLevels(), which then gives a quote made by
  // trades its time.
  q.time = 0;
  q.tradeCount = 0;
  q.tradeCursor = 0;
  q.accruedInterest = 0;
}

}  // namespace xshg_bond_book

using namespace xshg_bond_book;

BondSymbolBook& XshgBondQuoteBook::symbolBook(std::string_view symbol) {
  // The levels of a book come row after row: the last symbol's entry is checked first.
  if (lastBook_ && lastBook_->symbol == symbol) return *lastBook_;
  auto found = index_.find(symbol);
  if (found != index_.end()) return *(lastBook_ = books_[found->second].get());
  // Books are held by pointer, so their addresses stay good when books_ grows; lastBook_, the
  // queues and the ready quotes all keep such addresses.
  books_.push_back(std::make_unique<BondSymbolBook>());
  books_.back()->symbol.assign(symbol);
  index_.emplace(books_.back()->symbol, books_.size() - 1);
  return *(lastBook_ = books_.back().get());
}

void XshgBondQuoteBook::addQuote(BondSymbolBook& book, double accruedInterest, const BondLevelRecord* bid,
                                 const BondLevelRecord* ask) {
  // A flag is needed, as a call may bring neither bid nor ask and leave both lists empty. Such a
  // book is queued but makes no quote.
  if (!book.quotePending) {
    book.quotePending = true;
    quoteOrder_.push_back(&book);
  }
  // One value per book: the latest call's wins.
  book.pendingAccruedInterest = accruedInterest;
  if (ask) book.pendingAsks.push_back(*ask);
  if (bid) book.pendingBids.push_back(*bid);
}

void XshgBondQuoteBook::addTrade(BondSymbolBook& book, long long time, double clean, long long volume, double yield) {
  // The empty list stands for "not queued yet", so this test must come before the push below. The
  // four trade lists grow together and are cleared together.
  if (book.pendingTradeCleans.empty()) tradeOrder_.push_back(&book);
  book.pendingTradeTicks.push_back(scaleBondPrice(clean));
  book.pendingTradeVolumes.push_back(volume);
  book.pendingTradeYields.push_back(yield);
  book.pendingTradeCleans.push_back(clean);
  book.pendingTradeTime = time;
}

ReadyBondQuote& XshgBondQuoteBook::newReady(BondSymbolBook& book) {
  // The first readyOrder_.size() pool entries are in use, so the next one is free: with 2 of 3 in
  // use, entry 2 is taken; with all 3 in use, a fourth is made.
  if (readyOrder_.size() == readyPool_.size()) readyPool_.push_back(std::make_unique<ReadyBondQuote>());
  ReadyBondQuote& ready = *readyPool_[readyOrder_.size()];
  readyOrder_.push_back(&ready);
  ready.book = &book;
  // The book knows only its newest quote; an earlier one stays in readyOrder_.
  book.ready = &ready;
  return ready;
}

void XshgBondQuoteBook::sortBondQuoteLevels() {
  for (BondSymbolBook* book : quoteOrder_) {
    sortBidLevels(book->pendingBids);
    sortAskLevels(book->pendingAsks);
    if (!book->pendingBids.empty() || !book->pendingAsks.empty()) {
      // Levels of the same time are added to the book's quote. Another time starts a new quote and
      // leaves the earlier one as it was.
      const bool sameTime = book->ready && book->ready->quote.time == pendingTime;
      ReadyBondQuote& ready = sameTime ? *book->ready : newReady(*book);
      MatchingEnginePlugin::XBondQuote& q = ready.quote;
      q.time = pendingTime;
      q.accruedInterest = book->pendingAccruedInterest;
      appendSide(book->pendingBids, q.bidPrices, q.bidQtys, q.bidSettlTypes, q.bidParties, q.bidCleanPrices,
                 q.bidDirtyPrices, q.bidYields);
      appendSide(book->pendingAsks, q.askPrices, q.askQtys, q.askSettlTypes, q.askParties, q.askCleanPrices,
                 q.askDirtyPrices, q.askYields);
      ready.sent = false;
    }
    book->pendingBids.clear();
    book->pendingAsks.clear();
    // Lets the next addQuote() queue the book again.
    book->quotePending = false;
  }
  quoteOrder_.clear();
  for (BondSymbolBook* book : tradeOrder_) {
    // Trades go to the symbol's newest quote whatever its time; a new one is made only when there
    // is none.
    ReadyBondQuote& ready = book->ready ? *book->ready : newReady(*book);
    MatchingEnginePlugin::XBondQuote& q = ready.quote;
    // Trades replace those in the quote, unlike levels, which are appended: 3 trades followed by a
    // later batch of 2 leave 2.
    q.tradePrices = book->pendingTradeTicks;
    q.tradeQtys = book->pendingTradeVolumes;
    q.tradeSettlTypes.assign(book->pendingTradeTicks.size(), SETTLEMENT_TYPE);
    q.tradeYields = book->pendingTradeYields;
    q.tradeCount = static_cast<long long>(book->pendingTradeTicks.size());
    q.tradeCursor = 0;
    ready.tradeCleans = book->pendingTradeCleans;
    ready.sent = false;
    // A state made by trades alone takes the time of the waiting levels, or of its trades.
    if (q.time == 0) q.time = pendingTime != 0 ? pendingTime : book->pendingTradeTime;
    book->pendingTradeTicks.clear();
    book->pendingTradeVolumes.clear();
    book->pendingTradeYields.clear();
    book->pendingTradeCleans.clear();
  }
  tradeOrder_.clear();
}

void XshgBondQuoteBook::clearReady() {
  for (ReadyBondQuote* ready : readyOrder_) {
    // Emptied on return to the pool, because newReady() hands entries out as they are and levels
    // are appended to them.
    emptyQuote(ready->quote);
    ready->tradeCleans.clear();
    ready->sent = false;
    // Unlinked before the quote's own pointer is dropped, so the next batch can't write into a
    // quote already given back. Pending levels and trades are untouched.
    ready->book->ready = nullptr;
    ready->book = nullptr;
  }
  readyOrder_.clear();
}

}  // namespace vlm::BacktestPlugin
