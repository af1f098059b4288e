// Times the backtester's books on the operations bench/backtest_books_bench.py repeats
// in Python, and prints one JSON object per measurement: {"name": ..., "ms": best of the
// runs, "check": a text the script compares with its own result}.
//
// "stock_fifo": a stock book holding 10^4 lots opens one lot and closes a quantity from
// the front, n times (quantities cycle so that lots are consumed in part and in full and
// the book stays near 10^4 lots).
// "futures_open_close": a futures account in decimal128 books n opening fills and n
// closing fills of one contract at moving prices.
#include <cstdio>
#include <string>

#include "bench/bench_timing.h"
#include "engine/types/text_format.h"
#include "plugins/backtest/accounts/future_manager.h"
#include "plugins/backtest/accounts/stock_position_book.h"

namespace vlm::backtest_books_bench {

using namespace BacktestPlugin;

constexpr int kLots = 10000;

// Operation i: open qty(i) at price(i), close qty(i + 2).
long long qty(int i) { return 100 + (i % 5) * 20; }
double price(int i) { return 10.0 + (i % 97) * 0.01; }

template <class Setup, class Ops>
double bestRun(int runs, Setup setup, Ops ops) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    auto state = setup();
    double start = bench::threadCpuMilliseconds();
    ops(state);
    best = std::min(best, bench::threadCpuMilliseconds() - start);
  }
  return best;
}

void stockFifo(int n, int runs) {
  double costs = 0;
  double ms = bestRun(
      runs,
      [] {
        StockPositionBook book("600000");
        for (int i = 0; i < kLots; ++i) book.openLots(true, qty(i), price(i));
        return book;
      },
      [&](StockPositionBook& book) {
        costs = 0;
        for (int i = 0; i < n; ++i) {
          book.openLots(true, qty(i), price(i));
          costs += book.closeLots(true, qty(i + 2), 11.0);
        }
      });
  std::printf("{\"name\": \"stock_fifo\", \"ms\": %.3f, \"check\": \"%.17g\"}\n", ms, costs);
}

// The account's prices: 100 + k x 0.37 for k in 0..199, as raw decimal128.
decimal128 futuresPrice(int i) {
  return decimal128::fromRaw(static_cast<int128>(10000000000LL) + static_cast<int128>(i % 200) * 37000000);
}

void futuresOpenClose(int n, int runs) {
  const std::string symbol = "BTC-PERP";
  const int openId = 1, closeId = 2;
  decimal128 cash, realized, margin, fees;
  double ms = bestRun(
      runs,
      [&] {
        FutureManager m;
        m.cash = decimal128::fromInteger(1000000000);
        SymbolReference ref;
        ref.marginRatio = decimal128::fromRaw(10000000);  // 0.1
        ref.takerRate = decimal128::fromRaw(100000);       // 0.001
        ref.makerRate = decimal128::fromRaw(50000);        // 0.0005
        m.setSymbolReference(symbol, ref);
        m.updateMarkPrice(symbol, futuresPrice(0));
        // One opening and one closing order, open for the whole run.
        OpenOrder open;
        open.isLong = open.isOpen = true;
        open.qty = decimal128::fromInteger(1000000);
        open.price = futuresPrice(150);
        m.checkOrder(symbol, open);
        m.addOpenOrder(openId, symbol, open);
        OpenOrder close;
        close.isLong = true;
        close.price = futuresPrice(0);
        m.addOpenOrder(closeId, symbol, close);
        return m;
      },
      [&](FutureManager& m) {
        const decimal128 q = decimal128::fromRaw(150000000);  // 1.5
        for (int i = 0; i < n; ++i) {
          m.openPosition(openId, symbol, Fill{q, futuresPrice(i)}, i % 2 == 0);
          m.closePosition(closeId, symbol, Fill{q, futuresPrice(i + 7)}, i % 3 == 0);
        }
        cash = m.cash, realized = m.realizedPnl, margin = m.positionMargin, fees = m.totalFee;
      });
  std::printf("{\"name\": \"futures_open_close\", \"ms\": %.3f, \"check\": \"%s %s %s %s\"}\n", ms,
              cash.toString().c_str(), realized.toString().c_str(), margin.toString().c_str(),
              fees.toString().c_str());
}

int run(int argc, char** argv) {
  int fifoOps = argc > 1 ? std::stoi(argv[1]) : 1000000;
  int futuresOps = argc > 2 ? std::stoi(argv[2]) : 200000;
  int runs = argc > 3 ? std::stoi(argv[3]) : 5;
  stockFifo(fifoOps, runs);
  futuresOpenClose(futuresOps, runs);
  return 0;
}

}  // namespace vlm::backtest_books_bench

int main(int argc, char** argv) { return vlm::backtest_books_bench::run(argc, argv); }
