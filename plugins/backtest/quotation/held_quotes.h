// Quotes held back from a simulator for the symbols that have no order in it.
//
// A simulator handler without orders only keeps its latest quotes: with nothing to
// match, a snapshot or bar changes nothing but the quotes it remembers (the last two
// snapshots, or the last bar, and their time). So the quotation flow need not reach the
// handler of such a symbol at every row: it holds the symbol's latest quotes here and
// hands them over, oldest first, just before anything reads or changes the handler (an
// order or cancel for the symbol, the simulator's reset, a query of its orders, the end
// of an append). The handler then holds exactly what it would have held.
//
// What the flow must not hold back: the first quote of a symbol (its handler is created
// when it arrives, as before), the quotes of a symbol that sent an order since the
// simulator's last reset, and the quotes that change more of a handler than its latest
// quotes (each market's feed says which: see HeldQuoteFeed).
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "plugins/matching_engine/core/handler_place.h"

namespace vlm::BacktestPlugin {

// What the flow knows of one symbol's handler, whatever quotes it holds.
struct HeldSymbol {
  std::string text;
  uint32_t index = 0;  // its place among the entries
  MatchingEnginePlugin::HandlerPlace place;  // the symbol's handler in the simulator
  bool seen = false;     // a quote reached the simulator: its handler exists
  bool ordered = false;  // an order or cancel reached the simulator since its reset
  bool closed = false;   // (stock snapshots) a quote after the close reached it since its reset
  bool listed = false;   // in the list of entries that hold quotes
  // (futures) The start of the trading day whose first session quote reached the handler
  // since its reset, LLONG_MIN for none.
  long long dayStart = LLONG_MIN;
};

// Where a row's symbol was found last, kept by a quotation flow for the row at the same
// place of the next timestamp (see window_hints.h); checked against the symbol at each use.
struct QuotePlaces {
  size_t lastPrice = static_cast<size_t>(-1);        // in the engine's last prices
  uint32_t entry = UINT32_MAX;                       // among the held quotes' entries
  size_t underlyingPrice = static_cast<size_t>(-1);  // (options) in the underlying prices
  size_t limitPrices = static_cast<size_t>(-1);      // (matching mode 3) in the limit prices
};

template <class Record, int kKept>
class HeldQuotes {
 public:
  struct Symbol : HeldSymbol {
    int held = 0;
    Record records[kKept];  // the latest `held` quotes, oldest first
  };

  static constexpr uint32_t NONE = UINT32_MAX;

  // The entry of `symbol` through `hint` (an index remembered by the caller, refreshed
  // when it names another symbol); created on first sight.
  Symbol& at(const std::string& symbol, uint32_t& hint) {
    if (hint < count_) {
      Symbol& s = entry(hint);
      if (s.text == symbol) return s;
    }
    hint = indexOf(symbol);
    return entry(hint);
  }
  // The entry of `symbol`, through the entry asked for last (an order and its cancel, or
  // the orders of one quote, name the same symbol one after another).
  Symbol& of(const std::string& symbol) { return at(symbol, lastOf_); }
  // Asks the processor for the memory of entry `hint` (one `at` may be given a few rows
  // later): thousands of symbols' entries do not stay in the cache from one timestamp to
  // the next. Nothing for an index past the entries.
  void prefetch(uint32_t hint) const {
    if (hint >= count_) return;
    const char* at = reinterpret_cast<const char*>(&entry(hint));
    for (size_t line = 0; line < sizeof(Symbol); line += 64) __builtin_prefetch(at + line, 1);
  }

  // Whether a quote of the entry may wait here.
  static bool mayHold(const Symbol& s) { return s.seen && !s.ordered && !s.closed; }

  void hold(Symbol& s, const Record& record) {
    if (!s.listed) {
      heldSymbols_.push_back(s.index);
      s.listed = true;
    }
    if (s.held == kKept) {
      for (int i = 1; i < kKept; ++i) s.records[i - 1] = s.records[i];
      --s.held;
    }
    s.records[s.held++] = record;
  }

  // Hands the entry's held quotes to `feed(symbol, record)`, oldest first.
  template <class Feed>
  void release(Symbol& s, Feed&& feed) {
    const int held = s.held;
    s.held = 0;
    for (int i = 0; i < held; ++i) feed(s, s.records[i]);
  }
  // The same for every entry holding quotes.
  template <class Feed>
  void releaseAll(Feed&& feed) {
    while (!heldSymbols_.empty()) {
      const uint32_t index = heldSymbols_.back();
      heldSymbols_.pop_back();
      entry(index).listed = false;
      release(entry(index), feed);
    }
  }
  // Forgets every held quote (the table they point into is going, after a failure).
  void dropAll() {
    for (uint32_t index : heldSymbols_) entry(index).held = 0, entry(index).listed = false;
    heldSymbols_.clear();
  }
  bool holdsAny() const { return !heldSymbols_.empty(); }

  // After the simulator's reset: no handler has orders, a closing quote or a day any more.
  void simulatorReset() {
    for (uint32_t i = 0; i < count_; ++i) {
      Symbol& s = entry(i);
      s.ordered = s.closed = false;
      s.dayStart = LLONG_MIN;
    }
  }

 private:
  uint32_t indexOf(const std::string& symbol) {
    auto [it, added] = index_.try_emplace(symbol, count_);
    if (added) {
      if (count_ % kChunk == 0) chunks_.push_back(std::make_unique<Symbol[]>(kChunk));
      Symbol& s = entry(count_++);
      s.text = symbol;
      s.index = it->second;
    }
    return it->second;
  }
  Symbol& entry(uint32_t index) const { return chunks_[index / kChunk][index % kChunk]; }

  // Entries stay where they are when others are added: a simulator fed one symbol's quote
  // may run the strategy's order callbacks, whose orders reach (and add) other entries.
  // They lie side by side, a chunk at a time, so that the thousands of entries a
  // timestamp walks take few pages.
  static constexpr uint32_t kChunk = 256;
  std::vector<std::unique_ptr<Symbol[]>> chunks_;
  uint32_t count_ = 0;
  std::unordered_map<std::string, uint32_t> index_;
  std::vector<uint32_t> heldSymbols_;  // the entries listed
  uint32_t lastOf_ = NONE;             // the entry `of` found last
};

}  // namespace vlm::BacktestPlugin
