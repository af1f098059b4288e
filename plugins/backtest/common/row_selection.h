// Selections of table rows by symbol, and the per-symbol row positions an engine keeps
// for its cached quotation window.
#pragma once

#include <string>
#include <unordered_map>

#include "engine/values/constant.h"

namespace vlm::BacktestPlugin {

// The rows of `table` whose entry in `keyColumn` (a STRING vector, one entry per row;
// the callers pass the table's column 0) equals `key` byte for byte, in row order: a view
// over the table, not a copy.
TablePtr selectRowsByKey(const TablePtr& table, const ConstantPtr& keyColumn, const std::string& key);

// The last row of every symbol (column 0) and, into `previousRows`, the row before it
// (the same row for a symbol with one row), both in ascending byte order of the
// symbols. With `replaceIndex` the index vector of the last rows goes to `indexHolder`.
TablePtr selectLastTwoRowsBySymbol(const TablePtr& table, ConstantPtr& indexHolder, bool replaceIndex,
                                   TablePtr& previousRows);

// What an engine remembers of one symbol's rows in its quotation window.
struct SymbolRowPositions {
  long long time = 0;         // the time key of the latest row
  long long previousRow = 0;  // the last row with an earlier time key
  long long lastRow = 0;      // the latest row
  long long firstRow = 0;     // the first row with the current time key
};

struct SymbolRowTracker {
  int mode = 0;  // 0 switches the tracking off
  std::unordered_map<std::string, SymbolRowPositions> positions;
};

// Records the row at `rowPosition` with time key `time` for `symbol`.
void updateSymbolRowPositions(SymbolRowTracker& owner, long long time, long long rowPosition, const std::string& symbol);

}  // namespace vlm::BacktestPlugin
