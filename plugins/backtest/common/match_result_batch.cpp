#include "plugins/backtest/common/match_result_batch.h"

#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::BacktestPlugin {

namespace {
enum ResultColumn { RESULT_ORDER_PRICE = 4, RESULT_TRADE_TIME = 6, RESULT_TRADE_PRICE = 7, RESULT_TRADE_QTY = 8 };
}  // namespace

MatchResultBatch::MatchResultBatch(std::vector<SimulatorResultRow>& source, std::vector<SimulatorResultRow>* spares)
    : rows(std::move(source)),
      tradeMessages(Util::createVector(DT_ANY, 0, static_cast<INDEX>(rows.size()))),
      spares_(spares) {
  source.clear();
  // It holds pooled trade dictionaries: a strategy keeping the list keeps a copy.
  tradeMessages->setPooled(true);
}

MatchResultBatch::~MatchResultBatch() {
  if (!spares_) return;
  // A bounded number is kept: enough for the rows one insertion or one quotation reports.
  constexpr size_t kMaxSpares = 4096;
  for (SimulatorResultRow& row : rows) {
    if (spares_->size() >= kMaxSpares) break;
    spares_->push_back(std::move(row));
  }
}

void MatchResultBatch::setCurrentTrade(const UserOrderInfo& order, const SimulatorResultRow& row, double totalFee) {
  currentTrade = makeTradeRecord(order, row.at(RESULT_ORDER_PRICE)->getDouble(), row.at(RESULT_TRADE_TIME)->getLong(),
                                 row.at(RESULT_TRADE_PRICE)->getDouble(), row.at(RESULT_TRADE_QTY)->getLong(), totalFee);
}

}  // namespace vlm::BacktestPlugin
