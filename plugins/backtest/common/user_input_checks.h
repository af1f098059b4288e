// Checks of what strategies hand in: the fields of a submitted order, and the stock
// dividend table, which is filed into four date indexes.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/values/constant.h"
#include "plugins/backtest/common/backtest_error.h"

namespace vlm::BacktestPlugin {

// Order field id (the shared numbering of the message forms, 0 to 31) -> the field's
// value: a fixed table, as every submitted order fills one.
class UserOrderFields {
 public:
  static constexpr int kIds = 32;
  void clear() {
    for (int id = 0; id < kIds && (present_ >> id) != 0; ++id) values_[id] = ConstantPtr();
    present_ = 0;
  }
  void set(int id, ConstantPtr value) {
    if (id < 0 || id >= kIds) throwBacktestError("Invalid user order field id " + std::to_string(id) + ".");
    values_[id] = std::move(value);
    present_ |= uint32_t{1} << id;
  }
  // The value of field `id`; an engine error naming the field when the message has none.
  const ConstantPtr& at(int id) const {
    if (id < 0 || id >= kIds || !(present_ >> id & 1u))
      throwBacktestError("Invalid user order info: the message has no field " + std::to_string(id) + ".");
    return values_[id];
  }
  size_t size() const { return static_cast<size_t>(std::popcount(present_)); }

 private:
  ConstantPtr values_[kIds];
  uint32_t present_ = 0;
};
// Field position in the user's tuple -> the value a void element takes.
using UserOrderDefaults = std::unordered_map<int, ConstantPtr>;

// Checks an order given as a tuple of fields (an ANY vector), another vector, or a table
// with a column per field, against one message form: the field count (else
// `countMessage`), one common length of all fields (set into `length`), and the data
// category of each field. In a tuple INTEGRAL and FLOATING stand for each other and a
// void element takes the default of its position when there is one. Fills `fields`
// (partly when it throws).
void checkUserOrderInfo(UserOrderFields& fields, const ConstantPtr& order, const std::string& countMessage,
                        const std::vector<int>& fieldIds, const std::vector<int>& categories,
                        const UserOrderDefaults& defaults, int& length);

// The dividend rows by date: INT day -> (symbol text -> the row as a STRING -> ANY
// dictionary), one index per date column.
struct StockDividendIndexes {
  DictionaryPtr byRecordDate;
  DictionaryPtr byExDate;
  DictionaryPtr byPayDate;
  DictionaryPtr byDivListDate;
};

// Checks the 12-column stockDividend table row by row and files each row into the
// indexes (created when the first is missing). The caller's table is never changed: a
// null ratio, dividend or price is 0.0 in the filed row only. Stops at the first bad
// row; rows filed before it stay filed.
void checkStockDividendTable(const TablePtr& table, StockDividendIndexes& indexes);

}  // namespace vlm::BacktestPlugin
