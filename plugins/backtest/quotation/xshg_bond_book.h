// Shanghai exchange bond quotes assembled into books. A quote row carries at most one bid
// and one ask level of one symbol; a trade row one trade. Levels and trades wait per
// symbol until a flush sorts them into the symbol's book state: bids by clean price from
// the highest, asks from the lowest, prices as the simulator's integers (x 100,000, halves
// away from zero). The states that received anything since they were last handed out are
// "ready"; the engine hands them to the simulator and the strategy, then empties them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plugins/matching_engine/core/xbond_records.h"

namespace vlm::BacktestPlugin {

// One quote level as a quote row gives it on one side.
struct BondLevelRecord {
  std::string party;
  long long time = 0;
  long long qty = 0;
  double clean = 0;
  double dirty = 0;
  double yield = 0;
  int id = 0;
};

// Bids from the highest clean price, asks from the lowest; equal prices keep their
// arrival order.
void sortBidLevels(std::vector<BondLevelRecord>& levels);
void sortAskLevels(std::vector<BondLevelRecord>& levels);

struct BondSymbolBook;

// One book state ready for the simulator and the strategy: the quote the simulator takes
// (with clean, dirty and yield per level) and the clean prices of its trades.
struct ReadyBondQuote {
  BondSymbolBook* book = nullptr;
  MatchingEnginePlugin::XBondQuote quote;
  std::vector<double> tradeCleans;
  bool sent = false;  // the quote as it stands has reached the simulator
};

// Everything the assembler keeps of one symbol: the levels and trades waiting for the
// next flush, and its latest ready book state.
struct BondSymbolBook {
  std::string symbol;
  // Waiting levels, with the accrued interest of the symbol's latest quote row.
  double pendingAccruedInterest = 0;
  std::vector<BondLevelRecord> pendingBids;
  std::vector<BondLevelRecord> pendingAsks;
  bool quotePending = false;
  // Waiting trades, one entry per trade row.
  std::vector<long long> pendingTradeTicks;
  std::vector<long long> pendingTradeVolumes;
  std::vector<double> pendingTradeYields;
  std::vector<double> pendingTradeCleans;
  long long pendingTradeTime = 0;
  ReadyBondQuote* ready = nullptr;  // the symbol's latest ready state, if any
};

class XshgBondQuoteBook {
 public:
  // The symbol's entry, made on first use; references stay valid for the book's life.
  BondSymbolBook& symbolBook(std::string_view symbol);
  // A quote row: its accrued interest and the sides whose id is not null.
  void addQuote(BondSymbolBook& book, double accruedInterest, const BondLevelRecord* bid, const BondLevelRecord* ask);
  // A trade row: price ticks of `clean`, settlement type 2.
  void addTrade(BondSymbolBook& book, long long time, double clean, long long volume, double yield);
  // Flushes every waiting level and trade into the book states (pending quotes take the
  // time `pendingTime`): levels are sorted and appended to the symbol's ready state of
  // that time (a new one when its latest ready state is of an earlier time, so the books
  // of two timestamps never mix); the trades replace those of the symbol's latest ready
  // state (a new one when it has none).
  void sortBondQuoteLevels();
  bool hasPending() const { return !quoteOrder_.empty() || !tradeOrder_.empty(); }
  bool hasReady() const { return !readyOrder_.empty(); }
  // The ready states in the order they became ready.
  const std::vector<ReadyBondQuote*>& readyQuotes() const { return readyOrder_; }
  // Empties the ready states (their lists keep their storage for later ones).
  void clearReady();

  long long pendingTime = 0;  // the time of the waiting levels

 private:
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
  };
  std::vector<std::unique_ptr<BondSymbolBook>> books_;
  std::unordered_map<std::string, size_t, TextHash, std::equal_to<>> index_;
  BondSymbolBook* lastBook_ = nullptr;  // the entry symbolBook gave last (entries live as long as the book)
  // A ready state for `book`, taken from the spare ones when there are any.
  ReadyBondQuote& newReady(BondSymbolBook& book);

  std::vector<BondSymbolBook*> quoteOrder_;
  std::vector<BondSymbolBook*> tradeOrder_;
  std::vector<ReadyBondQuote*> readyOrder_;
  std::vector<std::unique_ptr<ReadyBondQuote>> readyPool_;  // every state made; the first readyOrder_.size() in use
};

}  // namespace vlm::BacktestPlugin
