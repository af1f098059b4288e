// What the credit account answers: its collateral, margin-buy and securities-lending
// positions (a table, the dictionary of one symbol for engines made by createBacktester,
// or a compiled instance), the check of the user's real-time output tables, its open
// orders and its return summary.
#include <unordered_set>

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/decimal_result_rows.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/margin/margin_rules.h"
#include "plugins/backtest/margin/margin_trading_engine.h"

namespace vlm::BacktestPlugin {

namespace margin_results {

// One value of a position row after its symbol: a quantity or an amount.
struct PositionCell {
  // Tells which of the two values below is meaningful; the other is zero. It has to agree with the
  // column's type in the layout: LONG columns take quantities, the others amounts.
  bool isQuantity;
  long long qty;
  double amount;
};
PositionCell quantity(long long q) { return {true, q, 0}; }
PositionCell amount(double a) { return {false, 0, a}; }

// The names and types start with the symbol column, while the cells of a row don't hold the
// symbol, so column i is always filled from cell i - 1. Changing a column list means changing the
// matching positionCells in the same order.
struct MarginPositionLayout {
  const ColumnNames* names;
  const ColumnTypes* types;
  const char* queryName;
};

MarginPositionLayout layoutOf(MarginPositionKind kind) {
  switch (kind) {
    case MarginPositionKind::COLLATERAL:
      return {&marginSecuPositionColumnNames, &marginSecuPositionColumnTypes, "getMarginSecuPosition"};
    case MarginPositionKind::MARGIN_BUY:
      return {&marginTradingPositionColumnNames, &marginTradingPositionColumnTypes, "getMarginTradingPosition"};
    // Securities lending is the remaining kind, handled by default so that every path returns a
    // layout.
    default:
      return {&secuLendingPositionColumnNames, &secuLendingPositionColumnTypes, "getSecuLendingPosition"};
  }
}

// A book's row after the symbol; false when the book is flat and idle (no row).
bool positionCells(const MarginTradingEngine& e, const std::string& symbol, const MarginSecuPositionBook& b,
                   std::vector<PositionCell>& cells) {
  // Bonus shares still pending count as held, so a book with 1000 shares and 100 pending shows
  // 1100.
  const long long held = b.qty + b.pendingBonusQty;
  cells = {quantity(b.prevDayQty), amount(b.lastDayBuyValue), quantity(held),         amount(b.holdAmount),
           quantity(b.todayBuyVolume), amount(b.todayBuyValue)};
  // A book sold out today still has a row while its previous-day quantity or today's bought volume
  // is not zero. The cells are filled even when the answer is false, which cellsOfSymbol relies
  // on.
  return held != 0 || b.prevDayQty != 0 || b.todayBuyVolume != 0;
}

bool positionCells(const MarginTradingEngine& e, const std::string& symbol, const MarginTradingPositionBook& b,
                   std::vector<PositionCell>& cells) {
  long long held = 0;
  double cost = 0;
  b.quantityAndCost(held, cost);
  cells = {quantity(b.lastDayQty),   amount(b.lastDayValue),  amount(b.lastDayValue),
           quantity(held),           amount(b.debt),          quantity(b.todayVolume),
           amount(b.todayValue),     amount(b.profitAndLoss(e.markOf(symbol, b))), amount(b.totalInterest)};
  // Only quantities keep a row alive; amounts alone, such as debt or interest, do not.
  return held != 0 || b.todayVolume != 0 || b.lastDayQty != 0;
}

bool positionCells(const MarginTradingEngine& e, const std::string& symbol, const SecuLendingPositionBook& b,
                   std::vector<PositionCell>& cells) {
  long long borrowed = 0;
  double sold = 0;
  b.quantityAndCost(borrowed, sold);
  // The profit and loss is worked out at the time of the query from the symbol's mark, so two
  // queries with no trade between them can differ.
  cells = {quantity(b.lastDayQty), amount(b.lastDayShortValue), amount(b.lastDayValue),
           quantity(borrowed),     amount(sold),                quantity(b.todayVolume),
           amount(b.todayValue),   amount(b.profitAndLoss(e.markOf(symbol, b))), amount(b.totalFee)};
  return borrowed != 0 || b.todayVolume != 0 || b.lastDayQty != 0;
}

// Every book of `books` whose symbol `wanted` holds (all when it is empty) and that has a
// row, as (symbol, cells), in the books' order.
template <class Books>
void collectRows(const MarginTradingEngine& e, const Books& books, const std::unordered_set<std::string>& wanted,
                 std::vector<std::pair<std::string, std::vector<PositionCell>>>& rows) {
  for (const auto& [symbol, book] : books) {
    if (!wanted.empty() && !wanted.contains(symbol)) continue;
    std::vector<PositionCell> cells;
    if (positionCells(e, symbol, *book, cells)) rows.emplace_back(symbol, std::move(cells));
  }
}

// The cells of the book of `symbol`, row or not; false when there is no book.
template <class Books>
bool cellsOfSymbol(const MarginTradingEngine& e, const Books& books, const std::string& symbol,
                   std::vector<PositionCell>& cells, bool& hasRow) {
  // Having a book and having a row are separate answers: an idle book returns true with hasRow
  // false, and its cells are still filled.
  auto found = books.find(symbol);
  if (found == books.end()) return false;
  hasRow = positionCells(e, symbol, *found->second, cells);
  return true;
}

// The pointer is tested first, so a list that was not given at all counts as null like a VOID one.
bool isNullList(const ConstantPtr& list) { return !list || list->getType() == DT_VOID || list->isNull(); }

// A null or empty list gives an empty set, which collectRows takes as every symbol. Repeated
// symbols collapse, so no book is listed twice.
std::unordered_set<std::string> toSymbolSet(const ConstantPtr& list) {
  std::unordered_set<std::string> symbols;
  if (isNullList(list)) return symbols;
  for (INDEX i = 0; i < list->size(); ++i) symbols.insert(list->getString(i));
  return symbols;
}

ConstantPtr cellScalar(const PositionCell& cell) {
  // An amount that is NaN or infinite is answered as null; quantities are passed on as they are.
  return cell.isQuantity ? Util::createLong(cell.qty) : Util::createDouble(nullIfNotFinite(cell.amount));
}

}  // namespace margin_results

using namespace margin_results;

// The result's form depends on how the engine was made: JIT mode is tested first and gives an
// instance, an engine from createBacktester asked with a list gives a dictionary, and the rest,
// including a null list outside JIT mode, gives a table.
ConstantPtr MarginTradingEngine::getMarginPosition(MarginPositionKind kind, const ConstantPtr& symbolList) {
  const MarginPositionLayout layout = layoutOf(kind);
  auto rowsOf = [&](const std::unordered_set<std::string>& wanted,
                    std::vector<std::pair<std::string, std::vector<PositionCell>>>& rows) {
    if (kind == MarginPositionKind::COLLATERAL) collectRows(*this, secuPositions, wanted, rows);
    else if (kind == MarginPositionKind::MARGIN_BUY) collectRows(*this, tradingPositions, wanted, rows);
    else collectRows(*this, secuLendingPositions, wanted, rows);
  };
  if (config.jit) {
    // The instance has room for one symbol, so a missing list is refused here instead of meaning
    // all symbols.
    if (isNullList(symbolList) || symbolList->size() != 1)
      throw RuntimeException(std::string("[PLUGIN::BACKTEST]the size of symbolList in ") + layout.queryName +
                             " must be 1 in JIT mode.");
    const std::string symbol = symbolList->getString(0);
    std::vector<PositionCell> cells;
    bool hasRow = false;
    bool found = kind == MarginPositionKind::COLLATERAL   ? cellsOfSymbol(*this, secuPositions, symbol, cells, hasRow)
                 : kind == MarginPositionKind::MARGIN_BUY ? cellsOfSymbol(*this, tradingPositions, symbol, cells, hasRow)
                                                          : cellsOfSymbol(*this, secuLendingPositions, symbol, cells, hasRow);
    // The instance is one per kind and is reused: the next query of the same kind overwrites the
    // values in the object returned earlier. A caller that needs old values must copy them first.
    Falcore::JITOstrelInstance& instance = *jitClasses.positions[static_cast<int>(kind)];
    instance.writeText(0, symbol);
    for (size_t i = 1; i < layout.names->size(); ++i) {
      const bool isQuantity = (*layout.types)[i] == DT_LONG;
      // Without a book every field is written as zero, which also clears what the last query left.
      // An idle book gives its own cells, since hasRow is not consulted in this mode.
      const PositionCell* cell = found ? &cells[i - 1] : nullptr;
      if (isQuantity) instance.writeLong(static_cast<int>(i), cell ? cell->qty : 0);
      else instance.writeDouble(static_cast<int>(i), cell ? nullIfNotFinite(cell->amount) : 0.0);
    }
    return jitClasses.positions[static_cast<int>(kind)];
  }
  std::vector<std::pair<std::string, std::vector<PositionCell>>> rows;
  if (!config.createdByBacktester || isNullList(symbolList)) {
    rowsOf(toSymbolSet(symbolList), rows);
    std::vector<ConstantPtr> columns;
    // Columns start empty with room for all rows, so a query that matches nothing still returns a
    // table with every column and no rows.
    for (int type : *layout.types) columns.push_back(Util::createVector(type, 0, static_cast<INDEX>(rows.size())));
    for (const auto& [symbol, cells] : rows) {
      // Turns the collected rows into columns: the symbol goes to column 0 and cell i to column i
      // + 1.
      static_cast<Vector*>(columns[0].get())->appendString(&symbol, 1);
      for (size_t i = 0; i < cells.size(); ++i) {
        Vector& column = *static_cast<Vector*>(columns[i + 1].get());
        if (cells[i].isQuantity) column.appendLong(&cells[i].qty, 1);
        else {
          double value = nullIfNotFinite(cells[i].amount);
          column.appendDouble(&value, 1);
        }
      }
    }
    return Util::createTable(*layout.names, columns);
  }
  // A dictionary describes a single symbol. An empty list is not null, so it fails here instead of
  // selecting everything.
  if (symbolList->size() != 1) throwBacktestError("SymbolList size should be 1 when engine is created by createBacktester.");
  const std::string symbol = symbolList->getString(0);
  // Books are keyed by symbol, so this finds one row at most.
  rowsOf({symbol}, rows);
  DictionaryPtr answer = createStringAnyDictionary();
  answer->set(Util::createString((*layout.names)[0]), Util::createString(symbol));
  for (size_t i = 1; i < layout.names->size(); ++i) {
    // With no book, or an idle one, each field gets the default value of its column type. The keys
    // are the same either way, so a strategy can read them without testing for the position first.
    ConstantPtr value = rows.empty() ? getDataTypeDefaultValue((*layout.types)[i]) : cellScalar(rows[0].second[i - 1]);
    answer->set(Util::createString((*layout.names)[i]), value);
  }
  return answer;
}

// All checks come before the assignment at the end: if one throws, the tables set earlier stay in
// use. The three position tables are compared by column types, the other result tables by
// structure, and tables that are not set are skipped.
void MarginTradingEngine::setRealTimeOutputTable(Heap* callerHeap, const RealTimeOutputTables& outputs) {
  using R = RealTimeOutputTables;
  const auto& t = outputs.tables;
  if (isOutputTableSet(t[R::SECU_POSITION])) checkTableColumnTypes(t[R::SECU_POSITION], marginSecuPositionColumnTypes, "secuPosition");
  if (isOutputTableSet(t[R::SECU_LENDING_POSITION]))
    checkTableColumnTypes(t[R::SECU_LENDING_POSITION], secuLendingPositionColumnTypes, "secuLendingPosition");
  if (isOutputTableSet(t[R::TRADING_POSITION]))
    checkTableColumnTypes(t[R::TRADING_POSITION], marginTradingPositionColumnTypes, "tradingPosition");
  if (isOutputTableSet(t[R::DAILY_POSITION]))
    checkOutputTableStructure(t[R::DAILY_POSITION], positionSchema.dailyPositionTable, "dailyPosition", false);
  if (isOutputTableSet(t[R::TOTAL_PORTFOLIOS]))
    checkOutputTableStructure(t[R::TOTAL_PORTFOLIOS],
                              Util::createTable(portfolioSchema.names, portfolioSchema.types, 0, 0), "totalPortfolios",
                              false);
  if (isOutputTableSet(t[R::DAILY_TOTAL_PORTFOLIOS]))
    checkOutputTableStructure(t[R::DAILY_TOTAL_PORTFOLIOS], portfolioSchema.portfolioTable, "dailyTotalPortfolios",
                              false);
  if (isOutputTableSet(t[R::TRADE_DETAILS]))
    checkOutputTableStructure(t[R::TRADE_DETAILS], tradeDetails.table(), "tradeDetails", false);
  // Called without testing whether the table is set, unlike the checks above, because the
  // indicator settings go in with it.
  checkIndicatorOutputTable(callerHeap, t[R::SNAPSHOT], indicatorState.specs[SNAPSHOT_INDICATOR], "snapshot");
  checkIndicatorOutputTable(callerHeap, t[R::KLINE], indicatorState.specs[KLINE_INDICATOR], "kline");
  realTimeOutputTables = outputs;
}

ConstantPtr MarginTradingEngine::getOpenOrders(Heap*, const std::string& symbol, const std::vector<long long>& orderIds,
                                               const std::string& label, bool includeUpdateOrderLastPosition) {
  // The option is refused with an error instead of being ignored, so a strategy can't take the
  // answer for one that includes it.
  if (includeUpdateOrderLastPosition)
    throwBacktestError("Not support isIncludeUpdateOrderLastPosition in this mode.");
  // The number of user orders is an upper bound for the matches, used as capacity by the two forms
  // that take it. JIT mode wins over createdByBacktester, as in getMarginPosition.
  const int capacity = static_cast<int>(userOrders.size());
  if (config.jit)
    return buildOpenOrderInstancesJIT(symbol, orderIds, label, capacity, userOrders, jitClasses.openOrder,
                                      jitClasses.openOrderFields);
  if (config.createdByBacktester) return collectOpenOrders(symbol, orderIds, label, capacity);
  return buildOpenOrderResult(symbol, orderIds, label);
}

ConstantPtr MarginTradingEngine::getReturnSummary(Heap* callerHeap) {
  const ReturnSummaryRecord record = summarizeReturnsToNow(callerHeap, true);
  // The choice of schema and the two extra values at the end hang on the same flag; they must
  // change together or the columns and values no longer line up.
  const bool withBottom = config.hasInitialPositions;
  TableRowWriter writer = buildReturnSummary(
      withBottom ? marginBottomReturnSummaryColumnSchema : marginReturnSummaryColumnSchema, record, false);
  // Values are appended by position after those buildReturnSummary wrote, so this order must match
  // the tail of the schema. A ratio that isn't finite, such as one divided by zero, becomes null.
  for (double v : {record.benchmarkReturn, record.turnoverRate, record.dailyWinningRate, record.totalFee,
                   record.financialFee, record.secuLendingFee})
    writer.appendDouble(nullIfNotFinite(v));
  if (withBottom) {
    writer.appendDouble(nullIfNotFinite(record.bottomRet));
    writer.appendDouble(nullIfNotFinite(record.bottomExcessRet));
  }
  return buildTableFromColumns(writer);
}

}  // namespace vlm::BacktestPlugin
