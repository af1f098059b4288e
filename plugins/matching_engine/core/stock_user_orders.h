// Reads stock user orders (and the futures-bar variant's shared fields) from a checked
// user-order table, row by row. Every row starts from a cleared record. The orders of one
// table are received together: each takes the wall clock read when the reader was made.
#pragma once

#include <limits>
#include <string>
#include <string_view>

#include "engine/plugin_bases/matching/engine_argument.h"
#include "plugins/matching_engine/core/result_set.h"
#include "plugins/matching_engine/core/stock_records.h"

namespace vlm::MatchingEnginePlugin {

// The fields of one stock user order (or cancel request) as a row of a user-order table
// brings them.
struct StockUserOrderFields {
  std::string_view symbol;
  int orderType = 0, direction = 0;
  long long timestamp = 0, orderId = 0, orderQty = 0;
  double price = 0;
  // false: the caller shows no receive time of its orders (it puts its own value in that
  // column of their result rows), so the order takes 0 and no wall clock is read for it.
  bool stampReceiveTime = true;
};

// `f` into `order` (cleared first) and `symbol`, the order received at `receiveTime` (ns)
// with `scaledPrice` as its price in the engine's unit. A new order takes its id from
// `nextOrderId` (which then grows by one); a cancel request (type 6) keeps the id it
// names. The user's own id is kept when `keepUserOrderId`.
void toStockUserOrder(const StockUserOrderFields& f, long long scaledPrice, long long receiveTime,
                      bool keepUserOrderId, StockUserOrderRecord& order, std::string& symbol,
                      long long& nextOrderId);

// Engines that read their user orders as StockUserOrderReader does also take one order
// straight from its fields: a caller sending its orders one at a time (the backtester)
// builds, checks and reads no one-row table for each.
class StockOrderInput {
 public:
  virtual ~StockOrderInput() = default;
  // Inserts the order as appendUserOrders inserts a one-row table of `fields` in the
  // columns of the engine's user-order index; the id it goes by (a cancel request's is
  // its target's). Takes the engine mutex.
  virtual long long insertStockOrder(const StockUserOrderFields& fields) = 0;
};

// One order from its fields, read as the only row of a table (see StockOrderInput).
class StockUserOrderFieldsReader {
 public:
  StockUserOrderFieldsReader(const StockUserOrderFields& fields, const EngineArgument& argument,
                             long long clockOffset, double priceFactor = 1000.0);
  INDEX rows() const { return 1; }
  void read(INDEX, StockUserOrderRecord& order, std::string& symbol, long long& nextOrderId);

 private:
  const StockUserOrderFields& fields_;
  bool keepUserOrderId_;
  long long receiveTime_;
  double priceFactor_;
};

class StockUserOrderReader {
 public:
  // `clockOffset` (ns) is added to the wall clock for the receive time of the table's orders.
  StockUserOrderReader(const TablePtr& table, const EngineArgument& argument, long long clockOffset,
                       double priceFactor = 1000.0);
  // The same over the columns of `index` (engines whose user-order index has more roles).
  StockUserOrderReader(const TablePtr& table, const UserOrderTableIndex& index, bool keepUserOrderId,
                       long long clockOffset, double priceFactor);
  INDEX rows() const { return rows_.rows(); }
  // Row `row` into `order` and `symbol`. A new order takes its id from `nextOrderId`
  // (which then grows by one); a cancel request (type 6) keeps the id it names. The
  // user's own id is kept when the configuration asks for it.
  void read(INDEX row, StockUserOrderRecord& order, std::string& symbol, long long& nextOrderId);
  // The direction code of the row last read.
  int direction() const { return direction_; }
  // The row reader, positioned at the row last read (for further columns).
  ResultSet& resultSet() { return rows_; }

 private:
  using RowFields = StockUserOrderFields;
  // Whether the columns have the types the block path reads directly (STRING or SYMBOL
  // symbol, INT type and direction, TIMESTAMP time, DOUBLE price, LONG quantity and id).
  bool directColumns() const;
  // The fields of `row` from the blocks of the direct path (loaded when the row is not in
  // them), or through the typed getters.
  void fieldsFromBlocks(INDEX row, RowFields& f);
  // Loads the blocks of the direct path's columns that hold the current row.
  void loadBlocks();
  void fieldsFromGetters(INDEX row, RowFields& f);

  ResultSet rows_;
  UserOrderTableIndex index_;
  bool direct_ = false;
  // The direct path's blocks: rows [blockStart_, blockEnd_) lie in every column's block;
  // column k's values start at row blockFirst_[k].
  INDEX blockStart_ = 0;
  INDEX blockEnd_ = 0;
  const void* blockData_[7] = {};
  INDEX blockFirst_[7] = {};
  bool keepUserOrderId_;
  long long receiveTime_;  // the wall clock (ns, plus the offset) when the table came
  double priceFactor_;
  int direction_ = 0;
  // The price of the row last read and its scaled value (NaN: none yet, as a NaN price
  // never equals it).
  double lastPrice_ = std::numeric_limits<double>::quiet_NaN();
  long long lastScaledPrice_ = 0;
};

}  // namespace vlm::MatchingEnginePlugin
