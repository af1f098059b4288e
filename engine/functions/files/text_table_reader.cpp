/*
 * Turns parsed delimited records into a typed table. loadTable() first offers the text to the
 * chunked loader; if that declines, it decides whether record 0 is a header, gets one ColumnSpec
 * per output column from the schema or by inference, and passes them to buildTable(). Inference
 * keeps a bit mask of candidate types per column and clears bits as fields fail to read as them.
 * buildTable() then collects a column's fields as views and converts them in one go with
 * parseColumn() or parseArrayColumn().
 */
#include "engine/functions/files/text_table_reader.h"

#include "engine/functions/files/chunked_text_loader.h"
#include "engine/functions/files/field_reading.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "engine/functions/temporal/temporal_pattern.h"
#include "engine/ops/operator_imp.h"
#include "engine/ops/text_convert.h"
#include "engine/tables/table.h"
#include "engine/types/text_format.h"
#include "engine/util/util.h"
#include "engine/values/array_vector.h"
#include "engine/values/vector.h"
#include "engine_support/exceptions.h"

namespace vlm::csv {

namespace text_infer {

// The types inference tries, in the order of preference.
constexpr int CANDIDATES[] = {DT_BOOL,     DT_INT,     DT_LONG,     DT_DOUBLE,        DT_DATE,
                              DT_MONTH,    DT_MINUTE,  DT_SECOND,   DT_TIME,          DT_NANOTIME,
                              DT_DATETIME, DT_TIMESTAMP, DT_NANOTIMESTAMP, DT_UUID,   DT_IP};
// Bit i of a mask stands for CANDIDATES[i], so the array's order also sets the bit numbers. The 15
// entries give the mask 0x7FFF.
constexpr int CANDIDATE_COUNT = sizeof(CANDIDATES) / sizeof(CANDIDATES[0]);
constexpr unsigned ALL_CANDIDATES = (1u << CANDIDATE_COUNT) - 1;
static_assert(ALL_CANDIDATES == kAllFieldTypes, "one bit per candidate type");

// The candidates among `mask` that a non-empty field reads as. A field that reads as
// INT reads as LONG and DOUBLE too (its number is neither null nor beyond them).
unsigned matchingCandidates(std::string_view field, unsigned mask) {
  // These bits repeat positions in CANDIDATES. The assertion below stops the build if a reordering
  // moves the three types.
  constexpr unsigned kInt = 1u << 1, kLong = 1u << 2, kDouble = 1u << 3;
  static_assert(CANDIDATES[1] == DT_INT && CANDIDATES[2] == DT_LONG && CANDIDATES[3] == DT_DOUBLE);
  unsigned result = 0;
  for (int i = 0; i < CANDIDATE_COUNT; ++i) {
    const unsigned bit = 1u << i;
    if (!(mask & bit)) continue;
    // INT comes before LONG and DOUBLE in the loop, so its result is known by now and two more
    // parses are saved. If an earlier field already removed INT from the mask, LONG and DOUBLE are
    // tested on their own.
    if ((result & kInt) && (bit == kLong || bit == kDouble)) {
      result |= bit;
      continue;
    }
    if (fieldMatches(CANDIDATES[i], field)) result |= bit;
  }
  return result;
}

// "col<i>" for an empty name, other characters than letters, digits and '_' as '_',
// a leading digit or '_' prefixed with 'c'; repeated names get "_2", "_3", ...
std::vector<std::string> columnNames(const CsvRecords& records, size_t columns, bool header) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (size_t c = 0; c < columns; ++c) {
    std::string name = header ? std::string(trimBlanks(records.field(0, c))) : std::string();
    for (char& ch : name)
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') ch = '_';
    if (name.empty()) name = "col" + std::to_string(c);
    else if (!std::isalpha(static_cast<unsigned char>(name[0]))) name = "c" + name;
    // The set holds the final names, so a made-up name can't collide with a real one: `my col`,
    // `my col`, `my_col_2` become my_col, my_col_2 and my_col_2_2.
    std::string unique = name;
    for (int k = 2; taken.count(unique); ++k) unique = name + "_" + std::to_string(k);
    taken.insert(unique);
    names.push_back(unique);
  }
  return names;
}

std::string lowerCase(std::string_view s) { return Util::lower(std::string(s)); }

// The column of a schema table by name (any case); empty when absent.
ConstantPtr schemaColumn(const TablePtr& table, const std::string& name) {
  // Just the table's side is lowered, so `name` must be passed in lower case. If two columns
  // differ only in case, the first one is returned.
  for (INDEX i = 0; i < table->columns(); ++i)
    if (lowerCase(table->getColumnName(i)) == name) return table->getColumn(i);
  return ConstantPtr();
}

// An array column: each field split at the array delimiter (after removing the
// array marks around it); an empty field is an empty (null) row.
VectorPtr parseArrayColumn(const std::string& function, const std::vector<std::string_view>& texts, int type,
                           int scale, const TextReadOptions& options) {
  if (!options.arrayDelimiter)
    throw RuntimeException(function + ": the array column of type " + getDataTypeName(type) +
                           " needs an arrayDelimiter.");
  // The values of all rows go into one flat list, and ends[i] is the running total after row i.
  // The fields `1|2`, an empty one and `3` give the values 1, 2, 3 and the ends 2, 2, 3, where the
  // repeated 2 is the empty row.
  std::vector<std::string_view> values;
  VectorPtr rowEnds = Util::createVector(DT_INT, static_cast<INDEX>(texts.size()));
  int* ends = static_cast<int*>(rowEnds->getDataArray());
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string_view field = trimBlanks(texts[i]);
    // The marks are removed only as a pair: with the marker `[]`, `[1|2]` becomes `1|2`, while
    // `[1|2` keeps its bracket. The size check keeps a lone character from serving as both marks.
    if (options.arrayMarker.size() == 2 && field.size() >= 2 && field.front() == options.arrayMarker[0] &&
        field.back() == options.arrayMarker[1])
      field = trimBlanks(field.substr(1, field.size() - 2));
    while (!field.empty()) {
      size_t cut = field.find(options.arrayDelimiter);
      values.push_back(trimBlanks(field.substr(0, cut)));
      if (cut == std::string_view::npos) break;
      field.remove_prefix(cut + 1);
      if (field.empty()) values.push_back(field);  // a trailing delimiter ends with an empty value
    }
    // The ends are stored as int, so the total is checked before it is narrowed.
    if (values.size() > static_cast<size_t>(INT_MAX)) throw RuntimeException(function + ": the array column is too large.");
    ends[i] = static_cast<int>(values.size());
  }
  VectorPtr flat = parseColumn(function, values, elementType(type), scale, std::string());
  return new ArrayVector(rowEnds, flat);
}

}  // namespace text_infer

using namespace text_infer;

// Clearing keeps the vector's capacity, so a caller can reuse it from column to column. firstRow
// must not exceed rowCount(), or the unsigned subtraction wraps round to a huge reservation. The
// views point into text owned elsewhere and must not outlive it.
void columnFields(const CsvRecords& records, size_t column, size_t firstRow, std::vector<std::string_view>& fields) {
  fields.clear();
  fields.reserve(records.rowCount() - firstRow);
  for (size_t r = firstRow; r < records.rowCount(); ++r) fields.push_back(records.field(r, column));
}

std::vector<std::string_view> columnFields(const CsvRecords& records, size_t column, size_t firstRow) {
  std::vector<std::string_view> fields;
  columnFields(records, column, firstRow, fields);
  return fields;
}

// Converts by one of three routes. Text types take the fields untrimmed and ignore the format. A
// format parses field by field with a temporal pattern. Other types are parsed in bulk straight
// into the vector's buffer.
VectorPtr parseColumn(const std::string& function, const std::vector<std::string_view>& texts, int type, int scale,
                      const std::string& format) {
  INDEX n = static_cast<INDEX>(texts.size());
  if (type == DT_STRING || type == DT_SYMBOL || type == DT_BLOB) {
    VectorPtr v = Util::createVector(type, 0, n);
    if (!v || (n > 0 && !v->appendStringViews(texts.data(), n)))
      throw RuntimeException(function + ": can't make a " + getDataTypeName(type) + " column.");
    return v;
  }
  if (!format.empty()) {
    if (!isTemporalType(type)) throw RuntimeException(function + ": a format is only for temporal columns.");
    kernels::TemporalPattern pattern(format);
    // The pattern determines its own result type, which need not be the one asked for. The vector
    // is made with that type first and cast at the end if the two differ.
    int parsedType = pattern.parsedType();
    VectorPtr v = Util::createVector(parsedType, n, 0, true, 0, nullptr, nullptr, 0, true);
    // The width decides whether the buffer is filled as long long or int; the wrong choice would
    // misplace values or write past the end. A null is mapped to INT_NULL by hand because the two
    // widths have their own null values.
    bool wide = getTypeWidth(parsedType) == 8;
    for (INDEX i = 0; i < n; ++i) {
      long long value = trimBlanks(texts[i]).empty() ? LONG_NULL : pattern.parse(trimBlanks(texts[i]));
      if (wide) static_cast<long long*>(v->getDataArray())[i] = value;
      else static_cast<int*>(v->getDataArray())[i] = value == LONG_NULL ? INT_NULL : static_cast<int>(value);
    }
    if (parsedType == type) return v;
    ConstantPtr cast = OperatorImp::cast(v, Util::createInt(packTypeAndScale(type, 0)));
    return VectorPtr(static_cast<Vector*>(cast.get()));
  }
  VectorPtr v = Util::createVector(type, n, 0, true, scale, nullptr, nullptr, 0, true);
  if (!v || !v->getDataArray())
    throw RuntimeException(function + ": a text column can't be of type " + getDataTypeName(type) + ".");
  ops::parseTexts(texts.data(), ops::ElemType{type, scale}, v->getDataArray(), n);
  // The parsed values aren't searched for nulls, so the column is marked as one that may hold
  // them.
  v->setNullFlag(true);
  return v;
}

namespace text_infer {

// Narrows `types` to those the field reads as (a blank field reads as any).
void addField(FieldTypes& types, std::string_view field) {
  // A blank field says nothing about the type. `any` records that some field had content, which
  // later tells a blank column from one whose candidates all remain.
  field = trimBlanks(field);
  if (field.empty()) return;
  types.any = true;
  types.mask = matchingCandidates(field, types.mask);
}

}  // namespace text_infer

FieldTypes fieldTypes(const CsvRecords& records, size_t column, size_t firstRow) {
  FieldTypes types;
  // Fields can only remove candidates, so once the mask is 0 the remaining rows can't change the
  // answer.
  for (size_t r = firstRow; r < records.rowCount() && types.mask; ++r) text_infer::addField(types, records.field(r, column));
  return types;
}

FieldTypes fieldTypes(const std::vector<std::string_view>& fields) {
  FieldTypes types;
  for (size_t r = 0; r < fields.size() && types.mask; ++r) text_infer::addField(types, fields[r]);
  return types;
}

int typeOf(const FieldTypes& types) {
  // STRING covers two cases: a column with no content, whose mask is still full and would
  // otherwise yield BOOL, and a column that no candidate fits.
  if (!types.any || !types.mask) return DT_STRING;
  // The lowest bit left wins. After 1 and 2.5, INT and LONG are gone and DOUBLE is the first one
  // remaining.
  for (int i = 0; i < CANDIDATE_COUNT; ++i)
    if (types.mask & (1u << i)) return CANDIDATES[i];
  return DT_STRING;
}

int inferFieldType(const CsvRecords& records, size_t column, size_t firstRow) {
  return typeOf(fieldTypes(records, column, firstRow));
}

// One typed field is enough to make the row data: `name,2024` is no header because 2024 reads as
// INT. Blank fields don't count either way, and a row of nothing but blanks is no header.
bool looksLikeHeader(const CsvRecords& records) {
  if (records.rowCount() == 0) return false;
  bool named = false;
  for (size_t c = 0; c < records.fieldCount(0); ++c) {
    std::string_view field = trimBlanks(records.field(0, c));
    if (field.empty()) continue;
    if (matchingCandidates(field, ALL_CANDIDATES)) return false;
    named = true;
  }
  return named;
}

// The first record sets the width of the file, whether it is a header or data.
size_t fileColumnCount(const CsvRecords& records) { return records.rowCount() ? records.fieldCount(0) : 0; }

std::vector<ColumnSpec> namedColumns(const CsvRecords& records, bool header) {
  size_t columns = fileColumnCount(records);
  std::vector<std::string> names = columnNames(records, columns, header);
  std::vector<ColumnSpec> specs(columns);
  for (size_t c = 0; c < columns; ++c) {
    specs[c].name = names[c];
    specs[c].sourceColumn = c;
  }
  return specs;
}

std::vector<ColumnSpec> inferColumns(const std::string& function, const CsvRecords& records, bool header) {
  std::vector<ColumnSpec> specs = namedColumns(records, header);
  // The header row is left out of inference, since its names would turn the columns into STRING.
  for (ColumnSpec& spec : specs) spec.type = inferFieldType(records, spec.sourceColumn, header ? 1 : 0);
  return specs;
}

// Splits an optional scale in parentheses from the name and checks that a text column can hold the
// type. `DECIMAL32(2)[]` is looked up as `DECIMAL32[]` with scale 2, because what follows the
// parenthesis is joined back on.
void parseTypeName(const std::string& function, const std::string& text, int& type, int& scale) {
  std::string name = Util::trim(text);
  scale = 0;
  size_t open = name.find('(');
  if (open != std::string::npos) {
    size_t close = name.find(')', open);
    long long digits = -1;
    if (close == std::string::npos || !readsAsInteger(std::string_view(name).substr(open + 1, close - open - 1), digits))
      throw RuntimeException(function + ": the type name " + text + " is not valid.");
    std::string rest = name.substr(close + 1);
    name = name.substr(0, open) + rest;
    // Clamping comes before the narrowing to int: 4294967298 would otherwise wrap to 2 and pass as
    // a scale. Both limits lie outside the accepted range, so they still fail the check below.
    scale = static_cast<int>(std::clamp<long long>(digits, -1, 1000));
  }
  std::optional<int> code = findDataTypeCode(name);
  if (!code) throw RuntimeException(function + ": the type name " + text + " is not valid.");
  type = *code;
  int element = elementType(type);
  bool textual = element == DT_STRING || element == DT_SYMBOL || element == DT_BLOB;
  bool fixed = ops::rawKindOf(element) != ops::RawKind::NONE && ops::rawKindOf(element) != ops::RawKind::STR;
  // Arrays of text types are refused here, while arrays of fixed-width types go on to
  // parseArrayColumn().
  if ((!textual && !fixed) || element == DT_VOID || (isArrayType(type) && textual))
    throw RuntimeException(function + ": a text column can't be of type " + getDataTypeName(type) + ".");
  if (isDecimalType(element)) {
    if (open == std::string::npos || scale < 0 || scale > maxDecimalScale(element))
      throw RuntimeException(function + ": the decimal type " + text + " needs a scale in 0.." +
                             std::to_string(maxDecimalScale(element)) + ".");
  } else if (open != std::string::npos) {
    // Parentheses belong to decimals alone, so `INT(3)` is refused instead of losing its 3.
    throw RuntimeException(function + ": the type name " + text + " is not valid.");
  }
}

std::vector<ColumnSpec> columnsFromSchema(const std::string& function, const ConstantPtr& schema, size_t fileColumns) {
  if (!schema->isTable()) throw RuntimeException(function + ": schema must be a table with columns name and type.");
  TablePtr table(static_cast<Table*>(schema.get()));
  ConstantPtr names = schemaColumn(table, "name"), types = schemaColumn(table, "type");
  ConstantPtr formats = schemaColumn(table, "format"), sources = schemaColumn(table, "col");
  if (!names || !types) throw RuntimeException(function + ": schema must be a table with columns name and type.");
  INDEX rows = table->rows();
  // Without a col column, schema row i describes file column i, so the counts must agree. With
  // one, the schema may pick fewer columns, reorder them or use one twice.
  if (!sources && static_cast<size_t>(rows) != fileColumns)
    throw RuntimeException(function + ": the schema has " + std::to_string(rows) + " columns, the file " +
                           std::to_string(fileColumns) + "; give a col column to pick columns.");
  std::vector<ColumnSpec> specs(rows);
  std::set<std::string> taken;
  for (INDEX i = 0; i < rows; ++i) {
    ColumnSpec& spec = specs[i];
    spec.name = Util::trim(names->getString(i));
    // insert() runs only for a valid name, and its `second` is false when the name was already
    // taken. The comparison is case-sensitive.
    if (!Util::isVariableCandidate(spec.name) || !taken.insert(spec.name).second)
      throw RuntimeException(function + ": the schema's column name '" + spec.name + "' is not a valid, unique name.");
    // A numeric type code is turned into its name and parsed again, so it passes the same checks
    // as a written name.
    if (types->getCategory() == INTEGRAL) {
      spec.type = types->getInt(i);
      parseTypeName(function, getDataTypeName(spec.type), spec.type, spec.scale);
    } else {
      parseTypeName(function, types->getString(i), spec.type, spec.scale);
    }
    if (formats && !formats->isNull(i)) spec.format = formats->getString(i);
    if (sources) {
      // A null becomes -1, so the range check below refuses it along with negative numbers.
      long long source = sources->isNull(i) ? -1 : sources->getLong(i);
      if (source < 0 || static_cast<size_t>(source) >= fileColumns)
        throw RuntimeException(function + ": the schema's col " + sources->getString(i) + " is not a column of the file (0.." +
                               std::to_string(static_cast<long long>(fileColumns) - 1) + ").");
      spec.sourceColumn = static_cast<size_t>(source);
    } else {
      spec.sourceColumn = static_cast<size_t>(i);
    }
  }
  return specs;
}

ConstantPtr buildTable(const std::string& function, const CsvRecords& records, size_t firstRow,
                       const std::vector<ColumnSpec>& columns, const TextReadOptions& options) {
  size_t width = fileColumnCount(records);
  // Long rows are looked for before any column is built, as their extra fields would otherwise be
  // dropped silently. The message uses lineOf() because blank lines and line breaks in quotes make
  // row and line numbers differ.
  for (size_t r = firstRow; r < records.rowCount(); ++r)
    if (records.fieldCount(r) > width)
      throw RuntimeException(function + ": line " + std::to_string(records.lineOf(r)) + " has " +
                             std::to_string(records.fieldCount(r)) + " fields, more than the " + std::to_string(width) +
                             " columns of the file.");
  // This must come before the columns are built, because parseColumn() narrows the number of
  // fields to INDEX.
  if (records.rowCount() - firstRow > static_cast<size_t>(INT_MAX))
    throw RuntimeException(function + ": the file has more rows than a table can hold.");
  std::vector<std::string> names;
  std::vector<ConstantPtr> values;
  // A file column that no spec refers to is not converted at all.
  for (const ColumnSpec& spec : columns) {
    std::vector<std::string_view> fields = columnFields(records, spec.sourceColumn, firstRow);
    VectorPtr column = isArrayType(spec.type) ? parseArrayColumn(function, fields, spec.type, spec.scale, options)
                                              : parseColumn(function, fields, spec.type, spec.scale, spec.format);
    names.push_back(spec.name);
    values.push_back(column);
  }
  return Util::createTable(names, values);
}

ConstantPtr loadTable(const std::string& function, std::string_view text, const TextReadOptions& options,
                      const ConstantPtr& schema) {
  // An empty result means the chunked loader declined, and the text is then parsed whole below.
  if (ConstantPtr table = loadTableInChunks(function, text, options, schema)) return table;
  CsvRecords records(function, text, options.delimiter, options.skipRows);
  // An explicit containHeader overrides detection, also when it is false.
  bool header = options.containHeader ? *options.containHeader : looksLikeHeader(records);
  // With no records firstRow stays 0 even if a header was announced; a 1 would make rowCount() -
  // firstRow wrap round in buildTable().
  size_t firstRow = header && records.rowCount() ? 1 : 0;
  // With a schema the names come from it, and a header row is merely skipped.
  std::vector<ColumnSpec> columns =
      schema ? columnsFromSchema(function, schema, fileColumnCount(records)) : inferColumns(function, records, header);
  return buildTable(function, records, firstRow, columns, options);
}

}  // namespace vlm::csv
