#include "plugins/backtest/common/match_result_batch.h"

#include "engine/util/util.h"
#include "engine/values/element_convert.h"
#include "engine/values/fixed_vector.h"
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
      source_(&source),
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
  if (spares_) {
    // A bounded number is kept: enough for the rows one insertion or one quotation reports.
    constexpr size_t kMaxSpares = 4096;
    for (SimulatorResultRow& row : rows) {
      if (spares_->size() >= kMaxSpares) break;
      spares_->push_back(std::move(row));
    }
  }
  // The next results go into this batch's room unless rows came meanwhile.
  rows.clear();
  if (source_->empty() && source_->capacity() < rows.capacity()) source_->swap(rows);
}

void MatchResultBatch::setCurrentTrade(const UserOrderInfo& order, const SimulatorResultRow& row, double totalFee) {
  currentTrade = makeTradeRecord(order, row.at(RESULT_ORDER_PRICE).getDouble(), row.at(RESULT_TRADE_TIME).getLong(),
                                 row.at(RESULT_TRADE_PRICE).getDouble(), row.at(RESULT_TRADE_QTY).getLong(), totalFee);
}

void ResultCell::read(const Constant& column, INDEX r, Kind kind, bool plain) {
  type_ = column.getType();
  kind_ = kind;
  switch (kind) {
    case Kind::Int: int_ = plain ? static_cast<const FixedVector<int>&>(column).data()[r] : column.getInt(r); break;
    case Kind::Long:
      long_ = plain ? static_cast<const FixedVector<long long>&>(column).data()[r] : column.getLong(r);
      break;
    case Kind::Double:
      double_ = plain ? static_cast<const FixedVector<double>&>(column).data()[r] : column.getDouble(r);
      break;
    case Kind::Text: text_ = column.getString(r); break;
    case Kind::Other: other_ = static_cast<const Vector&>(column).getSubVector(r, 1); return;
  }
  other_ = ConstantPtr();
}

ResultCell ResultCell::of(const ConstantPtr& value) {
  ResultCell cell;
  if (value->isVector()) {
    cell.read(*value, 0, kindOf(value->getType()), false);
  } else {
    VectorPtr one = Util::createVector(value->getType(), 0, 1);
    one->append(value);
    cell.read(*one, 0, kindOf(value->getType()), false);
  }
  return cell;
}

bool ResultCell::isNull() const {
  switch (kind_) {
    case Kind::Int: return isNullValue(int_);
    case Kind::Long: return isNullValue(long_);
    case Kind::Double: return isNullValue(double_);
    default: return toConstant()->isNull(0);
  }
}

ConstantPtr ResultCell::toConstant() const {
  if (kind_ == Kind::Other) return other_;
  VectorPtr one = Util::createVector(type_, 1);
  switch (kind_) {
    case Kind::Int: one->setInt(0, int_); break;
    case Kind::Long: one->setLong(0, long_); break;
    case Kind::Double: one->setDouble(0, double_); break;
    default: one->setString(0, text_); break;
  }
  one->setNullFlag(one->isNull(0));
  return one;
}

}  // namespace vlm::BacktestPlugin
