/*
 * Writes a table's name and column list as lines of text and parses them back into ColumnSpec
 * values. Each line starts with a word that selects how the rest is read, and column order is the
 * order of the lines. Parsing stops with a RuntimeException at the first line it cannot accept.
 */
#include "engine/storage/parquet/schema_text.h"

#include <sstream>

#include "engine/types/data_type.h"
#include "engine_support/exceptions.h"

namespace vlm::parquet {

std::string encodeSchemaText(const std::string& tableName, const std::vector<ColumnSpec>& columns) {
  std::string out = "format " + std::to_string(kSchemaFormat) + "\ntable " + tableName + "\n";
  for (const ColumnSpec& c : columns)
    out += "column " + c.name + " " + getDataTypeName(c.type) + " " + std::to_string(c.scale) + "\n";
  return out;
}

std::vector<ColumnSpec> decodeSchemaText(const std::string& text, std::string* tableName) {
  auto bad = [](const std::string& why) -> RuntimeException {
    return RuntimeException("Corrupt Parquet metadata: the " + std::string(kSchemaKey) + " value " + why + ".");
  };
  std::istringstream in(text);
  std::string line;
  std::vector<ColumnSpec> columns;
  bool sawFormat = false;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream words(line);
    std::string item;
    words >> item;
    if (item == "format") {
      int format = 0;
      if (!(words >> format) || format != kSchemaFormat) throw bad("has an unknown format");
      sawFormat = true;
    } else if (item == "table") {
      // Everything after the six characters of "table " is the name, so spaces inside it survive;
      // a bare "table" gives an empty name.
      if (tableName) *tableName = line.size() > 6 ? line.substr(6) : std::string();
    } else if (item == "column") {
      ColumnSpec c;
      std::string typeName;
      if (!(words >> c.name >> typeName >> c.scale)) throw bad("has a malformed column line");
      auto code = findDataTypeCode(typeName);
      if (!code || !isStorableType(*code)) throw bad("names an unknown column type " + typeName);
      c.type = *code;
      columns.push_back(std::move(c));
    } else {
      throw bad("has an unknown line");
    }
  }
  // The format line may stand anywhere, but empty text or text without one is refused.
  if (!sawFormat) throw bad("has no format line");
  return columns;
}

}  // namespace vlm::parquet
