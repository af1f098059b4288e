// Text and naming helpers shared by the module's subsystems.
#pragma once

#include <string>
#include <vector>

#include "engine/tables/table.h"

namespace pybind_velmora {

// Copies `text`, keeping ASCII bytes and UTF-8 sequences whose lead byte is followed
// by its continuation bytes; every other byte becomes the four characters \xHH
// (upper-case hex). Never fails.
std::string escapeInvalidUtf8(const std::string& text);

// The parts with `separator` between neighbours ("" for no parts).
std::string joinStrings(const std::string& separator, const std::vector<std::string>& parts);

// A fresh four-character variable name for a temporary engine object (random lower-case
// hexadecimal digits, a letter first): one that no variable of the calling thread's
// current session and no shared object has. Throws RuntimeException when all of them
// are held.
std::string makeRandomVariableName();

// The row of `table` whose column `columnName` holds `value` (the first such row, as
// the table's row value), or the engine's void value when no row does.
vlm::ConstantPtr lookupStringKey(const vlm::TablePtr& table, const std::string& columnName, const std::string& value);

}  // namespace pybind_velmora
