#include "plugins/matching_engine/core/order_details.h"

#include "engine/tables/table.h"
#include "engine_support/logger.h"

namespace vlm::MatchingEnginePlugin {

namespace order_details_detail {

void put(RowAppender& rows, size_t c, INDEX row, long long value, int) { rows.setLong(c, row, value); }
void put(RowAppender& rows, size_t c, INDEX row, double value, int) { rows.setDouble(c, row, value); }
void put(RowAppender& rows, size_t c, INDEX row, const int128& value, int scale) {
  rows.column(c).setDecimal128(row, scale, value);
}
void putInt(RowAppender& rows, size_t c, INDEX row, long long value) {
  rows.setInt(c, row, value == LONG_NULL ? INT_NULL : static_cast<int>(value));
}

}  // namespace order_details_detail

using namespace order_details_detail;

void logOrderRefusal(int status, const std::string& message) {
  if (!log_inst.enabled(LOG_DEBUG)) return;
  if (status == STATUS_REJECTED)
    log_inst.print(LOG_DEBUG, " [PluginMatchingEngineSimulator] ", "[PLUGIN::MatchingEngineSimulator]: ",
                   "reject user order: ", message);
  else if (status == STATUS_CANCEL_REJECTED)
    log_inst.print(LOG_DEBUG, " [PluginMatchingEngineSimulator] ", "[PLUGIN::MatchingEngineSimulator]: ",
                   "reject cancel user order: ", message);
}

OrderDetailWriter::OrderDetailWriter(const TablePtr& orderDetails, const OrderDetailLayout& layout, int decimalScale)
    : single_(orderDetails),
      batch_(orderDetails),
      batchable_(orderDetails->getTableType() == BASICTBL || orderDetails->getTableType() == REALTIMETBL),
      layout_(layout),
      scale_(decimalScale) {}

template <class Price, class Quantity>
size_t OrderDetailWriter::fillBase(RowAppender& rows, const OrderDetail<Price, Quantity>& r, INDEX row) {
  rows.setLong(0, row, r.orderId);
  rows.column(1).setString(row, r.symbol);
  rows.setInt(2, row, r.direction);
  rows.setLong(3, row, r.sendingTime);
  put(rows, 4, row, r.limitPrice, scale_);
  put(rows, 5, row, r.orderQty, scale_);
  rows.setLong(6, row, r.tradeTime);
  put(rows, 7, row, r.tradePrice, scale_);
  put(rows, 8, row, r.tradeQty, scale_);
  rows.setInt(9, row, r.status);
  rows.setLong(10, row, r.receiveTime);
  return 11;
}

template <class Price, class Quantity>
void OrderDetailWriter::fillTail(RowAppender& rows, const OrderDetail<Price, Quantity>& r, size_t at, INDEX row) {
  if (layout_.extraLong) rows.setLong(at++, row, r.extraLong);
  if (layout_.rejectInfo) rows.column(at++).setString(row, r.rejectInfo);
  if (layout_.queuePosition) {
    put(rows, at++, row, r.openVolumeWithBetterPrice, scale_);
    put(rows, at++, row, r.openVolumeWithWorsePrice, scale_);
    put(rows, at++, row, r.openVolumeAtOrderPrice, scale_);
    put(rows, at++, row, r.priorOpenVolumeAtOrderPrice, scale_);
    putInt(rows, at++, row, r.depthWithBetterPrice);
  }
  if (layout_.extraInt) rows.setInt(at++, row, r.extraInt);
  if (layout_.seqNum) rows.setLong(at++, row, r.seqNum);
  if (layout_.latency) {
    rows.setLong(at++, row, r.insertTime);
    rows.setLong(at++, row, r.startMatchTime);
    rows.setLong(at++, row, r.endMatchTime);
  }
}

void OrderDetailWriter::fill(RowAppender& rows, const StockOrderDetail& record, INDEX row) {
  size_t at = fillBase(rows, record, row);
  if (layout_.yield) rows.setDouble(at++, row, 0.0);
  if (layout_.quoteParty) rows.column(at++).setString(row, "");
  fillTail(rows, record, at, row);
}

void OrderDetailWriter::fill(RowAppender& rows, const XBondOrderDetail& record, INDEX row) {
  size_t at = fillBase(rows, record, row);
  if (layout_.yield) rows.setDouble(at++, row, record.yield);
  if (layout_.quoteParty) rows.column(at++).setString(row, record.quoteParty);
  fillTail(rows, record, at, row);
}

void OrderDetailWriter::fill(RowAppender& rows, const CryptoOrderDetail& record, INDEX row) {
  fillTail(rows, record, fillBase(rows, record, row), row);
}

}  // namespace vlm::MatchingEnginePlugin
