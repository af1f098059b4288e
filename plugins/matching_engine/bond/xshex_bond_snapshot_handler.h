// The bond handler the bond engine creates: admission checks (quantity, price limits,
// lots) and the first matching of an order by its type: 1 limit (the rest rests), 3
// market (the rest is cancelled), 4 market (the rest becomes a limit order at the last
// fill price or its side's best price), 7 fill and kill, 8 fill or kill.
#pragma once

#include "plugins/matching_engine/bond/xbond_snapshot_handler.h"

namespace vlm::MatchingEnginePlugin {

class XSHEXBondSnapshotHandler : public XBondSnapshotHandler {
 public:
  using XBondSnapshotHandler::XBondSnapshotHandler;

  void checkUserOrder(XBondQuote& quote, XBondUserOrderRecord& order, long long time) override;
  void matchUserOrders(XBondQuote& quote, XBondUserOrderRecord& order, long long time) override;
};

}  // namespace vlm::MatchingEnginePlugin
