/*
 * Builds results in two ways: TableRowWriter appends values to growing columns that
 * buildTableFromColumns wraps as a table, and DecimalResultRow overwrites one set of scalars in
 * place. Both walk their fields with a cursor that each write advances, so values must arrive in
 * schema order. Nothing here resets the cursor; the caller does so between rows.
 */
#include "plugins/backtest/common/decimal_result_rows.h"

#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/decimal_scalar.h"
#include "engine/values/string_scalar.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/dictionary_helpers.h"

namespace vlm::BacktestPlugin {

namespace {
constexpr int kResultDecimalScale = 8;
}  // namespace

std::vector<VectorPtr> createEmptyColumns(const TableSpec& schema) {
  std::vector<VectorPtr> columns;
  columns.reserve(schema.fields.size());
  for (const Field& c : schema.fields) {
    int scale = c.type == DT_DECIMAL128 ? kResultDecimalScale : 0;
    if (c.form == 1) columns.push_back(Util::createArrayVector(c.type + DT_ARRAY_BASE, 0, 0, 0, 0, true, scale));
    else columns.push_back(Util::createVector(c.type, 0, 0, true, scale));
  }
  return columns;
}

TableRowWriter::TableRowWriter(const TableSpec& spec) : schema(spec), columns(createEmptyColumns(spec)) {}

bool TableRowWriter::appendDecimal(int128 raw) {
  // The cursor advances even if the append then fails, and at() throws once a row has more values
  // than the schema has columns. A raw value of 150000000 at scale 8 means 1.5.
  const VectorPtr& column = columns.at(static_cast<size_t>(cursor++));
  return column->append(ConstantPtr(new Decimal128(kResultDecimalScale, raw)));
}

bool TableRowWriter::appendInt(int value) { return columns.at(static_cast<size_t>(cursor++))->appendInt(&value, 1); }

bool TableRowWriter::appendLong(long long value) {
  return columns.at(static_cast<size_t>(cursor++))->appendLong(&value, 1);
}

bool TableRowWriter::appendDouble(double value) {
  return columns.at(static_cast<size_t>(cursor++))->appendDouble(&value, 1);
}

bool TableRowWriter::appendString(const std::string& value) {
  return columns.at(static_cast<size_t>(cursor++))->appendString(&value, 1);
}

TablePtr buildTableFromColumns(const TableRowWriter& writer) {
  std::vector<std::string> names;
  std::vector<ConstantPtr> columns;
  // Names and columns are paired by index, which holds because the constructor made one column per
  // schema field.
  for (size_t i = 0; i < writer.schema.fields.size(); ++i) {
    names.push_back(writer.schema.fields[i].name);
    columns.push_back(writer.columns.at(i));
  }
  return Util::createTable(names, columns);
}

DecimalResultRow::DecimalResultRow(std::vector<Field> specs)
    : columns(std::move(specs)), result(createStringAnyDictionary()) {
  // Loops over the member, since specs has already been moved from.
  for (const Field& c : columns) {
    ConstantPtr value = Util::createConstant(c.type, kResultDecimalScale);
    // The same scalar goes into the dictionary and into values, so a later write through values
    // shows up in result without another set.
    result->set(Util::createString(c.name), value);
    values.push_back(value);
  }
}

DecimalResultRow::~DecimalResultRow() {
  result = nullptr;
  values.clear();
  columns.clear();
}

void DecimalResultRow::setNextDecimalScalar(int128 raw) {
  const ConstantPtr& value = values.at(cursor++);
  value.cast<Decimal128>()->setDecimal128(0, kResultDecimalScale, raw);
}

void DecimalResultRow::setNextStringScalar(const std::string& text) {
  const ConstantPtr& value = values.at(cursor++);
  value.cast<String>()->setString(text);
}

}  // namespace vlm::BacktestPlugin
