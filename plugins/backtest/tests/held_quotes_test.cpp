// The quotes held back from a simulator per symbol: entries found through hints keep
// their places however many symbols come after them, and held quotes come back oldest
// first, per entry and all together.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plugins/backtest/quotation/held_quotes.h"

namespace vlm::BacktestPlugin::held_quotes_test {

using Held = HeldQuotes<int, 2>;

std::string symbolName(int i) { return "S" + std::to_string(i) + ".XSHG"; }

TEST(HeldQuotes, EntriesKeepTheirPlacesAndHintsAcrossManySymbols) {
  Held held;
  constexpr int kSymbols = 1000;  // several chunks of entries
  std::vector<uint32_t> hints(kSymbols, Held::NONE);
  std::vector<Held::Symbol*> first;
  for (int i = 0; i < kSymbols; ++i) {
    Held::Symbol& s = held.at(symbolName(i), hints[static_cast<size_t>(i)]);
    EXPECT_EQ(s.text, symbolName(i));
    EXPECT_EQ(s.index, static_cast<uint32_t>(i));
    EXPECT_EQ(hints[static_cast<size_t>(i)], static_cast<uint32_t>(i));
    first.push_back(&s);
  }
  for (int i = 0; i < kSymbols; ++i) {
    const std::string name = symbolName(i);
    // The remembered hint, a stale one (another symbol's) and none find the same entry.
    uint32_t stale = static_cast<uint32_t>((i + 1) % kSymbols), none = Held::NONE;
    EXPECT_EQ(&held.at(name, hints[static_cast<size_t>(i)]), first[static_cast<size_t>(i)]);
    EXPECT_EQ(&held.at(name, stale), first[static_cast<size_t>(i)]);
    EXPECT_EQ(stale, static_cast<uint32_t>(i));
    EXPECT_EQ(&held.at(name, none), first[static_cast<size_t>(i)]);
    EXPECT_EQ(&held.of(name), first[static_cast<size_t>(i)]);
    EXPECT_EQ(&held.of(name), first[static_cast<size_t>(i)]);  // through the entry found last
    held.prefetch(static_cast<uint32_t>(i));
  }
  held.prefetch(kSymbols);  // past the entries: nothing
  held.prefetch(Held::NONE);
}

TEST(HeldQuotes, HeldQuotesComeBackOldestFirstAndOnlyOnce) {
  Held held;
  Held::Symbol& a = held.of("A");
  Held::Symbol& b = held.of("B");
  a.seen = b.seen = true;
  ASSERT_TRUE(Held::mayHold(a));
  for (int q : {1, 2, 3}) held.hold(a, q);  // two kept: 2, 3
  held.hold(b, 10);
  EXPECT_TRUE(held.holdsAny());
  std::vector<std::pair<std::string, int>> fed;
  auto feed = [&](Held::Symbol& s, int q) { fed.emplace_back(s.text, q); };
  held.release(a, feed);
  EXPECT_EQ(fed, (std::vector<std::pair<std::string, int>>{{"A", 2}, {"A", 3}}));
  fed.clear();
  held.releaseAll(feed);  // A is listed but holds nothing any more
  EXPECT_EQ(fed, (std::vector<std::pair<std::string, int>>{{"B", 10}}));
  EXPECT_FALSE(held.holdsAny());
  held.hold(a, 4);
  held.dropAll();
  fed.clear();
  held.releaseAll(feed);
  EXPECT_TRUE(fed.empty());
  a.ordered = true;
  EXPECT_FALSE(Held::mayHold(a));
  held.simulatorReset();
  EXPECT_TRUE(Held::mayHold(a));
}

}  // namespace vlm::BacktestPlugin::held_quotes_test
