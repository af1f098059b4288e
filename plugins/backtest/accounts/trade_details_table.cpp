#include "plugins/backtest/accounts/trade_details_table.h"

#include <exception>
#include <typeinfo>

#include "engine/tables/column_values.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/fixed_vector.h"
#include "engine/values/vector.h"
#include "engine_support/exceptions.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/output_tables.h"

namespace vlm::BacktestPlugin {

namespace {

// Rows kept before they go into the table unasked.
constexpr long long kBatchRows = 1024;

// The first element of `value`: read straight from a plain vector of T, through the
// getter of anything else.
template <class T, class Getter>
T firstOf(const Constant& value, Getter get) {
  if (typeid(value) == typeid(FixedVector<T>)) {
    const auto& plain = static_cast<const FixedVector<T>&>(value);
    if (plain.size() > 0) return plain.data()[0];
  }
  return get(value);
}

}  // namespace

void TradeDetailsTable::create(const std::vector<std::string>& names, const std::vector<int>& types) {
  std::vector<Column> columns(types.size());
  for (size_t i = 0; i < types.size(); ++i) {
    Column& c = columns[i];
    c.type = types[i];
    c.name = names.at(i);
    switch (types[i]) {
      case DT_LONG:
      case DT_TIMESTAMP:
      case DT_NANOTIMESTAMP: c.kind = Kind::Long; break;
      case DT_INT: c.kind = Kind::Int; break;
      case DT_DOUBLE: c.kind = Kind::Double; break;
      case DT_STRING: c.kind = Kind::Text; break;
      default:
        throwBacktestError("Can't keep trade detail column " + names.at(i) + " of type " +
                           Util::getDataTypeString(types[i]) + ".");
    }
  }
  table_ = Util::createTable(names, types, 0, 0);
  columns_ = std::move(columns);
  cursor_ = 0;
  rows_ = 0;
  atOnce_ = false;
  realTime_ = nullptr;
}

const TablePtr& TradeDetailsTable::table() {
  if (rows_ > 0) flush(nullptr, false, std::string());
  return table_;
}

void TradeDetailsTable::beginRow(const TablePtr& realTime) {
  if (cursor_ != 0) dropRow();
  realTime_ = isOutputTableSet(realTime) ? &realTime : nullptr;
  // A table someone else holds is read without asking, and a real-time table shows each
  // row as it comes: the kept rows go in first, then this one on its own.
  atOnce_ = realTime_ || table_->refCount() != 1;
  if (atOnce_ && rows_ > 0) flush(nullptr, false, std::string());
}

void TradeDetailsTable::refuseRow() {
  dropRow();
  throw RuntimeException("[PLUGIN::BACKTEST] A trade-details row has more values than the table has columns.");
}

void TradeDetailsTable::putConverted(long long value) { putCell(Util::createLong(value)); }
void TradeDetailsTable::putConverted(int value) { putCell(Util::createInt(value)); }
void TradeDetailsTable::putConverted(double value) { putCell(Util::createDouble(value)); }
void TradeDetailsTable::putConverted(const std::string& value) { putCell(Util::createString(value)); }

void TradeDetailsTable::putCell(const ConstantPtr& cell) {
  if (cursor_ >= columns_.size()) refuseRow();
  Column& column = columns_[cursor_];
  ConstantPtr converted;
  const Constant* value = cell.get();
  if (!value || value->getType() != column.type) {
    // The conversion a table append makes, with its failure.
    try {
      converted = column_values::toColumnType(cell, 1, column.type, 0, column.name);
    } catch (const std::exception& e) {
      dropRow();
      throwBacktestError(std::string("Append table failed: ") + e.what());
    }
    value = converted.get();
  }
  switch (column.kind) {
    case Kind::Long:
      column.longs.push_back(firstOf<long long>(*value, [](const Constant& v) { return v.getLong(0); }));
      break;
    case Kind::Int: column.ints.push_back(firstOf<int>(*value, [](const Constant& v) { return v.getInt(0); })); break;
    case Kind::Double:
      column.doubles.push_back(firstOf<double>(*value, [](const Constant& v) { return v.getDouble(0); }));
      break;
    case Kind::Text: column.texts.push_back(value->getString(0)); break;
  }
  ++cursor_;
}

void TradeDetailsTable::endRow(bool withAccount, const std::string& account) {
  if (cursor_ != columns_.size()) {
    dropRow();
    throw RuntimeException("[PLUGIN::BACKTEST] A trade-details row has fewer values than the table has columns.");
  }
  cursor_ = 0;
  ++rows_;
  const bool now = atOnce_ || rows_ >= kBatchRows;
  const TablePtr* realTime = realTime_;
  atOnce_ = false;
  realTime_ = nullptr;
  if (now) flush(realTime, withAccount, account);
}

void TradeDetailsTable::dropRow() {
  const size_t rows = static_cast<size_t>(rows_);
  for (Column& c : columns_) {
    if (c.longs.size() > rows) c.longs.resize(rows);
    if (c.ints.size() > rows) c.ints.resize(rows);
    if (c.doubles.size() > rows) c.doubles.resize(rows);
    if (c.texts.size() > rows) c.texts.resize(rows);
  }
  cursor_ = 0;
  atOnce_ = false;
  realTime_ = nullptr;
}

void TradeDetailsTable::flush(const TablePtr* realTime, bool withAccount, const std::string& account) {
  const int rows = static_cast<int>(rows_);
  std::vector<ConstantPtr> values;
  values.reserve(columns_.size());
  for (Column& c : columns_) {
    VectorPtr v = Util::createVector(c.type, 0, rows);
    switch (c.kind) {
      case Kind::Long: v->appendLong(c.longs.data(), rows); break;
      case Kind::Int: v->appendInt(c.ints.data(), rows); break;
      case Kind::Double: v->appendDouble(c.doubles.data(), rows); break;
      case Kind::Text: v->appendString(c.texts.data(), rows); break;
    }
    values.push_back(std::move(v));
  }
  // The buffers are emptied once the engine's table holds the rows: a failed append
  // (out of memory) appended nothing, and its rows stay kept for the next write. A
  // real-time table that refuses them raises after the engine's table took them.
  if (realTime) appendToTable(table_, values);
  else appendKeptValues(table_, values);
  rows_ = 0;
  for (Column& c : columns_) {
    c.longs.clear();
    c.ints.clear();
    c.doubles.clear();
    c.texts.clear();
  }
  if (realTime) appendRowsToTable(*realTime, values, withAccount, account);
}

}  // namespace vlm::BacktestPlugin
