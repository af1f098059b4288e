// The margin-trading engine's checks and bookings with hand-computed amounts: fees by
// the side of each direction, the guarantee ratio a repayment raises, short gains kept
// in the equity, the margin call, concentration brackets, interest per calendar day, the
// winning-rate day count, refused dividend rows and the bottom portfolio. Orders fill at
// once (matching mode 3) unless a test says otherwise.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/runtime/session.h"
#include "engine/runtime/velmora_lib.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/margin/margin_trading_engine.h"
#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::BacktestPlugin {

namespace margin_engine_test {

using namespace backtest_test;

const char* const A = "600000.XSHG";
const char* const B = "600010.XSHG";
const char* const FUND = "510050.XSHG";

// A reference table of A, B and FUND over 2024.01.08 to 2024.01.19, every right
// granted, conversion ratio 0.8 and margin ratios `margin`.
std::string referenceScript(double margin = 0.5) {
  std::string symbols, dates, texts, flags, conversions, margins;
  const char* days[] = {"2024.01.08", "2024.01.09", "2024.01.10", "2024.01.11", "2024.01.12",
                        "2024.01.15", "2024.01.16", "2024.01.17", "2024.01.18", "2024.01.19"};
  for (const char* s : {A, B, FUND})
    for (const char* d : days) {
      auto sep = [](std::string& v) { v += v.empty() ? "" : ","; };
      sep(symbols), symbols += std::string("\"") + s + "\"";
      sep(dates), dates += d;
      sep(texts), texts += "\"XSHG\"";
      sep(flags), flags += "true";
      sep(conversions), conversions += "0.8";
      sep(margins), margins += std::to_string(margin);
    }
  return "table([" + symbols + "] as symbol, [" + dates + "] as tradeDate, [" + texts + "] as symbolSource, [" + texts +
         "] as securityRating, [" + flags + "] as marginable, [" + conversions + "] as conversionRatio, [" + margins +
         "] as tradingMargin, [" + margins + "] as lendingMargin, [" + flags + "] as eligibleForMarginTrading, [" +
         flags + "] as eligibleForLending)";
}

class MarginEngine : public ::testing::Test {
 protected:
  ~MarginEngine() override {
    if (!resource) return;
    std::vector<ConstantPtr> drop{resource};
    try {
      registry.destroyBacktestEngine(heap, drop);
    } catch (...) {
    }
  }

  ConstantPtr run(const std::string& script) { return VelmoraLib::execute(session, script); }

  // A margin engine over 2024.01.08 to 2024.01.19 with `settings` (script assignments
  // to the configuration dictionary c) after the defaults.
  MarginTradingEngine& create(const std::string& settings, double margin = 0.5) {
    run("c = dict(STRING, ANY); c[\"startDate\"] = 2024.01.08; c[\"endDate\"] = 2024.01.19; "
        "c[\"strategyGroup\"] = \"securityCreditAccount\"; c[\"dataType\"] = 3; c[\"cash\"] = 10000.0; "
        "c[\"matchingMode\"] = 3; c[\"lineOfCredit\"] = 1000000.0; c[\"outputOrderInfo\"] = true; "
        "c[\"maintenanceMargin\"] = [1.5, 1.3, 1.1]; c[\"marginTradingInterestRate\"] = 0.0; "
        "c[\"secuLendingInterestRate\"] = 0.0; " +
        settings);
    std::vector<ConstantPtr> args{str("margin_" + std::to_string(counter++)), run("c"),
                                  dict({{"onBar", recorder("onBar", 3)}, {"onTrade", trades},
                                        {"finalize", finalize}}),
                                  Util::createBool(0), run(referenceScript(margin))};
    resource = registry.createBacktester(heap, args);
    BacktestEnginePtr engine;
    EXPECT_TRUE(registry.engines.find(resource->getLong(), engine));
    return static_cast<MarginTradingEngine&>(*engine);
  }

  // One minute bar of `symbol` at `time` closing at `close`.
  void bar(const char* symbol, const std::string& time, double close) {
    std::string c = std::to_string(close);
    TablePtr rows = run("table([\"" + std::string(symbol) + "\"] as symbol, [" + time + "] as tradeTime, [" + c +
                        "] as open, [" + c + "] as low, [" + c + "] as high, [" + c + "] as close, long([100000]) as volume, [" +
                        "0.0] as upLimitPrice, [0.0] as downLimitPrice)")
                        .as<Table>();
    std::vector<ConstantPtr> args{resource, rows};
    registry.appendQuotationMsg(heap, args);
  }

  void end() {
    std::vector<ConstantPtr> args{resource};
    registry.appendEndMarker(heap, args);
  }

  void order(MarginTradingEngine& e, const char* symbol, double price, long long qty, int direction,
             int orderType = 5) {
    ConstantPtr tuple = run("(\"" + std::string(symbol) + "\", 2024.01.08T09:31:00.000, " + std::to_string(orderType) +
                            ", " + std::to_string(price) + ", " + std::to_string(qty) + ", " +
                            std::to_string(direction) + ")");
    e.submitUserOrder(heap, "", tuple, 0, "");
  }

  // The status and reason of the last order row.
  std::pair<int, std::string> lastOrderRow(MarginTradingEngine& e) {
    const TablePtr& rows = e.tradeDetails.table();
    INDEX last = rows->rows() - 1;
    return {rows->getColumn("orderStatus")->getInt(last), rows->getColumn("orderInfo")->getString(last)};
  }

  double value(const ConstantPtr& trade, const char* key) { return trade->getMember(str(key))->getDouble(); }

  SessionPtr session = VelmoraLib::createSession();
  Heap* heap = session->getHeap();
  BacktestEngineRegistry& registry = getBacktestEngineRegistry();
  ObjectPtr<RecordingFunction> trades = recorder("onTrade", 2);
  ObjectPtr<RecordingFunction> finalize = recorder("finalize", 1);
  ConstantPtr resource;
  static inline int counter = 0;
};

}  // namespace margin_engine_test

using namespace margin_engine_test;

// Buys pay the commission, sales and short sales the commission and the tax; a direct
// return pays both legs.
TEST_F(MarginEngine, FeesFollowTheSideOfEachDirection) {
  MarginTradingEngine& e = create("c[\"commission\"] = 0.001; c[\"tax\"] = 0.002; c[\"cash\"] = 100000.0;");
  UserOrderInfo o;
  o.tradeValue = 10000;
  const double expected[] = {10, 30, 10, 30, 30, 30, 60, 10};
  for (int direction = 1; direction <= 8; ++direction) {
    o.direction = direction;
    EXPECT_DOUBLE_EQ(e.computeTotalFee(o), expected[direction - 1]) << "direction " << direction;
  }
  bar(A, "2024.01.08T09:31:00.000", 10.0);
  order(e, A, 10.0, 1000, 1);  // 10000 + 10
  order(e, A, 10.0, 500, 3);   // a fee of 5 from cash, a debt of 5000
  order(e, A, 10.0, 200, 4);   // a short sale pays 2000 x 0.003 = 6
  EXPECT_DOUBLE_EQ(e.account->cash, 100000 - 10010 - 5 - 6);
  EXPECT_DOUBLE_EQ(e.findTradingPosition(A)->debt, 5000);
  bar(A, "2024.01.09T09:31:00.000", 9.0);
  // Buying back at 9 what was sold at 10 leaves 2000 - 1800 - 1.8 (commission only).
  order(e, A, 9.0, 200, 8);
  EXPECT_DOUBLE_EQ(e.lendingSurplusFunds, 198.2);
  // Selling the margin-bought shares at 9: 4500 x 0.997 less their cost 5000.
  order(e, A, 9.0, 500, 6);
  EXPECT_DOUBLE_EQ(e.findTradingPosition(A)->debt, 0);
  order(e, A, 9.0, 1000, 2);  // 9000 x 0.997
  EXPECT_NEAR(e.account->cash, 100000 - 10010 - 5 - 6 + (4500 * 0.997 - 5000) + 8973, 1e-9);
  EXPECT_NEAR(e.totalFee, 10 + 5 + 6 + 1.8 + 13.5 + 27, 1e-9);
}

// Fills consume what an order reserved at admission; whatever is left comes back with
// the last fill or when the order ends unfilled.
TEST_F(MarginEngine, FillsConsumeWhatTheOrderReserved) {
  MarginTradingEngine& e = create("c[\"commission\"] = 0.001; c[\"cash\"] = 100000.0;");
  bar(A, "2024.01.08T09:31:00.000", 10.0);
  auto reservedBuy = [&] {
    UserOrderInfo buy;
    buy.symbol = A;
    buy.direction = 1;
    buy.orderQty = 1000;
    buy.frozenCash = 10010;  // 1000 x 10 x 1.001
    e.account->cash -= buy.frozenCash;
    return buy;
  };
  UserOrderInfo atPrice = reservedBuy();
  e.applyFill(atPrice, 500, 10.0, false);
  EXPECT_DOUBLE_EQ(atPrice.frozenCash, 5005);
  EXPECT_DOUBLE_EQ(e.account->cash, 89990);
  e.applyFill(atPrice, 500, 10.0, true);
  EXPECT_DOUBLE_EQ(atPrice.frozenCash, 0);
  EXPECT_DOUBLE_EQ(e.account->cash, 89990);
  UserOrderInfo better = reservedBuy();
  e.applyFill(better, 500, 9.9, false);
  e.applyFill(better, 500, 9.9, true);
  EXPECT_NEAR(e.account->cash, 89990 - 10010 + 100.1, 1e-9);
  EXPECT_EQ(e.findSecuPosition(A)->qty, 2000);

  UserOrderInfo shortSale;
  shortSale.symbol = A;
  shortSale.direction = 4;
  shortSale.orderQty = shortSale.pendingOpenQty = 300;
  SecuLendingPositionBook& lending = e.getOrCreateLendingPosition(A);
  lending.freezeOrderAmount(shortSale, 10.0);
  e.applyFill(shortSale, 100, 10.0, false);
  EXPECT_DOUBLE_EQ(lending.frozenAmount, 2000);
  MatchResultRow cancelled;
  cancelled.status = 2;
  e.applyTrade(cancelled, 4, shortSale);
  EXPECT_DOUBLE_EQ(lending.frozenAmount, 0);
  EXPECT_EQ(shortSale.pendingOpenQty, 0);
}

// A collateral sell takes margin-bought shares first, then collateral.
TEST_F(MarginEngine, ACollateralSellTakesMarginBoughtSharesFirst) {
  MarginTradingEngine& e = create("c[\"cash\"] = 100000.0;");
  bar(A, "2024.01.08T09:31:00.000", 10.0);
  order(e, A, 10.0, 500, 1);
  order(e, A, 10.0, 200, 3);
  bar(A, "2024.01.09T09:31:00.000", 10.0);
  order(e, A, 10.0, 300, 2);
  EXPECT_EQ(e.findTradingPosition(A)->lotQuantity(), 0);
  EXPECT_DOUBLE_EQ(e.findTradingPosition(A)->debt, 0);
  EXPECT_EQ(e.findSecuPosition(A)->qty, 400);
  order(e, A, 10.0, 500, 2);
  EXPECT_EQ(lastOrderRow(e),
            std::make_pair(-1, std::string("Insufficient collateral and margin buy positions to close. (Order "
                                           "quantity: 500, closable collateral position: 400, closable margin buy "
                                           "position: 0)")));
}

// A direct return sells the held shares and buys back the borrowed ones at the last
// price; both legs pay, and onTrade reports the last price with order price 0.
TEST_F(MarginEngine, ADirectReturnPaysBothLegs) {
  MarginTradingEngine& e = create("c[\"commission\"] = 0.001; c[\"tax\"] = 0.002; c[\"cash\"] = 100000.0;");
  bar(A, "2024.01.08T09:31:00.000", 10.0);
  order(e, A, 10.0, 100, 1);
  order(e, A, 10.0, 100, 4);
  bar(A, "2024.01.09T09:31:00.000", 12.0);
  const double before = e.totalFee;
  order(e, A, 0.0, 100, 7, 0);
  EXPECT_NEAR(e.totalFee - before, 2 * 100 * 12 * 0.003, 1e-9);
  EXPECT_EQ(e.findSecuPosition(A)->qty, 0);
  EXPECT_EQ(e.findLendingPosition(A)->lotQuantity(), 0);
  ConstantPtr trade = trades->calls.back()[1];
  EXPECT_DOUBLE_EQ(value(trade, "tradePrice"), 12.0);
  EXPECT_DOUBLE_EQ(value(trade, "orderPrice"), 0.0);
}

// A direct return may take margin-bought shares unless repayWithoutMarginBuy reserves
// it to collateral.
TEST_F(MarginEngine, ADirectReturnTakesMarginBoughtSharesUnlessRefusedByTheSetting) {
  for (bool collateralOnly : {false, true}) {
    SCOPED_TRACE(collateralOnly);
    MarginTradingEngine& e = create(std::string("c[\"cash\"] = 100000.0; c[\"repayWithoutMarginBuy\"] = ") +
                                    (collateralOnly ? "true;" : "false;"));
    bar(A, "2024.01.08T09:31:00.000", 10.0);
    order(e, A, 10.0, 100, 3);
    order(e, A, 10.0, 100, 4);
    bar(A, "2024.01.09T09:31:00.000", 10.0);
    order(e, A, 0.0, 100, 7, 0);
    if (collateralOnly) {
      EXPECT_EQ(lastOrderRow(e), std::make_pair(-1, std::string("Insufficient collateral positions to close. (Order "
                                                                "quantity: 100, closable collateral position: 0)")));
      EXPECT_EQ(e.findTradingPosition(A)->lotQuantity(), 100);
      EXPECT_EQ(e.findLendingPosition(A)->lotQuantity(), 100);
    } else {
      EXPECT_EQ(e.findTradingPosition(A)->lotQuantity(), 0);
      EXPECT_EQ(e.findLendingPosition(A)->lotQuantity(), 0);
    }
    std::vector<ConstantPtr> drop{resource};
    registry.destroyBacktestEngine(heap, drop);
    resource = nullptr;
  }
}

// The guarantee ratio counts the financing debt: a repayment lowers the debts and raises
// the ratio (counting the bought shares' cost would lower it).
TEST_F(MarginEngine, ARepaymentRaisesTheGuaranteeRatio) {
  MarginTradingEngine& e = create("");
  bar(A, "2024.01.08T09:31:00.000", 10.0);
  order(e, A, 10.0, 60, 3);
  const double before = e.computeGuaranteeRatio();
  EXPECT_DOUBLE_EQ(before, (10000.0 + 600) / 600);
  order(e, A, 300.0, 0, 5);
  EXPECT_DOUBLE_EQ(e.account->cash, 9700);
  EXPECT_DOUBLE_EQ(e.findTradingPosition(A)->debt, 300);
  EXPECT_DOUBLE_EQ(e.computeGuaranteeRatio(), (9700.0 + 600) / 300);
  EXPECT_GT(e.computeGuaranteeRatio(), before);
  // A repayment above the debt pays the debt only and reports what it paid.
  order(e, A, 1000.0, 0, 5);
  EXPECT_DOUBLE_EQ(e.account->cash, 9400);
  EXPECT_DOUBLE_EQ(e.findTradingPosition(A)->debt, 0);
  ConstantPtr trade = trades->calls.back()[1];
  EXPECT_DOUBLE_EQ(value(trade, "tradePrice"), 300.0);
  EXPECT_DOUBLE_EQ(value(trade, "orderPrice"), 1000.0);
  EXPECT_DOUBLE_EQ(e.computeGuaranteeRatio(), 1000.0);
}

// Closing a short position at a gain keeps the gain in the equity (as the lending
// surplus), though not in the spendable cash.
TEST_F(MarginEngine, ShortGainsStayInTheEquity) {
  MarginTradingEngine& e = create("");
  bar(A, "2024.01.08T09:31:00.000", 10.0);
  order(e, A, 10.0, 100, 4);
  bar(A, "2024.01.09T09:31:00.000", 9.0);
  MarginAccountValues open;
  e.computeAccountValues(open, true);
  EXPECT_DOUBLE_EQ(open[MarginAccountValues::TOTAL_EQUITY], 10100);
  order(e, A, 9.0, 100, 8);
  MarginAccountValues closed;
  e.computeAccountValues(closed, true);
  EXPECT_DOUBLE_EQ(closed[MarginAccountValues::TOTAL_EQUITY], 10100);
  EXPECT_DOUBLE_EQ(closed[MarginAccountValues::AVAILABLE_CASH], 10000);
  EXPECT_DOUBLE_EQ(e.frozenFunds(), 100);
  EXPECT_DOUBLE_EQ(e.getNetValue(), 1.01);
}

// An order below the margin call line ends the run: the day end, finalize, the error.
TEST_F(MarginEngine, AMarginCallEndsTheRun) {
  MarginTradingEngine& e = create("c[\"commission\"] = 0.001; c[\"maintenanceMargin\"] = [1.8, 1.6, 1.4];");
  bar(A, "2024.01.08T09:31:00.000", 10.0);
  order(e, A, 10.0, 1000, 3);  // a debt of 10000, 10 of commission
  EXPECT_DOUBLE_EQ(e.computeGuaranteeRatio(), (9990.0 + 10000) / 10000);
  bar(A, "2024.01.09T09:31:00.000", 5.0);
  const int settledBefore = e.settledDays;
  EXPECT_EQ(failure([&] { order(e, B, 10.0, 100, 1); }),
            "[PLUGIN::BACKTEST] maintenanceMargin is 1.499000, which is less than margin call line 1.600000 at "
            "2024.01.09.");
  EXPECT_EQ(finalize->calls.size(), 1u);
  EXPECT_EQ(e.settledDays, settledBefore + 1);
  // A ratio within 1e-5 of the line passes.
  e.config.marginCallLines[1] = e.computeGuaranteeRatio() + 0.000005;
  EXPECT_NO_THROW(e.checkMarginCall(heap));
}

// The long limit of the guarantee-ratio bracket: up to 1.8, up to 2.4, above, each
// within 1e-5; pending buys count; the first short sale of an account without debt is
// all of the account's debt; funds are never limited on the short side.
TEST_F(MarginEngine, ConcentrationLimitsByBracket) {
  MarginTradingEngine& e = create("c[\"longConcentration\"] = [0.6, 0.4, 0.2]; c[\"shortConcentration\"] = "
                                  "[0.01, 0.01, 0.01];");
  bar(A, "2024.01.08T09:31:00.000", 10.0);
  bar(B, "2024.01.08T09:31:00.000", 10.0);
  bar(FUND, "2024.01.08T09:31:00.000", 3.0);
  order(e, A, 10.0, 300, 1);  // 3000 of A, 7000 of cash
  double after = 0;
  EXPECT_DOUBLE_EQ(e.computeConcentration(0, 0.0, A), 0.3);
  EXPECT_FALSE(e.checkLongConcentration(1.800005, 0, 0.0, A, after));
  EXPECT_TRUE(e.checkLongConcentration(1.8001, 0, 0.0, A, after));
  EXPECT_FALSE(e.checkLongConcentration(2.4, 400, 10.0, A, after));  // (3000 + 4000) / 14000
  EXPECT_DOUBLE_EQ(after, 0.5);
  EXPECT_TRUE(e.checkLongConcentration(2.41, 400, 10.0, A, after));
  EXPECT_TRUE(e.checkLongConcentration(1.0, 0, 0.0, A, after) == false);
  e.config.longConcentration[0] = 0.3 - 0.000005;
  EXPECT_TRUE(e.checkLongConcentration(1.0, 0, 0.0, A, after));

  EXPECT_DOUBLE_EQ(e.computeShortConcentration(B, 100, 10.0), 1.0);
  EXPECT_FALSE(e.checkShortConcentration(1000.0, 100, 10.0, B, after));
  EXPECT_TRUE(e.checkShortConcentration(1000.0, 100, 3.0, FUND, after));
  order(e, FUND, 3.0, 100, 4);
  EXPECT_EQ(lastOrderRow(e).first, 1);
  order(e, B, 10.0, 100, 4);
  EXPECT_EQ(lastOrderRow(e), std::make_pair(-1, std::string("Short position concentration exceeds the limit. "
                                                            "(before: 0.000000, after: 0.769231)")));
  e.account->cash = 0;
  e.secuPositions.clear();
  e.secuLendingPositions.clear();
  EXPECT_DOUBLE_EQ(e.computeConcentration(0, 0.0, B), 10000.0);
}

// Interest and lending fees accrue once per calendar day: Friday's day end, then
// Saturday and Sunday before Monday's quotations.
TEST_F(MarginEngine, InterestAccruesForEveryCalendarDay) {
  MarginTradingEngine& e = create(
      "c[\"startDate\"] = 2024.01.12; c[\"marginTradingInterestRate\"] = 0.36; c[\"secuLendingInterestRate\"] = 0.72;");
  bar(A, "2024.01.12T09:31:00.000", 10.0);
  order(e, A, 10.0, 1000, 3);  // 10000 of debt: 10 a day
  bar(B, "2024.01.12T09:32:00.000", 5.0);
  order(e, B, 5.0, 1000, 4);  // 5000 borrowed: 10 a day at the last price
  bar(A, "2024.01.15T09:31:00.000", 10.0);
  EXPECT_DOUBLE_EQ(e.findTradingPosition(A)->accruedInterest, 30);
  EXPECT_DOUBLE_EQ(e.findLendingPosition(B)->accruedFee, 30);
  EXPECT_DOUBLE_EQ(e.financialFee, 30);
  EXPECT_DOUBLE_EQ(e.secuLendingFee, 30);
}

// A day counts toward the winning rate when something was held or traded: the day that
// sells yesterday's position does, a flat and idle day does not.
TEST_F(MarginEngine, FlatIdleDaysDoNotCountTowardTheWinningRate) {
  MarginTradingEngine& e = create("");
  bar(A, "2024.01.08T09:31:00.000", 10.0);
  order(e, A, 10.0, 100, 1);
  bar(A, "2024.01.08T09:32:00.000", 11.0);  // the day ends 100 up
  bar(A, "2024.01.09T09:31:00.000", 11.0);
  order(e, A, 11.0, 100, 2);
  bar(A, "2024.01.10T09:31:00.000", 11.0);
  end();
  EXPECT_EQ(e.settledDays, 3);
  EXPECT_EQ(e.winningDays, 1);
  EXPECT_EQ(e.winningRateDays, 2);
}

// Dividend rows whose values are missing are refused with the step's text; positions
// without a row are left alone.
TEST_F(MarginEngine, DividendStepsRefuseMissingValues) {
  MarginTradingEngine& e = create("");
  bar(A, "2024.01.08T09:31:00.000", 10.0);
  bar(B, "2024.01.08T09:31:00.000", 10.0);
  order(e, A, 10.0, 100, 1);
  order(e, B, 10.0, 100, 4);
  // A record-date row of `symbol` for 2024.01.08 without `missing`, run at 2024.01.09.
  auto recordRow = [&](const char* symbol, const char* missing) {
    DictionaryPtr row = dict({{"afterTaxCashDiv", Util::createDouble(0.5)}, {"allotPrice", Util::createDouble(0)},
                              {"allotRatio", Util::createDouble(0)}, {"capitalConversion", Util::createDouble(0)},
                              {"bonusRatio", Util::createDouble(0)}});
    row->set(str(missing), Util::createNullConstant(DT_DOUBLE));
    DictionaryPtr byDay = Util::createDictionary(DT_INT, SymbolBasePtr(), DT_ANY, SymbolBasePtr());
    byDay->set(Util::createInt(day("2024.01.08")), dict({{symbol, row}}));
    e.stockDividends.byRecordDate = byDay;
    e.stockDividends.byExDate = e.stockDividends.byPayDate = e.stockDividends.byDivListDate =
        Util::createDictionary(DT_INT, SymbolBasePtr(), DT_ANY, SymbolBasePtr());
    e.dividendCursor = day("2024.01.08");
    e.currentTradeDate = day("2024.01.09");
  };
  recordRow(FUND, "afterTaxCashDiv");  // no position of FUND: nothing to record
  EXPECT_NO_THROW(e.handleStockDiviend(0));
  recordRow(A, "afterTaxCashDiv");
  EXPECT_EQ(failure([&] { e.handleStockDiviend(0); }),
            "[PLUGIN::BACKTEST] Miss afterTaxCashDiv or allotPrice or allotRatio data.");
  recordRow(A, "allotRatio");
  EXPECT_EQ(failure([&] { e.handleStockDiviend(0); }),
            "[PLUGIN::BACKTEST] Miss afterTaxCashDiv or allotPrice or allotRatio data.");
  recordRow(B, "afterTaxCashDiv");
  EXPECT_EQ(failure([&] { e.handleStockDiviend(0); }), "[PLUGIN::BACKTEST] Miss afterTaxCashDiv data.");
}

// The bottom portfolio starts at the account value of the load: cash plus the initial
// positions at their close (a margin-buy position at its gain over the debt); the load
// charges a day of interest, which the bottom net value carries.
TEST_F(MarginEngine, TheBottomPortfolioStartsAtTheAccountValue) {
  MarginTradingEngine& e = create(
      "c[\"cash\"] = 50000.0; c[\"marginTradingInterestRate\"] = 0.036; c[\"setLastDayPosition\"] = "
      "table([\"600000.XSHG\"] as symbol, long([0]) as marginSecuPosition, [0.0] as marginSecuAvgPrice, long([1000]) "
      "as marginPosition, [8000.0] as marginBuyValue, long([0]) as secuLendingPosition, [0.0] as secuLendingSellValue, [10.0] "
      "as closePrice, [0.8] as conversionRatio, [0.5] as tradingMargin, [0.5] as lendingMargin);");
  bar(A, "2024.01.08T09:31:00.000", 10.0);
  EXPECT_DOUBLE_EQ(e.bottomPositionValue, 52000);
  EXPECT_DOUBLE_EQ(e.bottomAccruedInterest, 1000 * 8 * 0.036 / 360);
  MarginAccountValues v;
  e.computeAccountValues(v, true);
  EXPECT_DOUBLE_EQ(v[MarginAccountValues::BOTTOM_NET_VALUE], (52000 - 0.8) / 52000);
  EXPECT_DOUBLE_EQ(v[MarginAccountValues::NET_VALUE], (52000 - 0.8) / 52000);
  EXPECT_DOUBLE_EQ(e.findTradingPosition(A)->debt, 8000);
}

}  // namespace vlm::BacktestPlugin
