// The simulator's results booked into the bond account: a bid fill pays from the cash
// its order reserved and opens lots, an ask fill releases reserved bonds, closes lots and
// credits the proceeds net of commission and tax; an order that ends gives back what it
// still holds. onOrder hears every state, onTrade every fill of the batch.
#include "engine/values/dictionary.h"
#include "plugins/backtest/bond/bond_backtest_engine.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/output_tables.h"

namespace vlm::BacktestPlugin {

void BondBacktestEngine::onMatchResult(std::vector<ConstantPtr>& columns) {
  // The simulator reuses its output columns: each row is kept as values of its own.
  splitMatchResultRows(columns, pendingMatchResults);
  // Rows arriving during an insertion are booked once the insertion is over; any other
  // row is booked now.
  if (!acceptingMatchResults) processMatchResults(heap);
}

void BondBacktestEngine::processMatchResults(Heap* callerHeap) {
  bookMatchResults(
      callerHeap,
      [this, callerHeap](const MatchResultRow& result, int, UserOrderInfo& order) {
        bookMatchResult(callerHeap, result, order);
      },
      true);
}

void BondBacktestEngine::bookMatchResult(Heap* callerHeap, const MatchResultRow& result, UserOrderInfo& order) {
  if (order.status == -2) return;
  BondPositionBook& book = getOrCreatePosition(result.symbol);
  if (result.status != 0 && result.status != 1) {
    // Cancelled or refused: what the order still holds comes back.
    account->cash += order.frozenCash;
    order.frozenCash = 0;
    book.frozenQty -= order.frozenCloseQty;
    order.frozenCloseQty = 0;
    return;
  }
  const long long q = result.qty;
  const double p = result.tradePrice;
  switch (result.direction) {
    case 1: {
      const double cost = static_cast<double>(q) * p * (1 + config.commission);
      if (order.status == 0) {
        order.frozenCash -= cost;
      } else {
        account->cash += order.frozenCash - cost;
        order.frozenCash = 0;
      }
      book.openLots(q, p);
      break;
    }
    case 2:
      book.frozenQty -= q;
      order.frozenCloseQty -= q;
      account->cash += (1 - config.commission - config.tax) * (static_cast<double>(q) * p);
      book.closeLots(q, p);
      break;
    default:
      throwBacktestError("Unknown direction " + std::to_string(result.direction));
  }
  appendRealTimeRows(callerHeap, order.symbol);
}

void BondBacktestEngine::appendRealTimeRows(Heap* callerHeap, const std::string& symbol) {
  const TablePtr& positionOutput = realTimeOutputTables.tables[RealTimeOutputTables::POSITION];
  if (positionOutput && !positionOutput->isNull()) {
    // The position row as a table row, whatever form the engine answers queries in.
    PositionRow row;
    valuePosition(callerHeap, symbol, false, row);
    appendRow(positionOutput, appendPositionRow(positionSchema, row, true));
  }
  const TablePtr& portfolioOutput = realTimeOutputTables.tables[RealTimeOutputTables::TOTAL_PORTFOLIOS];
  if (portfolioOutput && !portfolioOutput->isNull()) {
    writeBondPortfolioRow(true, false);
    appendToTable(portfolioOutput, std::vector<ConstantPtr>(portfolioSchema.rowColumns.begin(),
                                                            portfolioSchema.rowColumns.end()));
  }
}

}  // namespace vlm::BacktestPlugin
