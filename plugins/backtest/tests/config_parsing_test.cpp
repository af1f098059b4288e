/*
 * Checks how getBacktestConfig turns a configuration dictionary into a BacktestConfig, and the
 * exact text it raises when it refuses one. The tests start from stockConfig, a small accepted
 * dictionary, change a few keys and send it through parse for the resulting fields or through
 * parseFailure for the error text. Since parsing stops at the first problem, several cases carry
 * two mistakes at once, and the text that comes back shows which check runs first. No state is
 * shared between tests: the dictionaries and configs are built anew in each.
 */
#include <gtest/gtest.h>

#include "engine/tables/table.h"
#include "plugins/backtest/common/config_parsing.h"
#include "plugins/backtest/tests/backtest_test_support.h"

namespace vlm::BacktestPlugin::config_parsing_test {

using namespace backtest_test;

// The smallest stock configuration, with `extra` entries added (or replaced).
DictionaryPtr stockConfig(std::initializer_list<std::pair<const char*, ConstantPtr>> extra = {}) {
  DictionaryPtr d = dict({{"startDate", date("2024.01.02")},
                          {"endDate", date("2024.01.31")},
                          {"dataType", Util::createInt(3)},
                          {"strategyGroup", str("stock")},
                          {"cash", Util::createDouble(1000000)}});
  // Runs after the base entries so that a key given twice ends with the caller's value. It can add
  // or replace but not take away, which is why tests of a missing key call remove() on the
  // returned dictionary.
  for (const auto& [key, value] : extra) d->set(str(key), value);
  return d;
}

// Returns the filled config by value, so callers can read one field straight from the call. The
// last argument of getBacktestConfig stays false throughout this suite; only createdByBacktester
// varies, and it selects the behaviour tested in
// TheBacktesterPathForcesMessagesOffTablesAndKeepsTheContext.
BacktestConfig parse(const DictionaryPtr& d, bool createdByBacktester = false) {
  BacktestConfig config;
  getBacktestConfig(config, d, createdByBacktester, false);
  return config;
}

// Drops the parsed config and keeps only the exception's text. When nothing is thrown, failure()
// yields "no exception", so a config that is wrongly accepted shows up as an ordinary text
// mismatch.
std::string parseFailure(const DictionaryPtr& d, bool createdByBacktester = false) {
  return failure([&] { parse(d, createdByBacktester); });
}

TEST(BacktestConfig, AStockConfigurationTakesEveryDefault) {
  BacktestConfig c = parse(stockConfig());
  EXPECT_EQ(c.startDate, day("2024.01.02"));
  EXPECT_EQ(c.endDate, day("2024.01.31"));
  EXPECT_EQ(c.strategyGroup, STOCK_GROUP);
  EXPECT_EQ(c.dataType, 3);
  EXPECT_EQ(c.cash, 1000000);
  EXPECT_EQ(c.matchingMode, 1);
  EXPECT_EQ(c.depth, 10);
  EXPECT_EQ(c.futuresType, "commodity");
  EXPECT_TRUE(c.tradeInLots);
  EXPECT_TRUE(c.multiAssetQuoteUnifiedInput);
  // -DBL_MAX lies outside the 0 to 1 that matchingRatio accepts, so a ratio left out can still be
  // told from an explicit 0.0, which NumbersAndModesThatPass shows to be a legal value.
  EXPECT_EQ(c.matchingRatio, -DBL_MAX);
  EXPECT_EQ(c.orderBookMatchingRatio, -DBL_MAX);
  // The default depends on the group: 0 here for stocks, 0.75 for futures in the next test.
  EXPECT_EQ(c.maintenanceMargin, 0);
  // The context stays unset because parse() was called with createdByBacktester false; on the
  // other path a missing context becomes an empty dictionary.
  EXPECT_FALSE(c.context);
  EXPECT_FALSE(c.prevClosePrices);
}

TEST(BacktestConfig, StrategyGroupsAndTheirSideEffects) {
  struct Case {
    const char* name;
    int group;
    int bondMarket;
    const char* futuresType;
  };
  // Several names lead to one group and differ only in a side effect. "universal" is a futures
  // group that changes futuresType, and "XSHGBond" is a bond group with bondMarket 1, where both
  // spellings of the CFETS bond give 0.
  const Case cases[] = {
      {"stocks", STOCK_GROUP, 0, "commodity"},      {"futures", FUTURES_GROUP, 0, "commodity"},
      {"options", OPTION_GROUP, 0, "commodity"},    {"securityCreditAccount", MARGIN_GROUP, 0, "commodity"},
      {"universal", FUTURES_GROUP, 0, "universal"}, {"cfets_bond", BOND_GROUP, 0, "commodity"},
      {"CFETSBond", BOND_GROUP, 0, "commodity"},    {"XSHGBond", BOND_GROUP, 1, "commodity"},
  };
  for (const Case& k : cases) {
    // futuresType is set to "commodity" in all the cases on purpose: the "universal" case still
    // ends with "universal", which proves that the strategy group overrides the key instead of
    // merely filling a gap.
    DictionaryPtr d = stockConfig({{"strategyGroup", str(k.name)}, {"futuresType", str("commodity")}});
    // The margin group gets its credit settings in the form MarginTradingLimits accepts: DOUBLE
    // scalars for the credit line and rates, and three margin lines that fall from first to last.
    if (k.group == MARGIN_GROUP) {
      for (const char* key : {"lineOfCredit", "marginTradingInterestRate", "secuLendingInterestRate"})
        d->set(str(key), Util::createDouble(0.05));
      d->set(str("maintenanceMargin"), doubles({1.5, 1.3, 1.1}));
    }
    BacktestConfig c = parse(d);
    EXPECT_EQ(c.strategyGroup, k.group) << k.name;
    EXPECT_EQ(c.bondMarket, k.bondMarket) << k.name;
    EXPECT_EQ(c.futuresType, k.futuresType) << k.name;
  }
  EXPECT_EQ(parse(stockConfig({{"strategyGroup", str("futures")}})).maintenanceMargin, 0.75);

  // Cryptocurrency stops before cash: a negative cash passes and depth keeps 5.
  BacktestConfig crypto = parse(stockConfig({{"strategyGroup", str("cryptocurrency")}, {"cash", Util::createDouble(-5)}}));
  EXPECT_EQ(crypto.strategyGroup, CRYPTO_GROUP);
  EXPECT_EQ(crypto.depth, 5);
  // A multi-asset config is accepted without the scalar cash key. The same removal on a stock
  // config fails with "cash must be a DOUBLE scalar".
  DictionaryPtr multi = stockConfig({{"strategyGroup", str("multiAsset")}});
  multi->remove(str("cash"));
  EXPECT_EQ(parse(multi).strategyGroup, MULTI_ASSET_GROUP);
}

// A key that no engine of any group reads is refused before anything is read, naming
// the key closest to it (a slip of case counts least); a key of another group passes.
TEST(BacktestConfig, KeysNoEngineReadsAreRefusedWithTheKeyMeant) {
  const std::string p = "[PLUGIN::BACKTEST] Invalid config: unknown key ";
  EXPECT_EQ(parseFailure(stockConfig({{"comission", Util::createDouble(0.001)}})),
            p + "comission, did you mean commission?");
  EXPECT_EQ(parseFailure(stockConfig({{"matchingmode", Util::createInt(2)}})), p + "matchingmode, did you mean matchingMode?");
  // Here cash is both missing and misspelt. A missing cash has an error text of its own, so
  // getting the unknown-key text instead proves that the key names are checked before the values
  // are read.
  DictionaryPtr noCash = stockConfig({{"Cash", Util::createDouble(1)}});
  noCash->remove(str("cash"));
  EXPECT_EQ(parseFailure(noCash), p + "Cash, did you mean cash?");
  // lineOfCredit belongs to margin trading, yet a stock config may carry it, and the null
  // fundingRate is not objected to either. Reading cash shows that parsing went on to the end of
  // the ordinary stock keys.
  EXPECT_EQ(parse(stockConfig({{"lineOfCredit", Util::createDouble(1)}, {"fundingRate", Util::nullConstant()}})).cash,
            1000000);
}

TEST(BacktestConfig, ValuesAreCheckedInReadingOrderWithExactTexts) {
  struct Case {
    const char* what;
    DictionaryPtr config;
    std::string text;
  };
  const std::string p = "[PLUGIN::BACKTEST] ";
  // Built apart from the table below because stockConfig has no way to leave out a base key.
  DictionaryPtr noStart = stockConfig();
  noStart->remove(str("startDate"));
  DictionaryPtr noCash = stockConfig();
  noCash->remove(str("cash"));
  // The texts are compared to the last character, including the odd "a INT" and the space that
  // ends the outputQueuePosition message, so changing the wording breaks a case. Two cases also
  // fix an order: a bad strategyGroup wins over dataType 7, and for a margin account the
  // enableAlgoOrder group check wins over the clash with outputQueuePosition.
  const Case cases[] = {
      {"commission as INT", stockConfig({{"commission", Util::createInt(0)}}),
       p + "Invalid config: commission must be a DOUBLE scalar."},
      {"missing startDate", noStart, p + "Invalid config: startDate must be a DATE scalar."},
      {"dataType as LONG", stockConfig({{"dataType", Util::createLong(3)}}),
       p + "Invalid config: dataType must be a INT scalar."},
      {"missing cash", noCash, p + "Invalid config: cash must be a DOUBLE scalar."},
      {"cash 0", stockConfig({{"cash", Util::createDouble(0)}}), p + "Initial cash must greater than zero."},
      {"strategyGroup is case-sensitive", stockConfig({{"strategyGroup", str("Stock")}}),
       p + "Invalid config: can't recognize strategyGroup Stock."},
      {"strategy group before data type",
       stockConfig({{"strategyGroup", str("nope")}, {"dataType", Util::createInt(7)}}),
       p + "Invalid config: can't recognize strategyGroup nope."},
      {"dataType 7", stockConfig({{"dataType", Util::createInt(7)}}), p + "Invalid config: dataType must from 0 to 6."},
      {"matchingMode 2 on snapshots", stockConfig({{"dataType", Util::createInt(1)}, {"matchingMode", Util::createInt(2)}}),
       p + "Invalid config: matchingMode 2 is invalid in data type1."},
      {"matchingMode 4 on stock snapshots",
       stockConfig({{"dataType", Util::createInt(1)}, {"matchingMode", Util::createInt(4)}}),
       p + "Invalid config: matchingMode 4 is invalid in data type1."},
      {"matchingMode 4 on bars", stockConfig({{"matchingMode", Util::createInt(4)}}),
       p + "Invalid config: matchingMode must be 1, 2 or 3."},
      {"matchingRatio 1.5", stockConfig({{"matchingRatio", Util::createDouble(1.5)}}),
       p + "Invalid config: matchingRatio must not larger than 1 or less than 0"},
      {"orderBookMatchingRatio -1", stockConfig({{"orderBookMatchingRatio", Util::createDouble(-1)}}),
       p + "Invalid config: orderBookMatchingRatio must not less than 0"},
      {"queue positions with algorithm orders",
       stockConfig({{"enableAlgoOrder", Util::createBool(1)}, {"outputQueuePosition", Util::createInt(1)}}),
       p + "Not support outputQueuePosition when enableAlgoOrder is true yet. "},
      {"algorithm orders for margin trading",
       stockConfig({{"strategyGroup", str("securityCreditAccount")},
                    {"enableAlgoOrder", Util::createBool(1)},
                    {"outputQueuePosition", Util::createInt(1)}}),
       p + "Invalid config: only support enableAlgoOrder in stock, futures, and option type."},
      {"minimum fee outside stocks",
       stockConfig({{"strategyGroup", str("futures")}, {"enableMinimumPerTransactionFee", Util::createBool(1)}}),
       p + "Invalid config: only stock support enableMinimumPerTransactionFee."},
      {"prevClosePrice not a table", stockConfig({{"prevClosePrice", Util::createInt(1)}}),
       p + "Invalid config: prevClosePrice must be a table."},
      {"stockDividend not a table", stockConfig({{"stockDividend", Util::createInt(1)}}),
       p + "Invalid config: stockDividend must be a table."},
      {"msgAsTable for bonds", stockConfig({{"strategyGroup", str("CFETSBond")}, {"msgAsTable", Util::createBool(1)}}),
       p + "StrategyGroup CCFX_bond only support msgAsTable is false."},
  };
  for (const Case& c : cases) EXPECT_EQ(parseFailure(c.config), c.text) << c.what;
}

TEST(BacktestConfig, NumbersAndModesThatPass) {
  // An INT is accepted for cash, although the INT commission in the previous test is refused: the
  // numeric checks are not equally strict for all keys.
  EXPECT_EQ(parse(stockConfig({{"cash", Util::createInt(1000000)}})).cash, 1000000);
  // Both ends of the range are legal: 1.0 and 0.0 pass unchanged, while 1.5 is refused in the
  // previous test.
  EXPECT_EQ(parse(stockConfig({{"matchingRatio", Util::createDouble(1.0)}})).matchingRatio, 1.0);
  EXPECT_EQ(parse(stockConfig({{"matchingRatio", Util::createDouble(0.0)}})).matchingRatio, 0.0);
  EXPECT_EQ(parse(stockConfig({{"dataType", Util::createInt(5)}, {"matchingMode", Util::createInt(3)}})).matchingMode, 3);
  // Matching mode 4 on data type 1 depends on the group: accepted for cryptocurrency here, refused
  // for stocks in the case table above.
  EXPECT_EQ(parse(stockConfig({{"strategyGroup", str("cryptocurrency")},
                               {"dataType", Util::createInt(1)},
                               {"matchingMode", Util::createInt(4)}}))
                .matchingMode,
            4);
  EXPECT_EQ(parse(stockConfig({{"depth", Util::createInt(20)}})).depth, 20);
}

TEST(BacktestConfig, TheBacktesterPathForcesMessagesOffTablesAndKeepsTheContext) {
  BacktestConfig c = parse(stockConfig({{"msgAsTable", Util::createBool(1)}}), true);
  EXPECT_FALSE(c.msgAsTable);
  EXPECT_TRUE(c.createdByBacktester);
  // A fatal assertion, because the next line dereferences the context.
  ASSERT_TRUE(c.context && c.context->isDictionary());
  EXPECT_EQ(c.context->size(), 0);

  DictionaryPtr context = dict({{"held", Util::createBool(0)}});
  // Compares addresses and not contents: the config must hold the caller's own dictionary, so that
  // changes made through either one are seen by both.
  EXPECT_EQ(parse(stockConfig({{"context", context}}), true).context.get(), context.get());
  // A dictionary whose values are fixed to DOUBLE cannot hold mixed values, so the backtester path
  // refuses it even though its keys are strings.
  DictionaryPtr typed = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_DOUBLE, SymbolBasePtr());
  EXPECT_EQ(parseFailure(stockConfig({{"context", typed}}), true),
            "[PLUGIN::BACKTEST] Invalid context type, must be a dictionary with string -> any type.");
  // createBacktestEngine reads no context.
  EXPECT_FALSE(parse(stockConfig({{"context", typed}})).context);
  // The bond check sees the msgAsTable the user gave. If the flag were forced to false first, as
  // it is for the stock config above, this config would pass.
  EXPECT_EQ(parseFailure(stockConfig({{"strategyGroup", str("CFETSBond")}, {"msgAsTable", Util::createBool(1)}}), true),
            "[PLUGIN::BACKTEST] StrategyGroup CCFX_bond only support msgAsTable is false.");
}

TEST(BacktestConfig, PreviousClosePricesByDateText) {
  TablePtr closes = table({"symbol", "tradeDate", "prevClose"},
                          {strings({"A.XSHG", "B.XSHE", "A.XSHG"}), dates({"2024.01.02", "2024.01.02", "2024.01.03"}),
                           doubles({10.5, 20.25, 10.75})});
  BacktestConfig c = parse(stockConfig({{"dataType", Util::createInt(0)}, {"prevClosePrice", closes}}));
  ASSERT_TRUE(c.prevClosePrices);
  // Three rows become two entries, since the outer dictionary has one per trade date, keyed by its
  // text. Each entry is a string to DOUBLE dictionary of symbols: 2024.01.02 holds two and
  // 2024.01.03 one.
  EXPECT_EQ(c.prevClosePrices->size(), 2);
  ConstantPtr first = c.prevClosePrices->getMember(str("2024.01.02"));
  ASSERT_TRUE(first->isDictionary());
  EXPECT_EQ(first->size(), 2);
  EXPECT_EQ(first->getType(), DT_DOUBLE);
  EXPECT_EQ(first->getMember(str("B.XSHE"))->getDouble(), 20.25);
  EXPECT_EQ(c.prevClosePrices->getMember(str("2024.01.03"))->getMember(str("A.XSHG"))->getDouble(), 10.75);

  // Data type 5 takes the table just as data type 0 does; data type 1 is refused.
  EXPECT_TRUE(parse(stockConfig({{"dataType", Util::createInt(5)}, {"prevClosePrice", closes}})).prevClosePrices);
  EXPECT_EQ(parseFailure(stockConfig({{"dataType", Util::createInt(1)}, {"prevClosePrice", closes}})),
            "[PLUGIN::BACKTEST] Invalid config: prevClosePrice must be set in dataType 0.");
  const std::string longText =
      "[PLUGIN::BACKTEST] Invalid prevClosePrice table schema. The schema should only include three columns in the "
      "following order: symbol (string/symbol type), tradeDate (date type), and prevClose (double type).";
  // The names are all right and only the order differs, so this shows that columns are matched by
  // position.
  TablePtr reordered = table({"tradeDate", "symbol", "prevClose"},
                             {dates({"2024.01.02"}), strings({"A.XSHG"}), doubles({1.0})});
  EXPECT_EQ(parseFailure(stockConfig({{"dataType", Util::createInt(0)}, {"prevClosePrice", reordered}})), longText);
  // The column types are right here, so the schema check passes and the null date is caught while
  // the rows are read. That is why the text is the short one.
  TablePtr nullDate = table({"symbol", "tradeDate", "prevClose"}, {strings({"A.XSHG"}), dates({nullptr}), doubles({1.0})});
  EXPECT_EQ(parseFailure(stockConfig({{"dataType", Util::createInt(0)}, {"prevClosePrice", nullDate}})),
            "[PLUGIN::BACKTEST] Invalid prevClosePrice table schema.");
}

TEST(BacktestConfig, InitialPositionsMatchByCategory) {
  // The column names are free, and only the kind of each column counts: a SYMBOL passes as text,
  // an INT as the long quantity and a FLOAT as a price.
  TablePtr stock = table({"sym", "qty", "cost", "close"},
                         {strings({"A.XSHG"}, DT_SYMBOL), ints(DT_INT, {100}),
                          [] {
                            VectorPtr v = Util::createVector(DT_FLOAT, 0, 1);
                            float f = 1.5f;
                            v->appendFloat(&f, 1);
                            return v;
                          }(),
                          doubles({2.0})});
  BacktestConfig c = parse(stockConfig({{"setLastDayPosition", stock}}));
  EXPECT_TRUE(c.hasInitialPositions);
  // The table is kept as the same object, with no copy and no conversion to LONG or DOUBLE, so
  // code that reads initialPositions meets the user's own column types.
  EXPECT_EQ(c.initialPositions.get(), stock.get());

  // A DOUBLE quantity is of another category than the integers, so 100 is refused although it is a
  // whole number.
  TablePtr wrong = table({"sym", "qty", "cost", "close"},
                         {strings({"A.XSHG"}), doubles({100}), doubles({1.5}), doubles({2.0})});
  EXPECT_EQ(parseFailure(stockConfig({{"setLastDayPosition", wrong}})),
            "[PLUGIN::BACKTEST] Invalid config: invalid column of setPositions table, should be longPosition(LONG).");
  EXPECT_EQ(parseFailure(stockConfig({{"setLastDayPosition", table({"sym"}, {strings({"A"})})}})),
            "[PLUGIN::BACKTEST] Invalid config: invalid num of setPositions table.");
  // The table is the one accepted above, so only the strategy group can be the cause.
  EXPECT_EQ(parseFailure(stockConfig({{"strategyGroup", str("futures")}, {"setLastDayPosition", stock}})),
            "[PLUGIN::BACKTEST] Invalid config: initialPosition only support bond, stock and margin.");
  EXPECT_EQ(parseFailure(stockConfig({{"setLastDayPosition", Util::createInt(1)}})),
            "[PLUGIN::BACKTEST] Invalid config: initialPosition must be a basic table.");
}

TEST(BacktestConfig, MarginTradingLimits) {
  auto margin = [](std::initializer_list<std::pair<const char*, ConstantPtr>> extra) {
    DictionaryPtr d = stockConfig({{"strategyGroup", str("securityCreditAccount")},
                                   {"lineOfCredit", Util::createDouble(1e6)},
                                   {"marginTradingInterestRate", Util::createDouble(0.08)},
                                   {"secuLendingInterestRate", Util::createDouble(0.1)},
                                   {"maintenanceMargin", doubles({1.5, 1.3, 1.1})}});
    for (const auto& [key, value] : extra) d->set(str(key), value);
    return d;
  };
  BacktestConfig c = parse(margin({{"longConcentration", doubles({0.5, 0.3, 0.2})}}));
  EXPECT_TRUE(c.hasLongConcentration);
  EXPECT_FALSE(c.hasShortConcentration);
  // Concentration limits are given from largest to smallest and stored reversed, {0.5, 0.3, 0.2}
  // becoming {0.2, 0.3, 0.5}; the margin lines on the next line keep the order given.
  EXPECT_EQ(c.longConcentration, (std::array<double, 3>{0.2, 0.3, 0.5}));
  EXPECT_EQ(c.marginCallLines, (std::array<double, 3>{1.5, 1.3, 1.1}));
  EXPECT_EQ(c.lineOfCredit, 1e6);

  const std::string p = "[PLUGIN::BACKTEST] ";
  struct Case {
    const char* what;
    DictionaryPtr config;
    std::string text;
  };
  // The ordinals in the concentration texts count the stored, reversed order. Limits {0.2, 0.3,
  // 0.5} are stored as {0.5, 0.3, 0.2}, where the third, 0.2, is below the second, 0.3; the second
  // is below the first as well, so the third is compared first. {0.5, 0.3, 0.4} is stored as {0.4,
  // 0.3, 0.5}, and only the second value, 0.3, is too small.
  const Case cases[] = {
      {"rising long limits", margin({{"longConcentration", doubles({0.2, 0.3, 0.5})}}),
       p + "The third value of longConcentration can't less than the second value."},
      {"short limits out of order at the end", margin({{"shortConcentration", doubles({0.5, 0.3, 0.4})}}),
       p + "The second value of shortConcentration can't less than the first value."},
      {"two short limits", margin({{"shortConcentration", doubles({0.5, 0.3})}}),
       p + "Invalid config: shortConcentration should be a double vector with 3 elements."},
      {"integer credit line", margin({{"lineOfCredit", Util::createInt(5)}}),
       p + "Invalid config: lineOfCredit must be a DOUBLE scalar."},
      {"scalar margin lines", margin({{"maintenanceMargin", Util::createDouble(1.5)}}),
       p + "Invalid config: maintenanceMargin must be a double vector."},
      {"margin line above caution line", margin({{"maintenanceMargin", doubles({1.3, 1.5, 1.1})}}),
       p + "The caution line of marginCallRatio can't less than the margin line."},
  };
  for (const Case& k : cases) EXPECT_EQ(parseFailure(k.config), k.text) << k.what;
}

TEST(BacktestConfig, AccountTypeNames) {
  // The third argument selects the plural form for stocks and options. The second makes a group
  // without a name yield an empty string where the call would otherwise throw, as the two
  // MARGIN_GROUP lines show.
  EXPECT_EQ(getAccountTypeName(STOCK_GROUP), "stock");
  EXPECT_EQ(getAccountTypeName(STOCK_GROUP, false, true), "stocks");
  EXPECT_EQ(getAccountTypeName(OPTION_GROUP, false, true), "options");
  EXPECT_EQ(getAccountTypeName(FUTURES_GROUP), "futures");
  EXPECT_EQ(getAccountTypeName(MARGIN_GROUP, true), "");
  EXPECT_EQ(failure([] { getAccountTypeName(MARGIN_GROUP); }), "[PLUGIN::BACKTEST] Invalid account strategy.");
}

}  // namespace vlm::BacktestPlugin::config_parsing_test
