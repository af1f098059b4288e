// What a stock engine answers about its held shares: the position of one symbol or of
// all, the profit of the day per symbol, and the daily position rows of the day end.
// Answers take the engine's form: a table, the dictionary of one symbol for engines made
// by createBacktester, or the one compiled instance a compiled strategy's queries rewrite.
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/dictionary_helpers.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/core/compiled_position.h"
#include "plugins/backtest/stock/stock_backtest_engine.h"

namespace vlm::BacktestPlugin {

namespace stock_positions {

double averagePrice(const StockPositionSide& side) {
  return side.cumOpenQty == 0 ? 0.0 : side.cumOpenAmount / static_cast<double>(side.cumOpenQty);
}

// The profit of a symbol since the day start (pnl) and of today's trades (todayPnl) at
// price p, with r the day-start price; quantities are summed as integers first.
std::pair<double, double> computeSymbolPnl(const StockPositionBook& book, double p) {
  const StockPositionSide& L = book.longSide;
  const StockPositionSide& S = book.shortSide;
  const double r = book.dayStartPrice;
  auto d = [](long long q) { return static_cast<double>(q); };
  double pnl = d(L.qty + L.pendingBonusQty) * p - d(L.prevDayQty) * r - L.todayOpenAmount + L.todayCloseAmount -
               d(S.qty + S.pendingBonusQty) * p + d(S.prevDayQty) * r + S.todayOpenAmount - S.todayCloseAmount;
  double todayPnl = d(L.todayOpenQty - L.todayCloseQty) * p - L.todayOpenAmount + L.todayCloseAmount -
                    d(S.todayOpenQty - S.todayCloseQty) * p + S.todayOpenAmount - S.todayCloseAmount;
  return {pnl, todayPnl};
}

// Whether the book held shares or traded today: such a day counts toward the winning
// rate; a book flat and idle all day does not.
bool activeToday(const StockPositionBook& book) {
  for (const StockPositionSide* s : {&book.longSide, &book.shortSide})
    if (s->qty + s->pendingBonusQty != 0 || s->prevDayQty != 0 || s->todayOpenQty != 0 || s->todayCloseQty != 0)
      return true;
  return false;
}

}  // namespace stock_positions

using namespace stock_positions;

void StockBacktestEngine::buildPositionRow(const StockPositionBook& book, std::string_view symbol, bool asDictionary,
                                           PositionRow& row) const {
  const StockPositionSide& L = book.longSide;
  const StockPositionSide& S = book.shortSide;
  initPositionValues(row, asDictionary, symbol, L.prevDayQty, S.prevDayQty, L.qty + L.pendingBonusQty,
                     averagePrice(L), S.qty + S.pendingBonusQty, averagePrice(S), L.todayOpenQty,
                     nullIfNotFinite(L.todayOpenAmount), S.todayOpenQty, nullIfNotFinite(S.todayOpenAmount));
  row.longPositionAvgPrice = nullIfNotFinite(row.longPositionAvgPrice);
  row.shortPositionAvgPrice = nullIfNotFinite(row.shortPositionAvgPrice);
}

ConstantPtr StockBacktestEngine::getPosition(Heap* callerHeap, const std::string& symbol) {
  if (!symbol.empty()) {
    if (config.jit) return getPositionJIT(callerHeap, symbol);
    const StockPositionBook* book = findPosition(symbol);
    if (!book) return selectPositionReturn(positionSchema, config.createdByBacktester);
    PositionRow row;
    buildPositionRow(*book, symbol, config.createdByBacktester, row);
    return appendPositionRow(positionSchema, row, false);
  }
  std::vector<VectorPtr> columns =
      createPositionColumnVectors(positionSchema, static_cast<int>(positions.size()), false);
  PositionRow row;
  for (const auto& [held, book] : positions) {
    buildPositionRow(*book, held, false, row);
    appendPositionRowValues(positionSchema, columns, row, false, NO_TRADE_DATE);
  }
  return refreshPositionTable(positionSchema, columns);
}

ConstantPtr StockBacktestEngine::getPositionJIT(Heap* callerHeap, const std::string& symbol) {
  // Without a symbol the answer is the table of every position, in every mode.
  if (symbol.empty()) return getPosition(callerHeap, symbol);
  buildResultClasses();
  Falcore::JITOstrelInstance& instance = *compiledResults.normalPosition;
  instance.writeText(0, symbol);
  const StockPositionBook* book = findPosition(symbol);
  PositionRow row;  // zeros for a symbol never booked
  if (book) buildPositionRow(*book, symbol, false, row);
  writeCompiledPosition(instance, row);
  return compiledResults.normalPosition;
}

ConstantPtr StockBacktestEngine::getTodayPnl(const std::string& symbol, const std::string&) {
  if (config.jit && symbol.empty())
    throw RuntimeException("[PLUGIN::BACKTEST]must specify a symbol for getTodayPnl in JIT model.");
  const bool oneAnswer = !symbol.empty() || config.jit;
  const INDEX capacity = oneAnswer ? 1 : static_cast<INDEX>(positions.size());
  VectorPtr symbols = Util::createVector(DT_STRING, 0, capacity);
  VectorPtr pnls = Util::createVector(DT_DOUBLE, 0, capacity);
  VectorPtr todayPnls = Util::createVector(DT_DOUBLE, 0, capacity);
  auto table = [&] {
    return Util::createTable(todayPnlColumnNames, std::vector<ConstantPtr>{symbols, pnls, todayPnls});
  };
  std::vector<std::pair<std::string, const StockPositionBook*>> collected;
  if (!symbol.empty()) {
    if (const StockPositionBook* book = findPosition(symbol)) collected.emplace_back(symbol, book);
  } else {
    for (const auto& [held, book] : positions) collected.emplace_back(held, book.get());
  }
  auto compiledAnswer = [&](double pnl, double todayPnl) -> ConstantPtr {
    Falcore::JITOstrelInstance& instance = *compiledResults.todayPnl;
    instance.writeText(0, symbol);
    instance.writeDouble(1, pnl);
    instance.writeDouble(2, todayPnl);
    return compiledResults.todayPnl;
  };
  if (config.jit) buildResultClasses();
  if (collected.empty()) {
    if (config.jit) return compiledAnswer(0, 0);
    if (config.createdByBacktester) return createStringAnyDictionary();
    return table();
  }
  for (const auto& [held, book] : collected) {
    auto [pnl, todayPnl] = computeSymbolPnl(*book, getLastPrice(held, lastPrices));
    pnl = nullIfNotFinite(pnl);
    todayPnl = nullIfNotFinite(todayPnl);
    if (config.jit) return compiledAnswer(pnl, todayPnl);
    if (!symbol.empty() && config.createdByBacktester) {
      DictionaryPtr answer = createStringAnyDictionary();
      answer->set(Util::createString(todayPnlColumnNames[0]), Util::createString(held));
      answer->set(Util::createString(todayPnlColumnNames[1]), Util::createDouble(pnl));
      answer->set(Util::createString(todayPnlColumnNames[2]), Util::createDouble(todayPnl));
      return answer;
    }
    symbols->appendString(&held, 1);
    pnls->appendDouble(&pnl, 1);
    todayPnls->appendDouble(&todayPnl, 1);
  }
  return table();
}

void StockBacktestEngine::writeDailyPositions(bool countDay) {
  const INDEX capacity = static_cast<INDEX>(positions.size());
  // Made at the first symbol held: a day that ends with nothing held makes none.
  std::vector<VectorPtr> columns;
  auto makeColumns = [&] {
    if (!columns.empty()) return;
    for (int type : dailyPositionColumnTypes) columns.push_back(Util::createVector(type, 0, capacity));
  };
  bool counted = false;
  PositionRow row;
  for (const auto& [held, book] : positions) {
    buildPositionRow(*book, held, false, row);
    // Only symbols still held at the day end have a row; a symbol closed out has none.
    if (row.longPosition != 0 || row.shortPosition != 0) {
      makeColumns();
      appendPositionRowValues(positionSchema, columns, row, false, resultTradeDate());
    }
    counted = counted || activeToday(*book);
  }
  if (countDay && counted) {
    ++winningRateDays;
    dayHadPositions = true;
  }
  const TablePtr& realTime = realTimeOutputTables.tables[RealTimeOutputTables::DAILY_POSITION];
  // No row for the engine's own table; a real-time table still gets its (empty) append.
  if (columns.empty() && !isOutputTableSet(realTime)) return;
  makeColumns();
  std::vector<ConstantPtr> values(columns.begin(), columns.end());
  appendToTable(positionSchema.dailyPositionTable, values);
  appendRowsToTable(realTime, values, config.multiAssetSubEngine, getAccountTypeName(config.strategyGroup));
}

}  // namespace vlm::BacktestPlugin
