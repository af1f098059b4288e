#include "plugins/matching_engine/core/order_details.h"

#include "engine/tables/table.h"

namespace vlm::MatchingEnginePlugin {

namespace order_details_detail {

void put(Vector& v, INDEX row, long long value, int) { v.setLong(row, value); }
void put(Vector& v, INDEX row, double value, int) { v.setDouble(row, value); }
void put(Vector& v, INDEX row, const int128& value, int scale) { v.setDecimal128(row, scale, value); }
void putInt(Vector& v, INDEX row, long long value) {
  v.setInt(row, value == LONG_NULL ? INT_NULL : static_cast<int>(value));
}

}  // namespace order_details_detail

using namespace order_details_detail;

OrderDetailWriter::OrderDetailWriter(const TablePtr& orderDetails, const OrderDetailLayout& layout, int decimalScale)
    : single_(orderDetails),
      batch_(orderDetails),
      batchable_(orderDetails->getTableType() == BASICTBL || orderDetails->getTableType() == REALTIMETBL),
      layout_(layout),
      scale_(decimalScale) {}

template <class Price, class Quantity>
size_t OrderDetailWriter::fillBase(RowAppender& rows, const OrderDetail<Price, Quantity>& r, INDEX row) {
  rows.column(0).setLong(row, r.orderId);
  rows.column(1).setString(row, r.symbol);
  rows.column(2).setInt(row, r.direction);
  rows.column(3).setLong(row, r.sendingTime);
  put(rows.column(4), row, r.limitPrice, scale_);
  put(rows.column(5), row, r.orderQty, scale_);
  rows.column(6).setLong(row, r.tradeTime);
  put(rows.column(7), row, r.tradePrice, scale_);
  put(rows.column(8), row, r.tradeQty, scale_);
  rows.column(9).setInt(row, r.status);
  rows.column(10).setLong(row, r.receiveTime);
  return 11;
}

template <class Price, class Quantity>
void OrderDetailWriter::fillTail(RowAppender& rows, const OrderDetail<Price, Quantity>& r, size_t at, INDEX row) {
  if (layout_.extraLong) rows.column(at++).setLong(row, r.extraLong);
  if (layout_.rejectInfo) rows.column(at++).setString(row, r.rejectInfo);
  if (layout_.queuePosition) {
    put(rows.column(at++), row, r.openVolumeWithBetterPrice, scale_);
    put(rows.column(at++), row, r.openVolumeWithWorsePrice, scale_);
    put(rows.column(at++), row, r.openVolumeAtOrderPrice, scale_);
    put(rows.column(at++), row, r.priorOpenVolumeAtOrderPrice, scale_);
    putInt(rows.column(at++), row, r.depthWithBetterPrice);
  }
  if (layout_.extraInt) rows.column(at++).setInt(row, r.extraInt);
  if (layout_.seqNum) rows.column(at++).setLong(row, r.seqNum);
  if (layout_.latency) {
    rows.column(at++).setLong(row, r.insertTime);
    rows.column(at++).setLong(row, r.startMatchTime);
    rows.column(at++).setLong(row, r.endMatchTime);
  }
}

void OrderDetailWriter::fill(RowAppender& rows, const StockOrderDetail& record, INDEX row) {
  size_t at = fillBase(rows, record, row);
  if (layout_.yield) rows.column(at++).setDouble(row, 0.0);
  if (layout_.quoteParty) rows.column(at++).setString(row, "");
  fillTail(rows, record, at, row);
}

void OrderDetailWriter::fill(RowAppender& rows, const XBondOrderDetail& record, INDEX row) {
  size_t at = fillBase(rows, record, row);
  if (layout_.yield) rows.column(at++).setDouble(row, record.yield);
  if (layout_.quoteParty) rows.column(at++).setString(row, record.quoteParty);
  fillTail(rows, record, at, row);
}

void OrderDetailWriter::fill(RowAppender& rows, const CryptoOrderDetail& record, INDEX row) {
  fillTail(rows, record, fillBase(rows, record, row), row);
}

}  // namespace vlm::MatchingEnginePlugin
