// loadRecord: a binary file of fixed-length records as a table. Each record holds its
// fields one after another without padding, numbers little-endian in their engine
// width (temporal values as their integer counts), texts in a fixed number of bytes
// padded with zero bytes.
#include <cstring>

#include "engine/functions/files/file_access.h"
#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/tables/table.h"
#include "engine/values/vector.h"

namespace vlm::record_file_functions {

using namespace fnargs;

// The position in the record isn't stored: it is the sum of the widths of the fields before it, so
// the order of the vector matters.
struct RecordField {
  std::string name;
  int type;
  int width;  // bytes in a record
};

// The fields a schema table describes: columns name and type (a type name or code),
// and length, the bytes of each STRING or SYMBOL field (ignored for other types).
std::vector<RecordField> recordSchema(const ConstantPtr& schema) {
  // At least one row is required, because an empty schema would make recordSize 0 and loadRecordFn
  // divides by it.
  if (!schema->isTable() || schema->rows() == 0)
    throwArgument("loadRecord", "loadRecord: schema must be a table with columns name and type, and length for "
                                "STRING and SYMBOL fields.");
  auto* table = static_cast<Table*>(schema.get());
  INDEX nameAt = table->getColumnIndex("name"), typeAt = table->getColumnIndex("type"),
        lengthAt = table->getColumnIndex("length");
  if (nameAt < 0 || typeAt < 0)
    throwArgument("loadRecord", "loadRecord: schema must be a table with columns name and type, and length for "
                                "STRING and SYMBOL fields.");
  ConstantPtr names = table->getColumn(nameAt), types = table->getColumn(typeAt);
  ConstantPtr lengths = lengthAt >= 0 ? table->getColumn(lengthAt) : ConstantPtr();
  std::vector<RecordField> fields;
  for (INDEX i = 0; i < table->rows(); ++i) {
    RecordField f{Util::trim(names->getString(i)), DT_VOID, 0};
    if (!Util::isVariableCandidate(f.name)) throwArgument("loadRecord", "loadRecord: '" + f.name + "' is not a valid column name.");
    // The column's category decides: texts are looked up as type names, integers are taken as type
    // codes. A null code falls through to the error in the last branch.
    if (types->getCategory() == LITERAL) {
      std::optional<int> code = findDataTypeCode(Util::trim(types->getString(i)));
      if (!code) throwArgument("loadRecord", "loadRecord: the type name " + types->getString(i) + " is not valid.");
      f.type = *code;
    } else if (types->getCategory() == INTEGRAL && !types->isNull(i)) {
      f.type = types->getInt(i);
    } else {
      throwArgument("loadRecord", "loadRecord: the type column must hold type names or codes.");
    }
    bool text = f.type == DT_STRING || f.type == DT_SYMBOL;
    if (!text && !isNumericType(f.type) && !isTemporalType(f.type))
      throwArgument("loadRecord", "loadRecord: a record field can't be of type " + getDataTypeName(f.type) + ".");
    if (text) {
      // A missing length column and a null length both count as 0, which the range test refuses,
      // so a text field can't end up without a width.
      long long width = lengths && !lengths->isNull(i) ? lengths->getLong(i) : 0;
      if (width < 1 || width > 65536)
        throwArgument("loadRecord", "loadRecord: the " + getDataTypeName(f.type) + " field " + f.name +
                                        " needs a length of 1 to 65536 bytes.");
      f.width = static_cast<int>(width);
    } else {
      f.width = getTypeWidth(f.type);
    }
    fields.push_back(f);
  }
  return fields;
}

// loadRecord(filename, schema, [skipBytes=0], [count]): the records after the first
// skipBytes bytes (at most `count` of them) as a table.
ConstantPtr loadRecordFn(Heap*, std::vector<ConstantPtr>& a) {
  std::filesystem::path path = file_access::pathParam("loadRecord", "filename", a[0]);
  std::vector<RecordField> fields = recordSchema(a[1]);
  // A limit of -1 means that no count was given. A negative count from the caller is refused
  // below, so the two can't be confused.
  long long skip = 0, limit = -1;
  if (ConstantPtr s = optionalArg(a, 2)) skip = integerParam("loadRecord", "skipBytes", s);
  if (ConstantPtr c = optionalArg(a, 3)) limit = integerParam("loadRecord", "count", c);
  if (skip < 0) throwArgument("loadRecord", "loadRecord: skipBytes must not be negative.");
  if (optionalArg(a, 3) && limit < 0) throwArgument("loadRecord", "loadRecord: count must not be negative.");
  size_t recordSize = 0;
  for (const RecordField& f : fields) recordSize += f.width;
  std::string content = file_access::readFile("loadRecord", path);
  // A skip at or past the end leaves 0 bytes and yields an empty table, not an error.
  size_t available = static_cast<size_t>(skip) < content.size() ? content.size() - static_cast<size_t>(skip) : 0;
  size_t records = available / recordSize;
  // With 25 bytes and records of 10, records is 2. A count of 1 stops before the tail and passes
  // over the test below; a count of 2 or more, or none, reports the 5 spare bytes.
  if (limit >= 0 && static_cast<size_t>(limit) < records) records = static_cast<size_t>(limit);
  else if (available % recordSize != 0)
    throwArgument("loadRecord", "loadRecord: " + path.string() + " ends with a partial record (" +
                                    std::to_string(available % recordSize) + " of " + std::to_string(recordSize) + " bytes).");
  if (records > static_cast<size_t>(INT_MAX)) throwArgument("loadRecord", "loadRecord: the file has more records than a table can hold.");
  auto n = static_cast<INDEX>(records);
  // When skip reaches the end or beyond, base stays at the start of content, so the pointer
  // doesn't leave the buffer; n is 0 then and nothing is read through it.
  const char* base = content.data() + (content.size() > static_cast<size_t>(skip) ? skip : 0);
  std::vector<std::string> names;
  std::vector<ConstantPtr> columns;
  size_t offset = 0;
  for (const RecordField& f : fields) {
    VectorPtr column;
    if (f.type == DT_STRING || f.type == DT_SYMBOL) {
      column = Util::createVector(f.type, 0, n);
      std::vector<std::string_view> texts(n);
      for (INDEX r = 0; r < n; ++r) {
        const char* p = base + static_cast<size_t>(r) * recordSize + offset;
        // strnlen stops at the first zero byte or at the field's width, since a text that fills
        // its field has no terminator. The views point into content, which must stay alive and
        // unchanged until they are appended.
        texts[r] = std::string_view(p, strnlen(p, static_cast<size_t>(f.width)));
      }
      if (n > 0) column->appendStringViews(texts.data(), n);
    } else {
      column = newVector(f.type, n);
      char* dst = static_cast<char*>(column->getDataArray());
      // Fields aren't aligned, so values are copied as bytes: with a 6-byte SYMBOL before an INT
      // the record size is 10, and the INT of record 1 starts at 10 + 6 = 16.
      for (INDEX r = 0; r < n; ++r)
        std::memcpy(dst + static_cast<size_t>(r) * f.width, base + static_cast<size_t>(r) * recordSize + offset, f.width);
      // The file may hold the engine's null constants among its values, and the raw copy doesn't
      // look for them.
      column->setNullFlag(true);
    }
    names.push_back(f.name);
    columns.push_back(column);
    offset += f.width;
  }
  return Util::createTable(names, columns);
}

// The names follow the positions loadRecordFn reads, with the optional skipBytes at index 2 and
// count at index 3.
const FunctionRegistrar registrars[] = {
    {"loadRecord", loadRecordFn, 2, 4, {"filename", "schema", "skipBytes", "count"}},
};

}  // namespace vlm::record_file_functions
