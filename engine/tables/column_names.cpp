/*
 * Checks lists of column names and throws RuntimeException at the first bad one.
 */
#include "engine/tables/column_names.h"

#include <algorithm>
#include <unordered_set>

#include "engine/util/util.h"

namespace vlm::column_names {

void checkUnique(const std::vector<std::string>& names) {
  // A few names are compared directly; many go through a set.
  constexpr size_t kFew = 16;
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) throw RuntimeException("The name of column " + std::to_string(i) + " is empty.");
    // The search covers only the names before i, and reaching begin() + i means not found: in {a,
    // b, a}, i = 2 stops at 0, a repeat. Comparison is exact, so case matters.
    bool repeated = names.size() <= kFew ? std::find(names.begin(), names.begin() + i, names[i]) != names.begin() + i
                                         : !seen.insert(names[i]).second;
    if (repeated) throw RuntimeException("Duplicate column name '" + names[i] + "'.");
  }
}

void checkIdentifiers(const std::vector<std::string>& names) {
  // Runs first, so empty or repeated names are reported before any badly formed one.
  checkUnique(names);
  for (const auto& name : names)
    if (!Util::isVariableCandidate(name))
      throw RuntimeException("Invalid column name '" + name +
                             "': a column name starts with a letter and holds only letters, digits and '_'.");
}

}  // namespace vlm::column_names
