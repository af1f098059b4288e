// The stock snapshot handlers of the two exchanges: which order types each takes and how
// an admitted order of each type executes against the snapshot.
//
// Shenzhen (XSHE): 0 market over up to 5 levels, 1 market over all levels (the rest of
// both cancelled), 2/3 limit at the best own/opposite price, 4 fill the whole quantity or
// nothing, 5 limit. Shanghai (XSHG): 0 and 7 market over up to 5 levels (the rest
// cancelled), 1 and 8 up to 5 levels then the rest rests as a limit order, 2/3 and 9/10
// limit at the best own/opposite price (9/10 bounded by the order's price), 5 limit.
// Types 7-10 keep the order's price as protection.
#pragma once

#include "plugins/matching_engine/stock_snapshot/stock_snapshot_handler.h"

namespace vlm::MatchingEnginePlugin {

class XSHEStockSnapshotHandler : public StockSnapshotHandler {
 public:
  using StockSnapshotHandler::StockSnapshotHandler;

 protected:
  bool takesOrderType(int orderType) const override { return orderType >= 0 && orderType <= 5; }
  void matchUserOrders(StockSnapshotQuote& snapshot, StockUserOrderRecord& order, long long time) override;
};

class XSHGStockSnapshotHandler : public StockSnapshotHandler {
 public:
  using StockSnapshotHandler::StockSnapshotHandler;

 protected:
  bool takesOrderType(int orderType) const override {
    return (orderType >= 0 && orderType <= 3) || orderType == 5 || (orderType >= 7 && orderType <= 10);
  }
  void matchUserOrders(StockSnapshotQuote& snapshot, StockUserOrderRecord& order, long long time) override;
};

}  // namespace vlm::MatchingEnginePlugin
