// The stock fee rule and the admission checks of user orders: cash for opening orders,
// closable shares for closing ones.
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/reason_text.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"

namespace vlm::BacktestPlugin {

// Prices fees and decides whether an order may go ahead, without moving any cash or shares. The
// opening check adds the fee to the order's value and compares the sum with available cash; the
// closing check compares the quantity with what the book can release. A refusal comes back as
// false plus a text, and freezing or booking is left to the caller, who must do it before testing
// the next order.
std::string StockBacktestEngine::cashRefusal(double available) {
  return "Insufficient available cash. (Available cash: " + fixedSix(available) + ")";
}

std::string StockBacktestEngine::setPositionCashRefusal(double available) {
  return "Insufficient available cash to setPosition. (Available cash: " + fixedSix(available) + ")";
}

double StockBacktestEngine::availableCash() const {
  const AccountInfo& a = *account;
  // submitUserOrder takes an opening order's money straight out of cash, so this figure falls with
  // each order it accepts.
  return a.cash - a.frozenCash + a.pnl - a.margin;
}

double StockBacktestEngine::minimumFee(double fee) const {
  // A fee below the minimum per transaction (zero included) is raised to it.
  return config.enableMinimumPerTransactionFee && fee < MINIMUM_FEE ? MINIMUM_FEE : fee;
}

double StockBacktestEngine::tradeFee(double value, int direction) const {
  // With commission 0.0003 and tax 0.001, a value of 10000 costs 3 for directions 1 and 2 and 13
  // for the others, before the minimum.
  double rate = config.commission + (direction == 1 || direction == 2 ? 0.0 : config.tax);
  return minimumFee(value * rate);
}

double StockBacktestEngine::computeTotalFee(const UserOrderInfo& order) {
  return tradeFee(order.tradeValue, order.direction);
}

long long StockBacktestEngine::closableQuantity(const StockPositionBook& book, int direction) const {
  // The restriction concerns direction 3 alone; any other direction is answered from the short
  // side.
  if (direction == 3)
    return config.enableSellCloseRestrict ? book.closableQuantity() : book.availableQuantity(true);
  return book.availableQuantity(false);
}

// The caller gets need even on refusal; a need equal to the available cash passes.
bool StockBacktestEngine::checkOpeningCash(const UserOrderInfo& order, double price, double& need,
                                           std::string& refusal) const {
  double value = static_cast<double>(order.orderQty) * price;
  // The estimate leaves the tax out: opening orders pay none.
  need = value + minimumFee(value * config.commission);
  double available = availableCash();
  if (need > available) {
    refusal = cashRefusal(available);
    return false;
  }
  return true;
}

bool StockBacktestEngine::checkClosingPosition(const UserOrderInfo& order, bool algorithm, std::string& refusal) {
  if (algorithm) {
    refusal = "Algorithm orders are not supported for direction " + std::to_string(order.direction) + ".";
    return false;
  }
  StockPositionBook* book = findPosition(order.symbol);
  if (!book) {
    refusal = "Symbol " + order.symbol + " does not have any position information.";
    return false;
  }
  long long closable = closableQuantity(*book, order.direction);
  if (order.orderQty > closable) {
    refusal = "Insufficient position to close. (Order quantity: " + std::to_string(order.orderQty) +
              ", closable position: " + std::to_string(closable) + ")";
    return false;
  }
  return true;
}

}  // namespace vlm::BacktestPlugin
