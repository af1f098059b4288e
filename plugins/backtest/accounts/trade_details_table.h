// The engine's trade-details table and the rows not yet in it. Rows are written value by
// value into typed buffers and go into the table in batches: whenever the table is read,
// when the buffers are full, and at once (row by row, as written) while anyone else
// holds the table or a real-time copy of the rows is bound. Readers therefore always see
// every row written so far, in order.
#pragma once

#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm::BacktestPlugin {

class TradeDetailsTable {
 public:
  // A new empty table of these columns (LONG, INT, DOUBLE, STRING and temporal types);
  // rows not yet appended to the old one are dropped with it.
  void create(const std::vector<std::string>& names, const std::vector<int>& types);
  // The table with every row written so far.
  const TablePtr& table();
  // Rows written and not yet in the table.
  long long keptRows() const { return rows_; }

  // Starts a row. Its values follow in column order, then endRow. A bound `realTime`
  // table gets the row as well, as soon as it ends.
  void beginRow(const TablePtr& realTime);
  // A value of another kind than its column's goes in converted, as a table append would.
  void putLong(long long value) {
    if (nextIs(Kind::Long)) [[likely]] columns_[cursor_++].longs.push_back(value);
    else putConverted(value);
  }
  void putInt(int value) {
    if (nextIs(Kind::Int)) [[likely]] columns_[cursor_++].ints.push_back(value);
    else putConverted(value);
  }
  void putDouble(double value) {
    if (nextIs(Kind::Double)) [[likely]] columns_[cursor_++].doubles.push_back(value);
    else putConverted(value);
  }
  void putText(const std::string& value) {
    if (nextIs(Kind::Text)) [[likely]] columns_[cursor_++].texts.push_back(value);
    else putConverted(value);
  }
  // The first element of `cell`, a one-value vector, converted to the column's type as a
  // table append would when it has another type.
  void putCell(const ConstantPtr& cell);
  // The type of the column the next value goes to (DT_VOID when the row is full): a value
  // of that type goes in through the typed put of its kind as it is.
  int nextType() const { return cursor_ < columns_.size() ? columns_[cursor_].type : DT_VOID; }
  // Ends the row. A row that goes in at once (see beginRow) is appended now, also to the
  // real-time table (with a STRING column of `account` in second place when `withAccount`).
  // A write that fails raises; its rows, this one included, stay kept and go into the
  // table with the next write (a real-time table gets only the rows written while bound).
  void endRow(bool withAccount, const std::string& account);
  // Forgets a row begun and not ended (left as it was, when writing it failed).
  void dropRow();

 private:
  enum class Kind { Long, Int, Double, Text };
  struct Column {
    int type = 0;
    Kind kind = Kind::Long;
    std::string name;
    std::vector<long long> longs;
    std::vector<int> ints;
    std::vector<double> doubles;
    std::vector<std::string> texts;
  };
  [[noreturn]] void refuseRow();
  // Whether the row has a next column and it keeps values of `kind`.
  bool nextIs(Kind kind) const { return cursor_ < columns_.size() && columns_[cursor_].kind == kind; }
  // A value for a column of another kind (through putCell), or past the row's last column
  // (refused).
  void putConverted(long long value);
  void putConverted(int value);
  void putConverted(double value);
  void putConverted(const std::string& value);
  // Appends the kept rows to the table (and to `realTime`, when given) and empties the
  // buffers. When the table refuses them (out of memory), they stay kept for the next
  // write and the failure is raised.
  void flush(const TablePtr* realTime, bool withAccount, const std::string& account);

  TablePtr table_;
  std::vector<Column> columns_;
  size_t cursor_ = 0;
  long long rows_ = 0;
  bool atOnce_ = false;
  const TablePtr* realTime_ = nullptr;  // the bound real-time table of the row being written
};

}  // namespace vlm::BacktestPlugin
