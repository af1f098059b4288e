// The quotation messages of callbacks: dictionary pools and compiled pools filled from a
// quotation source, their growth, keys and attributes, their delivery by symbol, and
// compiled instances filled from tables.
#include <gtest/gtest.h>

#include <cfloat>

#include "engine/tables/sub_table.h"
#include "engine/tables/table.h"
#include "engine/values/array_vector.h"
#include "engine/values/containers.h"
#include "engine/values/pooled.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/quotation/dict_msg_instances.h"
#include "plugins/backtest/quotation/jit_message_collector.h"
#include "plugins/backtest/quotation/jit_message_conversions.h"
#include "plugins/backtest/quotation/jit_msg_instances.h"
#include "plugins/backtest/quotation/quotation_source.h"
#include "plugins/backtest/tests/quotation_test_tables.h"

namespace vlm::BacktestPlugin::message_pools_test {

using namespace backtest_test;

// A stock snapshot source loaded from `table` (data type 1).
struct LoadedSnapshots {
  explicit LoadedSnapshots(const TablePtr& table, int callbackForSnapshot = 0) : cfs(callbackForSnapshot) {
    config.strategyGroup = STOCK_GROUP;
    config.dataType = 1;
    setStockQuotationColumns(layout, config, cfs);
    layout.bindTable(table);
    source.load(config, cfs, table, layout);
  }
  std::string symbol(int row) const { return source.columns[0]->getString(row); }
  BacktestConfig config;
  int cfs;
  QuotationColumns layout;
  StockQuotationSource source;
};

void fillDict(DictMsgInstances& pool, LoadedSnapshots& s, int row) {
  if (pool.fillCount == pool.capacity) {
    pool.initSchema(s.layout, s.cfs != 0, false);
    pool.grow();
  }
  pool.fillSnapshotMsg(s.source, s.symbol(row), row, row - s.source.batchStart);
}

ConstantPtr member(const ConstantPtr& message, const char* key) { return lookupKey(message.as<Dictionary>(), key); }

TEST(BacktestDictMessages, PoolsDoubleAndMessagesFollowTheirRows) {
  LoadedSnapshots s(stockSnapshotTable(5, 3, 5));
  DictMsgInstances pool;
  std::vector<int> capacities;
  for (int row = 0; row < 5; ++row) {
    fillDict(pool, s, row);
    capacities.push_back(pool.capacity);
  }
  EXPECT_EQ(capacities, (std::vector<int>{1, 2, 4, 4, 8}));
  DictionaryPtr byName = pool.collect(true);
  EXPECT_EQ(byName->size(), 5);
  EXPECT_EQ(pool.fillCount, 0);
  ConstantPtr third = byName->getMember(Util::createString("S2.XSHG"));
  EXPECT_EQ(third->keys()->getString(), "[symbol,symbolSource,timestamp,lastPrice,upLimitPrice,downLimitPrice,"
                                        "totalBidQty,totalOfferQty,bidPrice,bidQty,offerPrice,offerQty]");
  EXPECT_DOUBLE_EQ(member(third, "lastPrice")->getDouble(), 10.02);
  EXPECT_EQ(member(third, "timestamp")->getLong(), DAY_2024_01_02_MS + 34200000LL);
  EXPECT_EQ(member(third, "symbolSource")->getString(), "XSHG");
  ConstantPtr bids = member(third, "bidPrice");
  ASSERT_EQ(bids->size(), 3);
  EXPECT_DOUBLE_EQ(bids->getDouble(2), 9.98);
  EXPECT_EQ(member(third, "offerQty")->getLong(1), 201);

  // The next timestamp rewrites message 0 in place; a copy made before keeps its values.
  ConstantPtr kept = detachPooled(pool.messages[0]);
  fillDict(pool, s, 3);
  EXPECT_EQ(pool.messages[0].get(), byName->getMember(Util::createString("S0.XSHG")).get());
  EXPECT_EQ(member(pool.messages[0], "symbol")->getString(), "S3.XSHG");
  EXPECT_EQ(member(kept, "symbol")->getString(), "S0.XSHG");
  EXPECT_EQ(member(kept, "bidPrice")->size(), 3);
  EXPECT_TRUE(pool.messages[0]->isPooled());
  EXPECT_TRUE(member(pool.messages[0], "bidPrice")->isPooled());
  EXPECT_TRUE(pool.container->isPooled());
}

TEST(BacktestDictMessages, CollectingKeepsTheLastMessageOfASymbol) {
  LoadedSnapshots s(stockSnapshotTable(4, 1, 2));  // S0, S1, S0, S1
  DictMsgInstances pool;
  for (int row = 0; row < 3; ++row) fillDict(pool, s, row);
  DictionaryPtr once = pool.collect(false);
  EXPECT_EQ(once->size(), 2);
  EXPECT_DOUBLE_EQ(member(once->getMember(Util::createString("S0.XSHG")), "lastPrice")->getDouble(), 10.02);
  // Without the reset the next row goes into a fresh message.
  EXPECT_EQ(pool.fillCount, 3);
  fillDict(pool, s, 3);
  EXPECT_EQ(pool.fillCount, 4);
  DictionaryPtr target = createStringAnyDictionary();
  pool.collectInto(target);
  EXPECT_EQ(target->size(), 2);
  EXPECT_EQ(pool.fillCount, 0);
}

// The container by symbol as "key:symbol of its message:lastPrice" entries; every entry
// must be a message of the pool.
template <class Pool, class Symbol, class Price>
std::vector<std::string> entries(const DictionaryPtr& bySymbol, const Pool& messages, Symbol symbolOf, Price priceOf) {
  std::vector<std::string> out;
  ConstantPtr keys = bySymbol->keys();
  for (INDEX k = 0; k < keys->size(); ++k) {
    ConstantPtr message = bySymbol->getMember(keys->get(k));
    bool pooled = false;
    for (const auto& m : messages) pooled |= m.get() == message.get();
    out.push_back(keys->getString(k) + ":" + (pooled ? symbolOf(message) + ":" + priceOf(message) : "not pooled"));
  }
  return out;
}

// A delivery with the symbols of the previous one at the same places gets the container
// the previous one filed, unless something changed it meanwhile (a strategy removing or
// replacing an entry): then, as for symbols at other places, the messages are filed again.
// Compiled pools likewise, also when a strategy rewrote a message's symbol.
TEST(BacktestDictMessages, ContainerIsReusedOnlyWhileItHoldsTheFilledMessages) {
  LoadedSnapshots s(stockSnapshotTable(9, 1, 3));  // S0, S1, S2 at three timestamps
  auto price = [](const ConstantPtr& m) { return member(m, "lastPrice")->getString(); };
  auto symbol = [](const ConstantPtr& m) { return member(m, "symbol")->getString(); };
  DictMsgInstances pool;
  auto deliver = [&](std::vector<int> rows) {
    for (int row : rows) fillDict(pool, s, row);
    DictionaryPtr d = pool.collect(true);
    return entries(d, pool.messages, symbol, price);
  };
  using Texts = std::vector<std::string>;
  const Texts first{"S0.XSHG:S0.XSHG:10.03", "S1.XSHG:S1.XSHG:10.04", "S2.XSHG:S2.XSHG:10.05"};
  EXPECT_EQ(deliver({0, 1, 2}), (Texts{"S0.XSHG:S0.XSHG:10", "S1.XSHG:S1.XSHG:10.01", "S2.XSHG:S2.XSHG:10.02"}));
  DictionaryPtr container = pool.container;
  EXPECT_EQ(deliver({3, 4, 5}), first);
  EXPECT_EQ(pool.container.get(), container.get());
  container->remove(Util::createString("S1.XSHG"));
  EXPECT_EQ(deliver({3, 4, 5}), first);
  container->set(Util::createString("S0.XSHG"), Util::createInt(7));
  EXPECT_EQ(deliver({3, 4, 5}), first);
  EXPECT_EQ(deliver({4, 3, 5}), (Texts{"S1.XSHG:S1.XSHG:10.04", "S0.XSHG:S0.XSHG:10.03", "S2.XSHG:S2.XSHG:10.05"}));
  EXPECT_EQ(deliver({6, 7}), (Texts{"S0.XSHG:S0.XSHG:10.06", "S1.XSHG:S1.XSHG:10.07"}));
  EXPECT_EQ(deliver({3, 4, 5}), first);
  EXPECT_EQ(deliver({3, 3, 5}), (Texts{"S0.XSHG:S0.XSHG:10.03", "S2.XSHG:S2.XSHG:10.05"}));

  BarJITMsgInstances compiled;
  compiled.init(s.layout, "JITBarMsg");
  JITMessageCollector collector;
  auto attribute = [](const char* name) {
    return [name](const ConstantPtr& m) { return static_cast<Falcore::JITOstrelInstance&>(*m).getMember(name)->getString(); };
  };
  auto deliverCompiled = [&](std::vector<int> rows) {
    compiled.fillCount = 0;
    for (int row : rows) compiled.fillStockSnapshotMsg(s.source, s.symbol(row), row, row);
    return entries(collector.collect(compiled), compiled.instances, attribute("symbol"), attribute("lastPrice"));
  };
  EXPECT_EQ(deliverCompiled({3, 4, 5}), first);
  DictionaryPtr compiledContainer = collector.collect(compiled);
  compiledContainer->remove(Util::createString("S2.XSHG"));
  EXPECT_EQ(deliverCompiled({3, 4, 5}), first);
  compiledContainer->set(Util::createString("S1.XSHG"), Util::createInt(7));
  EXPECT_EQ(deliverCompiled({3, 4, 5}), first);
  compiled.instances[1]->setAttribute(0, Util::createString("X"));
  EXPECT_EQ(deliverCompiled({3, 4, 5}), first);
  EXPECT_EQ(deliverCompiled({5, 4, 3}), (Texts{"S2.XSHG:S2.XSHG:10.05", "S1.XSHG:S1.XSHG:10.04", "S0.XSHG:S0.XSHG:10.03"}));
  EXPECT_EQ(collector.collect(compiled).get(), compiledContainer.get());
}

// Every value of `message` as text, key by key.
std::vector<std::string> messageTexts(const DictionaryPtr& message) {
  std::vector<std::string> texts;
  ConstantPtr keys = message->keys();
  for (INDEX k = 0; k < keys->size(); ++k) {
    ConstantPtr v = message->getMember(keys->get(k));
    texts.push_back(keys->getString(k) + "=" + (v->isNull() ? std::string("null") : v->getString()));
  }
  return texts;
}

TEST(BacktestDictMessages, DeferredPoolsBuildTheMessagesFilledPoolsHold) {
  struct Case {
    int rows, levels, symbols;
  } cases[] = {{5, 3, 2}, {2100, 10, 700}, {3, 0, 1}};
  for (const Case& c : cases) {
    TablePtr table = stockSnapshotTable(c.rows, c.levels, c.symbols);
    table->getColumn(3)->setNull(1);  // a null last price
    // Level values differ from row to row (a row read from a wrong place shows), one null.
    for (int column = 8; column < 12; ++column) {
      VectorPtr flat = static_cast<ArrayVector&>(*table->getColumn(column)).getValueVector();
      for (INDEX k = 0; k < flat->size(); ++k) {
        if (column % 2 == 0) flat->setDouble(k, 10 + static_cast<double>(k) / 1000);
        else flat->setLong(k, 100 + k);
      }
      if (flat->size() > 1) flat->setNull(1);
    }
    DictMsgInstances filled, deferred;
    deferred.setDeferred(true);
    {
      LoadedSnapshots s(table);
      for (int row = 0; row < c.rows; ++row) {
        while (row >= s.source.batchEnd) s.source.fetchNextBatch(s.config, s.cfs);
        fillDict(filled, s, row);
        deferred.growIfFull(s.layout, false);
        deferred.recordRow(s.source.columns, row);
      }
    }
    table = nullptr;  // the deferred pool holds the columns its rows read
    ASSERT_EQ(deferred.fillCount, c.rows);
    for (int i = 0; i < c.rows; ++i) {
      const DictionaryPtr& built = deferred.message(i);
      EXPECT_EQ(built.get(), deferred.messages[0].get());
      EXPECT_EQ(messageTexts(built), messageTexts(filled.message(i))) << c.rows << " rows, message " << i;
    }
    // Asked for backwards, each message reads its own row again (texts are read by blocks).
    for (int i = c.rows - 1; i >= 0; i -= 7)
      EXPECT_EQ(messageTexts(deferred.message(i)), messageTexts(filled.message(i))) << "backwards, message " << i;
    deferred.restart();
    EXPECT_EQ(deferred.fillCount, 0);
    EXPECT_THROW(deferred.collect(true), RuntimeException);
  }
}

// A deferred pool reads a table's storage in place: after the table changes (its columns
// grown into new storage, values rewritten), forgetColumnReads has it read them anew.
TEST(BacktestDictMessages, DeferredPoolsReadATableChangedSinceItsRowsWereRecorded) {
  TablePtr table = stockSnapshotTable(3, 2, 1);
  DictMsgInstances deferred;
  deferred.setDeferred(true);
  LoadedSnapshots s(table);
  deferred.growIfFull(s.layout, false);
  deferred.recordRow(s.source.columns, 2);
  EXPECT_DOUBLE_EQ(member(deferred.message(0), "lastPrice")->getDouble(), 10.02);
  VectorPtr last = table->getColumn(3).as<Vector>();
  VectorPtr bids = static_cast<ArrayVector&>(*table->getColumn(8)).getValueVector();
  std::vector<double> more(100000, 1.0);
  last->appendDouble(more.data(), static_cast<int>(more.size()));
  bids->appendDouble(more.data(), static_cast<int>(more.size()));
  last->setDouble(2, 20.5);
  bids->setDouble(4, 7.5);  // row 2's first level
  table->getColumn(0)->setString(2, "NEW.XSHG");
  deferred.forgetColumnReads();
  const DictionaryPtr& message = deferred.message(0);
  EXPECT_EQ(member(message, "symbol")->getString(), "NEW.XSHG");
  EXPECT_DOUBLE_EQ(member(message, "lastPrice")->getDouble(), 20.5);
  EXPECT_DOUBLE_EQ(member(message, "bidPrice")->getDouble(0), 7.5);
  EXPECT_EQ(member(message, "bidPrice")->size(), 2);
}

// A deferred pool's message is written when first read: a message handed over and not
// read costs nothing, a message read or kept shows its own row, and settle() writes the
// last one before its table may change.
TEST(BacktestDictMessages, DeferredMessagesAreWrittenWhenRead) {
  TablePtr table = stockSnapshotTable(4, 2, 2);
  LoadedSnapshots s(table);
  DictMsgInstances deferred;
  deferred.setDeferred(true);
  for (int row = 0; row < 4; ++row) {
    deferred.growIfFull(s.layout, false);
    deferred.recordRow(s.source.columns, row);
  }
  VectorPtr last = table->getColumn(3).as<Vector>();
  deferred.message(0);
  ConstantPtr kept = detachPooled(deferred.message(1));  // keeping it reads it
  deferred.message(2);
  last->setDouble(2, 50.5);  // row 2 changes before its message is read
  const DictionaryPtr& third = deferred.message(2);
  EXPECT_DOUBLE_EQ(member(third, "lastPrice")->getDouble(), 50.5);
  EXPECT_EQ(member(third, "symbol")->getString(), "S0.XSHG");
  EXPECT_DOUBLE_EQ(member(kept, "lastPrice")->getDouble(), 10.01);
  EXPECT_EQ(member(kept, "symbol")->getString(), "S1.XSHG");

  deferred.message(3);
  deferred.settle();
  last->setDouble(3, 60.5);  // after settle: the message holds what the row was
  EXPECT_DOUBLE_EQ(member(deferred.messages[0], "lastPrice")->getDouble(), 10.03);
  EXPECT_EQ(member(deferred.messages[0], "totalOfferQty")->getLong(), 600);
  EXPECT_EQ(member(kept, "symbol")->getString(), "S1.XSHG");

  // Forgetting the column reads drops a message not read yet: it keeps its last values,
  // and nothing reads the changed table for it.
  deferred.message(0);
  deferred.forgetColumnReads();
  EXPECT_DOUBLE_EQ(member(deferred.messages[0], "lastPrice")->getDouble(), 10.03);
}

// The columns a message not yet read reads stay held: the rows of the table it came from
// may be forgotten (the pool restarted, the table dropped) before the message is read.
TEST(BacktestDictMessages, DeferredMessagesOutliveTheirRecordedRows) {
  DictMsgInstances deferred;
  deferred.setDeferred(true);
  TablePtr first = stockSnapshotTable(2, 2, 2), second = stockSnapshotTable(3, 1, 3);
  {
    LoadedSnapshots a(first), b(second);
    deferred.growIfFull(a.layout, false);
    deferred.recordRow(a.source.columns, 1);
    deferred.recordRow(b.source.columns, 2);
  }
  first = second = nullptr;
  deferred.message(0);  // first table, row 1
  deferred.message(1);  // second table, row 2: the first message is written, unread
  deferred.restart();   // the pool lets go of the first table's columns
  const DictionaryPtr& m = deferred.messages[0];
  EXPECT_EQ(member(m, "symbol")->getString(), "S2.XSHG");
  EXPECT_EQ(member(m, "bidPrice")->size(), 1);
  EXPECT_DOUBLE_EQ(member(m, "lastPrice")->getDouble(), 10.02);
}

// Rows recorded from one vector of columns read the columns it holds when they are
// recorded: after forgetColumnReads, the vector may hold another table's.
TEST(BacktestDictMessages, RecordedRowsFollowTheColumnsOfTheirVector) {
  TablePtr first = stockSnapshotTable(2, 1, 2), second = stockSnapshotTable(3, 2, 3);
  LoadedSnapshots a(first), b(second);
  std::vector<ConstantPtr> columns = a.source.columns;
  DictMsgInstances deferred;
  deferred.setDeferred(true);
  deferred.growIfFull(a.layout, false);
  deferred.recordRow(columns, 1);
  columns = b.source.columns;  // the next table
  deferred.forgetColumnReads();
  deferred.recordRow(columns, 2);
  deferred.recordRow(columns, 0);
  std::vector<std::string> symbols;
  for (int i = 0; i < 3; ++i) symbols.push_back(member(deferred.message(i), "symbol")->getString());
  EXPECT_EQ(symbols, (std::vector<std::string>{"S1.XSHG", "S2.XSHG", "S0.XSHG"}));
  EXPECT_EQ(member(deferred.message(1), "bidPrice")->size(), 2);
}

// A message may outlive its pool (a strategy holding it without a copy): it keeps the
// values last written and does not call back into the pool.
TEST(BacktestDictMessages, DeferredMessagesOutliveTheirPool) {
  TablePtr table = stockSnapshotTable(2, 1, 2);
  DictionaryPtr held;
  {
    LoadedSnapshots s(table);
    DictMsgInstances deferred;
    deferred.setDeferred(true);
    deferred.growIfFull(s.layout, false);
    deferred.recordRow(s.source.columns, 0);
    deferred.recordRow(s.source.columns, 1);
    EXPECT_EQ(member(deferred.message(0), "symbol")->getString(), "S0.XSHG");
    held = deferred.message(1);
  }
  EXPECT_EQ(member(held, "symbol")->getString(), "S0.XSHG");
  EXPECT_EQ(held->size(), 12);
}

TEST(BacktestDictMessages, BarColumnsAndExtendColumnsFollowTheLayout) {
  TablePtr base = stockSnapshotTable(2, 1, 2);
  TablePtr bars = withColumns(base, {"open", "close", "low", "high", "volume", "score", "signal"},
                              {doubles({1, 2}), doubles({3, 4}), doubles({0.5, 0.6}), doubles({5, 6}),
                               longs(DT_LONG, {7, 8}), doubles({0.25, 0.75}),
                               arrayColumn<double>(DT_DOUBLE, {{1, 2, 3}, {4}})});
  LoadedSnapshots s(bars, 1);
  DictMsgInstances pool;
  fillDict(pool, s, 0);
  fillDict(pool, s, 1);
  ConstantPtr second = pool.collect(true)->getMember(Util::createString("S1.XSHG"));
  std::string keys = second->keys()->getString();
  EXPECT_NE(keys.find("offerQty,open,close,low,high,volume,score,signal"), std::string::npos) << keys;
  EXPECT_EQ(member(second, "close")->getDouble(), 4);
  EXPECT_EQ(member(second, "volume")->getLong(), 8);
  EXPECT_EQ(member(second, "score")->getDouble(), 0.75);
  EXPECT_EQ(member(second, "signal")->getString(), "[4]");
}

TEST(BacktestDictMessages, PerAssetMultiAssetMessagesCarryTheirAssetType) {
  // Futures bars (asset type 1) and stock bars (0) in pools whose keys end in "assetType".
  std::vector<ConstantPtr> columns = {strings({"IF2401"}), strings({"CFFEX"}), longs(DT_TIMESTAMP, {5}),
                                      ints(DT_DATE, {day("2024.01.02")}), doubles({1}), doubles({2}), doubles({3}),
                                      doubles({4}), longs(DT_LONG, {9}), doubles({5}), doubles({6})};
  TablePtr futuresBars = table(futuresBarColumnNames, columns);
  BacktestConfig config;
  config.dataType = 3;
  QuotationColumns layout;
  setFutureQuotationColumns(3, 0, layout);
  layout.bindTable(futuresBars);
  FutureQuotationSource source;
  int cfs = 0;
  source.load(config, cfs, futuresBars, layout);
  DictMsgInstances pool;
  pool.initSchema(layout, false, true);
  pool.grow();
  pool.fillMultiBarMsg(source, "IF2401", 0, 0, 2);
  ConstantPtr m = pool.collect(true)->getMember(Util::createString("IF2401"));
  EXPECT_EQ(member(m, "assetType")->getInt(), 1);
  EXPECT_EQ(member(m, "tradingDay")->getInt(), day("2024.01.02"));
  EXPECT_EQ(member(m, "close")->getDouble(), 4);

  QuotationColumns stockLayout;
  setMultiStockQuotationColumns(3, 0, stockLayout);
  TablePtr stockBars = table(stockBarColumnNames, {strings({"A.XSHG"}), longs(DT_TIMESTAMP, {5}), doubles({1}),
                                                   doubles({2}), doubles({3}), doubles({4}), longs(DT_LONG, {9}),
                                                   doubles({5}), doubles({6})});
  stockLayout.bindTable(stockBars);
  StockQuotationSource stock;
  stock.load(config, cfs, stockBars, stockLayout);
  DictMsgInstances stockPool;
  stockPool.initSchema(stockLayout, false, true);
  stockPool.grow();
  stockPool.fillMultiBarMsg(stock, "A.XSHG", 0, 0, 0);
  EXPECT_EQ(member(stockPool.collect(true)->getMember(Util::createString("A.XSHG")), "assetType")->getInt(), 0);
}

// Stock bars of minutes 0 to 2 for symbols A and B: A's close is 10 * minute, B's one
// more; its volume is its row.
struct LoadedBars {
  LoadedBars() {
    config.strategyGroup = STOCK_GROUP;
    config.dataType = 3;
    setStockQuotationColumns(layout, config, cfs);
    TablePtr bars = table(stockBarColumnNames,
                          {strings({"A", "B", "A", "B", "A", "B"}), longs(DT_TIMESTAMP, {0, 0, 1, 1, 2, 2}),
                           doubles({1, 1, 1, 1, 1, 1}), doubles({0, 0, 0, 0, 0, 0}), doubles({2, 2, 2, 2, 2, 2}),
                           doubles({0, 1, 10, 11, 20, 21}), longs(DT_LONG, {0, 1, 2, 3, 4, 5}),
                           doubles({3, 3, 3, 3, 3, 3}), doubles({-1, -1, -1, -1, -1, -1})});
    layout.bindTable(bars);
    source.load(config, cfs, bars, layout);
  }
  // The messages of minute `t` by symbol.
  const DictionaryPtr& minute(DictMsgInstances& pool, int t) {
    for (int row = 2 * t; row < 2 * t + 2; ++row) {
      pool.growIfFull(layout, false);
      pool.fillBarMsg(source, source.columns[0]->getString(row), row, row - static_cast<int>(source.batchStart));
    }
    return pool.collect(true);
  }
  BacktestConfig config;
  int cfs = 0;
  QuotationColumns layout;
  StockQuotationSource source;
};

std::string barOf(const ConstantPtr& bySymbol, const char* symbol) {
  ConstantPtr m = bySymbol.as<Dictionary>()->getMember(Util::createString(symbol));
  return member(m, "symbol")->getString() + " close " + member(m, "close")->getString() + " volume " +
         member(m, "volume")->getString() + " keys " + std::to_string(m->size());
}

TEST(BacktestDictMessages, StockBarMessagesWrittenWhenReadHoldTheirOwnRow) {
  LoadedBars bars;
  DictMsgInstances pool;
  EXPECT_EQ(barOf(bars.minute(pool, 0), "A"), "A close 0 volume 0 keys 9");
  // B of minute 0 was never read; nothing of A is read before the copy.
  const DictionaryPtr& second = bars.minute(pool, 1);
  EXPECT_EQ(barOf(second, "B"), "B close 11 volume 3 keys 9");
  ConstantPtr kept = detachPooled(second);
  const DictionaryPtr& third = bars.minute(pool, 2);
  EXPECT_EQ(barOf(third, "A"), "A close 20 volume 4 keys 9");
  EXPECT_EQ(barOf(kept, "A"), "A close 10 volume 2 keys 9");
  EXPECT_EQ(barOf(kept, "B"), "B close 11 volume 3 keys 9");

  // Values kept from a message that was read are left to their holder.
  ConstantPtr held = third->getMember(Util::createString("B")).as<Dictionary>()->values();
  EXPECT_EQ(barOf(bars.minute(pool, 0), "B"), "B close 1 volume 1 keys 9");
  EXPECT_EQ(held->get(5)->getDouble(), 21);

  // A message held beyond its pool, never read, keeps the row it was filled with.
  ConstantPtr outlived;
  {
    DictMsgInstances gone;
    outlived = bars.minute(gone, 1);
  }
  EXPECT_EQ(barOf(outlived, "A"), "A close 10 volume 2 keys 9");
}

TEST(BacktestDictMessages, IndicatorRowsAreTakenByTimestamp) {
  TablePtr indicators = table({"symbol", "timestamp", "ma"}, {strings({"A", "B", "C", "D"}),
                                                            longs(DT_TIMESTAMP, {1, 2, 2, 5}),
                                                            doubles({0.1, 0.2, 0.3, 0.5})});
  QuotationColumns layout;
  layout.setSchema({"symbol", "timestamp"}, {DT_STRING, DT_TIMESTAMP});
  layout.bindTable(indicators);
  IndicatorQuotationSource source;
  DictMsgInstances pool;
  pool.fillIndicatorMsg(source, 2);  // never loaded: nothing
  EXPECT_EQ(pool.fillCount, 0);
  source.load(indicators, layout);
  pool.initSchema(layout, false, false);
  pool.fillIndicatorMsg(source, 2);
  EXPECT_EQ(pool.fillCount, 2);
  EXPECT_EQ(source.readPosition, 3);
  DictionaryPtr at2 = pool.collect(true);
  EXPECT_EQ(at2->keys()->getString(), "[B,C]");
  EXPECT_EQ(member(at2->getMember(Util::createString("C")), "ma")->getDouble(), 0.3);
  pool.fillIndicatorMsg(source, 3);
  EXPECT_EQ(pool.fillCount, 0);
  EXPECT_EQ(source.readPosition, 3);
  pool.fillIndicatorMsg(source, 6);  // skips the row at 5 and uses the table up
  EXPECT_EQ(pool.fillCount, 0);
  EXPECT_EQ(source.batchStart, 4);
  EXPECT_EQ(source.batchEnd, 4);
}

// ---- compiled pools ---------------------------------------------------------------------

TEST(BacktestCompiledMessagePools, PoolsStartAt1024AndDouble) {
  LoadedSnapshots s(stockSnapshotTable(1025, 1, 1));
  SnapshotJITMsgInstances pool;
  pool.initFromColumns(s.layout, false, "JITSnapshotMsg");
  EXPECT_EQ(pool.instances.size(), 1024u);
  EXPECT_EQ(pool.messageClass->getName(), "JITSnapshotMsg");
  EXPECT_EQ(pool.messageClass->getModule(), "BacktestClass");
  for (int row = 0; row < 1024; ++row) pool.fillStockSnapshotMsg(s.source, "S", row, row);
  EXPECT_EQ(pool.instances.size(), 1024u);
  s.source.fetchNextBatch(s.config, s.cfs);
  pool.fillStockSnapshotMsg(s.source, "S", 1024, 0);
  EXPECT_EQ(pool.instances.size(), 2048u);
  EXPECT_EQ(pool.fillCount, 1025u);
  EXPECT_DOUBLE_EQ(pool.instances[1024]->value(3).payload.f64, 10 + 1024 / 100.0);

  // A later registration changes nothing but the bar-columns flag.
  QuotationColumns other;
  other.setSchema({"symbol"}, {DT_STRING});
  pool.initFromColumns(other, true, "Other");
  EXPECT_EQ(pool.messageClass->getName(), "JITSnapshotMsg");
  EXPECT_EQ(pool.names.size(), 12u);
  EXPECT_TRUE(pool.withBarColumns);
}

TEST(BacktestCompiledMessagePools, AttributesOfSnapshotMessages) {
  // Without bar columns the extend columns follow offerQty; a "signal" column holds the
  // row's vector; a null last price arrives as the DOUBLE null.
  TablePtr base = stockSnapshotTable(2, 2, 2);
  base->getColumn(3)->setNull(1);
  TablePtr t = withColumns(base, {"signal"}, {arrayColumn<double>(DT_DOUBLE, {{0.5, 1.5}, {2.5}})});
  LoadedSnapshots s(t);
  SnapshotJITMsgInstances pool;
  pool.initFromColumns(s.layout, s.cfs != 0, "JITSnapshotMsg");
  ASSERT_EQ(pool.names.size(), 13u);
  EXPECT_EQ(pool.names[12], "signal");
  pool.fillStockSnapshotMsg(s.source, "S0.XSHG", 0, 0);
  pool.fillStockSnapshotMsg(s.source, "S1.XSHG", 1, 1);
  Falcore::JITOstrelInstance& second = *pool.instances[1];
  EXPECT_EQ(second.getMember("symbol")->getString(), "S1.XSHG");
  EXPECT_EQ(second.value(3).payload.f64, -DBL_MAX);
  EXPECT_TRUE(second.value(3).isNull());
  EXPECT_EQ(second.getMember("signal")->getString(), "[2.5]");
  EXPECT_EQ(second.getMember("bidPrice")->size(), 2);
  EXPECT_EQ(pool.instances[0]->getMember("signal")->getString(), "[0.5,1.5]");
  // A copy keeps the levels of its row when the instance is refilled.
  ConstantPtr kept = pool.instances[0]->getValue();
  pool.fillCount = 0;
  pool.fillStockSnapshotMsg(s.source, "S1.XSHG", 1, 1);
  EXPECT_EQ(pool.instances[0]->getMember("signal")->getString(), "[2.5]");
  EXPECT_EQ(static_cast<Falcore::JITOstrelInstance&>(*kept).getMember("signal")->getString(), "[0.5,1.5]");

  TablePtr bars = withColumns(base, {"open", "close", "low", "high", "volume"},
                              {doubles({1, 2}), doubles({3, 4}), doubles({0, 1}), doubles({5, 6}),
                               longs(DT_LONG, {7, 8})});
  LoadedSnapshots withBars(bars, 2);
  SnapshotJITMsgInstances barPool;
  barPool.initFromColumns(withBars.layout, true, "JITSnapshotMsg");
  EXPECT_EQ(barPool.names[12], "open");
  EXPECT_EQ(barPool.names[16], "volume");
  barPool.fillStockSnapshotMsg(withBars.source, "S1.XSHG", 1, 1);
  EXPECT_EQ(barPool.instances[0]->getMember("high")->getDouble(), 6);
  EXPECT_EQ(barPool.instances[0]->getMember("volume")->getLong(), 8);
}

TEST(BacktestCompiledMessagePools, DeliveredByKeyText) {
  LoadedSnapshots s(stockSnapshotTable(3, 1, 2));
  BarJITMsgInstances pool;
  pool.init(s.layout, "JITBarMsg");
  EXPECT_EQ(collectJITMessages(pool)->size(), 0);
  for (int row = 0; row < 3; ++row) pool.fillStockSnapshotMsg(s.source, s.symbol(row), row, row);
  DictionaryPtr bySymbol = collectJITMessages(pool);
  EXPECT_EQ(bySymbol->size(), 2);
  EXPECT_EQ(bySymbol->getMember(Util::createString("S0.XSHG")).get(), pool.instances[2].get());

  FalcoreValue intNull;
  intNull.type = FalcoreValue::INT;
  intNull.payload.i32 = INT_MIN;
  intNull.flags = 1;
  FalcoreValue price;
  price.type = FalcoreValue::DOUBLE;
  price.payload.f64 = 1.5;
  FalcoreValue date;
  date.type = FalcoreValue::DATE;
  date.payload.i32 = day("2024.01.02");
  EXPECT_EQ(compiledKeyText(intNull), "-2147483648");
  EXPECT_EQ(compiledKeyText(price), "1.500000");
  EXPECT_EQ(compiledKeyText(date), "2024.01.02");
  FalcoreValue unknown;
  unknown.type = 13;
  EXPECT_EQ(failure([&] { compiledKeyText(unknown); }), "JIT internal error");
}

TEST(BacktestCompiledMessagePools, InstancesFilledFromTables) {
  SnapshotJITMsgFromMESInstance pool;
  pool.initWithTypes({"symbol", "timestamp", "lastPrice"}, {DT_STRING, DT_TIMESTAMP, DT_DOUBLE}, "JITTickSnapshotMsg");
  const int rows = 3000;
  std::vector<std::string> symbols;
  std::vector<long long> times;
  std::vector<double> prices;
  for (int i = 0; i < rows; ++i) {
    symbols.push_back("S" + std::to_string(i));
    times.push_back(i);
    prices.push_back(i * 0.5);
  }
  VectorPtr symbolColumn = Util::createVector(DT_STRING, 0, rows);
  symbolColumn->appendString(symbols.data(), rows);
  VectorPtr timeColumn = Util::createVector(DT_TIMESTAMP, 0, rows);
  timeColumn->appendLong(times.data(), rows);
  VectorPtr priceColumn = Util::createVector(DT_DOUBLE, 0, rows);
  priceColumn->appendDouble(prices.data(), rows);
  priceColumn->setNull(7);
  TablePtr t = table({"symbol", "timestamp", "lastPrice"}, {symbolColumn, timeColumn, priceColumn});
  fillFromRows(pool, t);
  EXPECT_EQ(pool.instances.size(), 3000u);  // grown to the rows, not doubled
  EXPECT_EQ(pool.fillCount, 3000u);
  EXPECT_EQ(pool.instances[2999]->getMember("symbol")->getString(), "S2999");
  EXPECT_EQ(pool.instances[2999]->getMember("timestamp")->getLong(), 2999);
  EXPECT_EQ(pool.instances[2999]->getMember("timestamp")->getType(), DT_TIMESTAMP);
  EXPECT_TRUE(pool.instances[7]->getMember("lastPrice")->isNull());

  // More columns than the class has attributes are refused.
  TablePtr wide = withColumns(t, {"extra"}, {priceColumn});
  EXPECT_EQ(failure([&] { fillFromRows(pool, wide); }),
            "[PLUGIN::BACKTEST] Invalid table for JITTickSnapshotMsg: it has more columns than the class has "
            "attributes.");
}

TEST(BacktestCompiledMessagePools, IndicatorResultsFillTheirOwnInstances) {
  // The indicator table orders its columns otherwise than the class: each attribute is
  // fed from the column of its name.
  QuotationColumns layout;
  layout.setSchema({"symbol", "timestamp"}, {DT_STRING, DT_TIMESTAMP});
  TablePtr result = table({"timestamp", "symbol", "ma"},
                          {longs(DT_TIMESTAMP, {1, 2, 3}), strings({"A", "B", "C"}), doubles({0.1, 0.2, 0.3})});
  layout.bindTable(result);
  layout.extendNames = {"ma"};
  layout.extendTypes = {DT_DOUBLE};
  SnapshotJITMsgInstances pool;
  pool.init(layout, "JITSnapshotMsg");
  EXPECT_EQ(pool.attributeColumns, (std::vector<int>{1, 0, 2}));
  TablePtr view(new SubTable(result, 0, 3));
  DictionaryPtr bySymbol = indicatorResultToDictionary(pool, view, Util::createIndexVector(1, 2));
  EXPECT_EQ(bySymbol->keys()->getString(), "[B,C]");
  EXPECT_EQ(pool.indicatorInstances[1]->getMember("ma")->getDouble(), 0.3);
  EXPECT_EQ(pool.fillCount, 0u);
}

}  // namespace vlm::BacktestPlugin::message_pools_test
