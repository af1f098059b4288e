#include "plugins/matching_engine/core/stock_user_orders.h"

#include <cmath>

#include "engine/plugin_bases/matching/price_scale.h"
#include "engine/util/util.h"
#include "plugins/matching_engine/core/short_text.h"

namespace vlm::MatchingEnginePlugin {

StockUserOrderReader::StockUserOrderReader(const TablePtr& table, const EngineArgument& argument,
                                           long long clockOffset, double priceFactor)
    : rows_(table),
      index_(std::get<UserOrderTableIndex>(argument.userOrderIndex)),
      keepUserOrderId_(argument.config.extraLongColumn),
      receiveTime_(Util::getNanoEpochTime() + clockOffset),
      priceFactor_(priceFactor) {}

StockUserOrderReader::StockUserOrderReader(const TablePtr& table, const UserOrderTableIndex& index,
                                           bool keepUserOrderId, long long clockOffset, double priceFactor)
    : rows_(table),
      index_(index),
      keepUserOrderId_(keepUserOrderId),
      receiveTime_(Util::getNanoEpochTime() + clockOffset),
      priceFactor_(priceFactor) {}

void StockUserOrderReader::read(INDEX row, StockUserOrderRecord& order, std::string& symbol, long long& nextOrderId) {
  rows_.setRow(row);
  order = StockUserOrderRecord();
  std::string_view text = rows_.getString(index_.symbol);
  keepText(symbol, text);
  order.orderType = rows_.getInt(index_.orderType);
  direction_ = rows_.getInt(index_.direction);
  order.isBuy = direction_ == 1;
  if (direction_ != 1 && direction_ != 2) order.unknownDirection = direction_;
  order.timestamp = rows_.getTime(index_.timestamp);
  order.receiveTime = receiveTime_;
  long long idColumn = rows_.getLong(index_.orderId);
  if (order.orderType == CANCEL_ORDER) {
    order.orderId = idColumn;
  } else {
    order.orderId = nextOrderId++;
    if (keepUserOrderId_) order.userOrderId = idColumn;
  }
  // A NaN price is no price, as a null one (a limit order without one is refused).
  double price = rows_.getDouble(index_.price);
  order.workingPrice = std::isnan(price) ? 0 : scalePrice(price, priceFactor_);
  order.limitPrice = order.workingPrice;
  order.orderQty = rows_.getLong(index_.orderQty);
  order.openQty = order.orderQty;
}

}  // namespace vlm::MatchingEnginePlugin
