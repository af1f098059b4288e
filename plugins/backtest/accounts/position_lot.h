// One opened lot of a position: the price it was opened at and the quantity still open.
// The stock, bond, futures, option and margin-buy books keep their lots oldest first
// and close them first in first out.
#pragma once

#include "plugins/backtest/accounts/lot_queue.h"

namespace vlm::BacktestPlugin {

struct PositionLot {
  double price = 0;
  long long qty = 0;
};

// Lots oldest first: closes take them from the front.
using PositionLots = LotQueue<PositionLot>;

// Consumes up to `qty` from the front of `lots`: take(lot, part) sees each consumed part
// before the lot shrinks; a lot used up is removed, a lot consumed in part keeps its rest
// and its price. Returns the quantity still to consume.
template <class Lots, class Take>
long long consumeFront(Lots& lots, long long qty, Take take) {
  while (!lots.empty() && qty > 0) {
    auto& lot = lots.front();
    long long part = lot.qty < qty ? lot.qty : qty;
    take(lot, part);
    qty -= part;
    if (part == lot.qty) {
      lots.pop_front();
    } else {
      lot.qty -= part;
    }
  }
  return qty;
}

}  // namespace vlm::BacktestPlugin
