// The simulator's results booked into the stock account: each fill moves cash, fees,
// realized profit and the symbol's position book; an order that ends gives back what it
// still had frozen; onOrder hears every state, onTrade every fill of the batch.
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"

namespace vlm::BacktestPlugin {

void StockBacktestEngine::onMatchResult(std::vector<ConstantPtr>& columns) {
  if (keepMatchResults(columns)) processMatchResults(heap);
}

void StockBacktestEngine::processMatchResults(Heap* callerHeap) {
  bookMatchResults(callerHeap, [this](const MatchResultRow& result, int direction, UserOrderInfo& order) {
    closePositionForTrade(result, direction, order);
  });
}

void StockBacktestEngine::closePositionForTrade(const MatchResultRow& result, int direction, UserOrderInfo& order) {
  if (result.status == -2) return;
  if (result.status != 0 && result.status != 1) {
    // The order ended without a further trade: what it froze comes back.
    account->cash += order.frozenCash;
    order.frozenCash = 0;
    if (direction == 3 || direction == 4) {
      StockPositionBook* book = findPosition(order.symbol);
      if (!book) throwBacktestError("Fail to get position info.");
      bool isLong = direction == 3;
      long long& frozen = isLong ? order.frozenLongQty : order.frozenShortQty;
      book->unfreezeQuantity(frozen, isLong);
      frozen = 0;
    }
    return;
  }
  const long long q = result.qty;
  const double p = result.tradePrice;
  const double value = static_cast<double>(q) * p;
  StockPositionBook* book = findPosition(order.symbol);
  if (!book) {
    if (direction == 3 || direction == 4)
      throwBacktestError("Fail to close position from symbol " + order.symbol + ".");
    book = &positionFor(order.symbol);
  }
  // Each fill pays its own fee, the minimum applying to it alone.
  const double fee = tradeFee(value, direction);
  totalFee += fee;
  realizedTotal -= fee;
  switch (direction) {
    case 1:
    case 2:
      if (order.status != 0) {
        account->cash += order.frozenCash - (fee + value);
        order.frozenCash = 0;
      } else {
        order.frozenCash -= fee + value;
      }
      book->openLots(direction == 1, q, p);
      break;
    case 3: {
      book->unfreezeQuantity(q, true);
      order.frozenLongQty -= q;
      account->cash += value - fee;
      double cost = book->closeLots(true, q, p);
      realizedTotal += value - cost;
      break;
    }
    case 4: {
      book->unfreezeQuantity(q, false);
      order.frozenShortQty -= q;
      double opened = book->closeLots(false, q, p);
      double gain = opened - value;
      account->cash += opened + gain - fee;
      realizedTotal += gain;
      break;
    }
    default:
      throwBacktestError("Unknown trade direction " + std::to_string(direction) + ".");
  }
}

void StockBacktestEngine::setPositionImpl(const std::string& symbol, long long qty, double price, double lastPrice,
                                          bool pay, bool setPreviousDay) {
  // The cash test comes first: a refused position changes nothing.
  double need = 0;
  if (pay) {
    need = static_cast<double>(qty) * lastPrice + minimumFee(price * static_cast<double>(qty) * config.commission);
    double available = availableCash();
    if (need > available)
      throwBacktestError(setPositionCashRefusal(available));
  }
  StockPositionBook& book = positionFor(symbol);
  updateLastPrice(symbol, lastPrice, true);
  book.setInitialPosition(qty, price, lastPrice, setPreviousDay);
  if (pay) account->cash -= need;
  else initialPositionValue += static_cast<double>(qty) * lastPrice;
}

}  // namespace vlm::BacktestPlugin
