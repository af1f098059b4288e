/*
 * Collects quotation messages row by row under a layout and hands the pending rows out as tables
 * or as dictionaries by symbol, with computed metrics joined on request. setSchema has to come
 * first, as it creates one MessageColumn per layout column. appendCombineQuotation adds a value to
 * each of them or to none, which keeps their lengths equal to rows_. getTable builds the engine
 * table once and keeps it in table_ until a new message, clear or setSchema drops it. Metrics are
 * matched to pending rows by position, so an output has to describe exactly the rows pending at
 * the call.
 */
#include "engine/plugin_bases/quotation/quotation_handler.h"

#include <algorithm>
#include <unordered_map>

#include "engine/plugin_bases/quotation/message_columns.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "engine_support/exceptions.h"

namespace vlm {

namespace quotation_handler_detail {

const std::string kPrefix = "[PLUGIN::BACKTEST] ";

[[noreturn]] void refuseMessage(const std::string& field, const std::string& what) {
  throw RuntimeException(kPrefix + "Invalid quotation message: field " + field + " " + what);
}

// A field's text for a message, cut short when long.
std::string shown(std::string_view text) {
  // A text of 48 characters is shown whole; one of 49 is cut to its first 48 and three dots.
  constexpr size_t limit = 48;
  if (text.size() <= limit) return "\"" + std::string(text) + "\"";
  return "\"" + std::string(text.substr(0, limit)) + "...\"";
}

[[noreturn]] void wrongIndicator() { throw RuntimeException(kPrefix + "Compute indicator wrong."); }

// The values are DT_ANY because an entry is a table in tablesBySymbol and a single row in
// lastRowsBySymbol.
DictionaryPtr newStringDictionary() {
  return Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_ANY, SymbolBasePtr(), 0, 0, true);
}

}  // namespace quotation_handler_detail

using namespace quotation_handler_detail;

QuotationHandler::QuotationHandler() = default;
// Defined where MessageColumn is a complete type, which destroying the unique_ptrs in columns_
// requires.
QuotationHandler::~QuotationHandler() = default;

// Replaces the layout and drops the pending rows. The symbol column is checked here; the
// source-type and order-type positions are stored as given.
void QuotationHandler::setSchema(Heap*, const TablePtr& layout, int symbolColumn, int sourceTypeColumn,
                                 int orderTypeColumn) {
  if (!layout || layout->columns() == 0) throw RuntimeException(kPrefix + "Invalid quotation layout: it has no columns.");
  INDEX n = layout->columns();
  if (symbolColumn < 0 || symbolColumn >= n)
    throw RuntimeException(kPrefix + "Invalid quotation layout: the symbol column " + std::to_string(symbolColumn) +
                           " is outside its " + std::to_string(n) + " columns.");
  int symbolType = layout->getColumnType(symbolColumn);
  if (symbolType != DT_STRING && symbolType != DT_SYMBOL)
    throw RuntimeException(kPrefix + "Invalid quotation layout: the symbol column " + layout->getColumnName(symbolColumn) +
                           " must be STRING or SYMBOL.");
  std::vector<std::string> names;
  std::vector<int> types;
  std::vector<std::unique_ptr<quotation::MessageColumn>> columns;
  for (INDEX c = 0; c < n; ++c) {
    names.push_back(layout->getColumnName(c));
    types.push_back(layout->getColumnType(c));
    columns.push_back(quotation::MessageColumn::create(types.back()));
    if (!columns.back())
      throw RuntimeException(kPrefix + "Invalid quotation layout: column " + names.back() + " of type " +
                             getDataTypeName(types.back()) + " can't be read from message text.");
  }
  // Reached only when a column could be created for each type, so a refused layout leaves the
  // former one and its pending rows in place.
  names_ = std::move(names);
  types_ = std::move(types);
  columns_ = std::move(columns);
  symbolColumn_ = symbolColumn;
  sourceTypeColumn_ = sourceTypeColumn;
  orderTypeColumn_ = orderTypeColumn;
  rows_ = 0;
  table_ = TablePtr();
}

void QuotationHandler::requireLayout() const {
  if (columns_.empty()) throw RuntimeException(kPrefix + "The quotation handler has no layout: call setSchema first.");
}

// Adds one row, field c going to column c, or throws and leaves the pending rows as they were.
void QuotationHandler::appendCombineQuotation(std::string_view body) {
  requireLayout();
  size_t count = columns_.size();
  size_t read = 0;
  // On a refusal, the fields read so far are taken back.
  auto refuse = [&](size_t field, const std::string& what) {
    // Columns 0 to read - 1 hold a value of this message, while a column that refused its field
    // appended nothing. Without this step the columns would differ in length and later rows would
    // mix values of different messages.
    for (size_t c = 0; c < read; ++c) columns_[c]->dropLast();
    refuseMessage(names_[field], what);
  };
  const char* at = body.data();
  const char* const end = at + body.size();
  for (size_t c = 0; c < count; ++c) {
    // The field is read as it is scanned; the checks of the message's shape still come
    // before its value's.
    const char* stop = columns_[c]->appendField(at, end);
    // Counted before the shape checks, because a field may be appended and the message still
    // refused for having too few or too many fields.
    if (stop) ++read;
    // A refused field gives no end, so it is scanned for again; the shape checks and the error
    // text need it.
    const char* comma = stop ? stop : quotation::MessageColumn::fieldEnd(at, end);
    bool last = comma == end;
    // With three columns, "A,1" ends at c = 1, so field 2 is reported missing: the message has 2
    // of 3 fields.
    if (last && c + 1 < count)
      refuse(c + 1, "is missing: the message has " + std::to_string(c + 1) + " of the layout's " +
                        std::to_string(count) + " fields.");
    if (!last && c + 1 == count) refuse(c, "is followed by more fields than the layout's " + std::to_string(count) + ".");
    if (!stop)
      refuse(c, "is not " + columns_[c]->expected() + ": " + shown(std::string_view(at, static_cast<size_t>(comma - at))) +
                    ".");
    // After a trailing comma this is the end of the body, and the next column reads an empty
    // field: "A,1," fills three columns.
    if (!last) at = comma + 1;
  }
  ++rows_;
  // The cached table lacks the new row; the next getTable builds another.
  table_ = TablePtr();
}

// Keeps the layout, so messages can follow at once. Tables handed out earlier keep their rows, as
// toVector copied the values.
void QuotationHandler::clear() {
  for (auto& c : columns_) c->clear();
  rows_ = 0;
  table_ = TablePtr();
}

// Calls without a change in between return the same table object, so callers share it.
TablePtr QuotationHandler::getTable() {
  requireLayout();
  if (!table_) {
    std::vector<ConstantPtr> columns;
    for (const auto& c : columns_) columns.push_back(c->toVector());
    table_ = Util::createTable(names_, columns);
  }
  return table_;
}

// Takes the metric columns out of an output of `rows` rows. No output means no metrics, which is
// no error; another row count is one, since no key is compared and values would land on the wrong
// rows.
std::vector<std::pair<std::string, ConstantPtr>> QuotationHandler::metricsOf(const TablePtr& output, INDEX rows) {
  std::vector<std::pair<std::string, ConstantPtr>> metrics;
  if (!output) return metrics;
  if (output->size() != rows) wrongIndicator();
  // Column 0 is the key column, which the pending rows already hold. The metrics are
  // copied: the caller clears its output table before it hands the message on.
  for (INDEX c = 1; c < output->columns(); ++c)
    metrics.emplace_back(output->getColumnName(c), output->getColumn(c)->getValue());
  return metrics;
}

// Puts the metrics beside the pending columns. Layout columns keep their positions and new names
// go to the end, so symbolColumn_ is valid in the result too. Without metrics the cached table
// itself is returned.
TablePtr QuotationHandler::joined(const std::vector<std::pair<std::string, ConstantPtr>>& metrics) {
  TablePtr base = getTable();
  if (metrics.empty()) return base;
  std::vector<std::string> names = names_;
  std::vector<ConstantPtr> columns;
  for (INDEX c = 0; c < base->columns(); ++c) columns.push_back(base->getColumn(c));
  for (const auto& [name, column] : metrics) {
    auto at = std::find(names.begin(), names.end(), name);
    if (at != names.end()) {
      // A metric named like an existing column takes its place, which keeps column names unique.
      columns[static_cast<size_t>(at - names.begin())] = column;
    } else {
      names.push_back(name);
      columns.push_back(column);
    }
  }
  return Util::createTable(names, columns);
}

// Groups row numbers by symbol, in order of first appearance and ascending within a group: symbols
// A, B, A give A with rows 0, 2 and B with row 1.
std::vector<std::pair<std::string, std::vector<INDEX>>> QuotationHandler::rowsBySymbol(const TablePtr& table) const {
  std::vector<std::pair<std::string, std::vector<INDEX>>> groups;
  std::unordered_map<std::string, size_t> position;
  ConstantPtr symbols = table->getColumn(symbolColumn_);
  for (INDEX r = 0; r < table->size(); ++r) {
    std::string symbol = symbols->getString(r);
    // The map key is a copy, so the string can still be moved into the new group below.
    auto [it, added] = position.emplace(symbol, groups.size());
    if (added) groups.emplace_back(std::move(symbol), std::vector<INDEX>());
    groups[it->second].second.push_back(r);
  }
  return groups;
}

DictionaryPtr QuotationHandler::tablesBySymbol(const TablePtr& table) const {
  DictionaryPtr out = newStringDictionary();
  for (const auto& [symbol, rows] : rowsBySymbol(table)) {
    VectorPtr positions = Util::createVector(DT_INT, 0, static_cast<INDEX>(rows.size()));
    positions->appendInt(rows.data(), static_cast<int>(rows.size()));
    out->set(Util::createString(symbol), table->getRows(positions));
  }
  return out;
}

// Row numbers ascend within a group, so back() is the symbol's latest pending row.
DictionaryPtr QuotationHandler::lastRowsBySymbol(const TablePtr& table) const {
  DictionaryPtr out = newStringDictionary();
  for (const auto& [symbol, rows] : rowsBySymbol(table)) out->set(Util::createString(symbol), table->getRow(rows.back()));
  return out;
}

DictionaryPtr QuotationHandler::getDict() { return lastRowsBySymbol(getTable()); }
DictionaryPtr QuotationHandler::getTickDict() { return tablesBySymbol(getTable()); }

TablePtr QuotationHandler::getTickTableWithIndicator(const TablePtr& output) {
  // Checked before the metrics, so that a missing layout is reported as such and not as a wrong
  // indicator.
  requireLayout();
  return joined(metricsOf(output, rows_));
}

DictionaryPtr QuotationHandler::getTickDictWithIndicator(const TablePtr& output) {
  return tablesBySymbol(getTickTableWithIndicator(output));
}

TablePtr QuotationHandler::getSnapshotBarTableWithIndicator(const TablePtr& output) {
  return getTickTableWithIndicator(output);
}

// Unlike getTickDictWithIndicator, keeps only the last row of each symbol.
DictionaryPtr QuotationHandler::getSnapshotBarDictWithIndicator(const TablePtr& output) {
  return lastRowsBySymbol(getTickTableWithIndicator(output));
}

// Joins metrics computed separately for entrust and trade rows. Each output has one row per
// pending row of its kind, in pending order, so the rows are first numbered within their kind and
// the two outputs then merged into full-length columns.
DictionaryPtr QuotationHandler::getEntrustTradeDictWithIndicator(const TablePtr& entrustOutput,
                                                                 const TablePtr& tradeOutput) {
  TablePtr base = getTable();
  if (!entrustOutput && !tradeOutput) return tablesBySymbol(base);
  // setSchema doesn't check this position, so its range and category are tested before the column
  // is read.
  if (sourceTypeColumn_ < 0 || sourceTypeColumn_ >= base->columns() ||
      base->getColumn(sourceTypeColumn_)->getCategory() != INTEGRAL)
    throw RuntimeException(kPrefix + "The quotation layout has no source-type column to tell entrust from trade rows.");
  // Each pending row's kind (0 entrust, else trade) and its row in that kind's output.
  ConstantPtr kinds = base->getColumn(sourceTypeColumn_);
  std::vector<char> isEntrust(static_cast<size_t>(rows_));
  std::vector<INDEX> kindRow(static_cast<size_t>(rows_));
  INDEX entrustRows = 0, tradeRows = 0;
  for (INDEX r = 0; r < rows_; ++r) {
    // A null source type counts as trade.
    isEntrust[r] = !kinds->isNull(r) && kinds->getLong(r) == 0;
    // Source types 0, 1, 0, 1, 1 give kindRow 0, 0, 1, 1, 2; the entrust output must then have 2
    // rows and the trade output 3.
    kindRow[r] = isEntrust[r] ? entrustRows++ : tradeRows++;
  }
  auto entrustMetrics = metricsOf(entrustOutput, entrustRows);
  auto tradeMetrics = metricsOf(tradeOutput, tradeRows);
  // The union of the metric names, entrust's first; each row takes its kind's value.
  std::vector<std::pair<std::string, ConstantPtr>> metrics;
  auto find = [](const std::vector<std::pair<std::string, ConstantPtr>>& list, const std::string& name) -> ConstantPtr {
    for (const auto& [n, c] : list)
      if (n == name) return c;
    return ConstantPtr();
  };
  std::vector<std::string> metricNames;
  for (const auto& m : entrustMetrics) metricNames.push_back(m.first);
  for (const auto& m : tradeMetrics)
    if (!find(entrustMetrics, m.first)) metricNames.push_back(m.first);
  for (const std::string& name : metricNames) {
    ConstantPtr fromEntrust = find(entrustMetrics, name), fromTrade = find(tradeMetrics, name);
    // The entrust type wins when both kinds have the metric; at least one of the two is set, as
    // the name came from their lists.
    int type = (fromEntrust ? fromEntrust : fromTrade)->getType();
    VectorPtr column = Util::createVector(type, rows_, rows_);
    for (INDEX r = 0; r < rows_; ++r) {
      const ConstantPtr& source = isEntrust[r] ? fromEntrust : fromTrade;
      // Rows of a kind that lacks this metric, or has no output at all, get a null.
      ConstantPtr value = source ? source->get(kindRow[r]) : Util::createNullConstant(type);
      if (!column->set(r, value))
        throw RuntimeException(kPrefix + "The indicator " + name + " has other types for entrust and trade rows.");
    }
    metrics.emplace_back(name, column);
  }
  // The split by symbol comes last, because kindRow counts over all pending rows and not within
  // one symbol.
  return tablesBySymbol(joined(metrics));
}

}  // namespace vlm
