// User orders per second through one book of the stock simulators when the orders trade:
// a random flow of user limit orders (half marketable, half resting at or near the best
// price, one in ten a cancel of an earlier order) against generated market data of one
// symbol, on a Shenzhen and a Shanghai tick book, a Shenzhen snapshot book and a minute-bar
// book. The market data comes from the generated tick stream of bench/tick_stream.h: its
// ticks, snapshots of its book every 20 steps (10 levels a side, the traded volumes
// since the previous snapshot) and its minute bars.
//
// The handlers are driven as the backtester drives them (handler of the symbol, market
// data record by record, user orders one by one with their results written at once). The
// cost of the flow is the replay with the orders minus the replay of the market data
// alone (so it includes the fills the market data gives the resting orders), in the
// thread's CPU time (what the machine's other processes leave out); orders per second =
// orders / that cost, median over the runs. The time of each order's own call (wall
// clock) gives p50 and p99.
//
// Prints one JSON object per book: {"name", "orders", "fills", "ms_market", "ms_flow",
// "orders_per_s", "p50_ns", "p99_ns"}. bench/crossing_flow_bench.py runs it and reports.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "bench/table_digest.h"
#include "bench/tick_stream.h"
#include "engine/plugin_bases/matching/order_detail_layout.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/matching_engine/core/plugin_manager.h"
#include "plugins/matching_engine/stock_bar/mid_low_snapshot_engine.h"
#include "plugins/matching_engine/stock_snapshot/stock_snapshot_engines.h"
#include "plugins/matching_engine/stock_tick/stock_tick_engine.h"

namespace vlm::crossing_flow_bench {

using namespace MatchingEnginePlugin;
using tick_stream::Generator;
using tick_stream::kTick;

constexpr size_t kTicks = 1'000'000;
constexpr int kOrders = 200'000;
constexpr int kRuns = 5;
const char* const kSymbol = "000001";

// One step of a replay: a market record or a user order.
template <class Quote>
struct Event {
  bool isOrder = false;
  Quote quote{};
  StockUserOrderRecord order;
};

// Places the user flow around the best prices `bid` / `ask` at `time`.
class Flow {
 public:
  template <class Quote>
  void order(std::vector<Event<Quote>>& events, long long time, long long bid, long long ask) {
    Event<Quote> e;
    e.isOrder = true;
    StockUserOrderRecord& o = e.order;
    o.timestamp = time;
    if (ids_ > 10 && rng_() % 10 == 0) {
      o.orderType = CANCEL_ORDER;
      o.orderId = 1 + static_cast<long long>(rng_() % static_cast<unsigned>(ids_));
      o.isBuy = true;
    } else {
      o.orderType = LIMIT_ORDER;
      o.orderId = ++ids_;
      o.isBuy = rng_() % 2;
      bool marketable = rng_() % 2;
      long long offset = kTick * static_cast<long long>(rng_() % 3);
      // Marketable: through the other side's best; resting: at or behind the own best.
      o.workingPrice = marketable ? (o.isBuy ? ask + offset : bid - offset) : (o.isBuy ? bid - offset : ask + offset);
      o.limitPrice = o.workingPrice;
      o.orderQty = o.openQty = 100 * (1 + static_cast<long long>(rng_() % 5));
    }
    events.push_back(e);
    ++placed_;
  }
  // Orders after record `i` of `records`, so that kOrders spread evenly over them.
  template <class Quote>
  void spread(std::vector<Event<Quote>>& events, size_t i, size_t records, long long time, long long bid,
              long long ask) {
    while (placed_ < static_cast<long long>((i + 1) * kOrders / records)) order(events, time, bid, ask);
  }

 private:
  std::mt19937 rng_{11};
  long long ids_ = 0;
  long long placed_ = 0;
};

template <class Quote>
int countOrders(const std::vector<Event<Quote>>& events) {
  return static_cast<int>(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.isOrder; }));
}

// ---- the market data of each book ---------------------------------------------------------------

std::vector<Event<StockTickQuote>> tickEvents(bool shanghai) {
  std::vector<Event<StockTickQuote>> events;
  Flow flow;
  size_t seen = 0;
  Generator(shanghai, 7).run(kTicks, [&](const Generator& g) {
    for (; seen < g.tickCount() && seen < kTicks; ++seen) {
      Event<StockTickQuote> e;
      e.quote = g.tickAt(seen);
      events.push_back(e);
      flow.spread(events, seen, kTicks, g.time(), g.bestBid(), g.bestAsk());
    }
  });
  return events;
}

std::vector<Event<StockSnapshotQuote>> snapshotEvents() {
  std::vector<Event<StockSnapshotQuote>> events;
  Flow flow;
  std::vector<StockSnapshotQuote> quotes;
  std::vector<std::pair<long long, long long>> best;
  long long bought = 0, sold = 0, last = 0;
  size_t seen = 0;
  int steps = 0;
  Generator(false, 7).run(kTicks, [&](const Generator& g) {
    for (; seen < g.tickCount(); ++seen) {
      const StockTickQuote& t = g.tickAt(seen);
      if (t.sourceType != 1 || t.orderType != 0) continue;
      (t.buyNo > t.sellNo ? bought : sold) += t.qty;
      last = t.price;
    }
    if (++steps % 20) return;
    StockSnapshotQuote q;
    q.time = g.time();
    q.setLevels(g.levels(true, 10), g.levels(false, 10));
    q.lastPrice = last;
    q.totalBidQty = bought;
    q.totalOfferQty = sold;
    bought = sold = 0;
    quotes.push_back(q);
    best.emplace_back(g.bestBid(), g.bestAsk());
  });
  for (size_t i = 0; i < quotes.size(); ++i) {
    Event<StockSnapshotQuote> e;
    e.quote = quotes[i];
    events.push_back(e);
    // Orders stamped at the snapshot act on it at once.
    flow.spread(events, i, quotes.size(), quotes[i].time, best[i].first, best[i].second);
  }
  return events;
}

std::vector<Event<StockBarQuote>> barEvents() {
  std::vector<StockBarQuote> bars;
  std::vector<std::pair<long long, long long>> best;
  size_t seen = 0;
  Generator(false, 7).run(kTicks, [&](const Generator& g) {
    for (; seen < g.tickCount(); ++seen) {
      const StockTickQuote& t = g.tickAt(seen);
      if (t.sourceType != 1 || t.orderType != 0) continue;
      long long minute = t.timestamp / 60'000 * 60'000 + 60'000;  // stamped at its end
      if (bars.empty() || bars.back().time != minute) {
        StockBarQuote b;
        b.time = minute;
        b.open = b.low = b.high = t.price;
        bars.push_back(b);
        best.emplace_back();
      }
      StockBarQuote& b = bars.back();
      b.low = std::min(b.low, t.price);
      b.high = std::max(b.high, t.price);
      b.close = t.price;
      b.volume += t.qty;
      best.back() = {g.bestBid(), g.bestAsk()};
    }
  });
  std::vector<Event<StockBarQuote>> events;
  Flow flow;
  for (size_t i = 0; i < bars.size(); ++i) {
    Event<StockBarQuote> e;
    e.quote = bars[i];
    events.push_back(e);
    // Limit orders take effect at the next bar.
    flow.spread(events, i, bars.size(), bars[i].time + 1, best[i].first, best[i].second);
  }
  return events;
}

// ---- the replays -----------------------------------------------------------------------------------

ConstantPtr identityMap(const std::vector<std::string>& names) {
  DictionaryPtr map = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_STRING, SymbolBasePtr());
  for (const std::string& n : names) map->set(Util::createString(n), Util::createString(n));
  return map;
}

// A simulator of `dataType` whose order details go to a plain table.
ConstantPtr createSimulator(int dataType, const std::string& exchange, TablePtr& details) {
  DictionaryPtr config = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_DOUBLE, SymbolBasePtr());
  config->set(Util::createString("dataType"), Util::createDouble(dataType));
  config->set(Util::createString("registerStreamEngine"), Util::createDouble(0));
  auto layout = orderDetailLayout(Config(), SimulatorOptions(), dataType, exchange);
  details = Util::createTable(layout.names, layout.types, 0, 1024);
  std::vector<std::string> quoteNames, orderNames = {"symbol", "timestamp", "orderType", "price", "orderQty",
                                                     "direction", "orderId"};
  std::vector<int> quoteTypes, orderTypes = {DT_STRING, DT_TIMESTAMP, DT_INT, DT_DOUBLE, DT_LONG, DT_INT, DT_LONG};
  if (dataType == STOCK_TICK) {
    quoteNames = {"symbol", "timestamp", "sourceType", "orderType", "price", "qty", "buyNo", "sellNo", "direction",
                  "seqNum"};
    quoteTypes = {DT_STRING, DT_TIMESTAMP, DT_INT, DT_INT, DT_DOUBLE, DT_LONG, DT_LONG, DT_LONG, DT_INT, DT_LONG};
  } else if (dataType == STOCK_SNAPSHOT) {
    quoteNames = {"symbol", "timestamp", "lastPrice", "upLimitPrice", "downLimitPrice", "totalBidQty",
                  "totalOfferQty", "bidPrice", "bidQty", "offerPrice", "offerQty"};
    quoteTypes = {DT_STRING, DT_TIMESTAMP, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_LONG,
                  DT_DOUBLE + DT_ARRAY_BASE, DT_LONG + DT_ARRAY_BASE, DT_DOUBLE + DT_ARRAY_BASE,
                  DT_LONG + DT_ARRAY_BASE};
  } else {
    quoteNames = {"symbol", "tradeTime", "open", "low", "high", "close", "volume", "amount", "upLimitPrice",
                  "downLimitPrice"};
    quoteTypes = {DT_STRING, DT_TIMESTAMP, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_DOUBLE, DT_LONG, DT_DOUBLE, DT_DOUBLE,
                  DT_DOUBLE};
  }
  std::vector<ConstantPtr> args = {Util::createString("crossing_" + exchange + std::to_string(dataType)),
                                   Util::createString(exchange),
                                   config,
                                   Util::createTable(quoteNames, quoteTypes, 0, 1),
                                   identityMap(quoteNames),
                                   Util::createTable(orderNames, orderTypes, 0, 1),
                                   identityMap(orderNames),
                                   details};
  return MatchingEngineSimulatorPlugin::getPlugin().createMatchEngine(nullptr, args);
}

void drop(const ConstantPtr& engine) {
  std::vector<ConstantPtr> args = {engine};
  MatchingEngineSimulatorPlugin::getPlugin().dropMatchEngine(nullptr, args);
}

void feed(StockTickHandler& h, const StockTickQuote& q) { h.onTick(q); }
void feed(StockSnapshotHandler& h, const StockSnapshotQuote& q) {
  StockSnapshotQuote copy = q;
  h.onSnapshot(copy);
}
void feed(MidLowSnapshotHandler& h, const StockBarQuote& q) { h.onBar(q); }

struct Replay {
  double ms = 0;
  long long fills = 0;
  std::vector<double> perOrder;
};

// One replay through a new simulator: market records, and the user orders when `withOrders`
// (each order's own call timed when `timeOrders`).
template <class Engine, class Quote>
Replay replay(int dataType, const std::string& exchange, const std::vector<Event<Quote>>& events, bool withOrders,
              bool timeOrders) {
  TablePtr details;
  ConstantPtr engine = createSimulator(dataType, exchange, details);
  auto& handler = *static_cast<Engine*>(engine.get())->getOrCreateHandler(kSymbol);
  Replay out;
  if (timeOrders) out.perOrder.reserve(kOrders);
  {
    // The backtester holds the engine's lock over a batch of quotes and orders.
    std::lock_guard<std::recursive_mutex> batch(static_cast<Engine*>(engine.get())->engineMutex());
    double start = bench::threadCpuMilliseconds();
    for (const Event<Quote>& e : events) {
      if (!e.isOrder) {
        feed(handler, e.quote);
      } else if (withOrders) {
        StockUserOrderRecord order = e.order;
        if (timeOrders) {
          auto t0 = std::chrono::steady_clock::now();
          handler.insertAndFlush(order);
          out.perOrder.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
        } else {
          handler.insertAndFlush(order);
        }
      }
    }
    out.ms = bench::threadCpuMilliseconds() - start;
  }
  int status = details->getColumnIndex("OrderStatus");
  int traded = details->getColumnIndex("VolumeTraded");
  for (INDEX r = 0; r < details->size(); ++r) {
    int s = details->getColumn(status)->getInt(r);
    if (s == STATUS_FILLED || s == STATUS_PARTLY_FILLED) out.fills += details->getColumn(traded)->getLong(r) > 0;
  }
  drop(engine);
  if (withOrders) bench::printDigestIfAsked((exchange + std::to_string(dataType)).c_str(), details);
  return out;
}

double percentile(std::vector<double> v, double p) {
  size_t at = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(at), v.end());
  return v[at];
}

template <class Engine, class Quote>
void measure(const std::string& name, int dataType, const std::string& exchange,
             const std::vector<Event<Quote>>& events) {
  std::vector<double> market, flow, cost;
  long long fills = 0;
  for (int r = 0; r < kRuns; ++r) {
    double m = replay<Engine>(dataType, exchange, events, false, false).ms;
    Replay f = replay<Engine>(dataType, exchange, events, true, false);
    market.push_back(m);
    flow.push_back(f.ms);
    cost.push_back(f.ms - m);
    fills = f.fills;
  }
  Replay timed = replay<Engine>(dataType, exchange, events, true, true);
  int orders = countOrders(events);
  double c = bench::median(cost);
  std::printf(
      "{\"name\": \"%s\", \"orders\": %d, \"fills\": %lld, \"ms_market\": %.3f, \"ms_flow\": %.3f, "
      "\"orders_per_s\": %.0f, \"p50_ns\": %.0f, \"p99_ns\": %.0f}\n",
      name.c_str(), orders, fills, bench::median(market), bench::median(flow), orders / c * 1000.0,
      percentile(timed.perOrder, 0.5), percentile(timed.perOrder, 0.99));
  std::fflush(stdout);
}

// With an argument, only the book of that name runs.
int run(int argc, char** argv) {
  auto wanted = [&](const char* name) { return argc < 2 || std::string(argv[1]) == name; };
  if (wanted("XSHE_ticks")) measure<XSHEStockTickEngine>("XSHE_ticks", STOCK_TICK, "XSHE", tickEvents(false));
  if (wanted("XSHG_ticks")) measure<XSHGStockTickEngine>("XSHG_ticks", STOCK_TICK, "XSHG", tickEvents(true));
  if (wanted("XSHE_snapshots"))
    measure<XSHEStockSnapshotEngine>("XSHE_snapshots", STOCK_SNAPSHOT, "XSHE", snapshotEvents());
  if (wanted("minute_bars")) measure<MidLowSnapshotEngine>("minute_bars", STOCK_MINUTE_BAR, "XSHE", barEvents());
  return 0;
}

}  // namespace vlm::crossing_flow_bench

int main(int argc, char** argv) { return vlm::crossing_flow_bench::run(argc, argv); }
