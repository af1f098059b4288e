// What the bond engine answers about its positions, open orders and run: each position
// valued at its last price with accrued interest, full price, yield, duration, convexity
// and DV01; the open orders by id, symbol and label; the return summary.
#include "engine/util/util.h"
#include "engine/values/dictionary.h"
#include "engine/values/vector.h"
#include "plugins/backtest/bond/bond_analytics.h"
#include "plugins/backtest/bond/bond_backtest_engine.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/decimal_result_rows.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/common/script_classes.h"

namespace vlm::BacktestPlugin {

// The result holds pointers, not copies: symbol, book, reference and latest quote must all outlive
// it, so a temporary string must not be passed in.
BondValuationInput BondBacktestEngine::valuationInput(const std::string& symbol) {
  BondValuationInput bond;
  bond.symbol = &symbol;
  bond.book = findPosition(symbol);
  // The lookup is not tested, so the symbol must have an entry in bondReferences.
  bond.reference = &bondReferences.find(symbol)->second;
  bond.lastPrice = getLastPrice(symbol, lastPrices);
  // Throws for a bond that has had no quotation yet, so such a position cannot be valued.
  bond.latest = &getLatestQuote(symbol, true);
  return bond;
}

void BondBacktestEngine::valuePositions(Heap* callerHeap, const std::vector<BondValuationInput>& bonds,
                                        bool asDictionary, std::vector<PositionRow>& rows) {
  // All bonds are measured in one call, so those that need the analytics functions share it.
  // bonds, measures_ and rows run in parallel; measures_ is a shared buffer that the next
  // valuation overwrites.
  measureBonds(callerHeap, bonds, measures_);
  rows.resize(bonds.size());
  auto n = [](double v) { return nullIfNotFinite(v); };
  for (size_t i = 0; i < bonds.size(); ++i) {
    const BondPositionBook& book = *bonds[i].book;
    const BondMeasures& m = measures_[i];
    // An average over everything ever opened, which sales do not change: 300 opened for 30,300
    // gives 101. With nothing opened it is 0 instead of 0/0.
    const double averagePrice =
        book.cumOpenQty == 0 ? 0.0 : book.cumOpenAmount / static_cast<double>(book.cumOpenQty);
    // The yield goes back from fraction to percent here, 0.0285 to 2.85. The two accrued interest
    // values differ: m's belongs to the bond, the book's to the position.
    initBondPositionValues(rows[i], asDictionary, *bonds[i].symbol, book.prevDayQty, book.qty, n(averagePrice),
                           book.todayOpenQty, n(book.todayOpenAmount), n(static_cast<double>(book.qty) * m.lastPrice),
                           n(m.accruedInterest), n(m.fullPrice), n(m.lastPrice), n(m.yield * 100),
                           n(book.accruedInterest), n(book.floatingPnl(m.lastPrice)), n(book.realizedPnl),
                           n(m.duration), n(m.convexity), n(m.dv01));
  }
}

void BondBacktestEngine::valuePosition(Heap* callerHeap, const std::string& symbol, bool asDictionary,
                                       PositionRow& row) {
  // Makes sure a book exists, since valuePositions dereferences the one that valuationInput finds.
  getOrCreatePosition(symbol);
  std::vector<PositionRow> rows;
  valuePositions(callerHeap, {valuationInput(symbol)}, asDictionary, rows);
  row = rows[0];
  row.symbol = symbol;
}

ConstantPtr BondBacktestEngine::getPosition(Heap* callerHeap, const std::string& symbol) {
  if (symbol.empty()) {
    // Every book is listed, also those that hold nothing any more.
    std::vector<BondValuationInput> bonds;
    bonds.reserve(positions.size());
    // Binding by reference matters: valuationInput keeps the address of `held`, which has to be
    // the key stored in the map.
    for (const auto& [held, book] : positions) bonds.push_back(valuationInput(held));
    std::vector<VectorPtr> columns = createPositionColumnVectors(positionSchema, static_cast<int>(bonds.size()), true);
    std::vector<PositionRow> rows;
    valuePositions(callerHeap, bonds, false, rows);
    appendPositionRowsValues(positionSchema, columns, rows, true, NO_TRADE_DATE, true);
    return refreshPositionTable(positionSchema, columns);
  }
  // Must stay below the listing above. getPositionJIT sends an empty symbol back to this method,
  // and testing jit first would make the two call each other without end.
  if (config.jit) return getPositionJIT(callerHeap, symbol);
  // Answered before valuePosition, which would create a book for a symbol that was merely asked
  // about.
  if (!findPosition(symbol)) return selectPositionReturn(positionSchema, config.createdByBacktester);
  PositionRow row;
  valuePosition(callerHeap, symbol, config.createdByBacktester, row);
  return appendPositionRow(positionSchema, row, true);
}

ConstantPtr BondBacktestEngine::getPositionJIT(Heap* callerHeap, const std::string& symbol) {
  if (symbol.empty()) return getPosition(callerHeap, symbol);
  // One object serves every call, so a result the strategy kept from an earlier call changes with
  // the next. All its columns are therefore rewritten each time, also for a symbol without a book,
  // which gets the defaults of PositionRow.
  Falcore::JITOstrelInstance& object = *jitObjects.positionObject;
  object.writeText(0, symbol);
  PositionRow row;
  const bool held = findPosition(symbol) != nullptr;
  if (held) valuePosition(callerHeap, symbol, false, row);
  const long long longs[] = {row.bondLastDayLongPosition, row.longPosition, 0, row.bondTodayBuyVolume};
  const double doubles[] = {row.longPositionAvgPrice, row.bondTodayBuyValue, row.totalValue, row.accruedInterest,
                            row.fullBondPrice,        row.lastPrice,         row.yield,      row.interestIncome,
                            row.floatingProfit,       row.realizedProfit,    row.duration,   row.convexity,
                            row.DV01};
  // Columns 1 to 16: LONG at 1, 2 and 4, DOUBLE elsewhere.
  object.writeLong(1, longs[0]);
  object.writeLong(2, longs[1]);
  object.writeDouble(3, doubles[0]);
  object.writeLong(4, longs[3]);
  // doubles[0] went to column 3, ahead of the LONG at 4. The rest follow without a gap: doubles[1]
  // lands in column 5 and doubles[12] in column 16.
  for (int i = 1; i < 13; ++i) object.writeDouble(4 + i, doubles[i]);
  return jitObjects.positionObject;
}

ConstantPtr BondBacktestEngine::getOpenOrders(Heap*, const std::string& symbol, const std::vector<long long>& orderIds,
                                              const std::string& label, bool withQueuePosition) {
  if (withQueuePosition) throwBacktestError("Not support isIncludeUpdateOrderLastPosition in bond backtest.");
  VectorPtr result = Util::createVector(DT_ANY, 0, static_cast<INDEX>(userOrders.size()));
  // An empty label or symbol matches every order; when both are given, both must match.
  auto take = [&](long long id, const UserOrderInfo& o) {
    if (!label.empty() && o.label != label) return;
    if (!symbol.empty() && o.symbol != symbol) return;
    if (!config.jit) {
      result->append(openOrderToDictionary(id, o));
      return;
    }
    Falcore::JITOstrelInstancePtr instance = createDefaultJITInstance(jitObjects.openOrderClass, jitObjects.openOrderFields);
    instance->writeLong(0, id);
    instance->writeLong(1, o.orderTime);
    instance->writeText(2, o.symbol);
    instance->writeDouble(3, nullIfNotFinite(o.bidPrice));
    instance->writeLong(4, o.bidQty);
    // The open remainder: 500 ordered with 200 traded leaves 300. The ask side below works the
    // same way.
    instance->writeLong(5, o.bidQty - o.bidTradeQty);
    instance->writeDouble(6, nullIfNotFinite(o.askPrice));
    instance->writeLong(7, o.askQty);
    instance->writeLong(8, o.askQty - o.askTradeQty);
    instance->writeInt(9, o.direction);
    instance->writeText(10, o.label);
    result->append(instance);
  };
  if (orderIds.empty()) {
    for (const auto& [id, o] : userOrders) take(id, o);
  } else {
    // Results follow the order of the requested ids. An unknown id is skipped silently, and an id
    // given twice is listed twice.
    for (long long id : orderIds) {
      auto found = userOrders.find(id);
      if (found != userOrders.end()) take(id, found->second);
    }
  }
  return result;
}

ConstantPtr BondBacktestEngine::getReturnSummary(Heap* callerHeap) {
  const ReturnSummaryRecord record = summarizeReturnsToNow(callerHeap, false);
  TableRowWriter writer = buildReturnSummary(returnSummaryColumnSchema, record, false);
  // These go behind the columns buildReturnSummary has written, so their order must match the last
  // three columns of the schema.
  for (double v : {record.benchmarkReturn, record.turnoverRate, record.dailyWinningRate})
    writer.appendDouble(nullIfNotFinite(v));
  return buildTableFromColumns(writer);
}

}  // namespace vlm::BacktestPlugin
