// The option engine from the inside: the short-option margin of each underlying kind,
// the valuation of a short book without an underlying price, and exercises as the
// multi-asset engine's option account: the plan that changes nothing, the gate that may
// refuse it, the booking, and the automatic exercise of in-the-money options at expiry.
//
// The contracts (all on the futures contract IF2401, last trading day 2024.01.02, 10000
// units each, 2.0 per contract): C30 a call of strike 3.0, C35 a call of strike 3.5, P30
// and P35 the puts of the same strikes; all with underlyingAssetType 3.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/runtime/session.h"
#include "engine/runtime/velmora_lib.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/option/option_backtest_engine.h"
#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::BacktestPlugin {

namespace option_engine_test {

using namespace backtest_test;

const char* OPTION_REFERENCE =
    "table(string([\"C30\", \"C35\", \"P30\", \"P35\"]) as symbol, int([3, 3, 3, 3]) as underlyingAssetType, "
    "take(10000.0, 4) as multiplier, int([1, 1, 2, 2]) as type, [3.0, 3.5, 3.0, 3.5] as strikePrice, "
    "take(0.1, 4) as marginRatio, take(1.0, 4) as tradeUnit, take(1.0, 4) as priceUnit, take(0.0001, 4) as priceTick, "
    "take(2.0, 4) as commission, int(take(1, 4)) as deliveryCommissionMode, take(2024.01.02, 4) as lastTradingDay, "
    "take(2024.01.03, 4) as exerciseDate, take(2024.01.04, 4) as exerciseSettlementDate, "
    "take(\"IF2401\", 4) as underlyingCode)";

std::string number(double v) {
  std::ostringstream out;
  out.precision(17);
  out << v;
  std::string text = out.str();
  if (text.find('.') == std::string::npos && text.find('e') == std::string::npos) text += ".0";
  return text;
}

// One option snapshot row per symbol at `time`, each at `last` with the underlying at
// `underlying`.
std::string snapshotScript(const std::vector<std::string>& symbols, double last, double underlying,
                           const std::string& time = "2024.01.02T09:30:00.000") {
  std::string names, n = std::to_string(symbols.size());
  for (size_t i = 0; i < symbols.size(); ++i) names += (i ? ", \"" : "\"") + symbols[i] + "\"";
  const std::string p = number(last);
  return "table(string([" + names + "]) as symbol, take(\"SSE\", " + n +
         ") as symbolSource, take(" + time + ", " + n + ") as timestamp, take(" + time.substr(0, 10) + ", " + n +
         ") as tradingDay, take(" + p + ", " + n + ") as lastPrice, take(" + p + " * 2, " + n +
         ") as upLimitPrice, take(0.0001, " + n + ") as downLimitPrice, take(1000l, " + n + ") as totalBidQty, take(1000l, " +
         n + ") as totalOfferQty, arrayVector(int(1.." + n + "), take(" + p + ", " + n +
         ")) as bidPrice, arrayVector(int(1.." + n + "), take(1000l, " + n + ")) as bidQty, arrayVector(int(1.." + n +
         "), take(" + p + ", " + n + ")) as offerPrice, arrayVector(int(1.." + n + "), take(1000l, " + n +
         ")) as offerQty, take(" + p + ", " + n + ") as highPrice, take(" + p + ", " + n + ") as lowPrice, take(" +
         number(underlying) + ", " + n + ") as underlyingPrice)";
}

class OptionEngineTest : public ::testing::Test {
 protected:
  OptionEngineTest() : session_(VelmoraLib::createSession()) {}
  ~OptionEngineTest() override {
    for (auto& e : engines_) e->close(heap());
  }
  Heap* heap() const { return session_->getHeap(); }
  ConstantPtr run(const std::string& script) { return VelmoraLib::execute(session_, script); }

  static BacktestConfig config(bool account) {
    BacktestConfig c;
    c.strategyGroup = OPTION_GROUP;
    c.dataType = 1;
    c.startDate = day("2024.01.02");
    c.endDate = day("2024.01.31");
    c.cash = 1e6;
    c.matchingMode = 3;
    c.depth = 10;
    c.multiAssetSubEngine = account;
    c.configDictionary = dict({});
    c.context = dict({});
    return c;
  }
  // An engine with placeholder callbacks; `account` makes it a multi-asset option account.
  OptionBacktestEngine& engine(bool account) { return engine(config(account)); }
  OptionBacktestEngine& engine(const BacktestConfig& c) {
    static int counter = 0;
    engines_.emplace_back(new OptionBacktestEngine(heap(), "option_test_" + std::to_string(++counter), c,
                                                   run(OPTION_REFERENCE).as<Table>()));
    OptionBacktestEngine& e = *engines_.back();
    StrategyCallbacks callbacks;
    for (FunctionDefPtr* slot : {&callbacks.initialize, &callbacks.beforeTrading, &callbacks.onSnapshot,
                                 &callbacks.onOrder, &callbacks.onTrade, &callbacks.afterTrading, &callbacks.finalize})
      *slot = new JITEmptyFunctionDef();
    e.setCallbacks(heap(), callbacks, e.context);
    return e;
  }
  void feed(OptionBacktestEngine& e, const std::vector<std::string>& symbols, double last, double underlying,
            const std::string& time = "2024.01.02T09:30:00.000") {
    e.appendQuotationMsg(heap(), run(snapshotScript(symbols, last, underlying, time)).as<Table>());
  }

  SessionPtr session_;
  std::vector<std::unique_ptr<OptionBacktestEngine>> engines_;
};

}  // namespace option_engine_test

using namespace option_engine_test;

TEST(OptionMargin, ShortMarginFollowsTheUnderlyingKind) {
  struct Case {
    const char* name;
    int kind;
    bool call;
    double P, S, K, u, m;
    long long qty;
    double expected;
  };
  const Case cases[] = {
      // 20 + max(45, 90 - 50)
      {"futures call", 1, true, 2, 90, 100, 10, 0.1, 1, 65},
      // 5000 + max(0.06 x 3000 x 100, 37200 - 10000)
      {"index put", 2, false, 50, 3100, 3000, 100, 0, 1, 32200},
      // the floor of an index call is half of 12% of the underlying: 100 + max(4800, 6000 - 10000)
      {"index call out of the money", 2, true, 1, 8000, 9000, 1, 0, 100, 100 + 48000},
      // 2 x 10000 x (0.05 + max(0.196, 0.336 - 0.2))
      {"fund call", 3, true, 0.05, 2.8, 3.0, 10000, 0, 2, 4920},
      // 10000 x min(2.5, 0.02 + max(0.07 x 2.5, 0.336 - 0.3)): the floor is on the strike
      {"fund put", 3, false, 0.02, 2.8, 2.5, 10000, 0, 1, 1950},
      // a put is capped at its strike: 10000 x min(1.0, 0.98 + max(0.07, 0.336 - 1.8))
      {"fund put capped at the strike", 3, false, 0.98, 2.8, 1.0, 10000, 0, 1, 10000},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(shortOptionMargin(c.kind, c.call, c.P, c.S, c.K, c.u, c.m, c.qty), c.expected, 1e-6) << c.name;
  EXPECT_EQ(failure([] { shortOptionMargin(4, true, 1, 1, 1, 1, 1, 1); }),
            "[PLUGIN::BACKTEST] Invalid option underlyingAssetType, should be 1, 2 or 3.");
}

TEST_F(OptionEngineTest, AShortBookWithoutUnderlyingPriceFailsEveryValuation) {
  OptionBacktestEngine& e = engine(false);
  e.setPositionImpl("C30", -1, 0.05, 0.05, true, false);
  const char* text = "[PLUGIN::BACKTEST] The underlying price of C30 is not exist.";
  EXPECT_EQ(failure([&] { e.getAvailableCash(); }), text);
  EXPECT_EQ(failure([&] { e.getNetValue(); }), text);
  EXPECT_EQ(failure([&] { e.computeRealTimeTotalPortfolios(); }), text);
  // No minute boundary has passed.
  EXPECT_EQ(e.maxMarginRatio, 0);
}

TEST_F(OptionEngineTest, AnExercisePlanChangesNothingAndAGateMayRefuseIt) {
  OptionBacktestEngine& e = engine(true);
  feed(e, {"C30"}, 0.25, 3.2);
  e.setPositionImpl("C30", 5, 0.2, 0.25, true, false);
  e.setPositionImpl("C30", -2, 0.2, 0.25, true, false);
  e.findLongPosition("C30")->frozenQty = 1;  // held by an open close order
  const double cash = e.account->cash;
  ExercisePlan plan = e.planExercise("C30", "mine");
  EXPECT_EQ(plan.closeQty, 2);
  EXPECT_EQ(plan.closeDirection, 3);
  EXPECT_DOUBLE_EQ(plan.closePrice, 0.25);
  EXPECT_EQ(plan.record.underlyingCode, "IF2401");
  EXPECT_EQ(plan.record.longQty, 2);
  EXPECT_EQ(plan.record.shortQty, 0);
  EXPECT_EQ(e.findLongPosition("C30")->openQty, 5);
  EXPECT_EQ(e.account->cash, cash);
  EXPECT_TRUE(e.pendingExercises.empty());

  // A refused plan rejects the order and books nothing.
  e.exerciseGate = [](const ExercisePlan&) { return std::optional<std::string>("no futures account"); };
  UserOrderInfo order(e.nextUserOrderId, "C30", 0, 5, 0, 0.0, 5, "mine", "option");
  const INDEX rows = e.tradeDetails.table()->size();
  e.exerciseOrder(heap(), order);
  EXPECT_EQ(order.status, -1);
  EXPECT_EQ(e.findLongPosition("C30")->openQty, 5);
  EXPECT_EQ(e.account->cash, cash);
  EXPECT_TRUE(e.pendingExercises.empty());
  EXPECT_EQ(e.tradeDetails.table()->size(), rows + 1);  // the rejected order's row only

  // An accepted plan closes 2 long lots at 0.25 (2 x 0.25 x 10000 less the fee 4.0).
  e.exerciseGate = nullptr;
  UserOrderInfo accepted(e.nextUserOrderId, "C30", 0, 5, 0, 0.0, 5, "mine", "option");
  e.exerciseOrder(heap(), accepted);
  EXPECT_EQ(e.findLongPosition("C30")->openQty, 3);
  EXPECT_DOUBLE_EQ(e.account->cash, cash + 5000 - 4);
  ASSERT_EQ(e.pendingExercises.size(), 1u);
  EXPECT_EQ(e.pendingExercises[0].longQty, 2);
  EXPECT_EQ(e.pendingExercises[0].label, "mine");
}

TEST_F(OptionEngineTest, AtExpiryOnlyInTheMoneyNetPositionsAreExercised) {
  OptionBacktestEngine& e = engine(true);
  feed(e, {"C30", "C35", "P30", "P35"}, 0.1, 3.2);
  for (const char* symbol : {"C30", "C35", "P30", "P35"}) e.setPositionImpl(symbol, 2, 0.1, 0.1, true, false);
  e.setPositionImpl("P35", -5, 0.1, 0.1, true, false);
  std::vector<ExerciseRecord> taken = e.handleAfterTradeAndTakeExercises(heap(), day("2024.01.02"));
  // C30 (3.2 > 3.0): a long call becomes a long future; P35 (3.2 < 3.5): a net writer of
  // 3 puts is assigned 3 long futures. C35 and P30 expire worthless.
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].longQty + taken[1].longQty, 2 + 3);
  EXPECT_EQ(taken[0].shortQty + taken[1].shortQty, 0);
  EXPECT_TRUE(e.pendingExercises.empty());
  // Everything left is closed by the automatic close; the worthless options at 0.
  for (const char* symbol : {"C30", "C35", "P30", "P35"}) {
    EXPECT_EQ(e.findLongPosition(symbol)->openQty, 0) << symbol;
    EXPECT_EQ(e.findShortPosition(symbol)->openQty, 0) << symbol;
  }
  const TablePtr& details = e.tradeDetails.table();
  ConstantPtr labels = details->getColumn("label"), symbols = details->getColumn("symbol"),
              prices = details->getColumn("tradePrice");
  int worthlessCloses = 0;
  for (INDEX i = 0; i < details->size(); ++i) {
    const std::string symbol = symbols->getString(i);
    if (labels->getString(i) != "__auto_close_position_on_last_trading_day") continue;
    if (symbol == "C35" || symbol == "P30") {
      EXPECT_EQ(prices->getDouble(i), 0.0) << symbol;
      ++worthlessCloses;
    }
  }
  EXPECT_EQ(worthlessCloses, 2);
}

}  // namespace vlm::BacktestPlugin

namespace vlm::BacktestPlugin {

TEST_F(OptionEngineTest, PositionRowsShowPricesAndStatisticsShowNotionals) {
  OptionBacktestEngine& e = engine(false);
  feed(e, {"C30"}, 0.125, 3.2);
  VectorPtr tuple = Util::createVector(DT_ANY, 0, 9);
  for (ConstantPtr v : {Util::createString("C30"), Util::createString("SSE"),
                        Util::createTemporal(DT_TIMESTAMP, text::parseTimestamp("2024.01.02T09:30:00.000")),
                        Util::createInt(5), Util::createDouble(0.125), Util::createDouble(0.0),
                        Util::createLong(2), Util::createInt(1), Util::createInt(0)})
    tuple->append(v);
  e.submitUserOrder(heap(), "", tuple, 0, "");
  TablePtr position = e.getPosition(heap(), "C30").as<Table>();
  EXPECT_DOUBLE_EQ(position->getColumn("longPositionAvgPrice")->getDouble(0), 0.125);
  EXPECT_DOUBLE_EQ(position->getColumn("todayBuyValue")->getDouble(0), 2500.0);
  TablePtr statistics = e.getTodayTradingStatistics("").as<Table>();
  EXPECT_DOUBLE_EQ(statistics->getColumn("todayBuyOpenAvgPrice")->getDouble(0), 1250.0);
  // A buy-open changes cash by the premium and the fee.
  EXPECT_DOUBLE_EQ(e.account->cash, 1e6 - 2500 - 4);
}

TEST_F(OptionEngineTest, SetPositionBeyondTheCashIsRefusedBeforeAnythingIsBooked) {
  OptionBacktestEngine& e = engine(false);
  e.account->cash = 1000.0;
  // A long position needs 0.1 x 1 x 10000 + 2.0.
  EXPECT_EQ(failure([&] { e.setPosition("C30", 1, 0.1, 0.1); }),
            "Insufficient available cash to setPosition. (Available cash: 1000.000000)");
  EXPECT_EQ(e.longBook("C30").openQty, 0);
  EXPECT_DOUBLE_EQ(e.totalFee, 0);
  // A short position needs its fee only.
  e.setPosition("C30", -1, 0.1, 0.1);
  EXPECT_EQ(e.shortBook("C30").openQty, 1);
  EXPECT_DOUBLE_EQ(e.account->cash, 998.0);
  // Positions of the configuration's setLastDayPosition table are refused.
  EXPECT_EQ(failure([&] { e.setPositionImpl("C30", 1, 0.1, 0.1, false, true); }),
            "[PLUGIN::BACKTEST] Not support setLastDayPosition config in option backtest.");
}

TEST_F(OptionEngineTest, OrderResultsMoveTheFrozenAmountsAndARefusedCancelMovesNothing) {
  OptionBacktestEngine& e = engine(false);
  feed(e, {"C30"}, 0.125, 3.2);
  const double cash = e.account->cash;
  // A buy-open of 4 at 0.125 froze 4 x 0.125 x 10000 + 8 and took it out of cash.
  UserOrderInfo order(e.nextUserOrderId, "C30", 0, 5, 4, 0.125, 1, "", "option");
  order.frozenCash = 5008;
  e.account->cash -= 5008;
  auto result = [](int status, long long qty, double price) {
    MatchResultRow row;
    row.symbol = "C30";
    row.status = status;
    row.qty = qty;
    row.tradePrice = price;
    return row;
  };
  e.applyTrade(heap(), result(-2, 0, 0), 1, order);
  EXPECT_DOUBLE_EQ(order.frozenCash, 5008);
  EXPECT_DOUBLE_EQ(e.account->cash, cash - 5008);
  // Two fills below the order's price: the second completes it and returns the rest.
  order.status = 0;
  e.applyTrade(heap(), result(0, 1, 0.0625), 1, order);
  EXPECT_DOUBLE_EQ(order.frozenCash, 5008 - 627);
  EXPECT_DOUBLE_EQ(e.account->cash, cash - 5008);
  order.status = 1;
  e.applyTrade(heap(), result(1, 3, 0.0625), 1, order);
  EXPECT_DOUBLE_EQ(order.frozenCash, 0);
  EXPECT_DOUBLE_EQ(e.account->cash, cash - 4 * 627);
  EXPECT_EQ(e.longBook("C30").openQty, 4);
  // A sell-open's fill pays its fee only; a cancelled one gives back nothing from cash.
  UserOrderInfo write(e.nextUserOrderId, "C30", 0, 5, 2, 0.125, 2, "", "option");
  write.frozenCash = 1234;
  write.status = 2;
  e.applyTrade(heap(), result(2, 0, 0), 2, write);
  EXPECT_DOUBLE_EQ(write.frozenCash, 0);
  EXPECT_DOUBLE_EQ(e.account->cash, cash - 4 * 627);
}

TEST_F(OptionEngineTest, QueuePositionsNeedTheConfigurationAndWrongOutputTablesAreRefused) {
  OptionBacktestEngine& e = engine(false);
  EXPECT_EQ(failure([&] { e.getOpenOrders(heap(), "C30", {}, "", true); }),
            "[PLUGIN::BACKTEST] Invalid config: need outputQueuePosition config great than 0.");
  RealTimeOutputTables outputs;
  outputs.tables[RealTimeOutputTables::TOTAL_PORTFOLIOS] =
      Util::createTable(optionPortfolioColumnNames, optionPortfolioColumnTypes, 0, 0);
  e.setRealTimeOutputTable(heap(), outputs);
  RealTimeOutputTables wrong;
  wrong.tables[RealTimeOutputTables::POSITION] = Util::createTable({"symbol"}, {DT_STRING}, 0, 0);
  EXPECT_EQ(failure([&] { e.setRealTimeOutputTable(heap(), wrong); }),
            "[PLUGIN::BACKTEST] wrong table structure for position");
  EXPECT_EQ(e.realTimeOutputTables.tables[RealTimeOutputTables::TOTAL_PORTFOLIOS].get(),
            outputs.tables[RealTimeOutputTables::TOTAL_PORTFOLIOS].get());
}

TEST_F(OptionEngineTest, TheCompiledPositionOfASymbolClosedWithinTheDayIsZeros) {
  BacktestConfig c = config(false);
  c.jit = true;
  engines_.emplace_back(new OptionBacktestEngine(heap(), "option_test_jit", c, run(OPTION_REFERENCE).as<Table>()));
  OptionBacktestEngine& e = *engines_.back();
  // Opened today (a position set directly would count as held the day before).
  e.longBook("C30").openLots(0.1, 2);
  auto& object = *e.getPositionJIT(heap(), "C30").as<Falcore::JITOstrelInstance>();
  EXPECT_EQ(object.value(3).payload.i64, 2);
  e.longBook("C30").closeLots(0.1, 2, true, true);
  e.getPositionJIT(heap(), "C30");
  for (int i : {1, 2, 3, 5, 7, 9}) EXPECT_EQ(object.value(i).payload.i64, 0) << i;
  for (int i : {4, 6, 8, 10}) EXPECT_EQ(object.value(i).payload.f64, 0.0) << i;
}

}  // namespace vlm::BacktestPlugin

namespace vlm::BacktestPlugin {

TEST_F(OptionEngineTest, TheFirstDayEndIsNeverAWinningDay) {
  // Days before the options' last trading day (2024.01.02).
  BacktestConfig c = config(false);
  c.startDate = day("2023.12.27");
  OptionBacktestEngine& e = engine(c);
  feed(e, {"C35"}, 0.125, 3.2, "2023.12.27T09:30:00.000");
  e.setPositionImpl("C35", 2, 0.125, 0.125, true, false);
  // Day 1 gains (0.25 - 0.125) x 2 x 10000 less the fee, day 2 gains again, day 3 loses.
  feed(e, {"C35"}, 0.25, 3.3, "2023.12.27T10:00:00.000");
  feed(e, {"C35"}, 0.5, 3.4, "2023.12.28T10:00:00.000");
  feed(e, {"C35"}, 0.25, 3.3, "2023.12.29T10:00:00.000");
  feed(e, {"C35"}, 0.25, 3.3, "2024.01.02T10:00:00.000");
  EXPECT_EQ(e.portfolioSchema.portfolioTable->size(), 3);
  EXPECT_EQ(e.winningDays, 1);
  EXPECT_EQ(e.winningRateDays, 3);
}

}  // namespace vlm::BacktestPlugin

namespace vlm::BacktestPlugin {

TEST_F(OptionEngineTest, AUserExerciseOrderOfTheOptionAccountHandsItsRecordOver) {
  OptionBacktestEngine& e = engine(true);
  feed(e, {"P35"}, 0.25, 3.2);
  e.setPositionImpl("P35", -3, 0.25, 0.25, true, false);
  // The account's order tuple: symbol, symbolSource, timestamp, orderType, price,
  // stopLossPrice, takeProfitPrice, orderQty, direction, slippage, timeInForce, expireTime.
  VectorPtr tuple = Util::createVector(DT_ANY, 0, 12);
  const long long time = text::parseTimestamp("2024.01.02T09:30:00.000");
  for (ConstantPtr v : {Util::createString("P35"), Util::createString("SSE"), Util::createTemporal(DT_TIMESTAMP, time),
                        Util::createInt(5), Util::createDouble(0.25), Util::createDouble(0.0), Util::createDouble(0.0),
                        Util::createLong(1), Util::createInt(5), Util::createDouble(0.0), Util::createInt(0),
                        Util::createTemporal(DT_TIMESTAMP, time)})
    tuple->append(v);
  std::vector<ExerciseRecord> taken;
  e.submitOrderAndTakeExercises(heap(), "assigned", tuple, 0, taken);
  // A net writer of 3 puts buys them back and is assigned 3 long futures.
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].underlyingCode, "IF2401");
  EXPECT_EQ(taken[0].longQty, 3);
  EXPECT_EQ(taken[0].shortQty, 0);
  EXPECT_EQ(taken[0].label, "assigned");
  EXPECT_EQ(e.findShortPosition("P35")->openQty, 0);
  EXPECT_TRUE(e.pendingExercises.empty());
}

}  // namespace vlm::BacktestPlugin
