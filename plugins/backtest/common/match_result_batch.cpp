#include "plugins/backtest/common/match_result_batch.h"

#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::BacktestPlugin {

namespace {
enum ResultColumn { RESULT_ORDER_PRICE = 4, RESULT_TRADE_TIME = 6, RESULT_TRADE_PRICE = 7, RESULT_TRADE_QTY = 8 };

// The spare list when no one but the spare slot holds it, else a new pooled list.
VectorPtr takeTradeMessageList(VectorPtr* spareList, size_t capacity) {
  if (spareList && *spareList && (*spareList)->refCount() == 1) return std::move(*spareList);
  VectorPtr list = Util::createVector(DT_ANY, 0, static_cast<INDEX>(capacity));
  // It holds pooled trade dictionaries: a strategy keeping the list keeps a copy.
  list->setPooled(true);
  return list;
}
}  // namespace

MatchResultBatch::MatchResultBatch(std::vector<SimulatorResultRow>& source, std::vector<SimulatorResultRow>* spares,
                                   VectorPtr* spareList)
    : rows(std::move(source)),
      tradeMessages(takeTradeMessageList(spareList, rows.size())),
      spares_(spares),
      spareList_(spareList),
      listFlags_(tradeMessages->getFlags()) {
  source.clear();
  if (spareList_) *spareList_ = VectorPtr();
}

MatchResultBatch::~MatchResultBatch() {
  // The list goes back only when this batch alone holds it (no callback kept it) and the
  // slot is free (a batch booked meanwhile may have handed its own back already); emptied
  // so that the trade dictionaries it held are free for the next messages.
  if (spareList_ && !*spareList_ && tradeMessages && tradeMessages->refCount() == 1 &&
      tradeMessages->getFlags() == listFlags_) {
    tradeMessages->clear();
    *spareList_ = std::move(tradeMessages);
  }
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
