#include "plugins/backtest/common/symbol_row_pool.h"

#include "engine/functions/support/function_args.h"
#include "engine/tables/sub_table.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/array_vector.h"
#include "engine/values/containers.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/message_ownership.h"
#include "plugins/backtest/quotation/array_rows.h"

namespace vlm::BacktestPlugin {

namespace symbol_row_pool {

// How values of column type `type` are written in place: text, by the storage of a
// fixed-width type, or as the row of an array vector of DOUBLE, LONG or INT; false for
// other types.
template <class Write>
bool writeOf(int type, Write& write) {
  if (type == DT_STRING || type == DT_SYMBOL) {
    write = Write::TEXT;
    return true;
  }
  if (isArrayType(type)) {
    const int element = elementType(type);
    write = Write::ARRAY;
    return element == DT_DOUBLE || element == DT_LONG || element == DT_INT;
  }
  switch (fnargs::storageOf(type)) {
    case fnargs::Storage::CHAR: write = Write::CHAR; return true;
    case fnargs::Storage::SHORT: write = Write::SHORT; return true;
    case fnargs::Storage::INT: write = Write::INT; return true;
    case fnargs::Storage::LONG: write = Write::LONG; return true;
    case fnargs::Storage::FLOAT: write = Write::FLOAT; return true;
    case fnargs::Storage::DOUBLE: write = Write::DOUBLE; return true;
    default: return false;
  }
}

}  // namespace symbol_row_pool

bool SymbolRowPool::layoutMatches(const Table& table) const {
  const INDEX n = table.columns();
  if (static_cast<size_t>(n) != names_.size()) return false;
  for (INDEX c = 0; c < n; ++c)
    if (table.getColumnType(c) != types_[static_cast<size_t>(c)] || table.getColumnName(c) != names_[static_cast<size_t>(c)])
      return false;
  return true;
}

bool SymbolRowPool::adoptLayout(const Table& table) {
  names_.clear();
  types_.clear();
  writes_.clear();
  keys_.clear();
  rows_.clear();
  symbols_.clear();
  single_ = Row();
  container_ = nullptr;
  inPlace_ = true;
  for (INDEX c = 0, n = table.columns(); c < n; ++c) {
    names_.push_back(table.getColumnName(c));
    types_.push_back(table.getColumnType(c));
    Write write = Write::DOUBLE;
    if (!symbol_row_pool::writeOf(types_.back(), write)) inPlace_ = false;
    writes_.push_back(write);
    keys_.push_back(Util::createString(names_.back()));
    keys_.back()->setStatic(true);
  }
  // The container's keys are the text of column 0.
  if (writes_.empty() || writes_[0] != Write::TEXT) inPlace_ = false;
  if (!inPlace_) return false;
  container_ = createStringAnyDictionary();
  container_->setPooled(true);
  keyScratch_ = createEmptyStringScalar();
  return true;
}

namespace symbol_row_pool {

ConstantPtr pooledCopy(const ConstantPtr& value) {
  ConstantPtr copy = value->getValue();
  copy->setPooled(true);
  copy->setTemporary(false);
  return copy;
}

}  // namespace symbol_row_pool

using symbol_row_pool::pooledCopy;

SymbolRowPool::Row SymbolRowPool::makeRow(const Table& table, INDEX at) const {
  Row row;
  row.dictionary = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_ANY, SymbolBasePtr(), 0, 0, true);
  for (size_t c = 0; c < keys_.size(); ++c) {
    // The scalar a row dictionary would hold, of the same type and scale; for an array
    // column, a vector of its element type that writeRow fills.
    ConstantPtr value = writes_[c] == Write::ARRAY ? ConstantPtr(Util::createVector(elementType(types_[c]), 0, 16))
                                                   : table.get(static_cast<INDEX>(c), at);
    value = pooledCopy(value);
    row.dictionary->set(keys_[c], value);
    row.values.push_back(value);
  }
  row.dictionary->setPooled(true);
  row.seenChanges = row.dictionary->changeCount();
  return row;
}

void SymbolRowPool::writeRow(Row& row, INDEX at, bool symbolHeld) {
  Dictionary& dictionary = *row.dictionary;
  if (!message_ownership::pairsUnchanged(dictionary, row.seenChanges)) [[unlikely]]
    row.seenChanges = message_ownership::refile(dictionary, row.values, [&](size_t c) { return keys_[c]; });
  std::string_view text;
  for (size_t c = symbolHeld ? 1 : 0; c < keys_.size(); ++c) {
    ConstantPtr& value = row.values[c];
    if (!message_ownership::writableInPlace(*value)) [[unlikely]] {
      value = pooledCopy(value);
      row.seenChanges = message_ownership::replace(dictionary, keys_[c], value);
    }
    const ConstantPtr& column = columns_[c];
    switch (writes_[c]) {
      case Write::TEXT:
        textScratch_.assign(*column->getStringConst(at, 1, &text));
        value->setString(textScratch_);
        break;
      case Write::CHAR:
        value->setChar(column->getChar(at));
        break;
      case Write::SHORT:
        value->setShort(column->getShort(at));
        break;
      case Write::INT:
        value->setInt(column->getInt(at));
        break;
      case Write::LONG:
        value->setLong(column->getLong(at));
        break;
      case Write::FLOAT:
        value->setFloat(column->getFloat(at));
        break;
      case Write::DOUBLE:
        value->setDouble(column->getDouble(at));
        break;
      case Write::ARRAY:
        copyArrayRow(column, at, elementType(types_[c]), static_cast<Vector&>(*value));
        break;
    }
  }
}

bool SymbolRowPool::containerHolds(INDEX count) const {
  // The container's change count moves with every change of its pairs: unmoved since the
  // pool filled it, nobody (no strategy either) changed them.
  return container_->size() == count && container_->changeCount() == filledChanges_;
}

bool SymbolRowPool::readColumns(const TablePtr& table, const SubTable*& view) {
  // A view's rows are read in its source's columns, where they are.
  view = table->getTableType() == SUBTBL ? static_cast<const SubTable*>(table.get()) : nullptr;
  const TablePtr& source = view ? view->getSource() : table;
  columns_.resize(keys_.size());
  bool readable = true;
  for (size_t c = 0; c < keys_.size(); ++c) {
    columns_[c] = source->getColumn(static_cast<INDEX>(c));
    if (writes_[c] == Write::ARRAY && !dynamic_cast<const ArrayVector*>(columns_[c].get())) readable = false;
  }
  if (!readable)
    for (ConstantPtr& column : columns_) column = nullptr;
  return readable;
}

ConstantPtr SymbolRowPool::rowAt(const TablePtr& table, INDEX i) {
  if (!layoutMatches(*table)) adoptLayout(*table);
  const SubTable* view = nullptr;
  if (!inPlace_ || !readColumns(table, view)) return table->getRow(i);
  // A holder of the previous row keeps it as it was.
  if (!single_.dictionary || single_.dictionary->refCount() > 1) single_ = makeRow(*table, i);
  writeRow(single_, view ? view->getSourceRow(i) : i, false);
  for (ConstantPtr& column : columns_) column = nullptr;
  return single_.dictionary;
}

ConstantPtr SymbolRowPool::rowsBySymbol(const TablePtr& table) {
  if (!table) return tableRowsToSymbolDict(table);
  if (!layoutMatches(*table)) adoptLayout(*table);
  const SubTable* view = nullptr;
  if (!inPlace_ || !readColumns(table, view)) return tableRowsToSymbolDict(table);
  // Someone kept the container (a script keeps a copy, a Python callback the object
  // itself): it and its rows are left to them as they are.
  if (container_->refCount() > 1) {
    container_ = createStringAnyDictionary();
    container_->setPooled(true);
    rows_.clear();
    symbols_.clear();
  }
  const INDEX n = table->rows();
  bool symbolsKept = true;
  std::string_view text;
  for (INDEX i = 0; i < n; ++i) {
    const size_t at = static_cast<size_t>(i);
    if (at == rows_.size()) {
      rows_.push_back(makeRow(*table, i));
      symbols_.emplace_back();
      symbolsKept = false;
    } else if (rows_[at].dictionary->refCount() > 2) {
      rows_[at] = makeRow(*table, i);  // held beyond the pool and the container
      symbolsKept = false;
    }
    const INDEX sourceRow = view ? view->getSourceRow(i) : i;
    const std::string_view symbol = *columns_[0]->getStringConst(sourceRow, 1, &text);
    // A row that had this symbol at the last step still holds it (a strategy's change
    // replaces the scalar, which writeRow undoes; a new row is made with it).
    const bool symbolHeld = symbols_[at] == symbol;
    writeRow(rows_[at], sourceRow, symbolHeld);
    if (!symbolHeld) {
      symbols_[at].assign(symbol);
      symbolsKept = false;
    }
  }
  if (!symbolsKept || !containerHolds(n)) {
    container_->clear();
    for (INDEX i = 0; i < n; ++i) {
      keyScratch_->setString(symbols_[static_cast<size_t>(i)]);
      container_->set(keyScratch_, rows_[static_cast<size_t>(i)].dictionary);
    }
    filledChanges_ = container_->changeCount();
  }
  for (ConstantPtr& column : columns_) column = nullptr;
  return container_;
}

}  // namespace vlm::BacktestPlugin
