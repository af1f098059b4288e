// One batch of simulator results as an engine processes it: the result rows, the trade
// messages built from them, and the trade being booked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/backtest/common/message_builders.h"

namespace vlm::BacktestPlugin {

// One cell of a simulator result row, a copy of the value the simulator wrote: INT, LONG
// (and the temporal types stored as longs), DOUBLE and STRING values as they are stored
// (nulls as their null values), a value of any other type as a one-value vector.
class ResultCell {
 public:
  enum class Kind : unsigned char { Int, Long, Double, Text, Other };
  // How the cells of a column of `type` are kept.
  static Kind kindOf(int type) {
    switch (type) {
      case DT_INT: return Kind::Int;
      case DT_LONG:
      case DT_TIMESTAMP:
      case DT_NANOTIMESTAMP: return Kind::Long;
      case DT_DOUBLE: return Kind::Double;
      case DT_STRING: return Kind::Text;
      default: return Kind::Other;
    }
  }
  // Row `r` of the vector `column`, of `kind` (the kind of its type); `plain` when the
  // column is a plain vector of the kind's element type, read straight from its storage.
  void read(const Constant& column, INDEX r, Kind kind, bool plain);
  // The first value of `value` (a vector or a scalar).
  static ResultCell of(const ConstantPtr& value);
  // A value of a column of `type` read straight from its plain storage (as read() keeps it).
  void setInt(int type, int v) {
    setPlain(type, Kind::Int);
    int_ = v;
  }
  void setLong(int type, long long v) {
    setPlain(type, Kind::Long);
    long_ = v;
  }
  void setDouble(int type, double v) {
    setPlain(type, Kind::Double);
    double_ = v;
  }

  int type() const { return type_; }
  Kind kind() const { return kind_; }
  // The stored value of a cell of that kind.
  long long storedLong() const { return long_; }
  int storedInt() const { return int_; }
  double storedDouble() const { return double_; }
  const std::string& storedText() const { return text_; }
  // The value as the getter of a one-value vector of the cell's type answers it.
  long long getLong() const { return kind_ == Kind::Long ? long_ : toConstant()->getLong(0); }
  int getInt() const { return kind_ == Kind::Int ? int_ : toConstant()->getInt(0); }
  double getDouble() const { return kind_ == Kind::Double ? double_ : toConstant()->getDouble(0); }
  std::string getString() const { return kind_ == Kind::Text ? text_ : toConstant()->getString(0); }
  bool isNull() const;
  // The cell as a one-value vector of its type.
  ConstantPtr toConstant() const;

 private:
  void setPlain(int type, Kind kind) {
    type_ = type;
    kind_ = kind;
    if (other_) other_ = ConstantPtr();
  }

  int type_ = 0;
  Kind kind_ = Kind::Other;
  int int_ = 0;
  long long long_ = 0;
  double double_ = 0;
  std::string text_;
  ConstantPtr other_;
};

// A simulator result row: one cell per column of the trade table the simulator writes
// (matchTradeColumnNames first: orderId, symbol, direction, sendTime, orderPrice,
// orderQty, tradeTime, tradePrice, tradeQty, orderStatus, ...).
using SimulatorResultRow = std::vector<ResultCell>;

struct MatchResultBatch {
  // Takes the rows over, leaving `rows` empty; when done, hands them to `spares` (when
  // given) for the next batches to refill, and their room back to `rows` when it is still
  // empty. The trade message list is taken from
  // `spareList` when it holds one nobody else holds (leaving it empty, so a batch booked
  // meanwhile makes its own), and handed back emptied when done unless someone kept it.
  explicit MatchResultBatch(std::vector<SimulatorResultRow>& rows, std::vector<SimulatorResultRow>* spares = nullptr,
                            VectorPtr* spareList = nullptr);
  ~MatchResultBatch();
  MatchResultBatch(const MatchResultBatch&) = delete;
  MatchResultBatch& operator=(const MatchResultBatch&) = delete;
  // The trade of `order` that `row` reports (order price, time, trade price and quantity
  // from the row), with `totalFee`.
  void setCurrentTrade(const UserOrderInfo& order, const SimulatorResultRow& row, double totalFee);

  std::vector<SimulatorResultRow> rows;
  VectorPtr tradeMessages;  // ANY vector of the batch's trade dictionaries
  BacktestTradeRecord currentTrade;
  std::vector<BacktestTradeRecord> tradeRecords;  // the compiled path's trades

 private:
  std::vector<SimulatorResultRow>* source_;
  std::vector<SimulatorResultRow>* spares_;
  VectorPtr* spareList_;
  uint32_t listFlags_;  // the list's header as made: a list changed since is not reused
};

}  // namespace vlm::BacktestPlugin
