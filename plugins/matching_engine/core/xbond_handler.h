// The base of the per-symbol bond handlers (one per channel and symbol). On the state
// every market's handler holds (OrderHandlerBase) it keeps the bond order flags and the
// CFFEX flag, and gives the bond cancel rule and the refusal of a record. A handler runs
// under its engine's mutex and has no lock of its own.
#pragma once

#include <string>

#include "plugins/matching_engine/core/order_handler_base.h"

namespace vlm::MatchingEnginePlugin {

class XBondHandler : public OrderHandlerBase<XBondUserOrderRecord, XBondRestingOrder, XBondOrderDetail> {
 public:
  XBondHandler(const std::string& symbol, const HandlerContext& context);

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

 protected:
  static bool isMarket(int orderType) { return orderType == 3 || orderType == 4; }
  void reportCancelled(const XBondRestingOrder& order, long long time) override;
  void refuseCancel(XBondUserOrderRecord& request, long long time, const char* message) override;

  bool latencySet = false;  // a latency other than "-1"
  XBondOrderFlags bondFlags;
  bool isCffex = false;
};

}  // namespace vlm::MatchingEnginePlugin
