// The base of the per-symbol bond handlers (one per channel and symbol). It owns the
// books, pending lists, price limits and pending order results, the bond order flags and
// the CFFEX flag, and gives the bond cancel rule, the refusal of a record and the writing
// of order results. A handler runs under its engine's mutex and has no lock of its own.
#pragma once

#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "plugins/matching_engine/core/handler_context.h"
#include "plugins/matching_engine/core/order_details.h"
#include "plugins/matching_engine/core/resting_order_set.h"
#include "plugins/matching_engine/core/xbond_records.h"

namespace vlm::MatchingEnginePlugin {

class XBondHandler {
 public:
  using Price = long long;
  static constexpr Price kNoUpperLimit = std::numeric_limits<long long>::max();
  using Book = RestingOrderSet<XBondRestingOrder>;

  XBondHandler(const std::string& symbol, const HandlerContext& context);
  virtual ~XBondHandler();
  XBondHandler(const XBondHandler&) = delete;
  XBondHandler& operator=(const XBondHandler&) = delete;

  // Reports one event of `order`: `price` already divided by 100,000; `queueAhead` the
  // order's queue-ahead quantity (LONG null: none); `party` the counterparty (CFFEX);
  // `withStats` whether queue statistics may be computed.
  virtual void reportOrderStatus(const XBondUserOrderRecord& order, long long time, double price, long long qty,
                                 int status, long long queueAhead, const std::string& message,
                                 const std::string& party, bool withStats) = 0;

  // One cancel request at `time`: the order (both legs of a two-sided order) is looked up
  // in both books and among the pending orders; the request must be later than it.
  void cancelUserOrder(XBondUserOrderRecord& request, long long time);
  // Refuses `order` (-1; a cancel request -2) with `message` at `time`.
  void refuse(XBondUserOrderRecord& order, long long time, const std::string& message);
  void appendMatchResults() { orderDetails.flush(pendingResults); }

  const std::string& getSymbol() const noexcept { return symbol; }
  void setLimitPrices(Price up, Price down) {
    upLimitPrice = up;
    downLimitPrice = down;
  }

 protected:
  static bool isMarket(int orderType) { return orderType == 3 || orderType == 4; }
  long long localNanos() const;
  long long matchStamp() const { return config->latencyColumnsEnabled ? localNanos() : 0; }

  std::string symbol;
  const Config* config;
  SimulatorOptions* options;
  OutputTables outputs;
  OrderDetailWriter orderDetails;
  Book buyBook{true};
  Book sellBook{false};
  std::deque<XBondUserOrderRecord> pendingOrders;
  std::deque<XBondUserOrderRecord> pendingCancels;
  long long quoteTime = 0;  // the time of the latest quote; 0 before the first
  bool latencySet = false;  // a latency other than "-1"
  long long startMatchNanos = 0;
  long long endMatchNanos = 0;
  Price upLimitPrice = kNoUpperLimit;
  Price downLimitPrice = 0;
  long long localOffsetNanos = 0;
  XBondOrderFlags bondFlags;
  bool isCffex = false;
  std::vector<XBondOrderDetail> pendingResults;
};

}  // namespace vlm::MatchingEnginePlugin
