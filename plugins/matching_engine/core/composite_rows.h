// Rows of the composite output table ("outputOrderDetailsAndSnapshot"): an INT kind and
// a BLOB. Kind 1 carries one order-detail record as a one-row table in the bytes that
// `dumps` writes (so Python can `loads` it): OrderSysID, Symbol, Direction, SendingTime,
// LimitPrice, VolumeTotalOriginal, TradeTime, TradePrice, VolumeTraded, OrderStatus,
// OrderReceiveTime, and InsertTime, StartMatchTime, EndMatchTime with "outputTimeInfo".
#pragma once

#include "plugins/matching_engine/core/order_details.h"
#include "plugins/matching_engine/core/row_appender.h"

namespace vlm::MatchingEnginePlugin {

class CompositeWriter {
 public:
  CompositeWriter() = default;
  CompositeWriter(const TablePtr& composite, bool latencyColumns);
  bool enabled() const noexcept { return row_.bound(); }
  // Appends the kind-1 row of `record`. A refused append raises "append composite Table
  // Fail for " and the table's error text.
  void appendOrderDetail(const StockOrderDetail& record);

 private:
  RowAppender row_;
  bool latencyColumns_ = false;
};

}  // namespace vlm::MatchingEnginePlugin
