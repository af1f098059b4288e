// Booking simulator results, the part every asset engine shares: each row updates its
// user order, is booked by the engine, written to the trade details and reported to
// onOrder (fills also to onTrade, once the batch is through).
#include <climits>

#include "engine/values/containers.h"
#include "plugins/backtest/core/backtest_engine.h"

namespace vlm::BacktestPlugin {

bool BacktestEngine::bookMatchResults(Heap* callerHeap, const ResultBooking& book, bool sidedFills) {
  if (pendingMatchResults.empty() || processingMatchResults) return false;
  processingMatchResults = true;
  struct EndProcessing {
    bool& flag;
    ~EndProcessing() { flag = false; }
  } endProcessing{processingMatchResults};
  // Orders a callback submits meanwhile report into pendingMatchResults: their rows form
  // the next batch.
  while (!pendingMatchResults.empty()) {
    MatchResultBatch batch(pendingMatchResults, &spareResultRows, &spareTradeMessages);
    std::vector<long long>& retired = retiredInBatch;
    retired.clear();
    for (SimulatorResultRow& row : batch.rows) {
      MatchResultRow result = readMatchResultRow(row);
      long long orderId = getUserOrderId(result);
      UserOrderInfo* order = getUserOrder(result, orderId);
      if (!order) continue;
      if (order->status != 4) book(result, order->direction, *order);
      long long seqNum = 0, tradeSeqNum = LLONG_MIN;
      fillOrderStatusRow(row, *order, seqNum, tradeSeqNum, sidedFills ? result.direction : 0);
      if (order->status == 0 || order->status == 1) {
        const double fee = computeTotalFee(*order);
        if (config.jit) {
          batch.setCurrentTrade(*order, row, fee);
          batch.tradeRecords.push_back(batch.currentTrade);
        } else if (tradeMessageBuilder.hasCallback() || order->motherAlgoType == 8) {
          // (A side order's trade also updates its algorithm order.)
          batch.tradeMessages->append(tradeMessageBuilder.buildTradeMessageDict(
              *order, result.limitPrice, result.tradeTime, result.tradePrice, result.qty, fee, seqNum, tradeSeqNum,
              userOrders, sidedFills ? result.direction : -1));
        }
      }
      retireUserOrder(orderId, *order, retired);
      callOnOrder(callerHeap, *order);
    }
    callOnTrade(callerHeap, batch);
    dropUserOrders(retired);
  }
  return true;
}

bool BacktestEngine::keepMatchResults(std::vector<ConstantPtr>& columns) {
  splitMatchResultRows(columns, pendingMatchResults, &spareResultRows);
  return !acceptingMatchResults;
}

}  // namespace vlm::BacktestPlugin
