/*
 * Decides which rows of a message go on to a subscription's handler. The constructor sorts the
 * filter value into a kind once, and apply turns that kind into a list of row positions and picks
 * those rows out of the columns. Value and range filters get their mask by comparing one column,
 * while a function sees the whole message and may answer with a table that takes its place.
 */
#include "engine/streaming/subscription/message_filter.h"

#include "engine/ops/operator_imp.h"
#include "engine/tables/basic_table.h"
#include "engine/util/util.h"
#include "engine/values/function_def.h"
#include "engine_support/exceptions.h"

namespace vlm::streaming {

namespace message_filter_detail {

// The positions where a BOOL mask of `rows` values is true.
std::vector<INDEX> truePositions(const ConstantPtr& mask, INDEX rows) {
  if (mask->getType() != DT_BOOL || (!mask->isScalar() && mask->size() != rows))
    throw RuntimeException("A subscription filter must give a BOOL value per row.");
  std::vector<INDEX> kept;
  if (mask->isScalar()) {
    // A scalar answer decides for the whole message: true keeps every row, anything else keeps
    // none.
    if (mask->getBool() == 1)
      for (INDEX r = 0; r < rows; ++r) kept.push_back(r);
    return kept;
  }
  std::vector<char> flags(static_cast<size_t>(rows));
  if (rows > 0 && !mask->getBool(0, rows, flags.data())) throw RuntimeException("A subscription filter mask can't be read.");
  for (INDEX r = 0; r < rows; ++r)
    if (flags[r] == 1) kept.push_back(r);
  return kept;
}

std::vector<ConstantPtr> pick(const std::vector<ConstantPtr>& columns, const std::vector<INDEX>& kept, INDEX rows) {
  // Positions are distinct and ascending, so as many positions as rows means that every row
  // passed, and the given columns are returned without picking.
  if (static_cast<INDEX>(kept.size()) == rows) return columns;
  std::vector<ConstantPtr> out;
  for (const ConstantPtr& column : columns)
    out.push_back(static_cast<const Vector*>(column.get())->getByIndices(kept.data(), static_cast<INDEX>(kept.size())));
  return out;
}

}  // namespace message_filter_detail

using namespace message_filter_detail;

MessageFilter::MessageFilter(const ConstantPtr& value, int filterColumn) : column_(filterColumn) {
  if (!value || value->getType() == DT_VOID) return;
  // Functions are recognised before the column check below, because they get the whole message and
  // need no filter column.
  if (value->isScalar() && value->getType() == DT_FUNCTIONDEF) {
    kind_ = Kind::Function;
    value_ = value;
    return;
  }
  if (filterColumn < 0)
    throw RuntimeException("A value or range filter needs the table's filter column (setStreamTableFilterColumn).");
  if (value->isPair()) {
    kind_ = Kind::Range;
    value_ = value;
    low_ = value->get(0);
    high_ = value->get(1);
    return;
  }
  if (!value->isScalar() && !value->isVector() && !value->isSet())
    throw RuntimeException("A subscription filter must be a value, a vector, a pair or a function.");
  kind_ = Kind::Values;
  value_ = value;
}

std::string MessageFilter::text() const {
  if (kind_ == Kind::None) return "";
  return value_->getString();
}

std::vector<ConstantPtr> MessageFilter::apply(Heap* heap, const std::vector<ConstantPtr>& columns,
                                              const std::vector<std::string>& names, INDEX& rows) const {
  // A message without rows, such as a time trigger's, comes back as it is, so a filter function is
  // not called for it.
  if (kind_ == Kind::None || rows == 0) return columns;
  std::vector<INDEX> kept;
  switch (kind_) {
    case Kind::Values: {
      // A text scalar is a set of one; a vector or set of values is the set.
      kept = truePositions(OperatorImp::in(columns[column_], value_), rows);
      break;
    }
    case Kind::Range: {
      // With the pair 10:20, the value 10 passes both comparisons and 20 fails the second.
      ConstantPtr above = OperatorImp::ge(columns[column_], low_);
      ConstantPtr below = OperatorImp::lt(columns[column_], high_);
      kept = truePositions(OperatorImp::logicalAnd(above, below), rows);
      break;
    }
    case Kind::Function: {
      TablePtr message = new BasicTable(columns, names);
      std::vector<ConstantPtr> args{message};
      ConstantPtr result = static_cast<const FunctionDef*>(value_.get())->call(heap, args);
      if (result && result->isTable()) {
        const auto* table = static_cast<const Table*>(result.get());
        if (table->columns() != static_cast<INDEX>(columns.size()))
          throw RuntimeException("A subscription filter function must give the message's columns.");
        // The table's columns are taken by position, and its own size becomes the row count.
        std::vector<ConstantPtr> out;
        for (INDEX c = 0; c < table->columns(); ++c) out.push_back(table->getColumn(c));
        rows = table->size();
        return out;
      }
      if (!result) throw RuntimeException("A subscription filter function gave no value.");
      kept = truePositions(result, rows);
      break;
    }
    case Kind::None: break;
  }
  // pick compares against the message's original row count, so rows may be overwritten only
  // afterwards. With 5 rows and kept = {1, 3}, the columns come out with 2 rows and rows becomes
  // 2.
  std::vector<ConstantPtr> out = pick(columns, kept, rows);
  rows = static_cast<INDEX>(kept.size());
  return out;
}

}  // namespace vlm::streaming
