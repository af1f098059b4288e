// Checks of table column names.
#pragma once

#include <string>
#include <vector>

namespace vlm::column_names {

// Throws RuntimeException unless every name is non-empty and no name repeats. Names
// compare exactly (case-sensitive).
void checkUnique(const std::vector<std::string>& names);

// Throws RuntimeException unless every name is a valid identifier (a letter first, then
// letters, digits and '_'), as column names of tables built from script must be.
void checkIdentifiers(const std::vector<std::string>& names);

}  // namespace vlm::column_names
