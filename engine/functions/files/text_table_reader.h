// Tables from delimited text: header detection, the type of each column inferred
// from its fields (or given by a schema), and typed columns parsed from the fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/functions/files/csv_records.h"
#include "engine/values/constant.h"

namespace vlm::csv {

// One column to load: its name, type (an array type for array columns), decimal
// scale, an optional temporal pattern, and the column of the text it comes from.
struct ColumnSpec {
  std::string name;
  int type = DT_STRING;
  int scale = 0;
  std::string format;
  size_t sourceColumn = 0;
};

struct TextReadOptions {
  char delimiter = ',';
  long long skipRows = 0;
  std::optional<bool> containHeader;  // empty: detect
  char arrayDelimiter = 0;            // 0: no array columns
  std::string arrayMarker;            // two characters around an array field, or empty
};

// The type a column's non-empty fields all read as, in the order BOOL, INT, LONG,
// DOUBLE, DATE, MONTH, MINUTE, SECOND, TIME, NANOTIME, DATETIME, TIMESTAMP,
// NANOTIMESTAMP, UUID, IPADDR; STRING when none fits or every field is empty.
int inferFieldType(const CsvRecords& records, size_t column, size_t firstRow);

// Whether the first record is a header: at least one field is non-empty and every
// non-empty field is text that reads as no other type.
bool looksLikeHeader(const CsvRecords& records);

// The columns of the text with inferred types; `firstRow` is the first data row.
std::vector<ColumnSpec> inferColumns(const std::string& function, const CsvRecords& records, bool header);

// The type and scale a schema names ("INT", "DECIMAL32(2)", "DOUBLE[]"); throws for
// a name that is no type a text column can have.
void parseTypeName(const std::string& function, const std::string& text, int& type, int& scale);

// The columns a schema table (name, type, and optionally format and col) describes.
std::vector<ColumnSpec> columnsFromSchema(const std::string& function, const ConstantPtr& schema, size_t fileColumns);

// The table of the data rows (from `firstRow`) in the given columns.
ConstantPtr buildTable(const std::string& function, const CsvRecords& records, size_t firstRow,
                       const std::vector<ColumnSpec>& columns, const TextReadOptions& options);

// The number of columns of the text: the fields of its first record.
size_t fileColumnCount(const CsvRecords& records);

}  // namespace vlm::csv
