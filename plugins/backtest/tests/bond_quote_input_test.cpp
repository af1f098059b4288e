// CFETS bond quote rows turned into the bond simulator's quote records.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "plugins/backtest/quotation/bond_quote_input.h"
#include "plugins/backtest/tests/quotation_test_tables.h"

namespace vlm::BacktestPlugin::bond_quote_input_test {

using namespace backtest_test;

// One quote row in plain values. Vectors of the same side are parallel, one entry per level or
// trade, and the refusal cases break exactly that. A default row has no levels and no trades.
struct BondRow {
  std::vector<double> bidPrices;
  std::vector<long long> bidQtys;
  std::vector<int> bidSettl;
  std::vector<double> askPrices;
  std::vector<long long> askQtys;
  std::vector<int> askSettl;
  std::vector<double> tradePrices;
  std::vector<long long> tradeQtys;
  std::vector<int> tradeSettl;
  std::vector<double> tradeYields;
  std::string symbolSource = "X_BOND";
};

// A source loaded with a CFETS quote table of `rows`.
struct LoadedBonds {
  // Turns the rows into columns, one array per row in each array column. Row i gets the symbol "B"
  // + i and the time 1000 + i, so a built quote's time tells which row it came from.
  explicit LoadedBonds(const std::vector<BondRow>& rows) {
    std::vector<std::vector<double>> bp, ap, by, ay, tp, ty;
    std::vector<std::vector<long long>> bq, aq, tq;
    std::vector<std::vector<int>> bs, as, ts;
    std::vector<std::string> symbols, sources;
    std::vector<long long> times;
    for (size_t i = 0; i < rows.size(); ++i) {
      const BondRow& r = rows[i];
      bp.push_back(r.bidPrices), bq.push_back(r.bidQtys), bs.push_back(r.bidSettl);
      ap.push_back(r.askPrices), aq.push_back(r.askQtys), as.push_back(r.askSettl);
      by.push_back(std::vector<double>(r.bidPrices.size(), 0.02));
      // The quote yields are constants as long as their price side, so a test that changes another
      // column's length after the prices are set causes no extra mismatch here.
      ay.push_back(std::vector<double>(r.askPrices.size(), 0.03));
      tp.push_back(r.tradePrices), tq.push_back(r.tradeQtys), ts.push_back(r.tradeSettl), ty.push_back(r.tradeYields);
      symbols.push_back("B" + std::to_string(i));
      sources.push_back(r.symbolSource);
      times.push_back(1000 + static_cast<long long>(i));
    }
    VectorPtr symbolColumn = Util::createVector(DT_STRING, 0, 0);
    symbolColumn->appendString(symbols.data(), static_cast<int>(symbols.size()));
    VectorPtr sourceColumn = Util::createVector(DT_STRING, 0, 0);
    sourceColumn->appendString(sources.data(), static_cast<int>(sources.size()));
    VectorPtr timeColumn = Util::createVector(DT_TIMESTAMP, 0, 0);
    timeColumn->appendLong(times.data(), static_cast<int>(times.size()));
    // The columns are matched to the names by position, so this list has to follow the order of
    // cfetsBondQuotationColumnNames.
    TablePtr t = table(cfetsBondQuotationColumnNames,
                       {symbolColumn, sourceColumn, timeColumn, arrayColumn(DT_INT, bs), arrayColumn(DT_LONG, bq),
                        arrayColumn(DT_DOUBLE, bp), arrayColumn(DT_DOUBLE, by), arrayColumn(DT_INT, as),
                        arrayColumn(DT_LONG, aq), arrayColumn(DT_DOUBLE, ap), arrayColumn(DT_DOUBLE, ay),
                        arrayColumn(DT_DOUBLE, tp), arrayColumn(DT_LONG, tq), arrayColumn(DT_INT, ts),
                        arrayColumn(DT_DOUBLE, ty)});
    config.strategyGroup = BOND_GROUP;
    config.dataType = 2;
    // The layout is set up for data type 2 first, then bound to the table, and only then does the
    // source load through it.
    setBondQuotationColumns(2, layout, 0);
    layout.bindTable(t);
    int unused = 0;
    source.load(config, unused, t, layout);
  }
  // The quote and the scratch are reused between calls, so building a second row also shows that
  // nothing of the first one is left behind.
  int build(int p, const std::string& exchange = "XBOND") {
    return buildBondQuoteInput(exchange, source, quote, scratch, p);
  }
  BacktestConfig config;
  QuotationColumns layout;
  BondQuotationSource source;
  MatchingEnginePlugin::XBondQuote quote;
  BondLevelScratch scratch;
};

// One side of a quote and the position of its settlement type among the message arrays.
struct XBondQuoteFields {
  // These refer to the quote's own vectors, so the struct must not outlive the quote.
  const std::vector<long long>& prices;
  const std::vector<long long>& qtys;
  const std::vector<int>& settl;
  // From here the message arrays run settlement type, quantity, price. The bid side starts at 0
  // and the ask side at 4.
  size_t first;
};

// A valid row with values that test the conversion. Prices are scaled by 100000: 0.000015 becomes
// 1.5 and rounds to 2, -0.000015 rounds to -2, and 100.123456 becomes 10012345.6 and rounds to
// 10012346. LLONG_MIN is the LONG null.
BondRow twoLevels() {
  BondRow r;
  r.bidPrices = {0.000015, 100.123456};
  r.bidQtys = {10, LLONG_MIN};
  r.bidSettl = {1, 2};
  r.askPrices = {-0.000015};
  r.askQtys = {30};
  r.askSettl = {1};
  r.tradePrices = {99.5, 99.25};
  r.tradeQtys = {5, 6};
  r.tradeSettl = {1, 1};
  r.tradeYields = {0.031, 0.032};
  return r;
}

TEST(BacktestBondQuoteInput, PricesAreScaledAndLevelsCopied) {
  BondRow first = twoLevels();
  BondRow second = twoLevels();
  second.symbolSource = "CFFEX_BOND";
  second.tradePrices = {-DBL_MAX, 99.0};  // a null first trade price: no trades
  LoadedBonds bonds({first, second});
  EXPECT_EQ(bonds.build(0), 1);
  EXPECT_EQ(bonds.quote.time, 1000);
  EXPECT_EQ(bonds.quote.bidPrices, (std::vector<long long>{2, 10012346}));
  // The null quantity of the second level arrives as 0, and the level itself is kept.
  EXPECT_EQ(bonds.quote.bidQtys, (std::vector<long long>{10, 0}));
  EXPECT_EQ(bonds.quote.bidSettlTypes, (std::vector<int>{1, 2}));
  EXPECT_EQ(bonds.quote.askPrices, (std::vector<long long>{-2}));
  EXPECT_EQ(bonds.quote.tradeCount, 2);
  EXPECT_EQ(bonds.quote.tradePrices, (std::vector<long long>{9950000, 9925000}));
  EXPECT_EQ(bonds.quote.tradeYields, (std::vector<double>{0.031, 0.032}));
  // The scratch keeps the trade prices unscaled, next to the scaled ones in the quote.
  EXPECT_EQ(bonds.scratch.tradePricesOrZero, (std::vector<double>{99.5, 99.25}));
  EXPECT_TRUE(bonds.quote.bidParties.empty());

  EXPECT_EQ(bonds.build(1, "CFFEX"), 3);
  EXPECT_EQ(bonds.quote.tradeCount, 0);
  // Row 0 left two trades in these vectors, so they must be emptied and not just have the count
  // set to 0.
  EXPECT_TRUE(bonds.quote.tradePrices.empty());
  EXPECT_TRUE(bonds.scratch.tradeYieldsCopy.empty());
  // This row gets one party entry per level, two bids and one ask, where the X_BOND row above had
  // none on the bid side.
  EXPECT_EQ(bonds.quote.bidParties.size(), 2u);
  EXPECT_EQ(bonds.quote.askParties.size(), 1u);
}

TEST(BacktestBondQuoteInput, RowsWhoseColumnsDisagreeAreRefused) {
  struct Case {
    std::function<void(BondRow&)> change;
    const char* message;
  };
  // Each case spoils one thing in a valid row, so only the named check can fail. The messages are
  // compared whole, including the trailing blanks.
  std::vector<Case> cases = {
      {[](BondRow& r) { r.bidQtys = {1}; }, "the number of bidPrice and bidQty must be equal. "},
      {[](BondRow& r) { r.askQtys = {1, 2}; }, "the number of offerPrice and offerQty must be equal. "},
      {[](BondRow& r) { r.bidSettl = {1}; }, "the number of bidPrice and bidSettlType must be equal. "},
      {[](BondRow& r) { r.askSettl = {}; }, "the number of offerPrice and offerSettlType must be equal. "},
      {[](BondRow& r) { r.tradeQtys = {1}; }, "the number of tradePrice and tradeQty must be equal. "},
      {[](BondRow& r) { r.tradeSettl = {1, 1, 1}; }, "the number of tradePrice and settlType must be equal. "},
      {[](BondRow& r) { r.tradeYields = {}; }, "the number of tradePrice and yield must be equal. "},
      {[](BondRow& r) { r.symbolSource = "XSHG"; }, "symbolSource must be X_BOND, ESP or CFFEX_BOND"},
      {[](BondRow& r) {
         // All three bid columns grow together. Otherwise a length mismatch would be reported in
         // place of the level limit.
         r.bidPrices.assign(1025, 100.0);
         r.bidQtys.assign(1025, 1);
         r.bidSettl.assign(1025, 1);
       },
       "the number of bidPrice, offerPrice, bidQty, offerQty must be less than 1024"},
  };
  for (const Case& c : cases) {
    BondRow r = twoLevels();
    c.change(r);
    // Loading happens outside the failure check: a bad row is accepted by the source and refused
    // only when it is built.
    LoadedBonds bonds({r});
    EXPECT_EQ(failure([&] { bonds.build(0); }), c.message);
  }
  // Three bid prices against two quantities fail before the ask side is looked at.
  BondRow both = twoLevels();
  both.bidPrices = {1, 2, 3};
  both.askQtys = {};
  LoadedBonds bonds({both});
  EXPECT_EQ(failure([&] { bonds.build(0); }), "the number of bidPrice and bidQty must be equal. ");

  // The boundary: 1024 levels still pass, 1025 were refused above.
  BondRow deep = twoLevels();
  deep.bidPrices.assign(1024, 100.0);
  deep.bidQtys.assign(1024, 1);
  deep.bidSettl.assign(1024, 1);
  LoadedBonds accepted({deep});
  EXPECT_EQ(accepted.build(0), 1);
  EXPECT_EQ(accepted.quote.bidPrices.size(), 1024u);
}

// Rows with null values, empty sides and a null first trade price, read with a message:
// every message vector holds exactly its row's values (nulls kept), and the quote agrees
// with the message field by field.
TEST(BacktestBondQuoteInput, TheMessageAndTheQuoteComeFromTheSameRead) {
  BondRow nulls = twoLevels();
  // -DBL_MAX, LLONG_MIN and INT_MIN are the nulls of DOUBLE, LONG and INT.
  nulls.bidPrices = {-DBL_MAX, 100.5};
  nulls.askQtys = {LLONG_MIN};
  nulls.askSettl = {INT_MIN};
  BondRow noBids = twoLevels();
  noBids.bidPrices.clear(), noBids.bidQtys.clear(), noBids.bidSettl.clear();
  BondRow nullTrade = twoLevels();
  nullTrade.tradePrices = {-DBL_MAX, 99.0};
  BondRow empty;
  // More levels than the message vectors have room for, then fewer again.
  BondRow wide = twoLevels();
  wide.askPrices.assign(7, 101.0), wide.askQtys.assign(7, 5), wide.askSettl.assign(7, 2);
  wide.askPrices[3] = -DBL_MAX;
  // The order matters because all rows go through the same vectors. They grow to 7 asks for the
  // wide row, then must shrink to the single ask of the last one.
  LoadedBonds bonds({twoLevels(), nulls, noBids, nullTrade, empty, wide, nulls});
  // Same order as the array columns of the table: four for the bids, four for the asks, four for
  // the trades.
  const int types[CFETS_ARRAY_COLUMNS] = {DT_INT, DT_LONG, DT_DOUBLE, DT_DOUBLE, DT_INT, DT_LONG,
                                          DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_INT, DT_DOUBLE};
  std::vector<VectorPtr> vectors;
  CfetsMessageArrays message;
  for (int k = 0; k < CFETS_ARRAY_COLUMNS; ++k) {
    // Created empty with room for 4 values. The message holds plain pointers, so this list has to
    // keep the vectors alive while rows are read.
    vectors.push_back(Util::createVector(types[k], 0, 4));
    message[static_cast<size_t>(k)] = vectors.back().get();
  }
  const auto columns = bonds.source.cfetsArrayColumns();
  for (int p = 0; p < 7; ++p) {
    SCOPED_TRACE("row " + std::to_string(p));
    checkBondQuoteRow(bonds.source, p);
    readBondQuoteRow("XBOND", bonds.source, bonds.quote, bonds.scratch, p, &message);
    for (int k = 0; k < CFETS_ARRAY_COLUMNS; ++k) {
      // A column keeps the values of all rows in one vector, and the slice gives this row's start
      // and count in it.
      const ArraySlice row = columns[static_cast<size_t>(k)]->slice(p);
      const Vector& got = *vectors[static_cast<size_t>(k)];
      ASSERT_EQ(got.size(), row.count) << "column " << k;
      bool anyNull = false;
      for (int i = 0; i < row.count; ++i) {
        // Comparing as text lets one loop serve INT, LONG and DOUBLE columns. Nulls are compared
        // separately below.
        EXPECT_EQ(got.getString(i), row.values->getString(row.start + i)) << "column " << k << " value " << i;
        EXPECT_EQ(got.isNull(i), row.values->isNull(row.start + i)) << "column " << k << " value " << i;
        anyNull = anyNull || got.isNull(i);
      }
      // A vector holding a null must say it may hold one.
      EXPECT_TRUE(!anyNull || got.getNullFlag()) << "column " << k;
    }
    const XBondQuoteFields sides[2] = {{bonds.quote.bidPrices, bonds.quote.bidQtys, bonds.quote.bidSettlTypes, 0},
                                       {bonds.quote.askPrices, bonds.quote.askQtys, bonds.quote.askSettlTypes, 4}};
    for (const XBondQuoteFields& side : sides) {
      const Vector& settl = *vectors[side.first];
      const Vector& qty = *vectors[side.first + 1];
      const Vector& price = *vectors[side.first + 2];
      ASSERT_EQ(side.prices.size(), static_cast<size_t>(price.size()));
      for (size_t i = 0; i < side.prices.size(); ++i) {
        // A null price stays null in the message but is 0 in the quote, since scaling -DBL_MAX
        // gives 0.
        EXPECT_EQ(side.prices[i], scaleBondPrice(price.getDouble(static_cast<INDEX>(i))));
        EXPECT_EQ(side.qtys[i], qty.isNull(static_cast<INDEX>(i)) ? 0 : qty.getLong(static_cast<INDEX>(i)));
        // Unlike a quantity, a null settlement type is not turned into 0: INT_MIN reaches the
        // quote.
        EXPECT_EQ(side.settl[i], settl.getInt(static_cast<INDEX>(i)));
      }
    }
    const Vector& tradePrices = *vectors[8];
    // A null first price means no trades in the quote, although the message still carries the
    // row's two trade prices.
    const bool traded = tradePrices.size() > 0 && !tradePrices.isNull(0);
    ASSERT_EQ(bonds.quote.tradeCount, traded ? tradePrices.size() : 0);
    for (INDEX i = 0; i < bonds.quote.tradeCount; ++i) {
      EXPECT_EQ(bonds.quote.tradePrices[static_cast<size_t>(i)], scaleBondPrice(tradePrices.getDouble(i)));
      EXPECT_EQ(bonds.quote.tradeQtys[static_cast<size_t>(i)], vectors[9]->getLong(i));
      EXPECT_EQ(bonds.quote.tradeSettlTypes[static_cast<size_t>(i)], vectors[10]->getInt(i));
      EXPECT_EQ(bonds.quote.tradeYields[static_cast<size_t>(i)], vectors[11]->getDouble(i));
    }
    // The best prices are the first levels, unscaled. An empty side gives 0, while a null first
    // price is passed on as it is.
    const double bestBid = vectors[2]->size() ? vectors[2]->getDouble(0) : 0.0;
    const double bestAsk = vectors[6]->size() ? vectors[6]->getDouble(0) : 0.0;
    EXPECT_EQ(bonds.scratch.bestBid, bestBid);
    EXPECT_EQ(bonds.scratch.bestAsk, bestAsk);
  }
}

TEST(BacktestBondQuoteInput, PricesRoundHalvesAwayFromZeroAsLlround) {
  // These include values where adding 0.5 and truncating goes wrong: just below a half, and odd
  // integers above 2^52, where the sum is rounded to an even neighbour. 9.1e13 scales to 9.1e18,
  // still inside the 64-bit limit of about 9.22e18.
  const double cases[] = {0.000015, -0.000015, 0.000025, -0.000025, 100.123456, 99.999995, -99.999995,
                          0.49999999999999994e-5, 4503599627370495.5e-5, 4503599627370497.0e-5, 9.1e13,
                          -9.1e13, 1e-300, 0.0, -0.0, 123456789.123455};
  for (double price : cases)
    EXPECT_EQ(scaleBondPrice(price), std::llround(price * MatchingEnginePlugin::XBOND_PRICE_FACTOR)) << price;
  // Scaled values just around each half, below and above 2^53.
  for (double scaled : {0.5, -0.5, 1.5, 2.5, -2.5, 4503599627370495.5, 4503599627370497.0, 9007199254740993.0,
                        std::nextafter(0.5, 0.0), std::nextafter(2.5, 3.0), std::nextafter(-2.5, -3.0)}) {
    double price = scaled / MatchingEnginePlugin::XBOND_PRICE_FACTOR;
    // Dividing and multiplying again may not give back the same scaled value, so the expected
    // result is computed from the price, not from the scaled value.
    EXPECT_EQ(scaleBondPrice(price), std::llround(price * MatchingEnginePlugin::XBOND_PRICE_FACTOR)) << scaled;
  }
}

// Finite prices count too when their scaled value does not fit 64 bits: 1e300 scales to 1e305.
// There llround has no defined result to compare with, so 0 is expected outright.
TEST(BacktestBondQuoteInput, NonFinitePricesBecomeZero) {
  EXPECT_EQ(scaleBondPrice(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(scaleBondPrice(std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(scaleBondPrice(1e300), 0);
  EXPECT_EQ(scaleBondPrice(-DBL_MAX), 0);
}

}  // namespace vlm::BacktestPlugin::bond_quote_input_test
