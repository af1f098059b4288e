// Concentration limits of the credit account. The long concentration of a symbol is its
// share of the account's assets, the short concentration its net short exposure as a
// share of the account's debts; both are measured as if a prospective order were in and
// compared with the limit of the account's guarantee-ratio bracket (the healthier the
// account, the higher the limit). Fund symbols are never limited on the short side.
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/symbol_codes.h"
#include "plugins/backtest/margin/margin_rules.h"
#include "plugins/backtest/margin/margin_trading_engine.h"

namespace vlm::BacktestPlugin {

namespace margin_concentration {

constexpr double EMPTY_ACCOUNT_CONCENTRATION = 10000.0;

// Bracket 0 up to a guarantee ratio of 1.8, 1 up to 2.4, 2 above (within the tolerance).
int bracketOf(double ratio) {
  if (margin_rules::atLeast(1.8, ratio)) return 0;
  if (margin_rules::atLeast(2.4, ratio)) return 1;
  return 2;
}

bool isOpeningBuy(const UserOrderInfo& order) { return order.direction == 1 || order.direction == 3; }

double unfilledQty(const UserOrderInfo& order) { return static_cast<double>(order.orderQty - order.tradeQty); }

}  // namespace margin_concentration

using namespace margin_concentration;

double MarginTradingEngine::longHoldingValue(const std::string& symbol) const {
  double value = 0;
  if (const MarginSecuPositionBook* book = findSecuPosition(symbol))
    value += static_cast<double>(book->qty + book->pendingBonusQty) * markOf(symbol, *book);
  if (const MarginTradingPositionBook* book = findTradingPosition(symbol))
    value += book->marketValue(markOf(symbol, *book));
  return value;
}

double MarginTradingEngine::computeConcentration(long long qty, double price, const std::string& symbol) const {
  const double orderValue = static_cast<double>(qty) * price;
  double numerator = longHoldingValue(symbol) + orderValue;
  double denominator = orderValue + totalLongMarketValue() + computeAvailableCash(true);
  for (const auto& [lendingSymbol, book] : secuLendingPositions) {
    long long borrowed = 0;
    double amount = 0;
    book->quantityAndCost(borrowed, amount);
    denominator += amount;
  }
  // Open buys count at their symbols' last prices, in this symbol's holding too.
  for (const auto& [id, order] : userOrders) {
    if (!isOpeningBuy(order)) continue;
    double pending = unfilledQty(order) * lastPriceOf(order.symbol);
    denominator += pending;
    if (order.symbol == symbol) numerator += pending;
  }
  if (denominator == 0) return EMPTY_ACCOUNT_CONCENTRATION;
  return numerator / denominator;
}

double MarginTradingEngine::computeShortConcentration(const std::string& symbol, long long qty, double price) const {
  const double orderValue = static_cast<double>(qty) * price;
  const double last = lastPriceOf(symbol);
  double numerator = orderValue - longHoldingValue(symbol);
  if (const SecuLendingPositionBook* book = findLendingPosition(symbol)) numerator += book->marketValue(last);
  for (const auto& [id, order] : userOrders)
    if (isOpeningBuy(order) && order.symbol == symbol) numerator -= unfilledQty(order) * last;
  if (numerator <= 0) return 0.0;
  return numerator / (totalDebt() + orderValue);
}

bool MarginTradingEngine::checkLongConcentration(double ratio, long long qty, double price, const std::string& symbol,
                                                 double& after) const {
  after = computeConcentration(qty, price, symbol);
  return margin_rules::atLeast(config.longConcentration[static_cast<size_t>(bracketOf(ratio))], after);
}

bool MarginTradingEngine::checkShortConcentration(double ratio, long long qty, double price,
                                                  const std::string& symbol, double& after) const {
  if (!config.hasShortConcentration || isFundSymbol(symbol)) return true;
  after = computeShortConcentration(symbol, qty, price);
  return margin_rules::atLeast(config.shortConcentration[static_cast<size_t>(bracketOf(ratio))], after);
}

void MarginTradingEngine::checkBottomPositions(Heap* callerHeap, const std::vector<std::string>& symbols) {
  if (totalDebt() > config.lineOfCredit) throwBacktestError("Bottom position exceeds the line of credit limit.");
  const double ratio = checkMarginCall(callerHeap);
  for (const std::string& symbol : symbols) {
    double after = 0;
    if (config.hasLongConcentration && !checkLongConcentration(ratio, 0, 0.0, symbol, after))
      throwBacktestError("Bottom position long position concentration exceeds the limit.");
    if (!checkShortConcentration(ratio, 0, 0.0, symbol, after))
      throwBacktestError("Bottom position short position concentration exceeds the limit.");
  }
}

}  // namespace vlm::BacktestPlugin
