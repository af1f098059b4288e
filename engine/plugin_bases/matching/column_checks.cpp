/*
 * Compares a table's columns with an expected layout and throws at the first mismatch. Inserted
 * data is matched by category, array form and optional decimal scale at chosen positions, while
 * output tables must match in column count and exact type codes.
 */
#include "engine/plugin_bases/matching/column_checks.h"

#include "engine/tables/table.h"
#include "engine_support/exceptions.h"

namespace vlm::MatchingEnginePlugin {

void checkColumnsType(const TablePtr& table, std::initializer_list<int> positions, std::initializer_list<int> categories,
                      std::initializer_list<bool> arrayFlags, int scale) {
  for (size_t i = 0; i < positions.size() && i < categories.size(); ++i) {
    int position = positions.begin()[i];
    if (position < 0) continue;
    bool array = i < arrayFlags.size() && arrayFlags.begin()[i];
    int category = categories.begin()[i];
    // A position past the last column counts as a mismatch, so the type lookups below never see
    // it.
    bool ok = position < table->columns();
    if (ok) {
      int type = table->getColumnType(position);
      // The category is taken from the element type, so an array of doubles passes the category
      // test as DOUBLE does and only the flag tells them apart.
      ok = getCategoryOf(elementType(type)) == category && isArrayType(type) == array;
      if (ok && category == DENARY && scale >= 0) ok = table->getColumnScale(position) == scale;
    }
    if (!ok) {
      std::string text = "column " + std::to_string(position) + " of the inserted data must be " + getCategoryName(category);
      if (array) text += " array vector";
      if (category == DENARY && scale >= 0) text += " with scale " + std::to_string(scale);
      throw RuntimeException(text);
    }
  }
}

void checkTableStructure(const TablePtr& table, const std::vector<int>& types, const std::string& tableName) {
  // The count is settled first, so the loop below can index every column.
  if (table->columns() != static_cast<INDEX>(types.size()))
    throw IllegalArgumentException("createMatchEngine",
                                   tableName + " must have " + std::to_string(types.size()) + " columns");
  for (size_t i = 0; i < types.size(); ++i)
    if (table->getColumnType(static_cast<INDEX>(i)) != types[i])
      throw IllegalArgumentException("createMatchEngine", tableName + " column " + std::to_string(i) + " must be " +
                                                              getDataTypeName(types[i]));
}

}  // namespace vlm::MatchingEnginePlugin
