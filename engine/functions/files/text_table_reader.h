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

// The types the fields of a column read as: a mask over the inference order BOOL, INT,
// LONG, DOUBLE, DATE, MONTH, MINUTE, SECOND, TIME, NANOTIME, DATETIME, TIMESTAMP,
// NANOTIMESTAMP, UUID, IPADDR (bit 0 first), and whether any field is non-empty. The
// default value is that of no field.
constexpr unsigned kAllFieldTypes = (1u << 15) - 1;
struct FieldTypes {
  unsigned mask = kAllFieldTypes;
  bool any = false;
};
// The types every non-empty field of the column (from row `firstRow`) reads as.
FieldTypes fieldTypes(const CsvRecords& records, size_t column, size_t firstRow);
// The same for the fields of a column given as texts.
FieldTypes fieldTypes(const std::vector<std::string_view>& fields);
// The types of the fields of two parts of a column together.
inline FieldTypes combine(FieldTypes a, FieldTypes b) { return FieldTypes{a.mask & b.mask, a.any || b.any}; }
// The first type of the mask; STRING when none fits or every field is empty.
int typeOf(const FieldTypes& types);

// The type a column's non-empty fields all read as: typeOf(fieldTypes(...)).
int inferFieldType(const CsvRecords& records, size_t column, size_t firstRow);

// Whether the first record is a header: at least one field is non-empty and every
// non-empty field is text that reads as no other type.
bool looksLikeHeader(const CsvRecords& records);

// The columns of the text with inferred types; `firstRow` is the first data row.
std::vector<ColumnSpec> inferColumns(const std::string& function, const CsvRecords& records, bool header);
// The columns of the text with their names (from the header, or col0, col1 ...), one
// per field of the first record, typed STRING.
std::vector<ColumnSpec> namedColumns(const CsvRecords& records, bool header);

// The fields of one column of the rows from `firstRow`, the empty text where a row is short.
std::vector<std::string_view> columnFields(const CsvRecords& records, size_t column, size_t firstRow);
// The same into `fields` (its capacity reused).
void columnFields(const CsvRecords& records, size_t column, size_t firstRow, std::vector<std::string_view>& fields);
// A vector of `type` parsed from texts (empty texts and texts of another type give
// null); `format` is a temporal pattern or empty.
VectorPtr parseColumn(const std::string& function, const std::vector<std::string_view>& texts, int type, int scale,
                      const std::string& format);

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

// The table of delimited `text`: its header detected (or as `options` say) and its
// columns inferred, or read as the `schema` table (may be empty) describes. Large text
// is read in chunks on every core (chunked_text_loader.h), with the same result.
ConstantPtr loadTable(const std::string& function, std::string_view text, const TextReadOptions& options,
                      const ConstantPtr& schema);

}  // namespace vlm::csv
