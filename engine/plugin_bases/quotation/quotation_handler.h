// Collects the market-data messages of tick-mode replay, each given as text, as rows of
// one layout, and hands them out as a table or as dictionaries by symbol, with the
// indicator columns of stream-engine output tables joined row for row.
//
// A message body holds the fields of the layout in layout order, separated by ','
// (see message_columns.h for the text of one field). A body that does not read as one
// row raises "[PLUGIN::BACKTEST] Invalid quotation message: field <name> ..." and
// adds nothing.
//
// Indicator joins: an output table has the key column first, then one column per
// metric, one row per pending row (per pending row of its kind for the entrust/trade
// form); any other row count raises "[PLUGIN::BACKTEST] Compute indicator wrong.". Its
// metric columns follow the layout's columns; a metric named like a layout column
// takes that column's place, as it takes that entry in a row dictionary.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tables/table.h"
#include "engine/values/containers.h"

namespace vlm {

class Heap;

namespace quotation {
class MessageColumn;
}

class QuotationHandler {
 public:
  QuotationHandler();
  ~QuotationHandler();
  QuotationHandler(const QuotationHandler&) = delete;
  QuotationHandler& operator=(const QuotationHandler&) = delete;

  // Takes the column names and types of `layout` (its rows are ignored) and the
  // positions of the symbol, source-type and order-type columns; the last two are
  // used only by layouts that have them (tick rows). Pending rows are discarded.
  void setSchema(Heap* heap, const TablePtr& layout, int symbolColumn, int sourceTypeColumn, int orderTypeColumn);

  // Parses one message body into one pending row.
  void appendCombineQuotation(std::string_view body);

  INDEX size() const { return rows_; }
  // The pending values of layout column `column` (0 <= column < the layout's columns),
  // read in place: for callers that take the rows one by one without a table.
  const quotation::MessageColumn& pendingColumn(int column) const { return *columns_[static_cast<size_t>(column)]; }
  int getSymbolColumn() const { return symbolColumn_; }
  int getSourceTypeColumn() const { return sourceTypeColumn_; }
  int getOrderTypeColumn() const { return orderTypeColumn_; }

  // The pending rows in arrival order (a table of the layout, possibly empty).
  TablePtr getTable();
  // STRING -> ANY, in order of first arrival: each symbol's last pending row as a
  // dictionary of column name to value.
  DictionaryPtr getDict();
  // STRING -> ANY, in order of first arrival: a table of each symbol's pending rows in
  // arrival order.
  DictionaryPtr getTickDict();

  // As getTable / getTickDict / getTable / getDict, with the metric columns of
  // `output` joined (an empty pointer joins nothing).
  TablePtr getTickTableWithIndicator(const TablePtr& output);
  DictionaryPtr getTickDictWithIndicator(const TablePtr& output);
  TablePtr getSnapshotBarTableWithIndicator(const TablePtr& output);
  DictionaryPtr getSnapshotBarDictWithIndicator(const TablePtr& output);
  // As getTickDict; entrust rows (source type 0) take the metrics of `entrustOutput`,
  // the other rows those of `tradeOutput` (one row per pending row of that kind, in
  // order). Either may be empty; a row whose kind has no column of a metric holds null.
  DictionaryPtr getEntrustTradeDictWithIndicator(const TablePtr& entrustOutput, const TablePtr& tradeOutput);

  // Discards the pending rows.
  void clear();

 private:
  void requireLayout() const;
  // The table of the pending rows with `metrics` (name, column) joined.
  TablePtr joined(const std::vector<std::pair<std::string, ConstantPtr>>& metrics);
  static std::vector<std::pair<std::string, ConstantPtr>> metricsOf(const TablePtr& output, INDEX rows);
  // Row positions of each symbol, in order of first arrival.
  std::vector<std::pair<std::string, std::vector<INDEX>>> rowsBySymbol(const TablePtr& table) const;
  DictionaryPtr tablesBySymbol(const TablePtr& table) const;
  DictionaryPtr lastRowsBySymbol(const TablePtr& table) const;

  std::vector<std::string> names_;
  std::vector<int> types_;
  std::vector<std::unique_ptr<quotation::MessageColumn>> columns_;
  int symbolColumn_ = -1;
  int sourceTypeColumn_ = -1;
  int orderTypeColumn_ = -1;
  INDEX rows_ = 0;
  TablePtr table_;  // the pending rows as a table, built on demand until they change
};

}  // namespace vlm
