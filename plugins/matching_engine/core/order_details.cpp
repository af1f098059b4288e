#include "plugins/matching_engine/core/order_details.h"

#include "engine/tables/table.h"

namespace vlm::MatchingEnginePlugin {

namespace order_details_detail {

const char* const kAppendFailure = "append matchResult Table Fail for ";

void put(Vector& v, long long value, int) { v.setLong(0, value); }
void put(Vector& v, double value, int) { v.setDouble(0, value); }
void put(Vector& v, const int128& value, int scale) { v.setDecimal128(0, scale, value); }
void putInt(Vector& v, long long value) {
  v.setInt(0, value == LONG_NULL ? INT_NULL : static_cast<int>(value));
}

}  // namespace order_details_detail

using namespace order_details_detail;

OrderDetailWriter::OrderDetailWriter(const TablePtr& orderDetails, const OrderDetailLayout& layout, int decimalScale)
    : rows_(orderDetails), layout_(layout), scale_(decimalScale) {}

template <class Price, class Quantity>
size_t OrderDetailWriter::fillBase(const OrderDetail<Price, Quantity>& r) {
  rows_.column(0).setLong(0, r.orderId);
  rows_.column(1).setString(0, r.symbol);
  rows_.column(2).setInt(0, r.direction);
  rows_.column(3).setLong(0, r.sendingTime);
  put(rows_.column(4), r.limitPrice, scale_);
  put(rows_.column(5), r.orderQty, scale_);
  rows_.column(6).setLong(0, r.tradeTime);
  put(rows_.column(7), r.tradePrice, scale_);
  put(rows_.column(8), r.tradeQty, scale_);
  rows_.column(9).setInt(0, r.status);
  rows_.column(10).setLong(0, r.receiveTime);
  return 11;
}

template <class Price, class Quantity>
void OrderDetailWriter::fillTail(const OrderDetail<Price, Quantity>& r, size_t at) {
  if (layout_.extraLong) rows_.column(at++).setLong(0, r.extraLong);
  if (layout_.rejectInfo) rows_.column(at++).setString(0, r.rejectInfo);
  if (layout_.queuePosition) {
    put(rows_.column(at++), r.openVolumeWithBetterPrice, scale_);
    put(rows_.column(at++), r.openVolumeWithWorsePrice, scale_);
    put(rows_.column(at++), r.openVolumeAtOrderPrice, scale_);
    put(rows_.column(at++), r.priorOpenVolumeAtOrderPrice, scale_);
    putInt(rows_.column(at++), r.depthWithBetterPrice);
  }
  if (layout_.extraInt) rows_.column(at++).setInt(0, r.extraInt);
  if (layout_.seqNum) rows_.column(at++).setLong(0, r.seqNum);
  if (layout_.latency) {
    rows_.column(at++).setLong(0, r.insertTime);
    rows_.column(at++).setLong(0, r.startMatchTime);
    rows_.column(at++).setLong(0, r.endMatchTime);
  }
  rows_.append(kAppendFailure);
}

void OrderDetailWriter::append(const StockOrderDetail& record) {
  size_t at = fillBase(record);
  if (layout_.yield) rows_.column(at++).setDouble(0, 0.0);
  if (layout_.quoteParty) rows_.column(at++).setString(0, "");
  fillTail(record, at);
}

void OrderDetailWriter::append(const XBondOrderDetail& record) {
  size_t at = fillBase(record);
  if (layout_.yield) rows_.column(at++).setDouble(0, record.yield);
  if (layout_.quoteParty) rows_.column(at++).setString(0, record.quoteParty);
  fillTail(record, at);
}

void OrderDetailWriter::append(const CryptoOrderDetail& record) { fillTail(record, fillBase(record)); }

}  // namespace vlm::MatchingEnginePlugin
