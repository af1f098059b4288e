// Booking a batch of simulator results, the part every asset engine shares: each row
// updates its user order, is booked by the engine, written to the trade details and
// reported to onOrder (fills also to onTrade, once the batch is through).
#include <climits>

#include "plugins/backtest/core/backtest_engine.h"

namespace vlm::BacktestPlugin {

void BacktestEngine::bookMatchResultBatch(Heap* callerHeap, MatchResultBatch& batch, const ResultBooking& book) {
  std::vector<long long> retired;
  for (SimulatorResultRow& row : batch.rows) {
    MatchResultRow result = readMatchResultRow(row);
    long long orderId = getUserOrderId(result);
    UserOrderInfo* order = getUserOrder(result, orderId);
    if (!order) continue;
    if (order->status != 4) book(result, *order);
    long long seqNum = 0, tradeSeqNum = LLONG_MIN;
    fillOrderStatusRow(row, *order, seqNum, tradeSeqNum, 0);
    if (order->status == 0 || order->status == 1) {
      const double fee = computeTotalFee(*order);
      if (config.jit) {
        batch.setCurrentTrade(*order, row, fee);
        batch.tradeRecords.push_back(batch.currentTrade);
      } else {
        ConstantPtr message = tradeMessageBuilder.buildTradeMessageDict(
            *order, result.limitPrice, result.tradeTime, result.tradePrice, result.qty, fee, seqNum, tradeSeqNum,
            userOrders, -1);
        batch.tradeMessages->append(message);
      }
    }
    retireUserOrder(orderId, *order, retired);
    callOnOrder(callerHeap, *order);
  }
  callOnTrade(callerHeap, batch);
  for (long long id : retired) userOrders.erase(id);
}

bool BacktestEngine::keepMatchResults(std::vector<ConstantPtr>& columns) {
  for (SimulatorResultRow& row : splitMatchResultRows(columns)) pendingMatchResults.push_back(std::move(row));
  return !acceptingMatchResults;
}

void BacktestEngine::bookPendingResults(const std::function<void()>& bookPending) {
  if (pendingMatchResults.empty() || processingMatchResults) return;
  processingMatchResults = true;
  struct EndProcessing {
    bool& flag;
    ~EndProcessing() { flag = false; }
  } endProcessing{processingMatchResults};
  bookPending();
}

}  // namespace vlm::BacktestPlugin
