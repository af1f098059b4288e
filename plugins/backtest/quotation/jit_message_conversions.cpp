/*
 * Moves data between engine tables and pooled compiled instances, and files those instances in
 * dictionaries by the text of attribute 0. Table cells pass one by one through cellValue, which
 * tags each by the attribute's declared type, into the checked setter of the instance. Both the
 * message path and the indicator path end in byKeyText, each over its own list of instances in the
 * pool.
 */
#include "plugins/backtest/quotation/jit_message_conversions.h"

#include <cstdio>

#include "engine/tables/sub_table.h"
#include "engine/types/text_format.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/element_convert.h"
#include "engine_support/exceptions.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/dictionary_helpers.h"

namespace vlm::BacktestPlugin {

std::string compiledKeyText(const FalcoreValue& value) {
  char buf[64];
  switch (value.type) {
    // BOOL shares the one-byte payload of CHAR, so true gives the key "1".
    case FalcoreValue::BOOL:
    case FalcoreValue::CHAR:
      std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value.payload.i8));
      return buf;
    case FalcoreValue::SHORT:
      std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value.payload.i16));
      return buf;
    case FalcoreValue::INT:
      std::snprintf(buf, sizeof buf, "%d", value.payload.i32);
      return buf;
    case FalcoreValue::LONG:
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value.payload.i64));
      return buf;
    case FalcoreValue::TIME:
      return text::formatTime(value.payload.i32);
    case FalcoreValue::TIMESTAMP:
      return text::formatTimestamp(value.payload.i64);
    case FalcoreValue::SECOND:
      return text::formatSecond(value.payload.i32);
    case FalcoreValue::DATE:
      return text::formatDate(value.payload.i32);
    case FalcoreValue::FLOAT:
      // Six decimals are printed, so 1.5 gives the key "1.500000".
      std::snprintf(buf, sizeof buf, "%f", static_cast<double>(value.payload.f32));
      return buf;
    case FalcoreValue::DOUBLE:
      std::snprintf(buf, sizeof buf, "%f", value.payload.f64);
      return buf;
    case FalcoreValue::DECIMAL64:
    case FalcoreValue::COUNTER:
      return value.payload.object ? value.payload.object->getString() : std::string();
    default:
      throw RuntimeException("JIT internal error");
  }
}

namespace jit_conversions {

// A dictionary of `instances[0 .. count)` by the key text of their attribute 0.
DictionaryPtr byKeyText(const std::vector<Falcore::JITOstrelInstancePtr>& instances, size_t count) {
  DictionaryPtr out = createStringAnyDictionary();
  // It holds pooled instances: whoever keeps it keeps a copy of them.
  out->setPooled(true);
  ConstantPtr key = createEmptyStringScalar();
  for (size_t i = 0; i < count; ++i) {
    // One scalar serves as the key of every pass; only its text changes.
    key->setString(compiledKeyText(instances[i]->value(0)));
    out->set(key, instances[i]);
  }
  return out;
}

// The compiled value of cell `row` of `column` for an attribute declared `type`.
FalcoreValue cellValue(const ConstantPtr& column, int row, int type, ConstantPtr& holder) {
  FalcoreValue v;
  // The attribute's declared type picks the getter, not the column's own type: an INT column read
  // for a DT_DOUBLE attribute goes through getDouble.
  switch (type) {
    case DT_INT:
      v.type = FalcoreValue::INT;
      v.payload.i32 = column->getInt(row);
      v.flags = v.payload.i32 == INT_NULL ? 1u : 0u;
      return v;
    case DT_LONG:
    // A timestamp travels as a plain LONG holding the same 64-bit count, so its value is tagged
    // LONG, not TIMESTAMP.
    case DT_TIMESTAMP:
      v.type = FalcoreValue::LONG;
      v.payload.i64 = column->getLong(row);
      v.flags = v.payload.i64 == LONG_NULL ? 1u : 0u;
      return v;
    case DT_DOUBLE:
      v.type = FalcoreValue::DOUBLE;
      v.payload.f64 = column->getDouble(row);
      v.flags = isNullValue(v.payload.f64) ? 1u : 0u;
      return v;
    default:
      // The caller owns `holder` because the value may point into the boxed cell: it has to live
      // until the attribute is set.
      holder = column->get(row);
      v = Falcore::toFalcoreValue(holder);
      if (holder->isScalar() && holder->isNull()) Falcore::setNull(v, true);
      return v;
  }
}

}  // namespace jit_conversions

DictionaryPtr collectJITMessages(const JITMsgInstances& pool) {
  // Builds a new dictionary at each call; only the first fillCount instances count, as the pool
  // can hold more than the delivery filled.
  return jit_conversions::byKeyText(pool.instances, static_cast<size_t>(pool.fillCount));
}

void fillFromTable(JITMsgInstances& pool, std::vector<Falcore::JITOstrelInstancePtr>& target,
                   const std::vector<ConstantPtr>& columns, const ConstantPtr& rowPositions) {
  // Checked before any instance is touched, since pool.types is indexed by column below. Fewer
  // columns are accepted, and the attributes past the last column are not written.
  if (columns.size() > pool.types.size())
    throwBacktestError("Invalid table for " + (pool.messageClass ? pool.messageClass->getName() : std::string()) +
                       ": it has more columns than the class has attributes.");
  INDEX n = rowPositions->size();
  pool.extendInstances(target, static_cast<size_t>(n));
  ConstantPtr holder;
  for (INDEX r = 0; r < n; ++r) {
    // Instance r is packed from 0 while the row comes from the positions: with positions 4 and 9,
    // instance 0 takes row 4 and instance 1 takes row 9.
    int row = rowPositions->getInt(r);
    Falcore::JITOstrelInstance& instance = *target[static_cast<size_t>(r)];
    for (size_t j = 0; j < columns.size(); ++j) {
      FalcoreValue v = jit_conversions::cellValue(columns[j], row, pool.types[j], holder);
      instance.setAttributeChecked(static_cast<int>(j), v);
    }
  }
}

void fillFromRows(JITMsgInstances& pool, const TablePtr& table) {
  INDEX m = table->size();
  std::vector<ConstantPtr> columns;
  for (INDEX c = 0; c < table->columns(); ++c) columns.push_back(table->getColumn(c));
  fillFromTable(pool, pool.instances, columns, Util::createIndexVector(0, m));
  // Set only after the fill, so a refused table leaves the old count in place.
  pool.fillCount = static_cast<uint64_t>(m);
}

DictionaryPtr indicatorResultToDictionary(JITMsgInstances& pool, const TablePtr& indicatorResult,
                                          const ConstantPtr& rowPositions) {
  auto* view = dynamic_cast<SubTable*>(indicatorResult.get());
  if (!view) throwBacktestError("Invalid indicator result: it must be a view of the indicator table.");
  // The positions count rows of the viewed table, not of the view: position 7 reads its row 7
  // wherever the view starts.
  const TablePtr& viewed = view->getSource();
  std::vector<ConstantPtr> columns;
  for (INDEX k = 0; k < viewed->columns(); ++k) {
    if (static_cast<size_t>(k) >= pool.attributeColumns.size())
      throwBacktestError("Invalid table for " + (pool.messageClass ? pool.messageClass->getName() : std::string()) +
                         ": it has more columns than the class has attributes.");
    // Attribute k reads the column numbered attributeColumns[k]: with 0, 2, 1 there, attribute 1
    // is filled from column 2.
    columns.push_back(viewed->getColumn(pool.attributeColumns[static_cast<size_t>(k)]));
  }
  fillFromTable(pool, pool.indicatorInstances, columns, rowPositions);
  // Bounded by the number of positions, because the list may still hold more instances from a
  // larger earlier call; fillCount belongs to the messages and is left alone.
  return jit_conversions::byKeyText(pool.indicatorInstances, static_cast<size_t>(rowPositions->size()));
}

}  // namespace vlm::BacktestPlugin
