/*
 * Selects rows by collecting their numbers in an index vector and laying a SubTable over the
 * original table. The symbol column is read in blocks through a buffer on the stack. The row
 * tracker works apart from this, updated one row at a time.
 */
#include "plugins/backtest/common/row_selection.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "engine/tables/sub_table.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::BacktestPlugin {

TablePtr selectRowsByKey(const TablePtr& table, const ConstantPtr& keyColumn, const std::string& key) {
  VectorPtr rows = Util::createIndexVector(0, 0);
  std::string_view buf[Util::BUF_SIZE];
  // Were BUF_SIZE 1000, 2500 rows would be read as 1000, 1000 and 500.
  for (INDEX start = 0, n = keyColumn->size(); start < n; start += Util::BUF_SIZE) {
    int count = std::min<INDEX>(Util::BUF_SIZE, n - start);
    // The loop reads the returned pointer; buf is only room offered to the call.
    const std::string_view* texts = keyColumn->getStringConst(start, count, buf);
    for (int i = 0; i < count; ++i) {
      if (texts[i] != key) continue;
      INDEX row = start + i;
      rows->appendInt(&row, 1);
    }
  }
  return TablePtr(new SubTable(table, rows));
}

TablePtr selectLastTwoRowsBySymbol(const TablePtr& table, ConstantPtr& indexHolder, bool replaceIndex,
                                   TablePtr& previousRows) {
  std::map<std::string, std::pair<INDEX, INDEX>> bySymbol;
  ConstantPtr symbols = table->getColumn(0);
  std::string_view buf[Util::BUF_SIZE];
  for (INDEX start = 0, n = table->rows(); start < n; start += Util::BUF_SIZE) {
    int count = std::min<INDEX>(Util::BUF_SIZE, n - start);
    const std::string_view* texts = symbols->getStringConst(start, count, buf);
    for (int i = 0; i < count; ++i) {
      INDEX row = start + i;
      auto [it, added] = bySymbol.try_emplace(std::string(texts[i]), row, row);
      // The pair slides forward: rows 3, 7 and 9 of one symbol give (3,3), (3,7), (7,9).
      if (!added) it->second = {it->second.second, row};
    }
  }
  VectorPtr previous = Util::createIndexVector(0, 0), last = Util::createIndexVector(0, 0);
  // Filling both vectors in one loop keeps row i of both views on the same symbol.
  for (const auto& [symbol, rows] : bySymbol) {
    previous->appendInt(&rows.first, 1);
    last->appendInt(&rows.second, 1);
  }
  if (replaceIndex) indexHolder = last;
  previousRows = TablePtr(new SubTable(table, previous));
  return TablePtr(new SubTable(table, last));
}

void updateSymbolRowPositions(SymbolRowTracker& owner, long long time, long long rowPosition, const std::string& symbol) {
  if (owner.mode == 0) return;
  auto [it, added] = owner.positions.try_emplace(symbol, SymbolRowPositions{time, rowPosition, rowPosition, rowPosition});
  SymbolRowPositions& p = it->second;
  // Rows 10, 11, 12 with times 1, 2, 2 end as previousRow 10, firstRow 11, lastRow 12. This must
  // run before lastRow is overwritten below.
  if (!added && p.time != time) {
    p.previousRow = p.lastRow;
    p.time = time;
    p.firstRow = rowPosition;
  }
  p.lastRow = rowPosition;
}

}  // namespace vlm::BacktestPlugin
