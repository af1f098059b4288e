// Times the backtester's onOrder and onTrade messages built and delivered to an empty
// script callback, in dictionary and compiled form, over the same orders that
// bench/backtest_messages_bench.py builds Python dictionaries for (1,000 distinct orders,
// taken in turn, as an engine reports the orders it keeps); prints one JSON object per
// timing: {"name": ..., "ms": best of the runs}.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "engine/runtime/session.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/message_builders.h"

namespace vlm::backtest_messages_bench {

using namespace BacktestPlugin;
using bench::bestCpuMilliseconds;

// Order i: symbol "S<i mod 50>.XSHG", quantities and prices that vary with i.
UserOrderInfo order(int i) {
  long long id = i;
  UserOrderInfo o(id, "S" + std::to_string(i % 50) + ".XSHG", 1704187800000LL + i, 5, 100 * (1 + i % 9),
                  10.0 + (i % 100) * 0.01, 1 + i % 2, "strategy", "");
  o.tradeQty = 100;
  o.tradeValue = o.price * 100;
  o.status = i % 3 == 0 ? 1 : 0;
  return o;
}

int run(int argc, char** argv) {
  int n = argc > 1 ? std::stoi(argv[1]) : 200000;
  int runs = argc > 2 ? std::stoi(argv[2]) : 3;
  std::string only = argc > 3 ? argv[3] : "";  // one timing by name, for profiling
  SessionPtr session = VelmoraLib::createSession();
  Heap* heap = session->getHeap();
  FunctionDefPtr scriptCallback = VelmoraLib::execute(session, "def (mutable ctx, msg) { }").as<FunctionDef>();
  FunctionDefPtr compiledCallback = VelmoraLib::execute(session, "@jit def (ctx, msg) { }").as<FunctionDef>();
  constexpr int kDistinct = 1000;
  std::vector<UserOrderInfo> distinct;
  for (int i = 0; i < kDistinct; ++i) distinct.push_back(order(i));
  std::vector<const UserOrderInfo*> orders;
  for (int i = 0; i < n; ++i) orders.push_back(&distinct[i % kDistinct]);
  BacktestConfig config;
  config.strategyGroup = STOCK_GROUP;
  config.createdByBacktester = true;
  ConstantPtr context = createStringAnyDictionary();
  FalcoreValue jitContext = Falcore::toFalcoreValue(context);
  UserOrderMap algoOrders;

  OrderMessageBuilder dictOrders(config), jitOrders(config);
  dictOrders.setCallback(scriptCallback, false);
  jitOrders.setCallback(compiledCallback, true);
  TradeMessageBuilder dictTrades(config), jitTrades(config);
  dictTrades.setCallback(scriptCallback, false);
  jitTrades.setCallback(compiledCallback, true);

  auto report = [&](const char* name, auto body) {
    if (only.empty() || only == name)
      std::printf("{\"name\": \"%s\", \"ms\": %.3f}\n", name, bestCpuMilliseconds(runs, body));
  };
  report("order_dict", [&] {
           for (const UserOrderInfo* o : orders) dictOrders.buildMessage(heap, *o, context, algoOrders);
         });
  report("order_jit", [&] {
           for (const UserOrderInfo* o : orders) jitOrders.buildMessageJIT(heap, *o, jitContext);
         });
  report("trade_dict", [&] {
           for (const UserOrderInfo* o : orders)
             dictTrades.callOnTrade(heap, context,
                                    dictTrades.buildTradeMessageDict(*o, o->price, o->orderTime, o->price, 100, 0.5,
                                                                     o->seqNum, o->tradeSeqNum, algoOrders, 0));
         });
  report("trade_jit", [&] {
           for (const UserOrderInfo* o : orders) {
             jitTrades.setCurrentTrade(*o, o->price, o->orderTime, o->price, 100, 0.5);
             jitTrades.buildMessageJIT(heap, jitContext, "", o->seqNum, o->tradeSeqNum);
           }
         });
  return 0;
}

}  // namespace vlm::backtest_messages_bench

int main(int argc, char** argv) { return vlm::backtest_messages_bench::run(argc, argv); }
