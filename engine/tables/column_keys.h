// The values of one column read once into a typed buffer, so that rows can be turned
// into hash keys (keyed tables, grouping by decimals and 16-byte values, the keys of
// stream engines) without a virtual call per element.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/values/vector.h"

namespace vlm {

class ColumnKeys {
 public:
  // How values are told apart. Table: as a table's keys, of the types that have an
  // order. Engine: as a stream engine's keys, where every NaN is the null (as grouping
  // takes it) and a value of a type without an order (an array vector's row) is told
  // by its text.
  enum class Use { Table, Engine };

  // Reads elements [0, rows) of `column` (a scalar repeats) as values of `type`/`scale`.
  // Throws RuntimeException for types that have no order (ANY, arrays, system types)
  // when `use` is Table.
  ColumnKeys(const ConstantPtr& column, int type, int scale, INDEX rows, const std::string& columnName,
             Use use = Use::Table);

  // Appends a byte form of element `row` to `key`; equal values give equal bytes. The
  // form has a fixed width for the column's type, or starts with its length: the forms
  // of several columns one after another never read as those of other values.
  void appendKey(INDEX row, std::string& key) const;
  // The byte form of a text (STRING, SYMBOL, BLOB) value.
  static void appendText(std::string_view text, std::string& key);

 private:
  enum class Kind { Integer, Floating, Text, Decimal, Binary, Shown };
  Kind kind_;
  std::vector<long long> integers_;
  std::vector<double> floats_;
  std::vector<std::string> texts_;
  std::vector<int128> decimals_;
  std::vector<unsigned char> bytes_;  // 16 per element; Shown: 1 for a null
};

}  // namespace vlm
