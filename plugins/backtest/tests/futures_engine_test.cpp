// The futures engine from the inside: quote records at the simulator's scale, positions
// set directly, the compiled position and portfolio objects, equity and margin ratios, the
// day end's rows and counts, today's statistics, open orders and the return summary. The
// two contracts: IF2401 (multiplier 10, margin 0.125, 2.0 per contract) and RB2401
// (multiplier 10, margin 0.25, 0.0625 of the notional).
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <sstream>

#include "engine/runtime/session.h"
#include "engine/runtime/velmora_lib.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/futures/future_backtest_engine.h"
#include "plugins/backtest/futures/future_quotes.h"
#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::BacktestPlugin {

namespace futures_engine_test {

using namespace backtest_test;

// The mode decides how the commission is read. Mode 1 charges IF2401 2.0 per contract, so 3 lots
// cost 6; mode 2 charges RB2401 a share of the notional, so 2 lots at 100 cost 0.0625 x 100 x 2 x
// 10 = 125.
const char* REFERENCE =
    "table(string([\"IF2401\", \"RB2401\"]) as symbol, [10.0, 10.0] as multiplier, [0.125, 0.25] as marginRatio, "
    "[1.0, 1.0] as tradeUnit, [1.0, 1.0] as priceUnit, [0.2, 1.0] as priceTick, [2.0, 0.0625] as commission, "
    "int([1, 2]) as deliveryCommissionMode)";

// One snapshot row: the book is one tick (0.2) around the last price, limits 10% around it.
struct Snap {
  std::string symbol;
  std::string time;  // "2024.01.02T09:30:00.000"
  double last;
};

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  // The separator goes before every part but the first, so an empty list gives an empty string and
  // a single part stands alone.
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

std::string number(double v) {
  std::ostringstream out;
  // 17 significant digits are enough to read the same double back, so the expected values can be
  // computed from the literals in the tests.
  out.precision(17);
  out << v;
  std::string text = out.str();
  // A whole price such as 100 would print without a point and read as an integer in the script; it
  // becomes 100.0. Text with an exponent is already a floating-point literal and is left alone.
  if (text.find('.') == std::string::npos && text.find('e') == std::string::npos) text += ".0";
  return text;
}

// The script of a futures snapshot table of `rows`.
std::string snapshotScript(const std::vector<Snap>& rows) {
  // The vectors run in parallel, with one entry per row in each, because the script builds the
  // table column by column.
  std::vector<std::string> symbols, times, days, last, up, down, bid, offer, high, low;
  for (const Snap& r : rows) {
    symbols.push_back("\"" + r.symbol + "\"");
    times.push_back(r.time);
    // The first ten characters of the timestamp are the trading day, so the format of Snap::time
    // must keep the date in front.
    days.push_back(r.time.substr(0, 10));
    last.push_back(number(r.last));
    up.push_back(number(r.last * 1.1));
    down.push_back(number(r.last * 0.9));
    bid.push_back(number(r.last - 0.2));
    offer.push_back(number(r.last + 0.2));
    high.push_back(number(r.last + 1));
    low.push_back(number(r.last - 1));
  }
  const std::string n = std::to_string(rows.size());
  // The first argument of arrayVector holds the running end of each row's values. The sequence
  // 1..n therefore gives each row one level; for three rows the ends 1, 2, 3 cut the prices into
  // three single-element lists.
  return "table(string([" + joined(symbols) + "]) as symbol, take(\"CFFEX\", " + n + ") as symbolSource, timestamp([" +
         joined(times) + "]) as timestamp, date([" + joined(days) + "]) as tradingDay, [" + joined(last) +
         "] as lastPrice, [" + joined(up) + "] as upLimitPrice, [" + joined(down) + "] as downLimitPrice, take(1000l, " +
         n + ") as totalBidQty, take(1000l, " + n + ") as totalOfferQty, arrayVector(int(1.." + n + "), [" +
         joined(bid) + "]) as bidPrice, arrayVector(int(1.." + n + "), take(1000l, " + n +
         ")) as bidQty, arrayVector(int(1.." + n + "), [" + joined(offer) + "]) as offerPrice, arrayVector(int(1.." + n +
         "), take(1000l, " + n + ")) as offerQty, [" + joined(high) + "] as highPrice, [" + joined(low) +
         "] as lowPrice)";
}

// A futures order message: symbol, symbolSource, timestamp, orderType 5, price, stopPrice,
// quantity, direction, timeInForce.
ConstantPtr orderTuple(const std::string& symbol, const char* time, double price, long long qty, int direction) {
  // The elements differ in type and are told apart by position alone, so the appends must keep
  // this order.
  VectorPtr tuple = Util::createVector(DT_ANY, 0, 9);
  tuple->append(Util::createString(symbol));
  tuple->append(Util::createString("CFFEX"));
  tuple->append(Util::createTemporal(DT_TIMESTAMP, text::parseTimestamp(time)));
  tuple->append(Util::createInt(5));
  tuple->append(Util::createDouble(price));
  tuple->append(Util::createDouble(0.0));
  tuple->append(Util::createLong(qty));
  // As the tests use it, 1 buys to open, 2 sells to open, 3 sells to close a long and 4 buys to
  // close a short.
  tuple->append(Util::createInt(direction));
  tuple->append(Util::createInt(0));
  return tuple;
}

// Owns one script session and the engines a test creates in it. A test sets up a config, gets an
// engine, feeds snapshots and submits orders, then reads the engine's tables and counters
// directly.
class FuturesEngineTest : public ::testing::Test {
 protected:
  FuturesEngineTest() : session_(VelmoraLib::createSession()) {}
  ~FuturesEngineTest() override {
    // The engines are closed here because close() needs the session's heap, which is still alive
    // while the destructor body runs.
    for (auto& e : engines_) e->close(heap());
  }
  Heap* heap() const { return session_->getHeap(); }
  ConstantPtr run(const std::string& script) { return VelmoraLib::execute(session_, script); }

  static BacktestConfig config(bool mode3 = true, double cash = 1e6, bool jit = false) {
    BacktestConfig c;
    c.strategyGroup = FUTURES_GROUP;
    c.dataType = 1;
    c.startDate = day("2024.01.02");
    c.endDate = day("2024.01.31");
    c.cash = cash;
    // Mode 3 fills an order at its own price: a test below sells at 104 while the last price is
    // 100 and gets an average of 104. Under mode 1 the test order is priced to meet the book.
    c.matchingMode = mode3 ? 3 : 1;
    c.depth = 10;
    c.maintenanceMargin = 0.75;
    // With jit set, getPosition and computeRealTimeTotalPortfolios return compiled objects instead
    // of tables, so a test has to cast their results differently.
    c.jit = jit;
    c.configDictionary = dict({});
    c.context = dict({});
    return c;
  }
  // An engine with placeholder callbacks (no-ops in both modes).
  FutureBacktestEngine& engine(const BacktestConfig& c) {
    // The counter is static so that engines get different names across all tests of the process,
    // not just within one fixture.
    static int counter = 0;
    engines_.emplace_back(new FutureBacktestEngine(heap(), "futures_test_" + std::to_string(++counter), c,
                                                   run(REFERENCE).as<Table>()));
    FutureBacktestEngine& e = *engines_.back();
    StrategyCallbacks callbacks;
    // Each slot gets a callable that does nothing, so the results come from the engine's own
    // bookkeeping and not from a strategy.
    for (FunctionDefPtr* slot : {&callbacks.initialize, &callbacks.beforeTrading, &callbacks.onSnapshot,
                                 &callbacks.onOrder, &callbacks.onTrade, &callbacks.afterTrading, &callbacks.finalize})
      *slot = new JITEmptyFunctionDef();
    e.setCallbacks(heap(), callbacks, e.context);
    return e;
  }
  void feed(FutureBacktestEngine& e, const std::vector<Snap>& rows) {
    // A row of a later day makes the engine end the day before it. That is how the tests get rows
    // in the daily tables, and why the last day fed is still under way afterwards.
    e.appendQuotationMsg(heap(), run(snapshotScript(rows)).as<Table>());
  }
  void submit(FutureBacktestEngine& e, const std::string& symbol, const char* time, double price, long long qty,
              int direction) {
    // The tests pass the time of the snapshot fed last, so the order falls in the day under way.
    e.submitUserOrder(heap(), "", orderTuple(symbol, time, price, qty, direction), 0, "");
  }
  // A column of the last row of `table`, as a double.
  static double lastRowValue(const TablePtr& table, const char* column) {
    // The table must have at least one row, since the index is its size less one.
    return table->getColumn(column)->getDouble(table->size() - 1);
  }
  static double realTimeValue(FutureBacktestEngine& e, const char* column) {
    // The portfolio is computed anew on each call, so calls before and after an order can be
    // compared. The cast to a table fits engines without jit only.
    return lastRowValue(e.computeRealTimeTotalPortfolios().as<Table>(), column);
  }

  SessionPtr session_;
  // Members are destroyed in reverse order, so the engines go before the session they run in.
  // Holding them by pointer keeps the references returned by engine() valid while the vector
  // grows.
  std::vector<std::unique_ptr<FutureBacktestEngine>> engines_;
};

const char* T1 = "2024.01.02T09:30:00.000";

}  // namespace futures_engine_test

using namespace futures_engine_test;

// ---- quote records --------------------------------------------------------------------------------

TEST(FuturesQuotes, PricesAreScaledWithNoneForUnusableValues) {
  // Halves round away from zero: -12.3455 x 1000 = -12345.5 gives -12346. Values that are not
  // finite give 0, and so does a product beyond the 64-bit range: 1e17 x 1000 = 1e20 is too large,
  // while 9.1e15 x 1000 = 9.1e18 still fits.
  struct Case {
    double price, scale;
    long long expected;
  } cases[] = {{12.34567, 1000, 12346},  {12.34567, 100000, 1234567}, {-12.3455, 1000, -12346},
               {-DBL_MAX, 1000, 0},      {std::nan(""), 1000, 0},     {INFINITY, 100000, 0},
               {-INFINITY, 1000, 0},     {1e17, 1000, 0},             {9.1e15, 1000, 9100000000000000000LL}};
  for (const Case& c : cases) EXPECT_EQ(scaleFuturesPrice(c.price, c.scale), c.expected) << c.price;
  // The smallest positive normal double marks an empty level, whatever the scale.
  EXPECT_EQ(scaleLevelPrice(DBL_MIN, 1e300), 0);
  EXPECT_EQ(scaleFuturesPrice(DBL_MIN, 1e300), std::llround(DBL_MIN * 1e300));
}

TEST_F(FuturesEngineTest, ASnapshotRowFillsTheQuoteRecordLevelByLevel) {
  BacktestConfig c = config();
  QuotationColumns layout;
  setFutureQuotationColumns(1, 0, layout);
  TablePtr rows = run(
      "table(string([\"IF2401\", \"IF2401\"]) as symbol, take(\"CFFEX\", 2) as symbolSource, "
      "timestamp([2024.01.02T09:30:00.000, 2024.01.02T09:30:03.000]) as timestamp, take(2024.01.02, 2) as tradingDay, "
      "[12.34567, 10.0] as lastPrice, [NULL, 11.0] as upLimitPrice, [9.0, 9.0] as downLimitPrice, "
      "[NULL, 5l] as totalBidQty, [7l, 7l] as totalOfferQty, "
      "arrayVector(int([2, 3]), [10.0005, 2.2250738585072014e-308, 9.9]) as bidPrice, "
      "arrayVector(int([2, 3]), [NULL, 200l, 300l]) as bidQty, "
      "arrayVector(int([1, 2]), [10.2, 10.4]) as offerPrice, arrayVector(int([1, 3]), [5l, 6l, 7l]) as offerQty, "
      "[11.0, 11.0] as highPrice, [9.0, 9.0] as lowPrice)")
                     .as<Table>();
  // The layout is set up for the data type first and then bound to this table, and load gets both.
  layout.bindTable(rows);
  FutureQuotationSource source;
  int callbackForSnapshot = 0;
  source.load(c, callbackForSnapshot, rows, layout);
  MatchingEnginePlugin::FuturesSnapshotQuote quote;
  // Row 0 is read at a scale of 1000. The ends [2, 3] give it the first two bid levels and leave
  // one for row 1.
  fillFuturesSnapshotQuote(source, 0, 1000, quote);
  EXPECT_EQ(quote.lastPrice, 12346);
  // Null prices and null quantities come out as 0 in the record.
  EXPECT_EQ(quote.upLimitPrice, 0);
  EXPECT_EQ(quote.downLimitPrice, 9000);
  EXPECT_EQ(quote.totalBidQty, 0);
  // The second bid holds the empty-level mark. It keeps its place with a price of 0, so bidQty[1]
  // still belongs to the same level.
  ASSERT_EQ(quote.bidLevels, 2);
  EXPECT_EQ(quote.bidPrice[0], 10001);
  EXPECT_EQ(quote.bidPrice[1], 0);
  EXPECT_EQ(quote.bidQty[0], 0);
  EXPECT_EQ(quote.bidQty[1], 200);
  EXPECT_EQ(quote.offerLevels, 1);
  // Row 1 has one offer price but two quantities, from the ends [1, 2] against [1, 3], and levels
  // that cannot be paired are refused.
  EXPECT_EQ(failure([&] { fillFuturesSnapshotQuote(source, 1, 1000, quote); }),
            "[PLUGIN::BACKTEST] the size of offer price and offer qty must be equal");
}

// ---- positions ------------------------------------------------------------------------------------

TEST_F(FuturesEngineTest, SetPositionWithANegativeQuantityOpensAShortPosition) {
  FutureBacktestEngine& e = engine(config());
  e.setPosition("IF2401", -3, 100.0, 100.0);
  ASSERT_NE(e.findShortPosition("IF2401"), nullptr);
  EXPECT_EQ(e.findShortPosition("IF2401")->openQty, 3);
  // A position set this way counts as carried over from an earlier day.
  EXPECT_EQ(e.findShortPosition("IF2401")->prevDayQty, 3);
  // No empty book is made for the other side.
  EXPECT_EQ(e.findLongPosition("IF2401"), nullptr);
  // Fee 3 x 2.0; margin 0.125 x 100 x 3 x 10.
  EXPECT_DOUBLE_EQ(e.getAvailableCash()->getDouble(), 1e6 - 6 - 375);
}

TEST_F(FuturesEngineTest, SetPositionBeyondTheCashIsRefusedBeforeAnythingIsBooked) {
  // One unit less than the position needs, so the check has to include the fee: the margin of 375
  // alone would fit.
  FutureBacktestEngine& e = engine(config(true, 380.0));
  // Needs 0.125 x 100 x 3 x 10 + 3 x 2.0 = 381.
  EXPECT_EQ(failure([&] { e.setPosition("IF2401", 3, 100.0, 100.0); }),
            "Insufficient available cash to setPosition. (Available cash: 380.000000)");
  // getOrCreateLongPosition yields a book in either case, so the check holds whether or not the
  // refused call had already made one.
  EXPECT_EQ(e.getOrCreateLongPosition("IF2401").openQty, 0);
  EXPECT_DOUBLE_EQ(e.totalFee, 0);
}

TEST_F(FuturesEngineTest, TheCompiledPositionOfASymbolWithoutBooksIsZerosAndMakesNoBook) {
  FutureBacktestEngine& e = engine(config(true, 1e6, true));
  e.setPosition("RB2401", 2, 100.0, 100.0);
  // The engine fills the same object on every call. After getPosition for IF2401, this reference
  // taken for RB2401 reads IF2401, so a caller that needs the old values must copy them first.
  auto& object = *e.getPosition(heap(), "RB2401").as<Falcore::JITOstrelInstance>();
  EXPECT_EQ(object.value(3).payload.i64, 2);
  EXPECT_DOUBLE_EQ(object.value(4).payload.f64, 100.0);
  e.getPosition(heap(), "IF2401");
  EXPECT_EQ(object.getAttribute(0)->getString(), "IF2401");
  // Field 0 is the symbol. The rest are integers or doubles, and each list must name the fields of
  // its own type, because the payload is read by the member that matches it.
  for (int i : {1, 2, 3, 5, 7, 9}) EXPECT_EQ(object.value(i).payload.i64, 0) << i;
  for (int i : {4, 6, 8, 10}) EXPECT_EQ(object.value(i).payload.f64, 0.0) << i;
  EXPECT_EQ(e.findLongPosition("IF2401"), nullptr);
  EXPECT_EQ(e.findShortPosition("IF2401"), nullptr);
  // The compiled object describes a single symbol, so an empty one is refused; without jit an
  // empty symbol returns a table of the positions.
  EXPECT_EQ(failure([&] { e.buildPositionJIT(""); }),
            "[PLUGIN::BACKTEST] must specify symbol when getPosition in JIT Model");
}

// ---- valuation ------------------------------------------------------------------------------------

TEST_F(FuturesEngineTest, OpeningAPositionLowersEquityByExactlyTheFee) {
  FutureBacktestEngine& e = engine(config());
  feed(e, {{"RB2401", T1, 100.0}});
  // The first reading is taken after the quote and before the order. Buying at the last price then
  // adds no price result, and the difference is the fee alone.
  const double before = realTimeValue(e, "totalEquity");
  submit(e, "RB2401", T1, 100.0, 2, 1);
  // Fee 0.0625 x 100 x 2 x 10 = 125; the margin (500) shows in cash, not in equity.
  EXPECT_DOUBLE_EQ(before - realTimeValue(e, "totalEquity"), 125.0);
  EXPECT_DOUBLE_EQ(realTimeValue(e, "margin"), 500.0);
  EXPECT_DOUBLE_EQ(realTimeValue(e, "cash"), 1e6 - 125 - 500);
}

TEST_F(FuturesEngineTest, AnAccountWithoutEquityHasAMarginRatioOfZero) {
  // Both modes must give the same daily rows; only the real-time object at the end is specific to
  // jit.
  for (bool jit : {false, true}) {
    // 502 of cash: opening 1 IF2401 at 100 costs 2.0, and at 50 the position has lost 500.
    FutureBacktestEngine& e = engine(config(true, 502.0, jit));
    e.setPosition("IF2401", 1, 100.0, 100.0);
    // The row of the 3rd ends the 2nd and writes the first daily row, at an equity of 502 - 2 -
    // 500 = 0.
    feed(e, {{"IF2401", T1, 50.0}, {"IF2401", "2024.01.03T09:30:00.000", 50.0}});
    const TablePtr& daily = e.portfolioSchema.portfolioTable;
    ASSERT_EQ(daily->size(), 1);
    EXPECT_DOUBLE_EQ(lastRowValue(daily, "totalEquity"), 0.0);
    // Margin is still held, so the ratio would divide by zero; it is defined as 0 instead.
    EXPECT_DOUBLE_EQ(lastRowValue(daily, "marginRatio"), 0.0);
    EXPECT_DOUBLE_EQ(lastRowValue(daily, "ratio"), -1.0);  // against the capital base
    // The timer updates the running maximum of the margin ratio, which must not pick up an
    // infinite or undefined value here.
    e.onMinuteTimer();
    EXPECT_DOUBLE_EQ(e.maxMarginRatio, 0.0);
    // The end marker ends the 3rd without another quote and adds the second daily row, whose ratio
    // would be measured against an equity of 0.
    e.appendEndMarker(heap());
    ASSERT_EQ(daily->size(), 2);
    // The day after a day without equity has no ratio in the table, 0 in the object.
    EXPECT_TRUE(daily->getColumn("ratio")->isNull(1));
    if (jit) {
      auto& object = *e.computeRealTimeTotalPortfolios().as<Falcore::JITOstrelInstance>();
      EXPECT_EQ(object.value(11).payload.f64, 0.0);
      EXPECT_EQ(object.value(11).flags & 1u, 0u);
    }
  }
}

// ---- the day end and the results ---------------------------------------------------------------------

TEST_F(FuturesEngineTest, DayEndsWriteHeldContractsAndCountActiveDaysOnly) {
  FutureBacktestEngine& e = engine(config());
  // Day 2: IF2401 quoted, nothing held.
  feed(e, {{"IF2401", T1, 100.0}, {"IF2401", "2024.01.03T09:30:00.000", 100.0}});
  // A day without holdings or trades still gets its portfolio row, but no position row, and it is
  // left out of the winning rate.
  EXPECT_EQ(e.positionSchema.dailyPositionTable->size(), 0);
  EXPECT_EQ(e.winningRateDays, 0);
  EXPECT_EQ(e.portfolioSchema.portfolioTable->size(), 1);
  // Day 3: 2 lots bought. Day 4: closed. Day 5: nothing.
  submit(e, "IF2401", "2024.01.03T09:30:00.000", 100.0, 2, 1);
  // This quote ends the 3rd with 2 lots held, which gives the single row of the position table.
  feed(e, {{"IF2401", "2024.01.04T09:30:00.000", 101.0}});
  submit(e, "IF2401", "2024.01.04T09:30:00.000", 101.0, 2, 3);
  // The first row ends the 4th, on which everything was closed, and the second ends the 5th. The
  // 8th stays open and writes nothing yet.
  feed(e, {{"IF2401", "2024.01.05T09:30:00.000", 101.0}, {"IF2401", "2024.01.08T09:30:00.000", 101.0}});
  const TablePtr& positions = e.positionSchema.dailyPositionTable;
  ASSERT_EQ(positions->size(), 1);
  EXPECT_EQ(positions->getColumn("tradeDate")->getInt(0), day("2024.01.03"));
  EXPECT_EQ(positions->getColumn("longPosition")->getLong(0), 2);
  const TablePtr& statistics = e.tradingStatisticsSchema.dailyStatisticsTable;
  // The 3rd has the opening trade and the 4th the closing one; 2 x 101 x 10 = 2020 is the value
  // sold.
  ASSERT_EQ(statistics->size(), 2);
  EXPECT_EQ(statistics->getColumn("tradeDate")->getInt(1), day("2024.01.04"));
  EXPECT_EQ(statistics->getColumn("todaySellCloseTradeVolume")->getLong(1), 2);
  EXPECT_DOUBLE_EQ(statistics->getColumn("todaySellCloseTradeValue")->getDouble(1), 2020.0);
  // The day that held and the day that closed count; the empty days do not.
  EXPECT_EQ(e.winningRateDays, 2);
  EXPECT_EQ(e.winningDays, 1);  // day 4: +20 from the price, -4 in fees
  // The portfolio table has a row for each ended day, the 2nd to the 5th, active or not.
  EXPECT_EQ(e.portfolioSchema.portfolioTable->size(), 4);
}

TEST_F(FuturesEngineTest, TodaysStatisticsLeaveOutSymbolsWithoutTradesButAnswerForThem) {
  FutureBacktestEngine& e = engine(config());
  feed(e, {{"IF2401", T1, 100.0}, {"RB2401", T1, 100.0}});
  submit(e, "IF2401", T1, 100.0, 2, 1);
  submit(e, "RB2401", T1, 100.0, 2, 2);
  // The new day clears the day's counters. IF2401 still holds its 2 lots but has traded nothing
  // today, which is the case under test.
  feed(e, {{"IF2401", "2024.01.03T09:30:00.000", 100.0}});
  submit(e, "RB2401", "2024.01.03T09:30:00.000", 100.0, 1, 4);
  // An empty symbol asks for a table with a row per traded symbol; a named symbol gives a
  // dictionary.
  TablePtr all = e.getTodayTradingStatistics("").as<Table>();
  ASSERT_EQ(all->size(), 1);
  EXPECT_EQ(all->getColumn("symbol")->getString(0), "RB2401");
  EXPECT_EQ(all->getColumn("todayBuyCloseTradeVolume")->getLong(0), 1);
  DictionaryPtr quiet = e.getTodayTradingStatistics("IF2401").as<Dictionary>();
  EXPECT_EQ(quiet->getMember(Util::createString("symbol"))->getString(), "IF2401");
  EXPECT_EQ(quiet->getMember(Util::createString("todayBuyOpenTradeVolume"))->getLong(), 0);
  // Nothing was opened today, so the average price is 0 and not the result of dividing by a zero
  // volume.
  EXPECT_EQ(quiet->getMember(Util::createString("todayBuyOpenAvgPrice"))->getDouble(), 0.0);
  // A symbol the engine has no record of gives an empty result, unlike IF2401, which gets zeros.
  EXPECT_EQ(e.getTodayTradingStatistics("AU2406")->size(), 0);
}

TEST_F(FuturesEngineTest, PositionsOfBothSidesAndOfUnknownSymbols) {
  FutureBacktestEngine& e = engine(config());
  feed(e, {{"IF2401", T1, 100.0}});
  submit(e, "IF2401", T1, 100.0, 2, 1);
  submit(e, "IF2401", T1, 104.0, 1, 2);
  TablePtr one = e.getPosition(heap(), "IF2401").as<Table>();
  // Both sides of a contract share one row, although each has a book of its own.
  ASSERT_EQ(one->size(), 1);
  EXPECT_EQ(one->getColumn("longPosition")->getLong(0), 2);
  EXPECT_EQ(one->getColumn("shortPosition")->getLong(0), 1);
  EXPECT_DOUBLE_EQ(one->getColumn("shortPositionAvgPrice")->getDouble(0), 104.0);
  // Only the purchase counts: 2 x 100 x 10 = 2000. The sale at 104 opened the short.
  EXPECT_DOUBLE_EQ(one->getColumn("todayBuyValue")->getDouble(0), 2000.0);
  EXPECT_EQ(e.getPosition(heap(), "AU2406")->size(), 0);
  // Asking for an unknown symbol must not leave a book behind, or later listings would show it.
  EXPECT_EQ(e.findLongPosition("AU2406"), nullptr);
  EXPECT_EQ(e.getPosition(heap(), "").as<Table>()->size(), 1);
}

TEST_F(FuturesEngineTest, QueuePositionsNeedTheConfiguration) {
  FutureBacktestEngine& e = engine(config(false));
  // The last argument asks for queue positions, which config() does not switch on, so the call
  // fails even though there are no orders. Without that request the same call gives an empty
  // result.
  EXPECT_EQ(failure([&] { e.getOpenOrders(heap(), "", {}, "", true); }),
            "[PLUGIN::BACKTEST] Invalid config: need outputQueuePosition config great than 0.");
  EXPECT_EQ(e.getOpenOrders(heap(), "", {}, "", false)->size(), 0);
}

TEST_F(FuturesEngineTest, TheReturnSummaryEndsWithTheMarginRatioAndCountsTheDayUnderWay) {
  FutureBacktestEngine& e = engine(config());
  feed(e, {{"IF2401", T1, 100.0}});
  submit(e, "IF2401", T1, 100.0, 2, 1);
  // The quote ends the 2nd and reprices the 2 lots: (110 - 100) x 2 x 10 = 200 of floating profit
  // for the day under way.
  feed(e, {{"IF2401", "2024.01.03T09:30:00.000", 110.0}});
  TablePtr summary = e.getReturnSummary(heap()).as<Table>();
  ASSERT_EQ(summary->columns(), 15);
  EXPECT_EQ(summary->getColumnName(14), "maxMarginRatio");
  // Day 2 ended at 100 (fees 4); day 3 is under way at 110 (+200).
  EXPECT_NEAR(summary->getColumn("totalReturn")->getDouble(0), (1e6 - 4 + 200) / 1e6 - 1, 1e-12);
  // The gain of the day under way does not count as a won day, and the one ended day lost its 4 in
  // fees.
  EXPECT_DOUBLE_EQ(summary->getColumn("dailyWinningRate")->getDouble(0), 0.0);
}

TEST_F(FuturesEngineTest, RealTimeOutputsGetARowPerFillAndWrongTablesAreRefused) {
  FutureBacktestEngine& e = engine(config(false));
  RealTimeOutputTables outputs;
  // The tables are built from the same column lists the engine checks against. Kinds without a
  // table here are left unset.
  outputs.tables[RealTimeOutputTables::POSITION] = Util::createTable(positionColumnNames, positionColumnTypes, 0, 0);
  outputs.tables[RealTimeOutputTables::TOTAL_PORTFOLIOS] =
      Util::createTable(futuresPortfolioColumnNames, futuresPortfolioColumnTypes, 0, 0);
  e.setRealTimeOutputTable(heap(), outputs);
  feed(e, {{"IF2401", T1, 100.0}});
  // A buy at the offer fills at once.
  submit(e, "IF2401", T1, 100.2, 2, 1);
  // The engine appends to the tables it was handed, so the rows are read through the caller's own
  // handles.
  const TablePtr& positions = outputs.tables[RealTimeOutputTables::POSITION];
  ASSERT_EQ(positions->size(), 1);
  EXPECT_EQ(positions->getColumn("longPosition")->getLong(0), 2);
  const TablePtr& portfolios = outputs.tables[RealTimeOutputTables::TOTAL_PORTFOLIOS];
  ASSERT_EQ(portfolios->size(), 1);
  // One fill of 2 contracts at 2.0 each gives the fee of 4, so the portfolio row is written after
  // the fee is booked.
  EXPECT_DOUBLE_EQ(portfolios->getColumn("totalFee")->getDouble(0), 4.0);

  RealTimeOutputTables wrong;
  wrong.tables[RealTimeOutputTables::POSITION] = Util::createTable({"symbol"}, {DT_STRING}, 0, 0);
  EXPECT_EQ(failure([&] { e.setRealTimeOutputTable(heap(), wrong); }),
            "[PLUGIN::BACKTEST] wrong table structure for position");
  // The refused call leaves the tables set earlier in place: comparing the pointers shows that the
  // position table is still the same object.
  EXPECT_EQ(e.realTimeOutputTables.tables[RealTimeOutputTables::POSITION].get(), positions.get());
}

TEST_F(FuturesEngineTest, AnExerciseOpensFuturesAtTheLastPriceOrIsRefusedWithoutCash) {
  FutureBacktestEngine& e = engine(config(true, 2000.0));
  // The exercise names no price, so a quote has to come first to supply the last price.
  feed(e, {{"IF2401", T1, 100.0}});
  // The two numbers are the quantities to open long and short, and each side is booked as a trade
  // of its own, hence the two detail rows.
  e.exerciseToFutures(heap(), ExerciseRecord{"IF2401", 2, 1, "exercise"});
  EXPECT_EQ(e.findLongPosition("IF2401")->openQty, 2);
  EXPECT_EQ(e.findShortPosition("IF2401")->openQty, 1);
  // Fees 3 x 2.0; margins 0.125 x 100 x 3 x 10.
  EXPECT_DOUBLE_EQ(e.getAvailableCash()->getDouble(), 2000.0 - 6 - 375);
  const TablePtr& details = e.tradeDetails.table();
  ASSERT_EQ(details->size(), 2);
  EXPECT_EQ(details->getColumn("label")->getString(0), "exercise");
  EXPECT_DOUBLE_EQ(details->getColumn("tradePrice")->getDouble(1), 100.0);
  // Each side needs 0.125 x 100 x 10 x 12 + 12 x 2.0 = 1524; 1619 are left.
  e.exerciseToFutures(heap(), ExerciseRecord{"IF2401", 12, 0, "exercise"});
  // The long exercise before this one took 1524 of the 1619, so 95 are left and the same quantity
  // on the short side cannot be paid for.
  EXPECT_EQ(failure([&] { e.exerciseToFutures(heap(), ExerciseRecord{"IF2401", 0, 12, "exercise"}); }),
            "[PLUGIN::BACKTEST] Insufficient available cash in the futures account to exercise the option.(Available "
            "cash: 95.000000)");
  // The short still holds the one lot of the first exercise, so the refused one booked nothing.
  EXPECT_EQ(e.findShortPosition("IF2401")->openQty, 1);
}

}  // namespace vlm::BacktestPlugin
