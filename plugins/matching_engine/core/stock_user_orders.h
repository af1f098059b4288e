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
  // The fields of one row as read from the table.
  struct RowFields {
    std::string_view symbol;
    int orderType, direction;
    long long timestamp, orderId, orderQty;
    double price;
  };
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
