/*
 * Checks the column layouts that the backtest tables are built from, which exist either as a name
 * list with a parallel type list or as a schema of fields. The first test fixes sizes and distinct
 * names; the second turns lists into "name TYPE" texts and rebuilds each variant from its base
 * list, so a base and its variants must change together. The last two tests pin single positions,
 * the slots and messages of order fields, and the map from bond quotation columns to their legacy
 * places. Columns are addressed by position in these tests, so moving one breaks them just as
 * renaming it does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/types/data_type.h"
#include "plugins/backtest/common/header_tables.h"

namespace vlm::BacktestPlugin::header_tables_test {

// One row of kPairs ties a label for failure messages to two lists that must run in parallel. The
// lists are held by reference, so building the array copies nothing, and their contents are first
// read when the test runs.
struct Pair {
  const char* name;
  const ColumnNames& names;
  const ColumnTypes& types;
  // Written by hand instead of being derived from either list, so a column added to both lists
  // still fails until the number here is raised too.
  size_t count;
};

// Every name list with its type list and its column count.
const Pair kPairs[] = {
    {"tradeDetails", tradeDetailsColumnNames, tradeDetailsColumnTypes, 11},
    {"matchTrade", matchTradeColumnNames, matchTradeColumnTypes, 11},
    {"openOrder", openOrderColumnNames, openOrderColumnTypes, 8},
    {"openOrderMatching", openOrderMatchingColumnNames, openOrderMatchingColumnTypes, 8},
    {"openOrderQueuePosition", openOrderQueuePositionColumnNames, openOrderQueuePositionColumnTypes, 5},
    {"bondOpenOrder", bondOpenOrderColumnNames, bondOpenOrderColumnTypes, 11},
    {"stockMatchOrder", stockMatchOrderColumnNames, stockMatchOrderColumnTypes, 7},
    {"futuresMatchOrder", futuresMatchOrderColumnNames, futuresMatchOrderColumnTypes, 10},
    {"bondMatchOrder", bondMatchOrderColumnNames, bondMatchOrderColumnTypes, 11},
    {"tickOrder", tickOrderColumnNames, tickOrderColumnTypes, 7},
    {"futuresOrder", futuresOrderColumnNames, futuresOrderColumnTypes, 10},
    {"bondOrder", bondOrderColumnNames, bondOrderColumnTypes, 11},
    {"userOrderMsg", userOrderMsgColumnNames, userOrderMsgColumnTypes, 9},
    {"bondMatchQuote", bondMatchQuoteColumnNames, bondMatchQuoteColumnTypes, 13},
    {"futuresMatchSnapshot", futuresMatchSnapshotColumnNames, futuresMatchSnapshotColumnTypes, 14},
    {"futuresMatchBar", futuresMatchBarColumnNames, futuresMatchBarColumnTypes, 10},
    {"stockMatchSnapshot", stockMatchSnapshotColumnNames, stockMatchSnapshotColumnTypes, 12},
    {"stockMatchTradeSnapshot", stockMatchTradeSnapshotColumnNames, stockMatchTradeSnapshotColumnTypes, 14},
    {"stockMatchBar", stockMatchBarColumnNames, stockMatchBarColumnTypes, 10},
    {"stockMatchTick", stockMatchTickColumnNames, stockMatchTickColumnTypes, 11},
    {"stockSnapshot", stockSnapshotColumnNames, stockSnapshotColumnTypes, 12},
    {"stockTradeSnapshot", stockTradeSnapshotColumnNames, stockTradeSnapshotColumnTypes, 14},
    {"stockBar", stockBarColumnNames, stockBarColumnTypes, 9},
    {"stockTickQuotation", stockTickQuotationColumnNames, stockTickQuotationColumnTypes, 12},
    {"stockTickSnapshot", stockTickSnapshotColumnNames, stockTickSnapshotColumnTypes, 21},
    {"stockTick", stockTickColumnNames, stockTickColumnTypes, 12},
    {"stockSignalSnapshot", stockSignalSnapshotColumnNames, stockSignalSnapshotColumnTypes, 15},
    {"stockTradeSummary", stockTradeSummaryColumnNames, stockTradeSummaryColumnTypes, 13},
    {"futuresSnapshot", futuresSnapshotColumnNames, futuresSnapshotColumnTypes, 15},
    {"futuresBar", futuresBarColumnNames, futuresBarColumnTypes, 11},
    {"optionSnapshot", optionSnapshotColumnNames, optionSnapshotColumnTypes, 16},
    {"optionExtendedSnapshot", optionExtendedSnapshotColumnNames, optionExtendedSnapshotColumnTypes, 25},
    {"optionBar", optionBarColumnNames, optionBarColumnTypes, 12},
    {"optionExtendedBar", optionExtendedBarColumnNames, optionExtendedBarColumnTypes, 22},
    {"multiSnapshot", multiSnapshotColumnNames, multiSnapshotColumnTypes, 16},
    {"multiBar", multiBarColumnNames, multiBarColumnTypes, 12},
    {"cfetsBondQuotation", cfetsBondQuotationColumnNames, cfetsBondQuotationColumnTypes, 15},
    {"xshgBondQuotation", xshgBondQuotationColumnNames, xshgBondQuotationColumnTypes, 27},
    {"cfetsBondBar", cfetsBondBarColumnNames, cfetsBondBarColumnTypes, 8},
    {"bondQuote", bondQuoteColumnNames, bondQuoteColumnTypes, 16},
    {"bondPartyQuote", bondPartyQuoteColumnNames, bondPartyQuoteColumnTypes, 19},
    {"bondTransaction", bondTransactionColumnNames, bondTransactionColumnTypes, 11},
    {"position", positionColumnNames, positionColumnTypes, 11},
    {"dailyPosition", dailyPositionColumnNames, dailyPositionColumnTypes, 12},
    {"bondPosition", bondPositionColumnNames, bondPositionColumnTypes, 17},
    {"bondDailyPosition", bondDailyPositionColumnNames, bondDailyPositionColumnTypes, 18},
    {"marginSecuPosition", marginSecuPositionColumnNames, marginSecuPositionColumnTypes, 7},
    {"marginTradingPosition", marginTradingPositionColumnNames, marginTradingPositionColumnTypes, 10},
    {"secuLendingPosition", secuLendingPositionColumnNames, secuLendingPositionColumnTypes, 10},
    {"marginDailyPosition", marginDailyPositionColumnNames, marginDailyPositionColumnTypes, 18},
    {"multiPosition", multiPositionColumnNames, multiPositionColumnTypes, 13},
    {"stockPortfolio", stockPortfolioColumnNames, stockPortfolioColumnTypes, 13},
    {"futuresPortfolio", futuresPortfolioColumnNames, futuresPortfolioColumnTypes, 13},
    {"optionPortfolio", optionPortfolioColumnNames, optionPortfolioColumnTypes, 14},
    {"bondPortfolio", bondPortfolioColumnNames, bondPortfolioColumnTypes, 9},
    {"marginPortfolio", marginPortfolioColumnNames, marginPortfolioColumnTypes, 21},
    {"multiPortfolio", multiPortfolioColumnNames, multiPortfolioColumnTypes, 16},
    {"todayPnl", todayPnlColumnNames, todayPnlColumnTypes, 3},
    {"tradingStatistics", tradingStatisticsColumnNames, tradingStatisticsColumnTypes, 14},
    {"multiReturnSummary", multiReturnSummaryColumnNames, multiReturnSummaryColumnTypes, 16},
    {"stockDividend", stockDividendColumnNames, stockDividendColumnTypes, 12},
    {"securityReference", securityReferenceColumnNames, securityReferenceColumnTypes, 10},
    {"futuresReference", futuresReferenceColumnNames, futuresReferenceColumnTypes, 8},
    {"optionReference", optionReferenceColumnNames, optionReferenceColumnTypes, 14},
    {"assetReference", assetReferenceColumnNames, assetReferenceColumnTypes, 14},
};

// The three checks use EXPECT, not ASSERT, so one run reports all lists that are off, each with
// its label. Equal sizes matter beyond this test, because columns() walks the names and indexes
// the types with the same position.
TEST(BacktestHeaderTables, EveryNameListHasItsTypesAndDistinctNames) {
  for (const Pair& p : kPairs) {
    EXPECT_EQ(p.names.size(), p.count) << p.name;
    EXPECT_EQ(p.types.size(), p.count) << p.name;
    // The set drops repeats, so a list of 11 names with one name used twice gives 10 here and
    // fails, although its plain size still passes the check above.
    EXPECT_EQ(std::set<std::string>(p.names.begin(), p.names.end()).size(), p.count) << p.name;
  }
  // A schema keeps name and type together in one Field, so the two cannot differ in number and a
  // single count is enough.
  struct Schema {
    const char* name;
    const ColumnSchema& schema;
    size_t count;
  };
  const Schema schemas[] = {{"orderOutput", orderOutputColumnSchema, 11},
                            {"orderQueuePosition", orderQueuePositionColumnSchema, 5},
                            {"algoOrder", algoOrderColumnSchema, 4},
                            {"openOrder", openOrderColumnSchema, 8},
                            {"returnSummary", returnSummaryColumnSchema, 14},
                            {"futuresReturnSummary", futuresReturnSummaryColumnSchema, 15},
                            {"marginReturnSummary", marginReturnSummaryColumnSchema, 17},
                            {"marginBottomReturnSummary", marginBottomReturnSummaryColumnSchema, 19},
                            {"cryptoReturnSummary", cryptoReturnSummaryColumnSchema, 15}};
  for (const Schema& s : schemas) {
    EXPECT_EQ(s.schema.size(), s.count) << s.name;
    // columns() writes only name and type, so a field with another form would look the same in the
    // variant comparisons; this is where such a field is caught.
    for (const Field& f : s.schema) EXPECT_EQ(f.form, 0) << s.name << "." << f.name;
  }
}

// Column j of a list as "name TYPE", for comparing variants.
std::vector<std::string> columns(const ColumnNames& names, const ColumnTypes& types) {
  // The length comes from the names alone, so types must hold at least as many entries. A name
  // "close" with DT_DOUBLE becomes "close DOUBLE", which lets one string comparison cover both
  // name and type.
  std::vector<std::string> out;
  for (size_t i = 0; i < names.size(); ++i) out.push_back(names[i] + " " + getDataTypeName(types[i]));
  return out;
}
// Gives the same text form as the overload for two lists, so a schema can be compared directly
// with a name and type pair, as the openOrderSchema case does. The field's form is left out of the
// text.
std::vector<std::string> columns(const ColumnSchema& schema) {
  std::vector<std::string> out;
  for (const Field& f : schema) out.push_back(f.name + " " + getDataTypeName(f.type));
  return out;
}
// The anchor is matched against the whole text, so it needs the type as well as the name: "symbol
// STRING" finds the column, "symbol" does not. The list is taken by value, which leaves the
// caller's base list unchanged for the following cases. Several added columns keep their given
// order.
std::vector<std::string> insertAfter(std::vector<std::string> list, const std::string& after,
                                     std::vector<std::string> added) {
  auto at = std::find(list.begin(), list.end(), after);
  EXPECT_NE(at, list.end()) << after;
  list.insert(at + 1, added.begin(), added.end());
  return list;
}
// Appends at the end and, like insertAfter, works on its own copy, so calls can be nested and a
// base such as snapshot can serve many cases.
std::vector<std::string> plus(std::vector<std::string> list, std::vector<std::string> added) {
  list.insert(list.end(), added.begin(), added.end());
  return list;
}

// The wanted lists are computed from the header's base lists, not spelled out. A column added to
// stockSnapshot, for example, is then expected in the stock, futures, option and multi snapshots
// as well, and a variant that did not follow is reported.
TEST(BacktestHeaderTables, VariantsExtendTheirBaseLists) {
  auto snapshot = columns(stockSnapshotColumnNames, stockSnapshotColumnTypes);
  auto bar = columns(stockBarColumnNames, stockBarColumnTypes);
  auto futuresSnapshot = columns(futuresSnapshotColumnNames, futuresSnapshotColumnTypes);
  auto futuresBar = columns(futuresBarColumnNames, futuresBarColumnTypes);
  auto position = columns(positionColumnNames, positionColumnTypes);
  auto bondPosition = columns(bondPositionColumnNames, bondPositionColumnTypes);
  // Ten columns shared by the two extended option layouts. They explain the counts in kPairs: 15
  // futuresSnapshot columns plus 10 give 25 for optionExtendedSnapshot, and 11 futuresBar columns
  // plus amount plus 10 give 22 for optionExtendedBar.
  auto greeks = std::vector<std::string>{"signal DOUBLE[]",         "prevClosePrice DOUBLE", "settlementPrice DOUBLE",
                                         "prevSettlementPrice DOUBLE", "underlyingPrice DOUBLE", "Theta DOUBLE",
                                         "Vega DOUBLE",               "Gamma DOUBLE",          "Delta DOUBLE",
                                         "IV DOUBLE"};
  auto returnSummary = columns(returnSummaryColumnSchema);
  auto futuresMatchOrder = columns(futuresMatchOrderColumnNames, futuresMatchOrderColumnTypes);
  // got is read from the header and want is built from a base list. Both hold "name TYPE" texts,
  // so one vector comparison covers length, order, names and types.
  struct Case {
    const char* what;
    std::vector<std::string> got, want;
  };
  // Some cases chain: optionSnapshot is built on futuresSnapshot, which is itself checked against
  // snapshot, as 12 + 1 + 2 = 15 columns and then 16. Where two insertions use the same anchor,
  // the later one ends up nearer to it: multiPosition adds assetType after symbol to a list that
  // already has tradeDate there, so the order is symbol, assetType, tradeDate. userOrderMsg is the
  // one case that shortens its base, taking the first 9 of the 10 futuresMatchOrder columns.
  const Case cases[] = {
      {"stockMatchSnapshot", columns(stockMatchSnapshotColumnNames, stockMatchSnapshotColumnTypes), snapshot},
      {"stockTradeSnapshot", columns(stockTradeSnapshotColumnNames, stockTradeSnapshotColumnTypes),
       plus(snapshot, {"tradePrice DOUBLE[]", "tradeQty LONG[]"})},
      {"stockMatchTradeSnapshot", columns(stockMatchTradeSnapshotColumnNames, stockMatchTradeSnapshotColumnTypes),
       columns(stockTradeSnapshotColumnNames, stockTradeSnapshotColumnTypes)},
      {"stockSignalSnapshot", columns(stockSignalSnapshotColumnNames, stockSignalSnapshotColumnTypes),
       plus(snapshot, {"signal DOUBLE[]", "seqNum LONG", "prevClosePrice DOUBLE"})},
      {"futuresMatchSnapshot", columns(futuresMatchSnapshotColumnNames, futuresMatchSnapshotColumnTypes),
       plus(snapshot, {"highPrice DOUBLE", "lowPrice DOUBLE"})},
      {"futuresSnapshot", futuresSnapshot,
       plus(insertAfter(snapshot, "timestamp TIMESTAMP", {"tradingDay DATE"}), {"highPrice DOUBLE", "lowPrice DOUBLE"})},
      {"optionSnapshot", columns(optionSnapshotColumnNames, optionSnapshotColumnTypes),
       plus(futuresSnapshot, {"underlyingPrice DOUBLE"})},
      {"multiSnapshot", columns(multiSnapshotColumnNames, multiSnapshotColumnTypes),
       plus(futuresSnapshot, {"assetType INT"})},
      {"optionExtendedSnapshot", columns(optionExtendedSnapshotColumnNames, optionExtendedSnapshotColumnTypes),
       plus(futuresSnapshot, greeks)},
      {"stockMatchBar", columns(stockMatchBarColumnNames, stockMatchBarColumnTypes),
       insertAfter(bar, "volume LONG", {"amount DOUBLE"})},
      {"futuresMatchBar", columns(futuresMatchBarColumnNames, futuresMatchBarColumnTypes),
       columns(stockMatchBarColumnNames, stockMatchBarColumnTypes)},
      {"futuresBar", futuresBar,
       insertAfter(insertAfter(bar, "symbol STRING", {"symbolSource STRING"}), "tradeTime TIMESTAMP",
                   {"tradingDay DATE"})},
      {"optionBar", columns(optionBarColumnNames, optionBarColumnTypes), plus(futuresBar, {"underlyingPrice DOUBLE"})},
      {"optionExtendedBar", columns(optionExtendedBarColumnNames, optionExtendedBarColumnTypes),
       plus(insertAfter(futuresBar, "volume LONG", {"amount DOUBLE"}), greeks)},
      {"stockTick", columns(stockTickColumnNames, stockTickColumnTypes),
       insertAfter(columns(stockMatchTickColumnNames, stockMatchTickColumnTypes), "direction INT",
                   {"channelNo INT"})},
      {"dailyPosition", columns(dailyPositionColumnNames, dailyPositionColumnTypes),
       insertAfter(position, "symbol STRING", {"tradeDate DATE"})},
      {"bondDailyPosition", columns(bondDailyPositionColumnNames, bondDailyPositionColumnTypes),
       insertAfter(bondPosition, "symbol STRING", {"tradeDate DATE"})},
      {"multiPosition", columns(multiPositionColumnNames, multiPositionColumnTypes),
       insertAfter(columns(dailyPositionColumnNames, dailyPositionColumnTypes), "symbol STRING",
                   {"assetType STRING"})},
      {"optionPortfolio", columns(optionPortfolioColumnNames, optionPortfolioColumnTypes),
       insertAfter(columns(futuresPortfolioColumnNames, futuresPortfolioColumnTypes), "totalPnl DOUBLE",
                   {"totalMarketValue DOUBLE"})},
      {"futuresReturnSummary", columns(futuresReturnSummaryColumnSchema), plus(returnSummary, {"maxMarginRatio DOUBLE"})},
      {"marginReturnSummary", columns(marginReturnSummaryColumnSchema),
       plus(returnSummary, {"totalFee DOUBLE", "financialFee DOUBLE", "secuLendingFee DOUBLE"})},
      {"marginBottomReturnSummary", columns(marginBottomReturnSummaryColumnSchema),
       plus(columns(marginReturnSummaryColumnSchema), {"bottomRet DOUBLE", "bottomExcessRet DOUBLE"})},
      {"multiReturnSummary", columns(multiReturnSummaryColumnNames, multiReturnSummaryColumnTypes),
       plus(plus({"assetType STRING"}, returnSummary), {"maxMarginRatio DOUBLE"})},
      {"openOrderSchema", columns(openOrderColumnSchema), columns(openOrderColumnNames, openOrderColumnTypes)},
      {"userOrderMsg", columns(userOrderMsgColumnNames, userOrderMsgColumnTypes),
       std::vector<std::string>(futuresMatchOrder.begin(), futuresMatchOrder.begin() + 9)},
  };
  // A mismatch does not stop the loop, so a changed base list shows every variant that no longer
  // agrees with it, by label.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Indexes count from 0, so inserting a column before one of these positions makes the check look
// at a different column. Such an insertion needs the index here moved along with it.
TEST(BacktestHeaderTables, TypesThatDifferFromTheirNeighbours) {
  // The second column is an INT in stockTickQuotation and stockTickSnapshot but a STRING in
  // stockTick, so the types of one tick layout cannot be copied to another.
  EXPECT_EQ(stockTickQuotationColumnTypes[1], DT_INT);
  EXPECT_EQ(stockTickSnapshotColumnTypes[1], DT_INT);
  EXPECT_EQ(stockTickColumnTypes[1], DT_STRING);
  // multiBar is not among the variant cases above. Its first two columns are SYMBOL, whereas
  // symbol and symbolSource are STRING in futuresBar, so it could not be written as futuresBar
  // plus extra columns.
  EXPECT_EQ(multiBarColumnTypes[0], DT_SYMBOL);
  EXPECT_EQ(multiBarColumnTypes[1], DT_SYMBOL);
  EXPECT_EQ(cfetsBondBarColumnTypes[2], DT_TIMESTAMP);
  EXPECT_EQ(cfetsBondBarColumnTypes[7], DT_DOUBLE);
  EXPECT_EQ(xshgBondQuotationColumnTypes[24], DT_INT);
  EXPECT_EQ(bondTransactionColumnTypes[8], DT_INT);
  // tickOrder has 7 columns, so index 6 is its last one; likewise index 10 below is the last of
  // matchTrade's 11.
  EXPECT_EQ(tickOrderColumnNames[6], "orderID");
  EXPECT_EQ(matchTradeColumnTypes[10], DT_NANOTIMESTAMP);
  // The crypto summary is not compared with returnSummary above. Beyond its count of 15, what is
  // fixed is that accountType comes first and that no field is called benchmarkReturn.
  EXPECT_EQ(cryptoReturnSummaryColumnSchema[0].name, "accountType");
  for (const Field& f : cryptoReturnSummaryColumnSchema) EXPECT_NE(f.name, "benchmarkReturn");
  // The first 13 names must equal the whole bondMatchQuote list, which has 13, so the party
  // variant may only add its two further names at the end.
  EXPECT_EQ(bondMatchPartyQuoteColumnNames.size(), 15u);
  EXPECT_EQ(std::vector<std::string>(bondMatchPartyQuoteColumnNames.begin(), bondMatchPartyQuoteColumnNames.begin() + 13),
            bondMatchQuoteColumnNames);
}

TEST(BacktestHeaderTables, OrderMessageFormsAndLegacyBondColumns) {
  // The 12 slots use each number from 0 to 11 exactly once. The first six stay in place and the
  // rest are reordered: position 6 holds slot 9, position 7 holds slot 6. A changed entry must
  // keep this a permutation, or one slot is taken twice and another not at all.
  EXPECT_EQ(algoOrderMsgFieldSlots, (std::vector<int>{0, 1, 2, 3, 4, 5, 9, 6, 7, 10, 8, 11}));
  // Slots and categories are parallel lists, so a field added to one needs an entry in the other
  // at the same position.
  EXPECT_EQ(userOrderMsgFieldSlots.size(), userOrderMsgFieldCategories.size());
  EXPECT_EQ(algoOrderMsgFieldSlots.size(), algoOrderMsgFieldCategories.size());
  EXPECT_EQ(quoteAlgoOrderMsgFieldSlots.size(), quoteAlgoOrderMsgFieldCategories.size());
  EXPECT_EQ(quoteAlgoOrderMsgFieldCategories.back(), LOGICAL);
  for (const std::string* m : {&userOrderMsgFieldsMessage, &algoOrderMsgFieldsMessage, &quoteAlgoOrderMsgFieldsMessage}) {
    // Searching backwards from position 0 can match only at the very start, so the result is 0
    // exactly when the message begins with the prefix, and npos otherwise.
    EXPECT_EQ(m->rfind("[PLUGIN::BACKTEST] ", 0), 0u);
    EXPECT_EQ(m->back(), '.');
  }
  // The legacy map sends each CFETS column to the same column in the legacy layout.
  const std::vector<std::string> legacy = {"timestamp",  "symbol",       "symbolSource", "bidYield",  "askYield",
                                           "bidPrice",   "askPrice",     "bidQty",       "askQty",    "bidSettlType",
                                           "askSettlType", "settlType", "tradePrice",   "yield",     "tradeQty"};
  std::set<int> seen;
  for (int i = 0; i < 15; ++i) {
    // The result is a position in the legacy list. The column named "settlType" has to map to 11,
    // for instance, wherever it stands in the CFETS list.
    int at = legacyBondColumn(i);
    seen.insert(at);
    // at() checks its index, so a result of -1 for a valid column turns into a huge unsigned
    // number and throws, which fails the test instead of reading outside the list.
    EXPECT_EQ(legacy.at(at), cfetsBondQuotationColumnNames[i]) << i;
  }
  // Fifteen distinct results, all within the 15 legacy columns, mean that no legacy column is left
  // unfilled and none is fed twice.
  EXPECT_EQ(seen.size(), 15u);
  // Both edges just outside the valid range 0 to 14 answer -1, so callers can tell an unmapped
  // column from column 0.
  EXPECT_EQ(legacyBondColumn(15), -1);
  EXPECT_EQ(legacyBondColumn(-1), -1);
  EXPECT_EQ(strategyAccountType, "strategy");
}

}  // namespace vlm::BacktestPlugin::header_tables_test
