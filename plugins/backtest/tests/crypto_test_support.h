// Helpers for the cryptocurrency books' tests: decimals written as doubles, printed in
// their decimal form, and orders and fills.
#pragma once

#include <ostream>

#include "plugins/backtest/accounts/security_manager.h"

namespace vlm {

inline void PrintTo(const decimal128& d, std::ostream* os) { *os << (d.isNull() ? "null" : d.toString()); }

namespace crypto_test {

using BacktestPlugin::Fill;
using BacktestPlugin::OpenOrder;
using BacktestPlugin::SymbolReference;

// `v` at 8 places (exact for the amounts the tests write).
inline decimal128 D(double v) { return decimal128::fromDouble(v); }

inline OpenOrder order(bool isLong, bool isOpen, double qty, double price) {
  OpenOrder o;
  o.isLong = isLong;
  o.isOpen = isOpen;
  o.qty = D(qty);
  o.price = D(price);
  return o;
}

inline Fill fill(double qty, double price) { return Fill{D(qty), D(price)}; }

// Taker 0.001, maker 0.0005, fees on the notional, contract multiplier 1.
inline SymbolReference reference(double marginRatio = 0.1, int deliveryCommissionMode = 2) {
  SymbolReference r;
  r.marginRatio = D(marginRatio);
  r.takerRate = D(0.001);
  r.makerRate = D(0.0005);
  r.deliveryCommissionMode = deliveryCommissionMode;
  return r;
}

}  // namespace crypto_test
}  // namespace vlm
