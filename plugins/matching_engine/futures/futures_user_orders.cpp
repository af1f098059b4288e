/*
 * Turns table rows into futures order records by letting the stock reader fill the common fields
 * and then setting the direction, the side and the time-in-force on top.
 */
#include "plugins/matching_engine/futures/futures_user_orders.h"

namespace vlm::MatchingEnginePlugin {

UserOrderTableIndex FuturesUserOrderReader::orderColumns(const EngineArgument& argument) {
  // Bar engines already hold the stock layout. The futures layout is mapped field by field,
  // leaving out timeInForce, which the stock reader has no column for.
  if (const auto* stock = std::get_if<UserOrderTableIndex>(&argument.userOrderIndex)) return *stock;
  const auto& f = std::get<FuturesUserOrderTableIndex>(argument.userOrderIndex);
  return UserOrderTableIndex{f.symbol, f.timestamp, f.orderType, f.price, f.orderQty, f.direction, f.orderId};
}

FuturesUserOrderReader::FuturesUserOrderReader(const TablePtr& table, const EngineArgument& argument,
                                               long long clockOffset, double priceScale)
    : reader_(table, orderColumns(argument), argument.config.extraLongColumn, clockOffset, priceScale) {
  if (const auto* f = std::get_if<FuturesUserOrderTableIndex>(&argument.userOrderIndex)) timeInForce_ = f->timeInForce;
}

void FuturesUserOrderReader::read(INDEX row, FuturesUserOrderRecord& order, std::string& symbol,
                                  long long& nextOrderId) {
  // Clears what the previous row left in a reused record.
  order = FuturesUserOrderRecord();
  reader_.read(row, order, symbol, nextOrderId);
  order.direction = reader_.direction();
  order.isBuy = order.direction == 1 || order.direction == 4;
  order.unknownDirection.reset();  // futures codes run from 1 to 4
  // Without such a column the index stays -1 and the record keeps its default.
  if (timeInForce_ >= 0) order.timeInForce = reader_.resultSet().getInt(timeInForce_);
}

}  // namespace vlm::MatchingEnginePlugin
