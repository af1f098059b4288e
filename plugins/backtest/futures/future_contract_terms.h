// The money of one side of a futures contract (also of an option contract, whose books
// derive from the futures book): the coefficient that turns price x quantity into a
// notional, the fee of a fill and the margin plus fee that an opening order needs.
#pragma once

#include "plugins/backtest/accounts/future_position_book.h"

namespace vlm::BacktestPlugin {

// multiplier x tradeUnit.
inline double contractCoefficient(const FuturePositionBook& book) { return book.multiplier * book.tradeUnit; }

// The fee of `qty` contracts at `price`: commission per contract (deliveryCommissionMode
// 1) or commission on the notional price x qty x multiplier x tradeUnit (mode 2).
inline double contractFee(const FuturePositionBook& book, double price, long long qty) {
  const double q = static_cast<double>(qty);
  if (book.deliveryCommissionMode == 1) return book.commission * q;
  return book.commission * price * q * book.multiplier * book.tradeUnit;
}

// The margin of `qty` contracts at `price`: marginRatio on the notional.
inline double contractMargin(const FuturePositionBook& book, double price, long long qty) {
  return book.marginRatio * price * static_cast<double>(qty) * book.multiplier * book.tradeUnit;
}

// Margin plus fee of opening `qty` contracts at `price`: what an opening order freezes
// and what each of its fills releases.
inline double openingRequirement(const FuturePositionBook& book, double price, long long qty) {
  const double q = static_cast<double>(qty);
  const double m = book.multiplier * book.tradeUnit;
  if (book.deliveryCommissionMode == 1) return book.commission * q + m * book.marginRatio * price * q;
  return (book.marginRatio + book.commission) * m * price * q;
}

// The open quantity that closing orders have not claimed yet.
inline long long closableQuantity(const FuturePositionBook& book) { return book.openQty - book.frozenQty; }

}  // namespace vlm::BacktestPlugin
