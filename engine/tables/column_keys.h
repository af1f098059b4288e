// The values of one column read once into a typed buffer, so that rows can be turned
// into hash keys (keyed tables, grouping by decimals and 16-byte values) without a
// virtual call per element.
#pragma once

#include <string>
#include <vector>

#include "engine/values/vector.h"

namespace vlm {

class ColumnKeys {
 public:
  // Reads elements [0, rows) of `column` (a scalar repeats) as values of `type`/`scale`.
  // Throws RuntimeException for types that have no order (ANY, arrays, system types).
  ColumnKeys(const ConstantPtr& column, int type, int scale, INDEX rows, const std::string& columnName);

  // Appends a byte form of element `row` to `key`; equal values give equal bytes.
  void appendKey(INDEX row, std::string& key) const;

 private:
  enum class Kind { Integer, Floating, Text, Decimal, Binary };
  Kind kind_;
  std::vector<long long> integers_;
  std::vector<double> floats_;
  std::vector<std::string> texts_;
  std::vector<int128> decimals_;
  std::vector<unsigned char> bytes_;  // 16 per element
};

}  // namespace vlm
