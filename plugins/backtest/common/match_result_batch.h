// One batch of simulator results as an engine processes it: the result rows, the trade
// messages built from them, and the trade being booked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/backtest/common/message_builders.h"

namespace vlm::BacktestPlugin {

// A simulator result row: one value per column of the trade table the simulator writes
// (matchTradeColumnNames first: orderId, symbol, direction, sendTime, orderPrice,
// orderQty, tradeTime, tradePrice, tradeQty, orderStatus, ...).
using SimulatorResultRow = std::vector<ConstantPtr>;

struct MatchResultBatch {
  // Takes the rows over, leaving `rows` empty; when done, hands them to `spares` (when
  // given) for the next batches to refill. The trade message list is taken from
  // `spareList` when it holds one nobody else holds (leaving it empty, so a batch booked
  // meanwhile makes its own), and handed back emptied when done unless someone kept it.
  explicit MatchResultBatch(std::vector<SimulatorResultRow>& rows, std::vector<SimulatorResultRow>* spares = nullptr,
                            VectorPtr* spareList = nullptr);
  ~MatchResultBatch();
  MatchResultBatch(const MatchResultBatch&) = delete;
  MatchResultBatch& operator=(const MatchResultBatch&) = delete;
  // The trade of `order` that `row` reports (order price, time, trade price and quantity
  // from the row), with `totalFee`.
  void setCurrentTrade(const UserOrderInfo& order, const SimulatorResultRow& row, double totalFee);

  std::vector<SimulatorResultRow> rows;
  VectorPtr tradeMessages;  // ANY vector of the batch's trade dictionaries
  BacktestTradeRecord currentTrade;
  std::vector<BacktestTradeRecord> tradeRecords;  // the compiled path's trades

 private:
  std::vector<SimulatorResultRow>* spares_;
  VectorPtr* spareList_;
  uint32_t listFlags_;  // the list's header as made: a list changed since is not reused
};

}  // namespace vlm::BacktestPlugin
