// The stock engine's quote records and its order-by-order time grid: prices in
// thousandths with the nulls the simulator takes as none, and frequency intervals that
// close only when a later interval begins.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <iomanip>
#include <thread>
#include <tuple>

#include "engine/runtime/session.h"
#include "engine/runtime/velmora_lib.h"
#include "plugins/backtest/api/engine_registry.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"
#include "plugins/backtest/quotation/snapshot_row_reads.h"
#include "plugins/backtest/stock/stock_quotes.h"
#include "plugins/backtest/tests/backtest_test_support.h"
#include "plugins/backtest/tests/quotation_test_tables.h"

namespace vlm::BacktestPlugin {

namespace stock_engine_test {

using namespace backtest_test;

// The column layout and the source are both set up from this config, so its group and data type
// must match the columns snapshotRows builds.
BacktestConfig snapshotConfig() {
  BacktestConfig config;
  config.strategyGroup = STOCK_GROUP;
  config.dataType = 1;
  return config;
}

// One snapshot row per entry of `bids` (the offer side mirrors it), with the limit and
// last prices given.
TablePtr snapshotRows(const std::vector<std::vector<double>>& bidPrices, const std::vector<std::vector<long long>>& bidQtys,
                      double up, double down, double last) {
  // The number of price lists sets the row count, so bidQtys needs an entry for each of them; the
  // two lists inside a row may differ in length, which some tests rely on.
  size_t n = bidPrices.size();
  std::vector<std::string> names = stockSnapshotColumnNames;
  auto repeated = [&](double v) {
    VectorPtr c = Util::createVector(DT_DOUBLE, 0, static_cast<INDEX>(n));
    for (size_t i = 0; i < n; ++i) c->appendDouble(&v, 1);
    return c;
  };
  auto repeatedLong = [&](int type, long long v) {
    VectorPtr c = Util::createVector(type, 0, static_cast<INDEX>(n));
    for (size_t i = 0; i < n; ++i) c->appendLong(&v, 1);
    return c;
  };
  VectorPtr symbols = Util::createVector(DT_STRING, 0, static_cast<INDEX>(n));
  VectorPtr sources = Util::createVector(DT_STRING, 0, static_cast<INDEX>(n));
  for (size_t i = 0; i < n; ++i) {
    // Every row has the same symbol and time, so rows differ only in their levels.
    std::string s = "600000.XSHG", x = "XSHG";
    symbols->appendString(&s, 1);
    sources->appendString(&x, 1);
  }
  // The columns must stand in the order of stockSnapshotColumnNames. The time is 09:30 of the day
  // (34200000 ms), the total bid quantity is the null LLONG_MIN and the total offer quantity is 7,
  // so one row shows both a null and a plain total.
  return table(names, {symbols, sources, repeatedLong(DT_TIMESTAMP, DAY_2024_01_02_MS + 34200000LL), repeated(last),
                       repeated(up), repeated(down), repeatedLong(DT_LONG, LLONG_MIN), repeatedLong(DT_LONG, 7),
                       arrayColumn<double>(DT_DOUBLE, bidPrices), arrayColumn<long long>(DT_LONG, bidQtys),
                       arrayColumn<double>(DT_DOUBLE, bidPrices), arrayColumn<long long>(DT_LONG, bidQtys)});
}

// Loads rows the way a source needs them: the columns are chosen from the config, the table is
// bound to that layout, and only then does the source load. The source is declared last and so
// destroyed first, while the config and layout it was loaded with still exist.
struct LoadedSource {
  explicit LoadedSource(const TablePtr& rows) {
    setStockQuotationColumns(layout, config, 0);
    layout.bindTable(rows);
    source.load(config, callbackForSnapshot, rows, layout);
  }
  BacktestConfig config = snapshotConfig();
  int callbackForSnapshot = 0;
  QuotationColumns layout;
  StockQuotationSource source;
};

// A stock engine created through the registry (cash 10^6, January 2024, `extra` config
// entries added) and dropped at the end of the test.
struct RegisteredStockEngine {
  RegisteredStockEngine(Heap* heap, const std::string& name, int dataType, const DictionaryPtr& callbacks,
                        std::initializer_list<std::pair<const char*, ConstantPtr>> extra = {})
      : heap(heap) {
    DictionaryPtr config = dict({{"startDate", date("2024.01.02")},
                                 {"endDate", date("2024.01.31")},
                                 {"strategyGroup", str("stock")},
                                 {"dataType", Util::createInt(dataType)},
                                 {"cash", Util::createDouble(1e6)}});
    // Extra entries are set after the defaults, so a test can also replace a default such as the
    // cash.
    for (const auto& [key, value] : extra) config->set(Util::createString(key), value);
    std::vector<ConstantPtr> args{str(name), config, callbacks};
    resource = registry.createBacktester(heap, args);
    BacktestEnginePtr found;
    // The pointer is borrowed: the registry owns the engine, and it is valid only until the
    // destructor below drops it. It stays null when the engine is not found, so tests assert on it
    // before use.
    if (registry.engines.find(resource->getLong(), found)) engine = static_cast<StockBacktestEngine*>(found.get());
  }
  // Dropping in the destructor also covers a test that returns early on a failed ASSERT, so the
  // engine does not stay behind in the shared registry.
  ~RegisteredStockEngine() {
    std::vector<ConstantPtr> drop{resource};
    registry.destroyBacktestEngine(heap, drop);
  }
  Heap* heap;
  BacktestEngineRegistry& registry = getBacktestEngineRegistry();
  ConstantPtr resource;
  StockBacktestEngine* engine = nullptr;
};

}  // namespace stock_engine_test

using namespace stock_engine_test;

TEST(StockQuotes, PricesBecomeThousandthsAndUnusablePricesNone) {
  // Prices are multiplied by 1000 and rounded: 10.0005 gives 10000.5 and so 10001. 9.1e15 still
  // fits a long long as 9.1e18, while 9.3e15 would need 9.3e18, above the maximum of about
  // 9.22e18, and becomes 0.
  struct Case {
    double price;
    long long expected;
  } cases[] = {{10.0005, 10001},       {-10.0005, -10001},      {1.0, 1000},  {2.2250738585072014e-308, 0},
               {-DBL_MAX, 0},          {std::nan(""), 0},       {INFINITY, 0}, {-INFINITY, 0},
               {9.3e15, 0},            {-9.3e15, 0},            {9.1e15, 9100000000000000000LL}};
  for (const Case& c : cases) EXPECT_EQ(scaleQuotePrice(c.price), c.expected) << c.price;
  // Rounding is that of llround on the thousandths: halves away from zero, and the
  // neighbours of halves and of whole numbers on both sides, small and large.
  for (double base : {0.0, 0.0005, 1.0, 10.0005, 123.4565, 99999.9995, 4.503599627370495e12, 9.1e15}) {
    // The neighbours are the closest doubles on either side, where adding a half and truncating
    // can go wrong. The base 4.503599627370495e12 gives thousandths just below 2^52, from where
    // doubles hold no fractions.
    for (double price : {base, std::nextafter(base, 0.0), std::nextafter(base, 1e300)}) {
      for (double p : {price, -price}) {
        // The result of llround is unspecified once the thousandths leave the long long range, so
        // such prices could not be compared.
        if (std::fabs(p) > 9.2e15) continue;
        EXPECT_EQ(scaleQuotePrice(p), std::llround(p * 1000.0)) << std::setprecision(17) << p;
      }
    }
  }
  EXPECT_EQ(quoteQuantity(LLONG_MIN), 0);
  EXPECT_FALSE(isUsablePrice(-DBL_MAX));
  EXPECT_FALSE(isUsablePrice(std::nan("")));
  // Zero counts as a usable price, although an unusable price is also scaled to 0; only
  // isUsablePrice tells the two apart.
  EXPECT_TRUE(isUsablePrice(0.0));
}

TEST(StockQuotes, ASnapshotRowFillsTheQuoteRecord) {
  // Row 0 has a tiny second price that rounds to 0 and a null upper limit; row 1 has a single
  // level, fewer than row 0.
  LoadedSource loaded(snapshotRows({{10.0005, 2.2250738585072014e-308}, {9.9}}, {{100, 200}, {300}}, -DBL_MAX, 9.0,
                                   10.0));
  MatchingEnginePlugin::StockSnapshotQuote quote;
  fillSnapshotQuote(loaded.source, 0, 1, quote);
  ASSERT_EQ(quote.bidLevels, 2);
  ASSERT_EQ(quote.offerLevels, 2);
  EXPECT_EQ(quote.bidPrices()[0], 10001);
  EXPECT_EQ(quote.bidPrices()[1], 0);
  EXPECT_EQ(quote.bidQtys()[1], 200);
  EXPECT_EQ(quote.upLimitPrice, 0);
  EXPECT_EQ(quote.downLimitPrice, 9000);
  EXPECT_EQ(quote.lastPrice, 10000);
  EXPECT_EQ(quote.totalBidQty, 0);
  EXPECT_EQ(quote.totalOfferQty, 7);
  // The next row replaces every level of the record.
  fillSnapshotQuote(loaded.source, 1, 1, quote);
  // The same record is filled again, so a count of 1 shows that the second level of row 0 is not
  // carried over.
  EXPECT_EQ(quote.bidLevels, 1);
  EXPECT_EQ(quote.bidPrices()[0], 9900);
}

// Levels lent to the simulator where the table holds them read as the copied levels do;
// a row with a level the copy would make 0 (a null, NaN or infinite price, one beyond
// ±9.2e15, a null quantity) is copied instead.
TEST(StockQuotes, LentLevelsReadAsCopiedLevels) {
  const double nan = std::nan("");
  struct Case {
    std::vector<double> prices;
    std::vector<long long> qtys;
    bool lent;
  };
  // A row is lent only when each level can be used as it stands. Zero and negative prices and a
  // zero quantity do not prevent that, and neither does an empty row. 9.21e15 would still fit a
  // long long in thousandths, but lies beyond the 9.2e15 limit and forces a copy.
  const std::vector<Case> cases{
      {{10.0005, 9.9994999999999994, -10.0005, 0.0}, {100, 0, 300, 400}, true},
      {{9.1e15, 4.503599627370495e12}, {1, 2}, true},
      {{}, {}, true},
      {{10.0, -DBL_MAX}, {1, 2}, false},
      {{10.0, nan}, {1, 2}, false},
      {{10.0, INFINITY}, {1, 2}, false},
      {{9.21e15, 10.0}, {1, 2}, false},
      {{10.0, 9.9}, {1, LLONG_MIN}, false},
  };
  std::vector<std::vector<double>> prices;
  std::vector<std::vector<long long>> qtys;
  // All cases go into one table, so the row number is also the case number and lent and copied
  // rows are met in mixed order.
  for (const Case& c : cases) {
    prices.push_back(c.prices);
    qtys.push_back(c.qtys);
  }
  TablePtr rows = snapshotRows(prices, qtys, 11.0, 9.0, 10.0);
  LoadedSource copiedRows(rows), lentRows(rows);  // level readers move forward only
  for (size_t row = 0; row < cases.size(); ++row) {
    SCOPED_TRACE(row);
    MatchingEnginePlugin::StockSnapshotQuote copied, lent;
    fillSnapshotQuote(copiedRows.source, static_cast<int>(row), 1, copied);
    fillSnapshotQuote(lentRows.source, static_cast<int>(row), 1, lent, true);
    EXPECT_EQ(lent.tableLevels.held, cases[row].lent);
    // The best prices are compared before keepLevels, so for lent rows they are read while the
    // levels are still in the table.
    EXPECT_EQ(lent.bestBid(), copied.bestBid());
    EXPECT_EQ(lent.bestOffer(), copied.bestOffer());
    ASSERT_EQ(lent.bidLevels, copied.bidLevels);
    ASSERT_EQ(lent.offerLevels, copied.offerLevels);
    // After keepLevels the record's own depth must hold the levels, which is why depth is compared
    // only now. For a row that was copied at once the call must change nothing.
    lent.keepLevels();
    EXPECT_EQ(lent.depth, copied.depth);
  }
}

TEST(StockQuotes, LevelsOfUnequalCountsAreRefusedBidsFirst) {
  // The offer side mirrors the bids, so both sides have five prices and four quantities; the
  // expected message shows that the bids are checked first.
  LoadedSource loaded(snapshotRows({{10.0, 9.9, 9.8, 9.7, 9.6}}, {{1, 2, 3, 4}}, 11.0, 9.0, 10.0));
  MatchingEnginePlugin::StockSnapshotQuote quote;
  EXPECT_EQ(failure([&] { fillSnapshotQuote(loaded.source, 0, 1, quote); }),
            "[PLUGIN::BACKTEST] the size of bid price and bid qty must be equal");
}

// Rows read in place by row number read as the source's readers read them; rows the level
// readers refuse are left to them (and fail there).
TEST(StockQuotes, RowsReadInPlaceReadAsTheSourceReads) {
  struct Levels {
    std::vector<double> prices;
    std::vector<long long> qtys;
  };
  // These rows cover two levels, no levels, a null quantity and three levels, none of which may
  // stop reading in place.
  std::vector<Levels> good{{{10.0, 9.9}, {1, 2}}, {{}, {}}, {{9.8}, {LLONG_MIN}}, {{9.7, 9.6, 9.5}, {4, 5, 6}}};
  // Fifty levels are still read and fifty-one are refused. With no failure given, readRows equals
  // the row count, so the first row not read is the one past the end.
  struct Case {
    std::vector<Levels> rows;
    long long readRows;  // the rows read in place before the first one left to the readers
    const char* failure;   // the readers' on that row
  } cases[] = {
      {good, 4, nullptr},
      {{good[0], {{10.0, 9.9, 9.8}, {1, 2}}, good[1]}, 1,
       "[PLUGIN::BACKTEST] the size of bid price and bid qty must be equal"},
      {{{std::vector<double>(51, 10.0), std::vector<long long>(51, 1)}}, 0,
       "[PLUGIN::MatchingEngineSimulator]: bid price value size exceed limit size 50"},
      {{good[0], {std::vector<double>(50, 10.0), std::vector<long long>(50, 1)}}, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.readRows);
    std::vector<std::vector<double>> prices;
    std::vector<std::vector<long long>> qtys;
    for (const Levels& l : c.rows) prices.push_back(l.prices), qtys.push_back(l.qtys);
    TablePtr rows = snapshotRows(prices, qtys, 11.0, 9.0, 10.0);
    LoadedSource readers(rows);
    SnapshotRowReads inPlace;
    ASSERT_TRUE(inPlace.bind(readers.source.columns));
    // The source's readers only move forward, so rows are visited in order and each is read once
    // through them as the reference.
    for (long long row = 0; row < c.readRows; ++row) {
      SnapshotRow expected, read;
      readSnapshotRow(readers.source, static_cast<int>(row), expected);
      // reads tells whether a row can be taken in place and must be asked before read.
      ASSERT_TRUE(inPlace.reads(row));
      inPlace.read(row, read);
      ASSERT_EQ(read.bidLevels, expected.bidLevels);
      ASSERT_EQ(read.offerLevels, expected.offerLevels);
      EXPECT_EQ(read.tableLevels, expected.tableLevels);
      // One loop serves both sides because the offers mirror the bids and so have the same number
      // of levels.
      for (int l = 0; l < read.bidLevels; ++l) {
        EXPECT_EQ(read.bidPrices[l], expected.bidPrices[l]);
        EXPECT_EQ(read.bidQtys[l], expected.bidQtys[l]);
        EXPECT_EQ(read.offerPrices[l], expected.offerPrices[l]);
        EXPECT_EQ(read.offerQtys[l], expected.offerQtys[l]);
      }
      EXPECT_EQ(std::make_tuple(read.time, read.lastPrice, read.upLimitPrice, read.downLimitPrice, read.totalBidQty,
                                read.totalOfferQty),
                std::make_tuple(expected.time, expected.lastPrice, expected.upLimitPrice, expected.downLimitPrice,
                                expected.totalBidQty, expected.totalOfferQty));
    }
    // This row is either the one with refused levels or the one past the end of the table; both
    // must be turned down.
    EXPECT_FALSE(inPlace.reads(c.readRows));
    SnapshotRow row;
    if (c.failure) {
      // The readers have consumed exactly the rows before this one, so their next read meets the
      // refused row and raises its own message.
      EXPECT_EQ(failure([&] { readSnapshotRow(readers.source, static_cast<int>(c.readRows), row); }), c.failure);
    }
    // After unbind even row 0 is turned down, though in three of the four cases it was readable
    // before.
    inPlace.unbind();
    EXPECT_FALSE(inPlace.reads(0));
  }
  // A column of another type than the layout's is not read in place.
  TablePtr rows = snapshotRows({{10.0}}, {{1}}, 11.0, 9.0, 10.0);
  LoadedSource loaded(rows);
  std::vector<ConstantPtr> columns = loaded.source.columns;
  // Column 6 holds the total bid quantity as longs; a column of doubles takes its place in this
  // copy of the column list. The failed bind must leave the reader unbound.
  columns[6] = doubles({5.0});
  SnapshotRowReads inPlace;
  EXPECT_FALSE(inPlace.bind(columns));
  EXPECT_FALSE(inPlace.reads(0));
}

TEST(StockQuotes, ABarWithoutPricesFillsNothing) {
  BacktestConfig config;
  config.strategyGroup = STOCK_GROUP;
  config.dataType = 3;
  QuotationColumns layout;
  // The steps are those of LoadedSource, with data type 3 selecting the bar columns instead of the
  // snapshot ones.
  setStockQuotationColumns(layout, config, 0);
  TablePtr rows = table(stockBarColumnNames,
                        {strings({"600000.XSHG"}), longs(DT_TIMESTAMP, {DAY_2024_01_02_MS + 34260000LL}),
                         doubles({10.0}), doubles({9.5}), doubles({10.5}), doubles({-DBL_MAX}), longs(DT_LONG, {LLONG_MIN}),
                         doubles({-DBL_MAX}), doubles({9.0})});
  layout.bindTable(rows);
  StockQuotationSource source;
  int callbackForSnapshot = 0;
  source.load(config, callbackForSnapshot, rows, layout);
  MatchingEnginePlugin::StockBarQuote bar = makeBarQuote(source, 0);
  EXPECT_EQ(bar.open, 10000);
  // A missing close stays LLONG_MIN, while a missing volume or limit price becomes 0, so code that
  // uses a bar cannot test all its fields for the same value.
  EXPECT_EQ(bar.close, LLONG_MIN);
  EXPECT_EQ(bar.volume, 0);
  EXPECT_EQ(bar.upLimitPrice, 0);
  EXPECT_EQ(bar.downLimitPrice, 9000);
}

// An interval includes its right end: with 3000 ms, offsets 1 to 3000 belong to interval 0 and
// 3001 opens interval 1. Time moves only with the rows appended, so an interval closes when a
// later row arrives.
TEST(StockEngine, AFrequencyIntervalClosesWhenTheNextOneBegins) {
  SessionPtr session = VelmoraLib::createSession();
  Heap* heap = session->getHeap();
  RegisteredStockEngine created(heap, "buckets", 5, dict({{"onSnapshot", recorder("onSnapshot", 3)}}),
                                {{"frequency", Util::createInt(3000)}});
  ASSERT_NE(created.engine, nullptr);
  auto& stock = *created.engine;
  // The day's start is a multiple of 3000 ms, so subtracting this number makes the intervals count
  // from 0.
  const long long day = DAY_2024_01_02_MS, first = day / 3000;
  // Appends one row at the given offset from midnight through the registry, as a caller would, and
  // returns the engine's current interval counted from the start of the day.
  auto append = [&](long long offset) {
    TablePtr rows =
        table(stockTickQuotationColumnNames,
              {strings({"600000.XSHG"}), ints(DT_INT, {0}), longs(DT_TIMESTAMP, {day + offset}), ints(DT_INT, {1}),
               ints(DT_INT, {0}), doubles({10.0}), longs(DT_LONG, {100}), longs(DT_LONG, {1}), longs(DT_LONG, {2}),
               ints(DT_INT, {1}), ints(DT_INT, {1}), longs(DT_LONG, {offset})});
    std::vector<ConstantPtr> appendArgs{created.resource, rows};
    created.registry.appendQuotationMsg(heap, appendArgs);
    return stock.lastFrequencyBucket - first;
  };
  EXPECT_EQ(append(1000), 0);
  EXPECT_EQ(append(3000), 0);
  EXPECT_EQ(append(3001), 1);
  // The simulators write no interval rows (they would hold a row per symbol and interval
  // for the whole run); the backtest asks them for its snapshots.
  for (long long offset = 6001; offset <= 30001; offset += 3000) append(offset);
  // There is one output table for each of the two simulators, and both must still be empty after
  // ten intervals have passed.
  ASSERT_EQ(stock.simulatorSnapshotOutputs.size(), 2u);
  for (const TablePtr& output : stock.simulatorSnapshotOutputs) EXPECT_EQ(output->size(), 0);
  // The last row was at 30001, so 6000 goes back in time and the batch is refused.
  EXPECT_EQ(failure([&] { append(6000); }), "[PLUGIN::BACKTEST] The timestamp of quotation must be incremental.");
  // The batch that failed let go of the simulators it held.
  bool free[2] = {false, false};
  // The locks are tried from another thread because a try from the thread that might still hold
  // them proves nothing: it is undefined for a plain mutex and succeeds for a recursive one.
  std::thread other([&] {
    for (int i = 0; i < 2; ++i) {
      auto& mutex = (i == 0 ? stock.xshgMatchEngine : stock.xsheMatchEngine)->engineMutex();
      free[i] = mutex.try_lock();
      // A lock that was obtained is given back at once, otherwise dropping the engine could wait
      // on it.
      if (free[i]) mutex.unlock();
    }
  });
  // The join comes before the results are read, so the writes of the other thread are complete and
  // visible.
  other.join();
  EXPECT_TRUE(free[0] && free[1]);
}

}  // namespace vlm::BacktestPlugin

namespace vlm::BacktestPlugin {

namespace stock_engine_test {

// An initialize that subscribes an indicator of `kind` through the plugin function and
// keeps its answer.
class SubscribingInitialize : public FunctionDef {
 public:
  explicit SubscribingInitialize(std::string kind)
      : FunctionDef(SYSFUNC, "initialize", 1, 1, true, false, false), kind_(std::move(kind)) {}
  // Mutable because callImpl is const yet has to store the answer. It stays null until the
  // function has run, which the test uses to tell that it was called.
  mutable ConstantPtr answer;

 protected:
  ConstantPtr callImpl(Heap* heap, std::vector<ConstantPtr>& args) const override {
    // The engine handle is taken from the context passed to the callback, since creation has not
    // yet returned one to the test.
    ConstantPtr engine = args[0]->getMember(Util::createString("engine"));
    std::vector<ConstantPtr> call{engine, str(kind_), dict({{"ma", str("unused")}})};
    answer = getBacktestEngineRegistry().subscribeIndicator(heap, call);
    return Util::nullConstant();
  }

 private:
  std::string kind_;
};

}  // namespace stock_engine_test

TEST(StockEngine, InitializeSubscribesOhlcAsKlineAndOnlyThere) {
  SessionPtr session = VelmoraLib::createSession();
  Heap* heap = session->getHeap();
  // The test keeps its own pointer to the function so that it can read the answer after the engine
  // has called it.
  ObjectPtr<SubscribingInitialize> initialize(new SubscribingInitialize("ohlc"));
  DictionaryPtr config = dict({{"startDate", date("2024.01.02")},
                               {"endDate", date("2024.01.31")},
                               {"strategyGroup", str("stock")},
                               {"dataType", Util::createInt(3)},
                               {"cash", Util::createDouble(1e6)}});
  std::vector<ConstantPtr> args{str("subscribing"), config,
                                dict({{"initialize", initialize}, {"onBar", recorder("onBar", 3)}})};
  BacktestEngineRegistry& registry = getBacktestEngineRegistry();
  ConstantPtr resource = registry.createBacktester(heap, args);
  BacktestEnginePtr engine;
  ASSERT_TRUE(registry.engines.find(resource->getLong(), engine));
  // The answer is already there when createBacktester returns, so initialize runs during creation.
  ASSERT_TRUE(initialize->answer);
  EXPECT_EQ(initialize->answer->getString(), "SubscribeIndicator finished.");
  ASSERT_EQ(engine->indicatorState.pending.size(), 1u);
  // The kind is stored under its other name, so code that reads the pending list looks for kline
  // and not ohlc.
  EXPECT_EQ(engine->indicatorState.pending[0].kind, "kline");
  // The same request under the stored name fails after creation, which shows that the moment of
  // the call is refused and not the kind.
  std::vector<ConstantPtr> later{resource, str("kline"), dict({{"ma", str("unused")}})};
  EXPECT_EQ(failure([&] { registry.subscribeIndicator(heap, later); }),
            "[PLUGIN::BACKTEST] Invoke subscribeIndicator should in initialize function.");
  std::vector<ConstantPtr> drop{resource};
  registry.destroyBacktestEngine(heap, drop);
}

}  // namespace vlm::BacktestPlugin

namespace vlm::BacktestPlugin {

TEST(StockEngine, ASetPositionTheCashCannotPayChangesNothing) {
  SessionPtr session = VelmoraLib::createSession();
  Heap* heap = session->getHeap();
  DictionaryPtr config = dict({{"startDate", date("2024.01.02")},
                               {"endDate", date("2024.01.31")},
                               {"strategyGroup", str("stock")},
                               {"dataType", Util::createInt(3)},
                               {"commission", Util::createDouble(0.001)},
                               {"cash", Util::createDouble(10000)}});
  std::vector<ConstantPtr> args{str("positions"), config, dict({{"onBar", recorder("onBar", 3)}})};
  BacktestEngineRegistry& registry = getBacktestEngineRegistry();
  ConstantPtr resource = registry.createBacktester(heap, args);
  BacktestEnginePtr engine;
  ASSERT_TRUE(registry.engines.find(resource->getLong(), engine));
  auto& stock = static_cast<StockBacktestEngine&>(*engine);
  // 100 shares valued at 11 with a commission on the cost price 10: 1100 + 1.
  stock.setPositionImpl("600000.XSHG", 100, 10.0, 11.0, true, false);
  EXPECT_DOUBLE_EQ(stock.account->cash, 10000 - 1101);
  ASSERT_NE(stock.findPosition("600000.XSHG"), nullptr);
  EXPECT_EQ(stock.findPosition("600000.XSHG")->longSide.qty, 100);
  // 1000 shares at 10 need 10000 before commission, more than the 8899 left by the first position.
  EXPECT_EQ(failure([&] { stock.setPositionImpl("600001.XSHG", 1000, 10.0, 10.0, true, false); }),
            "[PLUGIN::BACKTEST] Insufficient available cash to setPosition. (Available cash: 8899.000000)");
  // Neither a position record nor a change in cash may remain, so the cash has to be checked
  // before anything is written.
  EXPECT_EQ(stock.findPosition("600001.XSHG"), nullptr);
  EXPECT_DOUBLE_EQ(stock.account->cash, 10000 - 1101);
  // Initial positions are not paid for; they count toward the initial position value.
  stock.setPositionImpl("600002.XSHG", 200, 5.0, 6.0, false, true);
  // The value uses the last price and not the cost: 200 x 6 = 1200.
  EXPECT_DOUBLE_EQ(stock.initialPositionValue, 1200);
  EXPECT_DOUBLE_EQ(stock.account->cash, 10000 - 1101);
  std::vector<ConstantPtr> drop{resource};
  registry.destroyBacktestEngine(heap, drop);
}

}  // namespace vlm::BacktestPlugin

namespace vlm::BacktestPlugin {

namespace stock_engine_test {

// A compiled entry that counts its calls (the context points at the counter).
void countCall(const void* context, FalcoreValue*, Heap*, FalcoreValue*, int) {
  // The cast removes const from a counter that was not declared const, so writing to it is
  // allowed; a const counter must not be passed as the context.
  ++*static_cast<int*>(const_cast<void*>(context));
}

}  // namespace stock_engine_test

TEST(StockEngine, CompiledBarsWithAnotherNumberOfIndicatorRowsFailBeforeAnyCall) {
  SessionPtr session = VelmoraLib::createSession();
  Heap* heap = session->getHeap();
  RegisteredStockEngine created(heap, "barIndex", 3, dict({{"onBar", recorder("onBar", 3)}}));
  ASSERT_NE(created.engine, nullptr);
  auto& stock = *created.engine;
  int calls = 0;
  // The compiled entry is set on the engine directly, so a call made before the row counts are
  // compared would show up in the counter.
  stock.compiledCallbacks.onBar = CompiledEntry{&countCall, &calls};
  // Two bars waiting, one row of values.
  stock.barJITMessages.fillCount = 2;
  TablePtr values = table({"symbol", "ma"}, {strings({"600000.XSHG"}), doubles({1.0})});
  EXPECT_EQ(failure([&] { stock.callOnBarJIT(heap, TablePtr(), values); }),
            "outputTable and barIndex must be the same");
  EXPECT_EQ(calls, 0);
  // The failure must not consume the waiting bars, so the count is still 2.
  EXPECT_EQ(stock.barJITMessages.fillCount, 2u);
  // Clears the made-up count, so no bars are waiting when the engine is dropped at the end of the
  // test.
  stock.barJITMessages.fillCount = 0;
}

}  // namespace vlm::BacktestPlugin
