// The fixture of the engine-core tests: a session, configurations of the test asset
// engine, quotation tables built from rows, and script strategies.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/runtime/session.h"
#include "engine/runtime/velmora_lib.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/tests/backtest_test_support.h"
#include "plugins/backtest/tests/flow_test_engine.h"

namespace vlm::BacktestPlugin::flow_test {

using namespace backtest_test;

inline long long ts(const char* text) { return text::parseTimestamp(text); }

// One quotation row: symbol, time and price (open, low, high and close alike for bars).
struct Row {
  std::string symbol;
  long long time;
  double price;
};

class EngineCoreTest : public ::testing::Test {
 protected:
  EngineCoreTest() : session_(VelmoraLib::createSession()) {}
  Heap* heap() const { return session_->getHeap(); }
  ConstantPtr run(const std::string& script) { return VelmoraLib::execute(session_, script); }
  FunctionDefPtr script(const std::string& text) { return run(text).as<FunctionDef>(); }

  // A stock engine over 2024.01.02 .. 2024.01.31 on minute bars (3), day bars (4) or
  // snapshots (1); the context is the engine's own dictionary.
  static BacktestConfig config(int dataType = 3) {
    BacktestConfig c;
    c.strategyGroup = STOCK_GROUP;
    c.dataType = dataType;
    c.startDate = day("2024.01.02");
    c.endDate = day("2024.01.31");
    c.cash = 1e6;
    c.matchingMode = 1;
    c.depth = 10;
    c.configDictionary = dict({});
    return c;
  }
  std::unique_ptr<FlowTestEngine> engine(const BacktestConfig& c, bool simulator = false) {
    static int counter = 0;
    return std::make_unique<FlowTestEngine>(heap(), "core_test_" + std::to_string(++counter), c, simulator);
  }
  // Installs the callbacks (null for an absent one).
  void attach(BacktestEngine& e, FunctionDefPtr onBar, FunctionDefPtr onSnapshot = FunctionDefPtr(),
              FunctionDefPtr initialize = FunctionDefPtr(), FunctionDefPtr afterTrading = FunctionDefPtr(),
              FunctionDefPtr finalize = FunctionDefPtr(), FunctionDefPtr onOrder = FunctionDefPtr(),
              FunctionDefPtr onTrade = FunctionDefPtr()) {
    StrategyCallbacks callbacks;
    callbacks.onBar = onBar;
    callbacks.onSnapshot = onSnapshot;
    callbacks.initialize = initialize;
    callbacks.afterTrading = afterTrading;
    callbacks.finalize = finalize;
    callbacks.onOrder = onOrder;
    callbacks.onTrade = onTrade;
    e.setCallbacks(heap(), callbacks, e.context);
    e.subscriptionsOpen = false;
  }
  // A text the strategy appends to under "log".
  static std::string logOf(const BacktestEngine& e) {
    ConstantPtr v = lookupKey(e.context, "log");
    return v->isNull() ? std::string() : v->getString();
  }


 public:
  // Stock bars: symbol, tradeTime, open, low, high, close, volume, upLimitPrice,
  // downLimitPrice (no limits).
  static TablePtr bars(const std::vector<Row>& rows) {
    VectorPtr symbol = Util::createVector(DT_STRING, 0), time = Util::createVector(DT_TIMESTAMP, 0);
    VectorPtr price = Util::createVector(DT_DOUBLE, 0), volume = Util::createVector(DT_LONG, 0);
    VectorPtr none = Util::createVector(DT_DOUBLE, 0);
    for (const Row& r : rows) {
      symbol->appendString(&r.symbol, 1);
      time->appendLong(&r.time, 1);
      price->appendDouble(&r.price, 1);
      long long v = 1000;
      volume->appendLong(&v, 1);
      double zero = 0;
      none->appendDouble(&zero, 1);
    }
    return table({"symbol", "tradeTime", "open", "low", "high", "close", "volume", "upLimitPrice", "downLimitPrice"},
                 {symbol, time, price, price->getValue(), price->getValue(), price->getValue(), volume, none,
                  none->getValue()});
  }
  // Stock snapshots without order-book levels; with `barColumns` also open, close, low,
  // high (the price) and volume, which bars cut from snapshots read.
  static TablePtr snapshots(const std::vector<Row>& rows, bool barColumns = false) {
    VectorPtr symbol = Util::createVector(DT_STRING, 0), source = Util::createVector(DT_STRING, 0);
    VectorPtr time = Util::createVector(DT_TIMESTAMP, 0), price = Util::createVector(DT_DOUBLE, 0);
    VectorPtr none = Util::createVector(DT_DOUBLE, 0), qty = Util::createVector(DT_LONG, 0);
    std::vector<std::vector<double>> emptyPrices;
    std::vector<std::vector<long long>> emptyQty;
    for (const Row& r : rows) {
      symbol->appendString(&r.symbol, 1);
      std::string xshe = "XSHE";
      source->appendString(&xshe, 1);
      time->appendLong(&r.time, 1);
      price->appendDouble(&r.price, 1);
      double zero = 0;
      none->appendDouble(&zero, 1);
      long long q = 0;
      qty->appendLong(&q, 1);
      emptyPrices.emplace_back();
      emptyQty.emplace_back();
    }
    std::vector<std::string> names = {"symbol",       "symbolSource", "timestamp",   "lastPrice",
                                      "upLimitPrice", "downLimitPrice", "totalBidQty", "totalOfferQty",
                                      "bidPrice",     "bidQty",         "offerPrice",  "offerQty"};
    std::vector<ConstantPtr> columns = {symbol, source, time, price, none, none->getValue(), qty, qty->getValue(),
                                        arrayColumn(DT_DOUBLE, emptyPrices), arrayColumn(DT_LONG, emptyQty),
                                        arrayColumn(DT_DOUBLE, emptyPrices), arrayColumn(DT_LONG, emptyQty)};
    if (barColumns) {
      names.insert(names.end(), {"open", "close", "low", "high", "volume"});
      columns.insert(columns.end(), {price->getValue(), price->getValue(), price->getValue(), price->getValue(),
                                     qty->getValue()});
    }
    return table(names, columns);
  }

 protected:
  SessionPtr session_;
};

}  // namespace vlm::BacktestPlugin::flow_test
