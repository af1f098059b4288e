/*
 * Turns a table into one iterator per field, converted to the field's type, and streams cells out
 * of them. createClass() comes before bindTable(), which looks up the columns by the fields set
 * there. Each >> takes the iterator at the cursor, copies its value and advances it by a row. A
 * row is thus one >> per field in field order, then rewindCursor(): the cursor goes back while the
 * iterators already stand on the next row.
 */
#include "plugins/backtest/quotation/table_spec.h"

#include <exception>
#include <iostream>

#include "engine/ops/operator_imp.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/core/jit_class.h"

namespace vlm::BacktestPlugin {

namespace table_specs {

[[noreturn]] void refuse(const TableSpec& spec, const Field& field, const std::string& what) {
  throwBacktestArgumentError("setTable", "Invalid table for " + spec.name + ": column [" + field.name + "] " + what);
}

// `column` converted to values of `type` (unchanged for types without a conversion); an
// array vector keeps its shape and has its elements converted.
ConstantPtr convertColumn(const ConstantPtr& column, int type, bool array) {
  static const ConstantPtr none = Util::createNullConstant(DT_VOID);
  // A column of the field's type (decimals at scale 8) is read as it is.
  const int given = array ? elementType(column->getType()) : column->getType();
  // Scale counts as part of the type for decimals: 1.5 is held as 15000 at scale 4 but as
  // 150000000 at scale 8, and the readers take the bare integer.
  if (given == type && (type != DT_DECIMAL128 || column->getScale() == 8)) return column;
  switch (type) {
    case DT_INT:
      return OperatorImp::asInt(nullptr, column, none);
    case DT_LONG:
      return OperatorImp::asLong(nullptr, column, none);
    case DT_DATE:
      return OperatorImp::date(nullptr, column, none);
    case DT_TIMESTAMP:
      return OperatorImp::timestamp(nullptr, column, none);
    case DT_DOUBLE:
      return OperatorImp::asDouble(nullptr, column, none);
    case DT_SYMBOL:
      return column->getType() == DT_STRING ? column : OperatorImp::asSymbol(nullptr, column, none);
    case DT_STRING:
      return OperatorImp::asString(nullptr, column, none);
    case DT_DECIMAL128:
      return OperatorImp::asDecimal128(nullptr, column, Util::createInt(8));
    default:
      return column;
  }
}

// The iterator at the cursor, moved on; nullptr past the last field.
VLMIterator* take(TableSpec& spec) {
  // Only a message: the next test then returns nullptr, so the caller gets 0 or an empty text
  // rather than an exception.
  if (spec.iterators.empty()) std::cerr << "Table is not set" << std::endl;
  if (spec.cursor >= spec.iterators.size()) return nullptr;
  return spec.iterators[spec.cursor++].get();
}

// take() has already moved the cursor on, so the field being read is at cursor - 1. A reader of
// the wrong type throws before its iterator advances; a null current is passed on and becomes 0 or
// an empty text.
template <class T>
const T* currentOf(TableSpec& spec, VLMIterator* it, const char* kind) {
  auto* typed = dynamic_cast<VectorIterator<T>*>(it);
  if (!typed) {
    const Field& field = spec.fields[spec.cursor - 1];
    throwBacktestError("Invalid table for " + spec.name + ": column [" + field.name + "] can't be read as " + kind +
                       ".");
  }
  return static_cast<const T*>(typed->current);
}

}  // namespace table_specs

using namespace table_specs;

void TableSpec::createClass(const std::vector<Field>& classFields, const std::string& className) {
  name = className;
  fields = classFields;
  compiledClass = createJitClass(fields, name);
}

void TableSpec::bindTable(const TablePtr& source) {
  table = source;
  rows = static_cast<int>(source->size());
  currentRow = 0;
  iterators.clear();
  for (const Field& field : fields) {
    ConstantPtr column;
    try {
      column = source->getColumn(field.name);
    } catch (const std::exception&) {
      refuse(*this, field, "is missing.");
    }
    if (!column) refuse(*this, field, "is missing.");
    // Tested before the conversion, so that a plain column is refused for its shape and not for
    // its type.
    if (field.form == 1 && (column->getType() & (DT_ARRAY_BASE | 0x80)) == 0)
      refuse(*this, field, "must be array vector.");
    try {
      column = convertColumn(column, field.type, field.form == 1);
    } catch (const std::exception&) {
      // Whatever the conversion threw is replaced by a message naming the column and the type
      // wanted.
      refuse(*this, field, "has invalid type, should be " + Util::getDataTypeString(field.type) + ".");
    }
    // Added in field order, so iterators[i] serves fields[i]; take() and currentOf() rely on it.
    iterators.push_back(createColumnIterator(column, field.type, field.form));
  }
  cursor = 0;
}

TableSpec& TableSpec::operator>>(int128& value) {
  VLMIterator* it = take(*this);
  if (!it) {
    value = 0;
    return *this;
  }
  const int128* v = currentOf<int128>(*this, it, "DECIMAL128");
  value = v ? *v : 0;
  // Advanced only after the copy, because v points at the iterator's current value.
  it->advance();
  return *this;
}

TableSpec& TableSpec::operator>>(long long& value) {
  VLMIterator* it = take(*this);
  if (!it) {
    value = 0;
    return *this;
  }
  const long long* v = currentOf<long long>(*this, it, "LONG");
  value = v ? *v : 0;
  it->advance();
  return *this;
}

TableSpec& TableSpec::operator>>(std::string& value) {
  VLMIterator* it = take(*this);
  if (!it) {
    value.clear();
    return *this;
  }
  const std::string_view* v = currentOf<std::string_view>(*this, it, "STRING");
  // The text is copied into the caller's string, so it no longer depends on the iterator's view.
  value = v ? std::string(*v) : std::string();
  it->advance();
  return *this;
}

}  // namespace vlm::BacktestPlugin
