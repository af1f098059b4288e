// Rows by symbol, as script callbacks take indicator values and interval snapshots: a
// STRING -> ANY dictionary from each row's symbol (the text of column 0) to the row as a
// dictionary of its column names (in column order) to its values; a later row of a
// symbol replaces an earlier one.
//
// The pool builds the row dictionaries and their values once (scalars, and vectors for
// the rows of array-vector columns of DOUBLE, LONG or INT) and rewrites the values in
// place for every step, so delivering a step allocates nothing once the pool
// has grown to the step's rows; the container keeps its keys while the symbols come in
// the same order. The container, the rows and their values are pooled values: a strategy
// that keeps one beyond its callback keeps a copy as it was. A row a strategy changed is
// its own row again at the next step, and a value something else holds is left to it
// (message_ownership).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm {
class SubTable;
}

namespace vlm::BacktestPlugin {

class SymbolRowPool {
 public:
  // The rows of `table` by symbol, the same keys, values and types as one row dictionary
  // per row would give; a null void without a table.
  ConstantPtr rowsBySymbol(const TablePtr& table);
  // Row `i` of `table` as one row dictionary would give it, in the pool's one single row
  // (rewritten by the next call).
  ConstantPtr rowAt(const TablePtr& table, INDEX i);

 private:
  // How a column's values are written into its scalar.
  enum class Write { TEXT, CHAR, SHORT, INT, LONG, FLOAT, DOUBLE, ARRAY };
  struct Row {
    DictionaryPtr dictionary;
    std::vector<ConstantPtr> values;  // one per column
    uint64_t seenChanges = 0;         // the dictionary's change count when the pool set its pairs
  };

  // Takes the column layout of `table`, dropping the rows built for another; false when
  // a column's type is not written in place or column 0 holds no text (those tables get
  // fresh rows).
  bool adoptLayout(const Table& table);
  bool layoutMatches(const Table& table) const;
  // A new row dictionary holding copies of the values of row `at` of `table`.
  Row makeRow(const Table& table, INDEX at) const;
  // Rewrites the values of `row` with row `at` of columns_ (the source's row of a view);
  // the symbol (column 0) too unless `symbolHeld` says the row holds it already. A row
  // whose pairs a strategy changed gets the pool's keys and values back first, and a
  // value held elsewhere is left to its holders (the row takes a copy).
  void writeRow(Row& row, INDEX at, bool symbolHeld);
  // Fills columns_ from `table` (from its source for a view, which it answers); false
  // when an array column is not an array vector (the table then gets fresh rows).
  bool readColumns(const TablePtr& table, const SubTable*& view);
  // The container maps the symbols of rows [0, count) to those rows and nothing else, as
  // the pool filled it (the same rows and symbols as then are the caller's to know).
  bool containerHolds(INDEX count) const;

  std::vector<std::string> names_;
  std::vector<int> types_;
  std::vector<Write> writes_;
  std::vector<ConstantPtr> keys_;  // column names as STRING scalars
  std::vector<Row> rows_;
  Row single_;  // the row rowAt answers
  std::vector<std::string> symbols_;  // per pooled row, its symbol at the last step
  DictionaryPtr container_;
  uint64_t filledChanges_ = 0;  // the container's change count when the pool last filled it
  ConstantPtr keyScratch_;
  std::string textScratch_;
  std::vector<ConstantPtr> columns_;  // the columns of the table being delivered (a view's source)
  bool inPlace_ = false;
};

}  // namespace vlm::BacktestPlugin
