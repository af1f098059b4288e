#include "engine/tables/column_names.h"

#include <unordered_set>

#include "engine/util/util.h"

namespace vlm::column_names {

void checkUnique(const std::vector<std::string>& names) {
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) throw RuntimeException("The name of column " + std::to_string(i) + " is empty.");
    if (!seen.insert(names[i]).second) throw RuntimeException("Duplicate column name '" + names[i] + "'.");
  }
}

void checkIdentifiers(const std::vector<std::string>& names) {
  checkUnique(names);
  for (const auto& name : names)
    if (!Util::isVariableCandidate(name))
      throw RuntimeException("Invalid column name '" + name +
                             "': a column name starts with a letter and holds only letters, digits and '_'.");
}

}  // namespace vlm::column_names
