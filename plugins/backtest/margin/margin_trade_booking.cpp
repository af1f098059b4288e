// Fills and other results of the credit account's orders. A fill consumes what its order
// reserved at admission and moves the books and cash; any other end of an order gives
// back what it still holds. Repayments and direct returns are booked at admission.
#include <algorithm>

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/margin/margin_trading_engine.h"

namespace vlm::BacktestPlugin {

// Entry for the simulator's result columns. It takes no heap argument, so the engine's own `heap`
// is used, and rows are booked here only when `keepMatchResults` returns true.
void MarginTradingEngine::onMatchResult(std::vector<ConstantPtr>& columns) {
  // Rows arriving during an insertion are booked once the insertion is over.
  if (keepMatchResults(columns)) processMatchResults(heap);
}

// `bookMatchResults` walks the rows and calls back with the order each one belongs to. The order
// is passed by reference because `applyTrade` shrinks its reservations in place.
void MarginTradingEngine::processMatchResults(Heap* callerHeap) {
  bookMatchResults(callerHeap, [this](const MatchResultRow& result, int direction, UserOrderInfo& order) {
    applyTrade(result, direction, order);
  });
}

// Statuses 0 and 1 are fills, 1 being the last one of the order. Status -2 changes nothing and
// writes no real-time row, while any other status releases the remaining reservation. The
// real-time tables are written after the books have moved, so their rows show the account with
// this result included.
void MarginTradingEngine::applyTrade(const MatchResultRow& result, int direction, UserOrderInfo& order) {
  if (result.status == -2) return;
  if (result.status == 0 || result.status == 1) {
    applyFill(order, result.qty, result.tradePrice, result.status == 1);
  } else {
    // Rejected or cancelled: what the order still holds comes back.
    switch (direction) {
      // Earlier partial fills have already taken their cost out of `frozenCash`, so only the
      // unspent remainder returns to cash. Zeroing it keeps the same money from being returned
      // twice.
      case 1:
        account->cash += order.frozenCash;
        order.frozenCash = 0;
        break;
      // A sale can hold shares in two books at once, so each book gets back its own unfilled part.
      case 2:
        getOrCreateSecuPosition(order.symbol).frozenQty -= order.collateralCloseQty;
        getOrCreateTradingPosition(order.symbol).frozenQty -= order.marginCloseQty;
        order.collateralCloseQty = order.marginCloseQty = 0;
        break;
      // Borrowed openings are released at the price they were frozen at, not at a trade price, so
      // that the same amount comes off. An order for 1000 shares with 400 filled has
      // `pendingOpenQty` 600 left to unfreeze.
      case 3:
        getOrCreateTradingPosition(order.symbol).unfreezeAmount(order.frozenPrice, order.pendingOpenQty);
        order.pendingOpenQty = 0;
        break;
      case 4:
        getOrCreateLendingPosition(order.symbol).unfreezeAmount(order.frozenPrice, order.pendingOpenQty);
        order.pendingOpenQty = 0;
        break;
      case 6:
        getOrCreateTradingPosition(order.symbol).frozenQty -= order.marginCloseQty;
        order.marginCloseQty = 0;
        break;
      case 8:
        getOrCreateLendingPosition(order.symbol).frozenQty -= order.lendingCloseQty;
        order.lendingCloseQty = 0;
        break;
      default:
        break;
    }
  }
  appendRealTimePositions(order);
  const TablePtr& portfolios = realTimeOutputTables.tables[RealTimeOutputTables::TOTAL_PORTFOLIOS];
  if (isOutputTableSet(portfolios)) {
    // `appendPortfolioRow` refreshes the columns of `portfolioSchema`, so it has to run before
    // they are copied into the output table.
    appendPortfolioRow(true, false);
    appendToTable(portfolios,
                  std::vector<ConstantPtr>(portfolioSchema.rowColumns.begin(), portfolioSchema.rowColumns.end()));
  }
}

// Turns negative cash into debt of the given book, leaving cash less owed amounts unchanged: cash
// -3.5 with 10 owed becomes cash 0 with 13.5 owed. Cash of zero or more is left alone.
void MarginTradingEngine::moveShortfallToOwed(MarginPositionBase& book) {
  double& cash = account->cash;
  if (cash >= 0) return;
  book.owedAmount += -cash;
  cash = 0;
}

// Books one fill by direction: the order's reservation shrinks by the filled part, then the
// position, cash and `totalFee` move. Reservations must shrink on every fill, since a later cancel
// in `applyTrade` gives back whatever the order still records.
void MarginTradingEngine::applyFill(UserOrderInfo& order, long long qty, double price, bool finalFill) {
  double& cash = account->cash;
  const double rate = feeRate(order.direction);
  const double value = static_cast<double>(qty) * price;
  switch (order.direction) {
    case 1: {
      MarginSecuPositionBook& collateral = getOrCreateSecuPosition(order.symbol);
      const double cost = value * (1 + rate);
      // A partial fill is paid from the frozen money and leaves cash alone. Suppose 10050 is
      // frozen for 1000 shares at a rate of 0.001: 400 filled at 10 cost 4004, leaving 6046, and
      // the last 600 cost 6006, so 40 returns to cash. If the last cost exceeds what is frozen,
      // cash drops by the difference.
      if (!finalFill) {
        order.frozenCash -= cost;
      } else {
        // What the buy froze beyond its cost comes back with the last fill.
        cash += order.frozenCash - cost;
        order.frozenCash = 0;
        moveShortfallToOwed(collateral);
      }
      totalFee += value * rate;
      collateral.applyTrade(1, qty, price);
      break;
    }
    case 2: {
      // Margin-bought shares are sold before collateral. With `marginCloseQty` 300, a fill of 500
      // takes 300 from the margin-buy book and 200 from collateral.
      const long long fromMarginBuy = std::min(qty, order.marginCloseQty);
      // Must be computed before `marginCloseQty` is reduced below. It goes negative when the
      // margin-bought part alone covers the fill, and the `> 0` test then skips the collateral
      // branch.
      const long long fromCollateral = qty - order.marginCloseQty;
      if (fromMarginBuy > 0) {
        MarginTradingPositionBook& marginBuy = getOrCreateTradingPosition(order.symbol);
        order.marginCloseQty -= fromMarginBuy;
        marginBuy.frozenQty -= fromMarginBuy;
        // The proceeds are not added to cash here: cash and the lending surplus are handed to the
        // book's close. The collateral branch below credits cash itself.
        marginBuy.closeBySell(price, fromMarginBuy, rate, cash, lendingSurplusFunds);
        totalFee += static_cast<double>(fromMarginBuy) * price * rate;
      }
      if (fromCollateral > 0) {
        MarginSecuPositionBook& collateral = getOrCreateSecuPosition(order.symbol);
        const double sold = static_cast<double>(fromCollateral) * price;
        order.collateralCloseQty -= fromCollateral;
        collateral.frozenQty -= fromCollateral;
        collateral.applyTrade(2, fromCollateral, price);
        cash += sold * (1 - rate);
        totalFee += sold * rate;
      }
      break;
    }
    case 3:
    case 4:
      // The fee of an opening with borrowed money or shares is taken from cash.
      if (order.direction == 3)
        getOrCreateTradingPosition(order.symbol).openMarginBuy(order.frozenPrice, qty, price, qty, rate);
      else
        getOrCreateLendingPosition(order.symbol).openShortSell(order.frozenPrice, qty, price, qty, rate);
      // Only the still unfilled quantity stays pending, which is what a cancel later unfreezes at
      // `frozenPrice`.
      order.pendingOpenQty -= qty;
      totalFee += value * rate;
      cash -= value * rate;
      break;
    case 6: {
      MarginTradingPositionBook& marginBuy = getOrCreateTradingPosition(order.symbol);
      // The order's hold and the book's `frozenQty` fall by the same quantity, which keeps the
      // book's frozen total in step with its open orders.
      order.marginCloseQty -= qty;
      marginBuy.frozenQty -= qty;
      marginBuy.closeBySell(price, qty, rate, cash, lendingSurplusFunds);
      totalFee += value * rate;
      break;
    }
    case 8: {
      SecuLendingPositionBook& lending = getOrCreateLendingPosition(order.symbol);
      order.lendingCloseQty -= qty;
      lending.frozenQty -= qty;
      lending.closeByBuy(price, qty, rate, cash, lendingSurplusFunds);
      totalFee += value * rate;
      break;
    }
    default:  // repayments and direct returns never reach the simulator
      break;
  }
}

// Books a repayment at once, without the simulator. `order.price` carries the money amount to
// repay, not a share price, and `paid` is what `repayDebt` reports for it. The strategy gets an
// order callback before the debt moves, another with status 1 afterwards, and then a trade
// message.
void MarginTradingEngine::bookRepayment(Heap* callerHeap, UserOrderInfo& order) {
  order.orderTime = lastQuotationTime;
  callOnOrder(callerHeap, order);
  const double amount = order.price;
  const double paid = getOrCreateTradingPosition(order.symbol).repayDebt(account->cash, amount);
  order.orderType = 0;
  order.orderQty = 0;
  long long seqNum = 0, tradeSeqNum = LLONG_MIN;
  // Has to come before the trade message, which passes on the `seqNum` and `tradeSeqNum` declared
  // for this row.
  fillOrderRow(order, false, seqNum, tradeSeqNum, paid, std::string(), OrderSideValues());
  order.status = 1;
  callOnOrder(callerHeap, order);
  const double fee = computeTotalFee(order);
  // Compiled strategies receive the trade through the builder's current-trade state, others as a
  // dictionary; both carry the requested amount as well as the paid one.
  if (config.jit) {
    tradeMessageBuilder.setCurrentTrade(order, amount, order.orderTime, paid, 0, fee);
    tradeMessageBuilder.buildMessageJIT(callerHeap, Falcore::toFalcoreValue(jitContext.instance), order.account,
                                        seqNum, tradeSeqNum);
  } else {
    tradeMessageBuilder.callOnTrade(callerHeap, context,
                                    tradeMessageBuilder.buildTradeMessageDict(order, amount, order.orderTime, paid, 0,
                                                                              fee, seqNum, tradeSeqNum, userOrders,
                                                                              -1));
  }
}

// Returns borrowed shares out of the account's own holdings without the simulator. The price is
// read once, so the sale of the holdings and the closing of the borrowed position use the same
// value.
void MarginTradingEngine::bookDirectReturn(Heap* callerHeap, UserOrderInfo& order) {
  const double price = lastPriceOf(order.symbol);
  order.orderTime = lastQuotationTime;
  callOnOrder(callerHeap, order);
  double& cash = account->cash;
  const double rate = feeRate(2);
  const long long q = order.orderQty;
  MarginSecuPositionBook& collateral = getOrCreateSecuPosition(order.symbol);
  // The returned shares leave the holdings as a sale at the last price, margin-bought
  // shares first unless repayments leave them alone.
  long long fromMarginBuy = 0;
  if (!config.repayWithoutMarginBuy) {
    MarginTradingPositionBook& marginBuy = getOrCreateTradingPosition(order.symbol);
    // Capped at the closable quantity, with collateral supplying the rest: returning 500 with 300
    // closable takes 300 here and 200 from collateral. With `repayWithoutMarginBuy` set, all 500
    // come from collateral.
    fromMarginBuy = std::min(q, marginBuy.closableQuantity());
    if (fromMarginBuy > 0) {
      marginBuy.closeBySell(price, fromMarginBuy, rate, cash, lendingSurplusFunds);
      totalFee += static_cast<double>(fromMarginBuy) * price * rate;
    }
  }
  const long long fromCollateral = q - fromMarginBuy;
  if (fromCollateral > 0) {
    const double sold = static_cast<double>(fromCollateral) * price;
    collateral.applyTrade(7, fromCollateral, price);
    cash += sold * (1 - rate);
    totalFee += sold * rate;
  }
  // ... and close the borrowed position as a purchase at the same price.
  getOrCreateLendingPosition(order.symbol).closeByBuy(price, q, rate, cash, lendingSurplusFunds);
  totalFee += static_cast<double>(q) * price * rate;
  // Runs after all the books and cash have moved, so whatever it reports reflects the finished
  // return.
  bookPositionUpdate(callerHeap, order, price, 0.0);
}

// Writes the order's symbol to each real-time position table that is set, and returns before
// building anything when none is.
void MarginTradingEngine::appendRealTimePositions(const UserOrderInfo& order) {
  const auto& tables = realTimeOutputTables.tables;
  const TablePtr& trading = tables[RealTimeOutputTables::TRADING_POSITION];
  const TablePtr& collateral = tables[RealTimeOutputTables::SECU_POSITION];
  const TablePtr& lending = tables[RealTimeOutputTables::SECU_LENDING_POSITION];
  if (!isOutputTableSet(trading) && !isOutputTableSet(collateral) && !isOutputTableSet(lending)) return;
  VectorPtr symbols = Util::createVector(DT_STRING, 0, 1);
  symbols->appendString(&order.symbol, 1);
  // The queries answer tables whatever the engine's own form.
  const bool backtester = config.createdByBacktester, jit = config.jit;
  // These flags are shared engine state, so they are saved first and changed only for the queries
  // below.
  config.createdByBacktester = config.jit = false;
  struct Restore {
    BacktestConfig& config;
    bool backtester, jit;
    // Restoring in a destructor puts both flags back even when a query or an append throws;
    // otherwise the engine would go on running in the wrong form.
    ~Restore() {
      config.createdByBacktester = backtester;
      config.jit = jit;
    }
  } restore{config, backtester, jit};
  if (isOutputTableSet(trading)) appendRow(trading, getMarginPosition(MarginPositionKind::MARGIN_BUY, symbols));
  if (isOutputTableSet(collateral)) appendRow(collateral, getMarginPosition(MarginPositionKind::COLLATERAL, symbols));
  if (isOutputTableSet(lending)) appendRow(lending, getMarginPosition(MarginPositionKind::LENDING, symbols));
}

}  // namespace vlm::BacktestPlugin
