/*
 * Turns an engine value into rows checked against the table's size, throwing at the first bad
 * element, so a caller gets a complete answer or none. Position lists pass the type test of
 * isIndexValue first and keep their order and repeats. Masks become ascending, disjoint ranges
 * instead.
 */
#include "engine/tables/row_positions.h"

#include <algorithm>
#include <string>

namespace vlm::row_positions {

bool isIndexValue(const ConstantPtr& value) {
  // DT_COMPRESS needs its own test because the category test alone would let it through.
  return value && (value->isScalar() || value->isVector()) && value->getCategory() == INTEGRAL &&
         value->getType() != DT_COMPRESS;
}

std::vector<INDEX> read(const ConstantPtr& indexes, INDEX rows) {
  if (!isIndexValue(indexes))
    throw RuntimeException(std::string("Row positions must be an integral scalar or vector, not ") +
                           (indexes ? getDataTypeName(indexes->getType()) + " " + getDataFormName(indexes->getForm())
                                    : std::string("an empty value")) +
                           ".");
  INDEX count = indexes->isScalar() ? 1 : indexes->size();
  std::vector<long long> values(count);
  if (count > 0 && !indexes->getLong(0, count, values.data()))
    throw RuntimeException("The row positions can't be read as integers.");
  std::vector<INDEX> positions(count);
  for (INDEX i = 0; i < count; ++i) {
    long long v = values[i];
    if (v == LONG_NULL) throw RuntimeException("A row position is null.");
    // Compared as long long, before the narrowing to INDEX, so a large value can't wrap into the
    // valid range.
    if (v < 0 || v >= rows)
      throw RuntimeException("The row position " + std::to_string(v) + " is outside the table of " +
                             std::to_string(rows) + " rows.");
    positions[i] = static_cast<INDEX>(v);
  }
  return positions;
}

RemovedElements trueRows(const Constant& mask, INDEX rows) {
  constexpr INDEX kBlock = 4096;
  char flags[kBlock];
  std::vector<ElementRange> ranges;
  const INDEX n = mask.size();
  for (INDEX start = 0; start < n; start += kBlock) {
    const INDEX len = std::min(kBlock, n - start);
    if (!mask.getBool(start, len, flags)) throw RuntimeException("The row mask can't be read as BOOL values.");
    for (INDEX i = 0; i < len; ++i) {
      // A null flag needs its own test, since it would otherwise count as true.
      if (flags[i] == 0 || flags[i] == CHAR_NULL) continue;
      const INDEX row = start + i;
      // Only true elements are checked, so a mask may be longer than the table if its excess is
      // false or null.
      if (row >= rows)
        throw RuntimeException("The row position " + std::to_string(row) + " is outside the table of " +
                               std::to_string(rows) + " rows.");
      // Rows come in ascending order, so comparing with the last range is enough: flags 1, 1, 0, 1
      // give [0, 2) and [3, 4). A run crossing a block boundary stays one range.
      if (!ranges.empty() && ranges.back().end == row) ++ranges.back().end;
      else ranges.push_back({row, row + 1});
    }
  }
  return RemovedElements::ofRanges(std::move(ranges));
}

}  // namespace vlm::row_positions
