// The table a cryptocurrency account hands its matching engine as trade output. It
// stores nothing: every append passes the appended columns straight to the account's
// callback, which books the fills, so the table stays empty.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/tables/basic_table.h"

namespace vlm::BacktestPlugin {

// Receives an appended batch: the values (one column per entry, in column order; the
// callee may change them), the inserted row count and an error text to set.
using TradeRowsCallback = std::function<void(std::vector<ConstantPtr>&, INDEX&, std::string&)>;

class BacktestTradeTable : public BasicTable {
 public:
  // Empty columns of the given (name, type) pairs (DECIMAL128 at scale 8).
  BacktestTradeTable(const std::vector<std::pair<std::string, int>>& columns, TradeRowsCallback callback);
  ~BacktestTradeTable() override = default;

  // Hands the values to the callback and answers true, whatever the callback did with
  // the error text; the table's own columns stay empty. An empty callback throws the
  // standard empty-function error.
  bool append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg) override;
  using BasicTable::append;

 private:
  TradeRowsCallback callback_;
};

}  // namespace vlm::BacktestPlugin
