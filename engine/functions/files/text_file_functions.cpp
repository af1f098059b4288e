// Delimited text files: loadText and ploadText read a file into a table,
// extractTextSchema tells the columns and types loadText would make, saveText writes a
// table, vector or matrix as delimited text, saveTextFile writes texts to a file.
#include <string>
#include <string_view>

#include "engine/functions/files/chunked_text_loader.h"
#include "engine/functions/files/csv_records.h"
#include "engine/functions/files/text_params.h"
#include "engine/functions/files/file_access.h"
#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/functions/files/text_table_reader.h"
#include "engine/ops/text_convert.h"
#include "engine/tables/table.h"
#include "engine/values/vector.h"

namespace vlm::text_file_functions {

using namespace fnargs;

// A one-character parameter: a CHAR scalar or a text of one character.
char charParam(const std::string& function, const std::string& param, const ConstantPtr& value) {
  if (value->isScalar() && value->getType() == DT_CHAR && !value->isNull()) return value->getChar();
  if (value->isScalar() && value->getCategory() == LITERAL && value->getString().size() == 1) return value->getString()[0];
  throwArgument(function, function + ": " + param + " must be a single character.");
}

char delimiterParam(const std::string& function, const std::vector<ConstantPtr>& a, size_t index) {
  ConstantPtr d = optionalArg(a, index);
  if (!d) return ',';
  char c = charParam(function, "delimiter", d);
  if (c == '"' || c == '\n' || c == '\r') throwArgument(function, function + ": the delimiter can't be a quote or a line break.");
  return c;
}

long long skipRowsParam(const std::string& function, const std::vector<ConstantPtr>& a, size_t index) {
  ConstantPtr s = optionalArg(a, index);
  if (!s) return 0;
  long long rows = integerParam(function, "skipRows", s);
  if (rows < 0) throwArgument(function, function + ": skipRows must not be negative.");
  return rows;
}

// loadText(filename, [delimiter=','], [schema], [skipRows=0], [arrayDelimiter],
// [containHeader], [arrayMarker]).
ConstantPtr loadTextAs(const std::string& function, std::vector<ConstantPtr>& a) {
  std::filesystem::path path = file_access::pathParam(function, "filename", a[0]);
  csv::TextReadOptions options;
  options.delimiter = delimiterParam(function, a, 1);
  ConstantPtr schema = optionalArg(a, 2);
  options.skipRows = skipRowsParam(function, a, 3);
  if (ConstantPtr d = optionalArg(a, 4)) options.arrayDelimiter = charParam(function, "arrayDelimiter", d);
  if (ConstantPtr h = optionalArg(a, 5)) options.containHeader = boolParam(function, "containHeader", h);
  if (ConstantPtr m = optionalArg(a, 6)) {
    options.arrayMarker = stringParam(function, "arrayMarker", m);
    if (options.arrayMarker.size() != 2)
      throwArgument(function, function + ": arrayMarker must be two characters, the array's opening and closing marks.");
  }
  if (options.arrayDelimiter == options.delimiter)
    throwArgument(function, function + ": arrayDelimiter must differ from the delimiter.");
  // A large file goes straight from the file into the columns when it suits; anything
  // else is read whole through the same descriptor (a pipe can be opened only once:
  // opening it again would wait for a writer that has already gone).
  file_access::OpenFile file(function, path);
  if (ConstantPtr table = csv::loadFileInChunks(function, file, options, schema)) return table;
  file_access::FileContent content = file_access::readFileContent(file, true);
  return csv::loadTable(function, content.text(), options, schema);
}

ConstantPtr loadTextFn(Heap*, std::vector<ConstantPtr>& a) { return loadTextAs("loadText", a); }
ConstantPtr ploadTextFn(Heap*, std::vector<ConstantPtr>& a) { return loadTextAs("ploadText", a); }

// extractTextSchema(filename, [delimiter=','], [skipRows=0]): a table of the column
// names and the type names loadText would give the file's columns.
ConstantPtr extractTextSchemaFn(Heap*, std::vector<ConstantPtr>& a) {
  const std::string function = "extractTextSchema";
  std::filesystem::path path = file_access::pathParam(function, "filename", a[0]);
  char delimiter = delimiterParam(function, a, 1);
  long long skipRows = skipRowsParam(function, a, 2);
  file_access::FileContent content = file_access::readFileContent(function, path, true);
  csv::CsvRecords records(function, content.text(), delimiter, skipRows);
  std::vector<csv::ColumnSpec> columns = csv::inferColumns(function, records, csv::looksLikeHeader(records));
  VectorPtr names = newVector(DT_STRING, 0), types = newVector(DT_STRING, 0);
  for (const csv::ColumnSpec& c : columns) {
    names->append(Util::createString(c.name));
    types->append(Util::createString(getDataTypeName(c.type)));
  }
  return Util::createTable({"name", "type"}, {names, types});
}

// ---- writing -----------------------------------------------------------------------
namespace text_writer {

// Appends a field, in double quotes (quotes doubled) when it holds the delimiter, a
// quote or a line break.
void appendField(std::string& out, std::string_view field, char delimiter) {
  bool quote = field.find_first_of(std::string{delimiter, '"', '\n', '\r'}) != std::string_view::npos;
  if (!quote) {
    out.append(field);
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// The text of every element of a column, as loadText reads it back.
std::vector<std::string> columnTexts(const ConstantPtr& column) {
  INDEX n = column->size();
  std::vector<std::string> texts(n);
  Vector* v = column->isArray() ? static_cast<Vector*>(column.get()) : nullptr;
  int type = column->getType();
  if (v && v->getDataArray() && ops::rawKindOf(type) != ops::RawKind::NONE && ops::rawKindOf(type) != ops::RawKind::STR) {
    ops::formatRaw(ops::ElemType{type, column->getScale()}, v->getDataArray(), texts.data(), n);
    return texts;
  }
  for (INDEX i = 0; i < n; ++i) texts[i] = column->isNull(i) ? std::string() : column->getString(i);
  return texts;
}

// The columns of `obj` as texts, with their names (none for vectors and matrices).
void textColumns(const ConstantPtr& obj, std::vector<std::vector<std::string>>& columns, std::vector<std::string>& names) {
  if (obj->isTable()) {
    for (INDEX c = 0; c < obj->columns(); ++c) {
      names.push_back(static_cast<Table*>(obj.get())->getColumnName(c));
      columns.push_back(columnTexts(obj->getColumn(c)));
    }
  } else if (obj->isMatrix()) {
    for (INDEX c = 0; c < obj->columns(); ++c) columns.push_back(columnTexts(obj->getColumn(c)));
  } else {
    columns.push_back(columnTexts(obj));
  }
}

}  // namespace text_writer

// saveText(obj, filename, [delimiter=','], [append=false], [header=true]): writes a
// table (a header line of its column names, then a line per row), a vector (a line
// per element) or a matrix (a line per row). Appending to a file that already holds
// text writes no header.
ConstantPtr saveTextFn(Heap*, std::vector<ConstantPtr>& a) {
  const std::string function = "saveText";
  const ConstantPtr& obj = a[0];
  if (!(obj->isTable() || obj->isVector() || obj->isMatrix()))
    throwArgument(function, "saveText: obj must be a table, a vector or a matrix.");
  std::filesystem::path path = file_access::pathParam(function, "filename", a[1]);
  char delimiter = delimiterParam(function, a, 2);
  ConstantPtr appendArg = optionalArg(a, 3), headerArg = optionalArg(a, 4);
  bool append = appendArg && boolParam(function, "append", appendArg);
  bool header = headerArg ? boolParam(function, "header", headerArg) : true;
  std::vector<std::vector<std::string>> columns;
  std::vector<std::string> names;
  text_writer::textColumns(obj, columns, names);
  std::string out;
  if (header && !names.empty() && !(append && file_access::hasContent(path))) {
    for (size_t c = 0; c < names.size(); ++c) {
      if (c) out += delimiter;
      text_writer::appendField(out, names[c], delimiter);
    }
    out += '\n';
  }
  size_t rows = columns.empty() ? 0 : columns[0].size();
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c) out += delimiter;
      text_writer::appendField(out, columns[c][r], delimiter);
    }
    out += '\n';
  }
  file_access::writeFile(function, path, out, append);
  return Util::voidConstant();
}

// saveTextFile(content, filename, [append=false]): writes a text as it is, or a vector
// of texts a line each.
ConstantPtr saveTextFileFn(Heap*, std::vector<ConstantPtr>& a) {
  const std::string function = "saveTextFile";
  const ConstantPtr& content = a[0];
  if (!(content->isScalar() || content->isVector()) || content->getCategory() != LITERAL)
    throwArgument(function, "saveTextFile: content must be a string or a vector of strings.");
  std::filesystem::path path = file_access::pathParam(function, "filename", a[1]);
  ConstantPtr appendArg = optionalArg(a, 2);
  bool append = appendArg && boolParam(function, "append", appendArg);
  std::string out;
  if (content->isScalar()) {
    out = content->getString();
  } else {
    for (INDEX i = 0; i < content->size(); ++i) out += content->getString(i) + "\n";
  }
  file_access::writeFile(function, path, out, append);
  return Util::voidConstant();
}

const FunctionRegistrar registrars[] = {
    {"extractTextSchema", extractTextSchemaFn, 1, 3, {"filename", "delimiter", "skipRows"}},
    {"loadText", loadTextFn, 1, 7,
     {"filename", "delimiter", "schema", "skipRows", "arrayDelimiter", "containHeader", "arrayMarker"}},
    {"ploadText", ploadTextFn, 1, 7,
     {"filename", "delimiter", "schema", "skipRows", "arrayDelimiter", "containHeader", "arrayMarker"}},
    {"saveText", saveTextFn, 2, 5, {"obj", "filename", "delimiter", "append", "header"}, FunctionFlags::commandFn()},
    {"saveTextFile", saveTextFileFn, 2, 3, {"content", "filename", "append"}, FunctionFlags::commandFn()},
};

}  // namespace vlm::text_file_functions
