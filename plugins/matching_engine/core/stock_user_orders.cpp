/*
 * Turns user-order input into StockUserOrderRecord values, either row by row from a table or from
 * one set of fields. The table reader decides once, when it is made, whether the column types let
 * it read values straight from the column blocks; otherwise it uses the typed getters. Both paths
 * fill the same StockUserOrderFields and end in toStockUserOrder, as the one-order reader does, so
 * ids, directions and quantities follow one set of rules. The price is scaled before that call.
 * The caller owns the order-id counter and passes it to each read.
 */
#include "plugins/matching_engine/core/stock_user_orders.h"

#include <algorithm>
#include <cmath>

#include "engine/plugin_bases/matching/price_scale.h"
#include "engine/util/util.h"
#include "plugins/matching_engine/core/short_text.h"

namespace vlm::MatchingEnginePlugin {

namespace {

// A NaN price is no price, as a null one (a limit order without one is refused).
long long scaledOrderPrice(double price, double factor) { return std::isnan(price) ? 0 : scalePrice(price, factor); }

}  // namespace

StockUserOrderReader::StockUserOrderReader(const TablePtr& table, const EngineArgument& argument,
                                           long long clockOffset, double priceFactor)
    : rows_(table),
      index_(std::get<UserOrderTableIndex>(argument.userOrderIndex)),
      keepUserOrderId_(argument.config.extraLongColumn),
      receiveTime_(Util::getNanoEpochTime() + clockOffset),
      priceFactor_(priceFactor) {
  // Runs in the body because it reads rows_ and index_, which the initializer list sets.
  direct_ = directColumns();
}

StockUserOrderReader::StockUserOrderReader(const TablePtr& table, const UserOrderTableIndex& index,
                                           bool keepUserOrderId, long long clockOffset, double priceFactor)
    : rows_(table),
      index_(index),
      keepUserOrderId_(keepUserOrderId),
      receiveTime_(Util::getNanoEpochTime() + clockOffset),
      priceFactor_(priceFactor) {
  direct_ = directColumns();
}

// The block path casts raw column memory, so the types must match exactly: a LONG orderType
// column, though integral, sends the whole table through the getters. A column position outside
// the table counts as DT_VOID, which matches no wanted type and also leads to the getters.
bool StockUserOrderReader::directColumns() const {
  auto typeOf = [&](int column) {
    return column >= 0 && column < rows_.columns() ? rows_.columnType(column) : DT_VOID;
  };
  int symbolType = typeOf(index_.symbol);
  return (symbolType == DT_STRING || symbolType == DT_SYMBOL) && typeOf(index_.orderType) == DT_INT &&
         typeOf(index_.direction) == DT_INT && typeOf(index_.timestamp) == DT_TIMESTAMP &&
         typeOf(index_.price) == DT_DOUBLE && typeOf(index_.orderQty) == DT_LONG && typeOf(index_.orderId) == DT_LONG;
}

void StockUserOrderReader::fieldsFromGetters(INDEX row, RowFields& f) {
  rows_.setRow(row);
  f.symbol = rows_.getString(index_.symbol);
  f.orderType = rows_.getInt(index_.orderType);
  f.direction = rows_.getInt(index_.direction);
  f.timestamp = rows_.getTime(index_.timestamp);
  f.orderId = rows_.getLong(index_.orderId);
  f.price = rows_.getDouble(index_.price);
  f.orderQty = rows_.getLong(index_.orderQty);
}

// Columns may be cut into blocks at different rows, so the range kept is the intersection of the
// seven. With blocks [0, 1000) and [512, 1024) it is [512, 1000), and reading row 1000 loads
// again.
void StockUserOrderReader::loadBlocks() {
  // The order here fixes the block numbers 0 to 6 that fieldsFromBlocks casts by; change both
  // together.
  const int columns[7] = {index_.symbol, index_.orderType, index_.direction, index_.timestamp,
                          index_.orderId, index_.price, index_.orderQty};
  blockStart_ = 0;
  blockEnd_ = rows_.rows();
  for (int k = 0; k < 7; ++k) {
    INDEX start, end;
    blockData_[k] = rows_.currentBlock(columns[k], start, end);
    blockFirst_[k] = start;
    blockStart_ = std::max(blockStart_, start);
    blockEnd_ = std::min(blockEnd_, end);
  }
}

inline void StockUserOrderReader::fieldsFromBlocks(INDEX row, RowFields& f) {
  rows_.setRow(row);  // the row last read, for readers of further columns
  // setRow has to come first, since loadBlocks asks for the blocks of the current row. The range
  // starts as [0, 0), so the first read loads.
  if (row < blockStart_ || row >= blockEnd_) loadBlocks();
  // The offset counts from the column's own first row, not from blockStart_: in a block that
  // starts at row 0, row 600 is element 600 even when the common range starts at 512.
  auto at = [&](int k) { return static_cast<size_t>(row - blockFirst_[k]); };
  f.symbol = static_cast<const std::string_view*>(blockData_[0])[at(0)];
  f.orderType = static_cast<const int*>(blockData_[1])[at(1)];
  f.direction = static_cast<const int*>(blockData_[2])[at(2)];
  f.timestamp = static_cast<const long long*>(blockData_[3])[at(3)];
  f.orderId = static_cast<const long long*>(blockData_[4])[at(4)];
  f.price = static_cast<const double*>(blockData_[5])[at(5)];
  f.orderQty = static_cast<const long long*>(blockData_[6])[at(6)];
}

void StockUserOrderReader::read(INDEX row, StockUserOrderRecord& order, std::string& symbol, long long& nextOrderId) {
  RowFields f;
  if (direct_)
    fieldsFromBlocks(row, f);
  else
    fieldsFromGetters(row, f);
  // Kept apart because the record reduces the code to a buy flag, plus the raw code when it is
  // unknown.
  direction_ = f.direction;
  // Rows often repeat the price of the row before: its scaled value is kept.
  if (f.price != lastPrice_) {
    lastScaledPrice_ = scaledOrderPrice(f.price, priceFactor_);
    // A NaN stored here differs from every later price, so the next row is scaled anew and no
    // stale value is reused.
    lastPrice_ = f.price;
  }
  toStockUserOrder(f, lastScaledPrice_, receiveTime_, keepUserOrderId_, order, symbol, nextOrderId);
}

// Holds a reference to `fields`, not a copy, so the caller's fields must outlive the reader.
StockUserOrderFieldsReader::StockUserOrderFieldsReader(const StockUserOrderFields& fields,
                                                       const EngineArgument& argument, long long clockOffset,
                                                       double priceFactor)
    : fields_(fields),
      keepUserOrderId_(argument.config.extraLongColumn),
      receiveTime_(fields.stampReceiveTime ? Util::getNanoEpochTime() + clockOffset : 0),
      priceFactor_(priceFactor) {}

// The row number is ignored. Each call converts the same fields again, so a second read of a new
// order would take a second id.
void StockUserOrderFieldsReader::read(INDEX, StockUserOrderRecord& order, std::string& symbol,
                                      long long& nextOrderId) {
  toStockUserOrder(fields_, scaledOrderPrice(fields_.price, priceFactor_), receiveTime_, keepUserOrderId_, order,
                   symbol, nextOrderId);
}

void toStockUserOrder(const StockUserOrderFields& f, long long scaledPrice, long long receiveTime,
                      bool keepUserOrderId, StockUserOrderRecord& order, std::string& symbol,
                      long long& nextOrderId) {
  // A copy of a cleared record, not a new one: cheaper than clearing the fields anew.
  static const StockUserOrderRecord kCleared;
  // Also clears what the code below sets only in some cases, userOrderId and unknownDirection, so
  // a record reused from row to row carries nothing over.
  order = kCleared;
  keepText(symbol, f.symbol);
  order.orderType = f.orderType;
  order.isBuy = f.direction == 1;
  // Without this an unknown code would pass for a sell: direction 3 gives isBuy false and
  // unknownDirection 3.
  if (f.direction != 1 && f.direction != 2) order.unknownDirection = f.direction;
  order.timestamp = f.timestamp;
  order.receiveTime = receiveTime;
  // A cancel request leaves the counter alone. With nextOrderId at 7, the rows new order, cancel
  // of 3, new order get the ids 7, 3 and 8.
  if (order.orderType == CANCEL_ORDER) {
    order.orderId = f.orderId;
  } else {
    order.orderId = nextOrderId++;
    if (keepUserOrderId) order.userOrderId = f.orderId;
  }
  order.workingPrice = scaledPrice;
  order.limitPrice = order.workingPrice;
  order.orderQty = f.orderQty;
  order.openQty = order.orderQty;
}

}  // namespace vlm::MatchingEnginePlugin
