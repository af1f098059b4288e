#include "engine/tables/row_positions.h"

#include <string>

namespace vlm::row_positions {

bool isIndexValue(const ConstantPtr& value) {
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
    if (v < 0 || v >= rows)
      throw RuntimeException("The row position " + std::to_string(v) + " is outside the table of " +
                             std::to_string(rows) + " rows.");
    positions[i] = static_cast<INDEX>(v);
  }
  return positions;
}

}  // namespace vlm::row_positions
