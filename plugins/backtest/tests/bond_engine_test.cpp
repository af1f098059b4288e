// The bond engine's parts: the Shanghai exchange book assembly, the message columns
// refilled per quote, the bond arithmetic (mid prices, DV01, the CFETS accrual, the
// analytics arguments) and the engine's order records and latest values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "engine/runtime/session.h"
#include "engine/runtime/velmora_lib.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/bond/bond_analytics.h"
#include "plugins/backtest/bond/bond_backtest_engine.h"
#include "plugins/backtest/bond/bond_quotation_columns.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/quotation/xshg_bond_book.h"
#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::BacktestPlugin {

namespace bond_engine_test {

using namespace backtest_test;

BondLevelRecord levelAt(double clean, long long qty, int id) {
  BondLevelRecord level;
  level.clean = clean;
  level.dirty = clean + 0.5;
  level.qty = qty;
  level.id = id;
  level.party = "P" + std::to_string(id);
  return level;
}

BondReference bondOf(double couponRate, int frequency, const char* valueDate, const char* maturityDate) {
  return BondReference{couponRate, day(valueDate), day(maturityDate), frequency};
}

}  // namespace bond_engine_test

using namespace bond_engine_test;

// ---- the Shanghai exchange book assembly ---------------------------------------------------------------

TEST(XshgBondBook, LevelsAreSortedBidsDownAsksUpAtPriceTicks) {
  XshgBondQuoteBook books;
  BondSymbolBook& book = books.symbolBook("B");
  books.pendingTime = 1000;
  for (double price : {100.1, 100.3, 100.2}) {
    BondLevelRecord bid = levelAt(price, 10, 1), ask = levelAt(price, 20, 2);
    books.addQuote(book, 0.7, &bid, &ask);
  }
  BondLevelRecord odd = levelAt(100.123456, 5, 3);
  books.addQuote(book, 0.8, &odd, nullptr);
  books.sortBondQuoteLevels();
  ASSERT_EQ(books.readyQuotes().size(), 1u);
  const MatchingEnginePlugin::XBondQuote& q = books.readyQuotes()[0]->quote;
  EXPECT_EQ(q.bidCleanPrices, (std::vector<double>{100.3, 100.2, 100.123456, 100.1}));
  EXPECT_EQ(q.bidPrices, (std::vector<long long>{10030000, 10020000, 10012346, 10010000}));
  EXPECT_EQ(q.askCleanPrices, (std::vector<double>{100.1, 100.2, 100.3}));
  EXPECT_EQ(q.askSettlTypes, (std::vector<int>{2, 2, 2}));
  EXPECT_EQ(q.time, 1000);
  EXPECT_DOUBLE_EQ(q.accruedInterest, 0.8);
  EXPECT_FALSE(books.hasPending());
}

// Equal prices keep their arrival order (told apart by id) on both sides, for the short
// lists sorted in place and the long ones merged, as a stable sort orders them.
TEST(XshgBondBook, LevelSortsKeepTheArrivalOrderOfEqualPrices) {
  std::mt19937 random(7);
  for (size_t count : {0, 1, 2, 5, 9, 32, 33, 100}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<BondLevelRecord> levels;
      for (size_t i = 0; i < count; ++i)
        levels.push_back(levelAt(100.0 + 0.01 * static_cast<double>(random() % 6), 10, static_cast<int>(i)));
      auto ids = [](const std::vector<BondLevelRecord>& sorted) {
        std::vector<std::pair<double, int>> out;
        for (const BondLevelRecord& level : sorted) out.emplace_back(level.clean, level.id);
        return out;
      };
      std::vector<BondLevelRecord> bids = levels, asks = levels, bidsExpected = levels, asksExpected = levels;
      sortBidLevels(bids);
      sortAskLevels(asks);
      std::stable_sort(bidsExpected.begin(), bidsExpected.end(),
                       [](const BondLevelRecord& a, const BondLevelRecord& b) { return a.clean > b.clean; });
      std::stable_sort(asksExpected.begin(), asksExpected.end(),
                       [](const BondLevelRecord& a, const BondLevelRecord& b) { return a.clean < b.clean; });
      ASSERT_EQ(ids(bids), ids(bidsExpected)) << count << " levels, round " << round;
      ASSERT_EQ(ids(asks), ids(asksExpected)) << count << " levels, round " << round;
      for (const BondLevelRecord& level : bids) ASSERT_EQ(level.party, "P" + std::to_string(level.id));
    }
  }
}

TEST(XshgBondBook, TradesReplaceTheStateTradesAndMakeAStateOfTheirOwn) {
  XshgBondQuoteBook books;
  BondSymbolBook& book = books.symbolBook("B");
  books.addTrade(book, 5000, 100.25, 30, 3.1);
  books.addTrade(book, 5000, 100.5, 10, 3.0);
  books.sortBondQuoteLevels();
  ASSERT_EQ(books.readyQuotes().size(), 1u);
  const ReadyBondQuote& ready = *books.readyQuotes()[0];
  EXPECT_EQ(ready.quote.tradePrices, (std::vector<long long>{10025000, 10050000}));
  EXPECT_EQ(ready.quote.tradeQtys, (std::vector<long long>{30, 10}));
  EXPECT_EQ(ready.quote.tradeCount, 2);
  EXPECT_EQ(ready.tradeCleans, (std::vector<double>{100.25, 100.5}));
  EXPECT_EQ(ready.quote.time, 5000);
  EXPECT_TRUE(ready.quote.bidPrices.empty());
  // A later flush with no new trades leaves them; new ones replace them.
  books.addTrade(book, 5000, 101.0, 1, 3.0);
  books.sortBondQuoteLevels();
  EXPECT_EQ(books.readyQuotes()[0]->tradeCleans, (std::vector<double>{101.0}));
  books.clearReady();
  EXPECT_FALSE(books.hasReady());
}

TEST(XshgBondBook, BooksOfTwoTimesStayApartAndOneTimeAddsUp) {
  XshgBondQuoteBook books;
  BondSymbolBook& book = books.symbolBook("B");
  BondLevelRecord a = levelAt(100.0, 1, 1), b = levelAt(100.5, 1, 2), c = levelAt(99.0, 1, 3);
  books.pendingTime = 1000;
  books.addQuote(book, 0, &a, nullptr);
  books.sortBondQuoteLevels();
  books.pendingTime = 1000;  // a trade at the same time closed the first part
  books.addQuote(book, 0, &b, nullptr);
  books.sortBondQuoteLevels();
  books.pendingTime = 2000;
  books.addQuote(book, 0, &c, nullptr);
  books.sortBondQuoteLevels();
  ASSERT_EQ(books.readyQuotes().size(), 2u);
  EXPECT_EQ(books.readyQuotes()[0]->quote.bidCleanPrices, (std::vector<double>{100.0, 100.5}));
  EXPECT_EQ(books.readyQuotes()[1]->quote.bidCleanPrices, (std::vector<double>{99.0}));
  EXPECT_EQ(books.readyQuotes()[1]->quote.time, 2000);
}

// ---- the message columns ------------------------------------------------------------------------------

TEST(BondQuotationColumns, MessagesAreRefilledInPlaceAndConversionsShareOneArrayVector) {
  BondQuotationColumns columns;
  columns.bindDictionary();
  XshgBondQuoteBook books;
  BondSymbolBook& book = books.symbolBook("B");
  books.pendingTime = 7;
  BondLevelRecord one = levelAt(100.0, 1, 1), two = levelAt(99.0, 2, 2);
  books.addQuote(book, 0, &one, nullptr);
  books.addQuote(book, 0, &two, nullptr);
  books.sortBondQuoteLevels();
  // Held by nothing else (a holder would keep it as it is), the vector is refilled in place.
  Constant* bidClean = lookupKey(columns.messageDict, "bidClean").get();
  columns.fill(*books.readyQuotes()[0]);
  EXPECT_EQ(lookupKey(columns.messageDict, "bidClean").get(), bidClean);
  EXPECT_EQ(bidClean->size(), 2);
  EXPECT_EQ(lookupKey(columns.messageDict, "bidParty")->getString(1), "P2");
  ConstantPtr first = columns.bidClean.toArrayVector();
  books.clearReady();
  // A quote without levels empties every column; its conversion is one empty row.
  books.addTrade(book, 8, 100.0, 1, 3.0);
  books.sortBondQuoteLevels();
  columns.fill(*books.readyQuotes()[0]);
  EXPECT_EQ(bidClean->size(), 0);
  ConstantPtr second = columns.bidClean.toArrayVector();
  EXPECT_EQ(first.get(), second.get());
  ASSERT_EQ(second->size(), 1);
  EXPECT_EQ(second->get(0)->size(), 0);
  EXPECT_EQ(lookupKey(columns.messageDict, "symbolSource")->getString(), "");
  TablePtr row = columns.buildSubscriptionRow("B", 8);
  EXPECT_EQ(row->size(), 1);
  EXPECT_EQ(row->columns(), 16);
  columns.clearSubscriptionRow();
  EXPECT_EQ(columns.subscriptionTable->size(), 0);
}

// ---- the bond arithmetic ------------------------------------------------------------------------------

TEST(BondAnalytics, PositiveMidDv01AndTheCfetsAccrual) {
  struct Mid {
    double a, b, expected;
  };
  for (const Mid& m : {Mid{101.2, 0, 101.2}, Mid{0, 0, 0}, Mid{-1, 100.5, 100.5}, Mid{100, 101, 100.5}})
    EXPECT_DOUBLE_EQ(positiveMid(m.a, m.b), m.expected) << m.a << " " << m.b;
  EXPECT_NEAR(computeDV01(101, 0.03, 5, 1), 0.0490291, 1e-7);
  // 3.65 % accrues 0.01 a day: 100 days into the first period give 1.0 ...
  BondReference bond = bondOf(0.0365, 1, "2023.03.01", "2026.03.01");
  EXPECT_NEAR(cfetsAccruedInterest(bond, day("2023.06.09")), 1.0, 1e-12);
  // ... and the accrual starts again from 0 at each coupon date.
  EXPECT_EQ(lastCouponDate(bond, day("2024.03.05")), day("2024.03.01"));
  EXPECT_NEAR(cfetsAccruedInterest(bond, day("2024.03.01")), 0.0, 1e-12);
  EXPECT_NEAR(cfetsAccruedInterest(bond, day("2024.03.11")), 0.1, 1e-12);
  // Half-yearly coupons from a month-end maturity stay on month ends.
  BondReference semi = bondOf(0.04, 2, "2020.02.29", "2025.08.31");
  EXPECT_EQ(lastCouponDate(semi, day("2024.03.15")), day("2024.02.29"));
  EXPECT_EQ(lastCouponDate(semi, day("2024.08.31")), day("2024.08.31"));
  EXPECT_EQ(lastCouponDate(semi, day("2026.01.01")), day("2025.08.31"));
}

// ---- engine records -----------------------------------------------------------------------------------

namespace bond_engine_test {

// A CFETS quote engine over January 2024 with the three test bonds.
struct BondEngineFixture {
  BondEngineFixture() : session(VelmoraLib::createSession()) {
    DictionaryPtr config = dict({{"startDate", date("2024.01.02")},
                                 {"endDate", date("2024.01.31")},
                                 {"strategyGroup", str("CFETSBond")},
                                 {"dataType", Util::createInt(2)},
                                 {"commission", Util::createDouble(0.0002)},
                                 {"cash", Util::createDouble(1e8)}});
    TablePtr reference = table({"symbol", "couponRate", "frequency", "valueDate", "maturityDate"},
                               {strings({"A", "B"}), doubles({5.0, 4.0}), ints(DT_INT, {1, 0}),
                                dates({"2021.01.02", "2020.01.02"}), dates({"2026.01.02", "2025.01.02"})});
    static int counter = 0;
    std::vector<ConstantPtr> args{str("bond_records_" + std::to_string(++counter)), config,
                                  dict({{"onSnapshot", recorder("onSnapshot", 3)}}), Util::createBool(0), reference};
    resource = getBacktestEngineRegistry().createBacktester(session->getHeap(), args);
    BacktestEnginePtr found;
    getBacktestEngineRegistry().engines.find(resource->getLong(), found);
    held = found;
    engine = static_cast<BondBacktestEngine*>(found.get());
  }
  ~BondEngineFixture() {
    std::vector<ConstantPtr> drop{resource};
    getBacktestEngineRegistry().destroyBacktestEngine(session->getHeap(), drop);
  }
  SessionPtr session;
  ConstantPtr resource;
  BacktestEnginePtr held;
  BondBacktestEngine* engine = nullptr;
};

}  // namespace bond_engine_test

TEST(BondEngine, OpenOrdersFeesReferenceDataAndLatestValues) {
  BondEngineFixture f;
  BondBacktestEngine& e = *f.engine;
  UserOrderInfo o;
  o.symbol = "A";
  o.direction = 1;
  o.bidPrice = 101.5;
  o.bidQty = 100;
  o.bidTradeQty = 30;
  o.askPrice = std::nan("");
  DictionaryPtr open = e.openOrderToDictionary(7, o);
  EXPECT_EQ(lookupKey(open, "bidRemainQty")->getLong(), 70);
  EXPECT_EQ(lookupKey(open, "askRemainQty")->getLong(), 0);
  EXPECT_TRUE(lookupKey(open, "askPrice")->isNull());
  // The fee of the whole order: commission on bought value, commission and tax on sold.
  o.bidTradeValue = 10 * 101.5;
  EXPECT_DOUBLE_EQ(e.computeTotalFee(o), 0.0002 * 1015);
  // Reference data: the coupon rate as a fraction, a frequency below 1 stored as 1.
  EXPECT_DOUBLE_EQ(e.bondReferences.find("A")->second.couponRate, 0.05);
  EXPECT_EQ(e.bondReferences.find("B")->second.frequency, 1);
  EXPECT_EQ(failure([&] { e.getOrCreatePosition("C"); }),
            "[PLUGIN::BACKTEST] There is no security reference data for symbol C.");
  // Latest values: made on demand, refused when they must exist.
  EXPECT_EQ(failure([&] { e.getLatestQuote("A", true); }), "[PLUGIN::BACKTEST] The lastest info of A is not exist.");
  EXPECT_EQ(e.latestQuotes.size(), 0u);
  BondLatestQuote& made = e.getLatestQuote("A", false);
  EXPECT_FALSE(made.valid);
  EXPECT_EQ(&e.getLatestQuote("A", true), &made);
}

}  // namespace vlm::BacktestPlugin

namespace vlm::BacktestPlugin {

TEST(BondEngine, TheAnalyticsTakeTheTenArgumentFormAtTheTradeDateForAllBondsAtOnce) {
  BondEngineFixture f;
  BondBacktestEngine& e = *f.engine;
  Heap* heap = f.session->getHeap();
  ASSERT_TRUE(e.tenArgumentAnalytics());
  e.currentTradeDate = day("2024.01.02");
  BondReference annual = bondOf(0.05, 1, "2020.01.02", "2026.01.02"), semi = bondOf(0.04, 2, "2020.01.02", "2025.01.02");
  std::vector<ConstantPtr> args = e.analyticsArguments({&annual, &semi, &annual}, {0.05, 0.04, std::nan("")});
  ASSERT_EQ(args.size(), 10u);
  EXPECT_EQ(args[0]->getInt(), 0);
  EXPECT_EQ(args[7]->getInt(), day("2024.01.02"));
  EXPECT_EQ(args[5]->getString(), "ActualActual");
  // A NaN yield reaches the builtins as the DOUBLE null, and gives a null measure.
  EXPECT_TRUE(args[8]->get(2)->isNull());
  std::vector<double> duration, convexity, dirty;
  e.computeDurationConvexity(heap, args, duration, convexity);
  e.computeDirtyPrice(heap, args, dirty);
  ASSERT_EQ(duration.size(), 3u);
  EXPECT_NEAR(duration[0], 1.952381, 1e-6);
  EXPECT_NEAR(convexity[0], 5.269409, 1e-6);
  EXPECT_NEAR(dirty[0], 100.0, 1e-6);
  EXPECT_NEAR(duration[1], 0.990196, 1e-6);
  EXPECT_NEAR(convexity[1], 1.422907, 1e-6);
  EXPECT_NEAR(dirty[1], 100.0, 1e-6);
  EXPECT_EQ(duration[2], DOUBLE_NULL);
  // Before 1970.01.01, which would lie after the settlement, the start is the earliest
  // latest coupon date instead, so no bond's period is cut short: 1969.01.02 for the
  // annual bond, 1969.07.02 for the semi-annual one. From 1970.01.01 on it is 1970.01.01
  // whatever the coupon dates.
  e.currentTradeDate = day("1969.12.30");
  EXPECT_EQ(e.analyticsArguments({&annual, &semi}, {0.05, 0.04})[0]->getInt(), day("1969.01.02"));
  EXPECT_EQ(e.analyticsArguments({&semi}, {0.04})[0]->getInt(), day("1969.07.02"));
  for (const char* date : {"1970.01.01", "1970.01.05"}) {
    e.currentTradeDate = day(date);
    EXPECT_EQ(e.analyticsArguments({&annual, &semi}, {0.05, 0.04})[0]->getInt(), 0) << date;
  }
}

// The day end measures bonds through a schedule kept across days; it must give the
// builtins' numbers bit for bit, on ordinary days, on and around coupon dates, in a
// bond's first (short) period and on its last day (with the latest coupon date the
// accrual uses), walking the days in order with one cache and also starting afresh on
// each day.
TEST(BondEngine, TheCachedDayEndAnalyticsAreTheBuiltinsBitForBit) {
  BondEngineFixture f;
  BondBacktestEngine& e = *f.engine;
  Heap* heap = f.session->getHeap();
  ASSERT_TRUE(e.builtinAnalytics());
  const std::vector<BondReference> bonds = {
      bondOf(0.035, 1, "2020.06.15", "2029.06.15"), bondOf(0.04, 2, "2020.01.02", "2025.01.02"),
      bondOf(0.05, 4, "2021.03.10", "2024.12.10"),  bondOf(0.03, 12, "2023.11.30", "2024.08.31"),
      bondOf(0.0, 1, "2023.01.01", "2027.02.28"),   bondOf(0.06, 2, "2023.12.20", "2024.06.30"),
      bondOf(0.05, 2, "1965.03.01", "1972.03.01")};
  // Days before 1970 and the first coupon period after it too.
  const std::vector<const char*> dates = {"1969.06.30", "1969.12.31", "1970.01.01", "1970.02.28", "1970.03.01",
                                          "2024.01.02", "2024.01.31", "2024.02.29", "2024.03.09", "2024.03.10",
                                          "2024.06.14", "2024.06.15", "2024.06.29", "2024.06.30", "2024.07.01",
                                          "2024.08.30", "2024.12.09", "2024.12.10", "2025.01.01"};
  const std::vector<double> yields = {0.035, std::nan(""), 0.02, -0.01};
  auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  BondAnalyticsCache walking;
  int compared = 0;
  for (const char* date : dates) {
    e.currentTradeDate = day(date);
    for (size_t b = 0; b < bonds.size(); ++b) {
      const double y = yields[(b + static_cast<size_t>(compared)) % yields.size()];
      BondDayEndAnalytics got, fresh;
      BondAnalyticsCache afresh;
      const bool live = e.currentTradeDate < bonds[b].maturityDate;
      ASSERT_EQ(walking.measure(bonds[b], e.currentTradeDate, nullIfNotFinite(y), got), live) << date << " bond " << b;
      ASSERT_EQ(afresh.measure(bonds[b], e.currentTradeDate, nullIfNotFinite(y), fresh), live);
      if (!live) continue;
      std::vector<ConstantPtr> args = e.analyticsArguments({&bonds[b]}, {y});
      std::vector<double> duration, convexity, dirty;
      e.computeDurationConvexity(heap, args, duration, convexity);
      e.computeDirtyPrice(heap, args, dirty);
      for (const BondDayEndAnalytics& a : {got, fresh}) {
        EXPECT_TRUE(same(a.dirtyPrice, dirty[0])) << date << " bond " << b << ": " << a.dirtyPrice << " " << dirty[0];
        EXPECT_TRUE(same(a.duration, duration[0])) << date << " bond " << b << ": " << a.duration << " " << duration[0];
        EXPECT_TRUE(same(a.convexity, convexity[0])) << date << " bond " << b;
        // The CFETS accrual takes its coupon date from the kept schedule.
        EXPECT_EQ(a.previousCoupon, lastCouponDate(bonds[b], e.currentTradeDate)) << date << " bond " << b;
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 50);
  // Bonds the builtins refuse or give null for are left to them.
  BondDayEndAnalytics untouched;
  for (const BondReference& odd : {bondOf(0.03, 3, "2020.01.02", "2026.01.02"), bondOf(-0.01, 1, "2020.01.02", "2026.01.02"),
                                   BondReference{0.03, day("2020.01.02"), INT_NULL, 1},
                                   BondReference{DOUBLE_NULL, day("2020.01.02"), day("2026.01.02"), 1},
                                   bondOf(0.03, 1, "1960.01.02", "1969.06.30")})
    EXPECT_FALSE(walking.measure(odd, day("2024.01.02"), 0.03, untouched));
}

TEST(BondEngine, SubscriptionsAfterAnOptimizedOneAreStillApplied) {
  BondEngineFixture f;
  BondBacktestEngine& e = *f.engine;
  Heap* heap = f.session->getHeap();
  std::vector<ConstantPtr> text{str("bidPrice")};
  ConstantPtr metric = Util::getFuncDefFromHeap(heap, "parseExpr")->call(heap, text);
  e.config.enableIndicatorOptimize = true;
  e.indicatorState.pending = {{"snapshot", "stock", dict({{"m", metric}})},
                              {"transaction", "stock", dict({{"m", metric}})}};
  TablePtr quotation = Util::createTable(cfetsBondQuotationColumnNames, cfetsBondQuotationColumnTypes, 0, 0);
  // The optimized snapshot input does not end the pass: the transaction subscription
  // after it is looked at, and refused on a CFETS engine.
  EXPECT_EQ(failure([&] { e.subscribeIndicatorImpl(heap, quotation); }),
            "[PLUGIN::BACKTEST] Only support subscribe transaction in CFFEX bond backtest.");
  EXPECT_TRUE(e.indicatorState.specs[SNAPSHOT_INDICATOR].input.enabled);
}

}  // namespace vlm::BacktestPlugin
