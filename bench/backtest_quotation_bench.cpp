// Times the backtester's quotation input over a stock snapshot table (the 12-column
// layout with 10 bid and offer levels per row, 50 symbols per timestamp):
//   read_batches   the quotation source reading the table in batches of 1024 rows and
//                  moving its four level iterators over every row;
//   dict_messages  every row filled into a pooled dictionary message (12 keys, the level
//                  arrays refilled in place), collected by symbol at each timestamp;
//   jit_messages   the same into pooled compiled message instances.
// Prints one JSON object per line: {"name": ..., "ms": best of the runs}.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "engine/runtime/session.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/array_vector.h"
#include "engine/values/containers.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/quotation/dict_msg_instances.h"
#include "plugins/backtest/quotation/jit_msg_instances.h"
#include "plugins/backtest/quotation/quotation_source.h"

namespace vlm::backtest_quotation_bench {

using namespace BacktestPlugin;
using bench::bestCpuMilliseconds;

constexpr int kSymbols = 50;

VectorPtr levelColumn(int rows, int levels, int type, double base, double step) {
  VectorPtr ends = Util::createVector(DT_INT, rows, rows);
  VectorPtr values = Util::createVector(type, rows * levels, rows * levels);
  for (int r = 0; r < rows; ++r) {
    ends->setInt(r, (r + 1) * levels);
    for (int l = 0; l < levels; ++l) {
      if (type == DT_DOUBLE)
        values->setDouble(r * levels + l, base + l * step + r % 7 * 0.01);
      else
        values->setLong(r * levels + l, static_cast<long long>(base) + l + r % 13);
    }
  }
  return VectorPtr(new ArrayVector(ends, values));
}

// The stock snapshot table of the benchmark: the same sizes as the numpy arrays of the
// Python side.
TablePtr snapshotTable(int rows, int levels) {
  std::vector<std::string> symbols, sources;
  VectorPtr ts = Util::createVector(DT_TIMESTAMP, rows, rows);
  VectorPtr last = Util::createVector(DT_DOUBLE, rows, rows), up = Util::createVector(DT_DOUBLE, rows, rows),
            down = Util::createVector(DT_DOUBLE, rows, rows);
  VectorPtr bidQty = Util::createVector(DT_LONG, rows, rows), offerQty = Util::createVector(DT_LONG, rows, rows);
  for (int r = 0; r < rows; ++r) {
    symbols.push_back("S" + std::to_string(r % kSymbols) + ".XSHG");
    sources.push_back("XSHG");
    ts->setLong(r, 1704187800000LL + (r / kSymbols) * 3000LL);
    last->setDouble(r, 10 + r % 100 * 0.01);
    up->setDouble(r, 11);
    down->setDouble(r, 9);
    bidQty->setLong(r, r);
    offerQty->setLong(r, 2 * r);
  }
  VectorPtr sym = Util::createVector(DT_SYMBOL, 0, rows), src = Util::createVector(DT_SYMBOL, 0, rows);
  sym->appendString(symbols.data(), rows);
  src->appendString(sources.data(), rows);
  return Util::createTable(stockSnapshotColumnNames,
                           {sym, src, ts, last, up, down, bidQty, offerQty,
                            levelColumn(rows, levels, DT_DOUBLE, 10.0, -0.01), levelColumn(rows, levels, DT_LONG, 100, 1),
                            levelColumn(rows, levels, DT_DOUBLE, 10.01, 0.01), levelColumn(rows, levels, DT_LONG, 200, 1)});
}

int run(int argc, char** argv) {
  int rows = argc > 1 ? std::stoi(argv[1]) : 200000;
  int levels = argc > 2 ? std::stoi(argv[2]) : 10;
  int runs = argc > 3 ? std::stoi(argv[3]) : 5;
  std::string only = argc > 4 ? argv[4] : "";
  SessionPtr session = VelmoraLib::createSession();
  TablePtr table = snapshotTable(rows, levels);
  BacktestConfig config;
  config.strategyGroup = STOCK_GROUP;
  config.dataType = 1;
  QuotationColumns layout;
  int callbackForSnapshot = 0;
  setStockQuotationColumns(layout, config, callbackForSnapshot);
  layout.bindTable(table);
  StockQuotationSource source;
  volatile double sink = 0;
  auto report = [&](const char* name, auto body) {
    if (only.empty() || only == name)
      std::printf("{\"name\": \"%s\", \"ms\": %.3f}\n", name, bestCpuMilliseconds(runs, body));
    std::fflush(stdout);
  };

  report("read_batches", [&] {
    source.load(config, callbackForSnapshot, table, layout);
    double total = 0;
    while (source.batchSize() > 0) {
      for (int i = 0; i < source.batchSize(); ++i) {
        source.advanceLevelIterators(source.batchStart + i);
        total += source.lastPrice[i] + static_cast<double>(source.timestamp[i] + source.totalBidQty[i]) +
                 source.bidPriceLevels.values()[0] + static_cast<double>(source.offerQtyLevels.values()[0]);
      }
      source.fetchNextBatch(config, callbackForSnapshot);
    }
    sink = total;
  });

  // Every row's symbol text, taken once: the engines read it with their key columns.
  std::vector<std::string> symbols;
  for (int r = 0; r < rows; ++r) symbols.push_back("S" + std::to_string(r % kSymbols) + ".XSHG");
  DictMsgInstances dictPool;
  report("dict_messages", [&] {
    source.load(config, callbackForSnapshot, table, layout);
    while (source.batchSize() > 0) {
      for (int i = 0; i < source.batchSize(); ++i) {
        int row = source.batchStart + i;
        if (dictPool.fillCount == dictPool.capacity) {
          dictPool.initSchema(layout, false, false);
          dictPool.grow();
        }
        dictPool.fillSnapshotMsg(source, symbols[static_cast<size_t>(row)], row, i);
        if (row % kSymbols == kSymbols - 1) sink = static_cast<double>(dictPool.collect(true)->size());
      }
      source.fetchNextBatch(config, callbackForSnapshot);
    }
  });

  SnapshotJITMsgInstances jitPool;
  jitPool.initFromColumns(layout, false, "JITSnapshotMsg");
  report("jit_messages", [&] {
    source.load(config, callbackForSnapshot, table, layout);
    while (source.batchSize() > 0) {
      for (int i = 0; i < source.batchSize(); ++i) {
        int row = source.batchStart + i;
        jitPool.fillStockSnapshotMsg(source, symbols[static_cast<size_t>(row)], row, i);
        if (row % kSymbols == kSymbols - 1) jitPool.fillCount = 0;
      }
      source.fetchNextBatch(config, callbackForSnapshot);
    }
  });
  (void)sink;
  return 0;
}

}  // namespace vlm::backtest_quotation_bench

int main(int argc, char** argv) { return vlm::backtest_quotation_bench::run(argc, argv); }
