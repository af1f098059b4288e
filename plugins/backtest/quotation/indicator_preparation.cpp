// The indicator values of a whole data source, computed at once: one generated query per
// enabled input, built as metacode by calling the engine's query functions by name in
// the caller's heap (no script text is assembled).
#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/tables/sub_table.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/scalar.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/function_lookup.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/quotation/indicator_input.h"
#include "plugins/backtest/quotation/quotation_source.h"

namespace vlm::BacktestPlugin {

namespace indicator_preparation {

ConstantPtr call(Heap* heap, const char* name, std::vector<ConstantPtr> arguments) {
  return callHeapFunctionByName(heap, name, arguments);
}
ConstantPtr text(const std::string& s) { return Util::createString(s); }
ConstantPtr none() { return ConstantPtr(new Void()); }
ConstantPtr parse(Heap* heap, const std::string& s) { return call(heap, "parseExpr", {text(s)}); }
TablePtr evaluate(Heap* heap, std::vector<ConstantPtr> sqlArguments) {
  ConstantPtr query = call(heap, "sql", std::move(sqlArguments));
  return call(heap, "eval", {query}).as<Table>();
}

const char* rowKindFilter(int rowKind) {
  switch (rowKind) {
    case ORDER_AND_TRADE_ROWS:
      return "sourceType = 0 or sourceType = 1";
    case ORDER_ROWS:
      return "sourceType = 0";
    case TRADE_ROWS:
      return "sourceType = 1";
    case TICK_SNAPSHOT_ROWS:
      return "sourceType = 2";
    default:
      throwBacktestError("Invalid tick computation type.");
  }
}

// "symbol" followed by each metric named by its key.
ConstantPtr selectList(Heap* heap, const ConstantPtr& metrics, const ConstantPtr& symbol) {
  ConstantPtr keyList = Util::createVectorFrom(DT_ANY, {symbol});
  ConstantPtr aliased = call(heap, "sqlColAlias", {metrics->values(), metrics->keys()});
  return call(heap, "flatten", {call(heap, "join", {keyList, aliased})});
}

// A metric is named "symbol" (in any case), as the result's first column is.
bool namesSymbol(const ConstantPtr& metrics) {
  ConstantPtr keys = metrics->keys();
  for (INDEX i = 0; i < keys->size(); ++i) {
    std::string name = keys->getString(i);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "symbol") return true;
  }
  return false;
}

// "symbol" and then each metric, for every row of `table` in table order, the metrics
// computed per symbol. The query computes only the metrics: the symbols are copied from
// the table, since a query would gather them into group order and back, which costs
// more than the metrics themselves.
TablePtr computeMetrics(Heap* heap, const ConstantPtr& metrics, const TablePtr& table) {
  ConstantPtr symbol = parse(heap, "symbol");
  TablePtr numbered = addRowNoColumn(table);
  const INDEX symbolColumn = table->getColumnIndex("symbol");
  if (symbolColumn >= 0 && !namesSymbol(metrics)) {
    ConstantPtr aliased = call(heap, "sqlColAlias", {metrics->values(), metrics->keys()});
    TablePtr values = evaluate(heap, {aliased, numbered, none(), symbol, Util::createInt(0), none(), none(), none(),
                                      parse(heap, "rowNo")});
    if (values->size() == table->size()) {
      std::vector<std::string> names{"symbol"};
      std::vector<ConstantPtr> columns{table->getColumn(symbolColumn)->getValue()};
      for (INDEX c = 0; c < values->columns(); ++c) {
        names.push_back(values->getColumnName(c));
        columns.push_back(values->getColumn(c));
      }
      return Util::createTable(names, columns);
    }
  }
  return evaluate(heap, {selectList(heap, metrics, symbol), numbered, none(), symbol, Util::createInt(0), none(),
                         none(), none(), parse(heap, "rowNo")});
}

// The positions of the last `perSymbol` rows of each symbol of `table`, in table order;
// false when the table has no text column "symbol" (the query then decides).
bool lastRowsOfEachSymbol(const TablePtr& table, int perSymbol, std::vector<INDEX>& kept) {
  const INDEX symbolColumn = table->getColumnIndex("symbol");
  if (symbolColumn < 0) return false;
  const ConstantPtr symbols = table->getColumn(symbolColumn);
  if (symbols->getType() != DT_STRING && symbols->getType() != DT_SYMBOL) return false;
  std::unordered_map<std::string_view, int> seen;
  std::string_view buffer[Util::BUF_SIZE];
  for (INDEX end = table->size(); end > 0;) {
    const int count = static_cast<int>(std::min<INDEX>(Util::BUF_SIZE, end));
    const INDEX start = end - count;
    const std::string_view* texts = symbols->getStringConst(start, count, buffer);
    for (int i = count - 1; i >= 0; --i) {
      int& taken = seen[texts[i]];
      if (taken < perSymbol) {
        ++taken;
        kept.push_back(start + i);
      }
    }
    end = start;
  }
  std::reverse(kept.begin(), kept.end());
  return true;
}

}  // namespace indicator_preparation

using namespace indicator_preparation;

TablePtr addRowNoColumn(const TablePtr& table) {
  std::vector<std::string> names;
  std::vector<ConstantPtr> columns;
  for (INDEX i = 0; i < table->columns(); ++i) {
    names.push_back(table->getColumnName(i));
    columns.push_back(table->getColumn(i));
  }
  names.push_back("rowNo");
  columns.push_back(Util::createIndexVector(0, table->size()));
  return Util::createTable(names, columns);
}

// The table rows of one source type, in table order: the rows the filter below keeps,
// one per row of the input's result (the order-and-trade kind is ordered otherwise and
// keeps none).
void noteSourceRows(IndicatorInput& input, const TablePtr& table, int rowKind) {
  input.sourceRows.clear();
  const int kind = rowKind == ORDER_ROWS ? 0 : rowKind == TRADE_ROWS ? 1 : rowKind == TICK_SNAPSHOT_ROWS ? 2 : -1;
  if (kind < 0) return;
  const ConstantPtr kinds = table->getColumn("sourceType");
  IntSlot slot;
  for (INDEX first = 0, n = table->size(); first < n; first += QUOTATION_BATCH_ROWS) {
    const int count = static_cast<int>(std::min<INDEX>(QUOTATION_BATCH_ROWS, n - first));
    readSlot(kinds, static_cast<int>(first), count, slot);
    for (int i = 0; i < count; ++i)
      if (slot[i] == kind) input.sourceRows.push_back(static_cast<int>(first + i));
  }
}

TablePtr filterBySourceType(Heap* heap, const TablePtr& table, int rowKind) {
  ConstantPtr filter = parse(heap, rowKindFilter(rowKind));
  ConstantPtr all = call(heap, "sqlCol", {text("*")});
  if (rowKind != ORDER_AND_TRADE_ROWS) return evaluate(heap, {all, table, filter});
  // Order and trade rows together, ordered by time and then kind.
  ConstantPtr ordering = Util::createVectorFrom(DT_ANY, {parse(heap, "timestamp"), parse(heap, "sourceType")});
  return evaluate(heap, {all, table, filter, none(), none(), none(), none(), none(), ordering});
}

void selectWindowRows(Heap* heap, IndicatorInput& input, const TablePtr& combined) {
  if (input.windowSize == 0) {
    input.history.clear();
    return;
  }
  if (input.byRows == 1) {
    // The rows are picked by position and copied once, rather than by a query over the
    // whole table.
    std::vector<INDEX> positions;
    if (input.windowSize > 0 && lastRowsOfEachSymbol(combined, input.windowSize, positions)) {
      // Every row kept ("ALL", or a window longer than each symbol's rows): a plain copy.
      if (static_cast<INDEX>(positions.size()) == combined->size() && combined->getTableType() == BASICTBL) {
        input.history = combined->getValue().as<Table>();
        return;
      }
      VectorPtr index = Util::createIndexVector(0, 0);
      index->appendInt(positions.data(), static_cast<int>(positions.size()));
      input.history = combined->getRows(index);
      return;
    }
    TablePtr kept =
        evaluate(heap, {call(heap, "sqlCol", {text("*")}), addRowNoColumn(combined), none(), parse(heap, "symbol"),
                        Util::createInt(0), parse(heap, "rowNo"), Util::createInt(0), none(), parse(heap, "rowNo"),
                        none(), Util::createInt(input.windowSize)});
    call(heap, "dropColumns!", {kept, text("rowNo")});
    input.history = kept;
    return;
  }
  // Every row from the calendar date `windowSize` days before the latest time's date.
  ConstantPtr latest = call(heap, "max", {call(heap, "at", {combined, text(input.timeColumn)})});
  ConstantPtr start = call(heap, "temporalAdd", {call(heap, "date", {latest}), Util::createInt(-input.windowSize), text("d")});
  std::string filter = input.timeColumn + " ge " + start->getString();
  input.history = evaluate(heap, {call(heap, "sqlCol", {text("*")}), combined, parse(heap, filter)});
}

void prepareIndicatorInput(Heap* heap, IndicatorInput& input, const TablePtr& source, int rowKind) {
  TablePtr rows = source;
  if (rowKind != ALL_ROWS) {
    rows = filterBySourceType(heap, source, rowKind);
    input.nextRow = 0;
    input.windowIndex = Util::createIndexVector(0, 0);
    if (rowKind == ORDER_AND_TRADE_ROWS) input.windowIndex2 = Util::createIndexVector(0, 0);
    noteSourceRows(input, source, rowKind);
  }
  INDEX lookBack = 0;
  TablePtr combined = rows;
  if (input.history) {
    lookBack = input.history->size();
    appendRow(input.history, rows);
    combined = input.history;
  }
  TablePtr computed = computeMetrics(heap, input.metrics, combined);
  input.result = lookBack == 0 ? computed : TablePtr(new SubTable(computed, lookBack, computed->size() - lookBack));
  if (input.jitMode) input.window = createEmptyTableLike(input.result);
  else input.window = new SubTable(input.result, 0, input.result->size() > 0 ? 1 : 0);
  if (!input.pendingRows) input.pendingRows = createEmptyTableLike(input.result);
  if (rowKind == ORDER_AND_TRADE_ROWS && !input.pendingRows2) input.pendingRows2 = createEmptyTableLike(input.result);
  selectWindowRows(heap, input, combined);
}

void prepareSnapshotAndBarIndicatorInputs(Heap* heap, const TablePtr& source, IndicatorInput& snapshot,
                                          IndicatorInput& kline) {
  if (snapshot.enabled) prepareIndicatorInput(heap, snapshot, source, ALL_ROWS);
  if (kline.enabled) prepareIndicatorInput(heap, kline, source, ALL_ROWS);
}

void prepareStockIndicatorInputs(Heap* heap, const TablePtr& source, IndicatorInput& snapshot, IndicatorInput& kline,
                                 IndicatorInput& tick, IndicatorInput& entrust, IndicatorInput& trade, bool tickData) {
  if (snapshot.enabled) prepareIndicatorInput(heap, snapshot, source, tickData ? TICK_SNAPSHOT_ROWS : ALL_ROWS);
  if (kline.enabled) prepareIndicatorInput(heap, kline, source, ALL_ROWS);
  if (tick.enabled) prepareIndicatorInput(heap, tick, source, ORDER_AND_TRADE_ROWS);
  if (entrust.enabled) prepareIndicatorInput(heap, entrust, source, ORDER_ROWS);
  if (trade.enabled) prepareIndicatorInput(heap, trade, source, TRADE_ROWS);
}

}  // namespace vlm::BacktestPlugin
