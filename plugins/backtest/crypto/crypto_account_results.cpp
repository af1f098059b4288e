// What an account reports about itself: its portfolio figures, the position rows of the
// symbols it holds, the daily position rows, and the real-time output and indicator
// tables the user binds.
#include <algorithm>

#include "engine/tables/sub_table.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/core/user_policy.h"
#include "plugins/backtest/crypto/crypto_account.h"
#include "plugins/backtest/crypto/crypto_margin.h"

namespace vlm::BacktestPlugin {

namespace crypto_account_results {

// The average price of an opened quantity and value (multiplier included), per unit of
// the contract; 0 when nothing was opened.
decimal128 averagePrice(decimal128 openValue, decimal128 openQty, decimal128 multiplier) {
  // The guard also keeps the division below from running on a zero quantity. A value of 600 for a
  // quantity of 2 with multiplier 10 gives 600 / 2 / 10 = 30.
  if (!(openQty > kDecimalZero)) return kDecimalZero;
  return (openValue / openQty) / multiplier;
}


// One daily position row before it is written.
struct DailyRow {
  // Both pointers refer into the book, so a row may be used only while the accounts and their
  // dailyRecords stay unchanged.
  const std::string* symbol;
  const DailyPositionRecord* record;
  decimal128 lastDayLong;
  decimal128 lastDayShort;
  decimal128 multiplier;
};

// The rows of the daily records, symbol by symbol in byte order: flat days before a
// symbol's first position and after its first flat day give none.
std::vector<DailyRow> collectDailyRows(const SecurityManager& book) {
  std::vector<DailyRow> rows;
  for (const auto& [symbol, s] : book.accounts) {
    // Each symbol starts from zero positions, so its first row shows 0 for the previous day.
    decimal128 prevLong, prevShort;
    for (const DailyPositionRecord& r : s.dailyRecords) {
      bool flat = r.longPosition == kDecimalZero && r.shortPosition == kDecimalZero;
      // A flat day is kept only when the day before was not flat, which shows the closing. Long
      // positions of 0, 5, 0, 0 with no shorts give rows for the second and third day: the second
      // with last day 0, the third with last day 5 and position 0.
      if (!(flat && prevLong == kDecimalZero && prevShort == kDecimalZero))
        rows.push_back({&symbol, &r, prevLong, prevShort, s.contractMultiplier});
      prevLong = r.longPosition;
      prevShort = r.shortPosition;
    }
  }
  return rows;
}

// The append order is the column order of the daily position table, so the two must change
// together. The averages here come from the day's record, not from the symbol's current open
// values.
void writeDailyRow(TableRowWriter& writer, const DailyRow& row, const std::string& accountName) {
  const DailyPositionRecord& r = *row.record;
  writer.appendString(*row.symbol);
  writer.appendString(accountName);
  writer.appendInt(r.tradeDate);
  for (decimal128 v : {row.lastDayLong, row.lastDayShort, r.longPosition,
                       averagePrice(r.longOpenCost, r.longOpenQty, row.multiplier), r.shortPosition,
                       averagePrice(r.shortOpenCost, r.shortOpenQty, row.multiplier), r.todayBuyVolume,
                       r.todayBuyValue, r.todaySellVolume, r.todaySellValue})
    writer.appendDecimal(v.raw());
  // Returns to the first column, so that the same writer can take another row.
  writer.cursor = 0;
}

// The empty layout answered when no indicator applies: one SYMBOL column "symbol".
TablePtr symbolTable() { return Util::createTable({"symbol"}, {DT_SYMBOL}, 0, 1); }

// A writer that received no rows yields the bare layout, which serves as the pattern when a user's
// table is checked.
TablePtr emptyLike(const TableSpec& spec) { return buildTableFromColumns(TableRowWriter(spec)); }

}  // namespace crypto_account_results

using namespace crypto_account_results;

// Writes the portfolio columns that follow the date and the account name, so the caller must
// append those two first. The order and the mix of decimal and double values must match the
// portfolio table.
void pushAccountNetValue(TableRowWriter& writer, const AccountPortfolio& p) {
  for (decimal128 v : {p.margin, p.floatingPnl, p.realizedPnl, p.totalPnl, p.cash, p.marketValue, p.totalEquity})
    writer.appendDecimal(v.raw());
  writer.appendDouble(p.marginRatio);
  writer.appendDecimal(p.pnl.raw());
  writer.appendDouble(p.netValue);
  writer.appendDouble(p.totalReturn);
  writer.appendDouble(p.ratio);
  writer.appendDecimal(p.totalFee.raw());
  writer.appendDecimal(p.totalFundingFee.raw());
}

// Derives the figures from the book as it stands and changes nothing, so it can be called at any
// time. An account without starting equity reports the default portfolio, which also avoids
// dividing by zero below.
AccountPortfolio CryptocurrencyEngine::computePortfolio() const {
  AccountPortfolio p;
  if (startingEquity == kDecimalZero) return p;
  const SecurityManager& b = book();
  const decimal128 one = decimal128::fromRaw(decimal128::ONE);
  // Cash frozen for open orders still belongs to the account, so it is added back; placing an
  // order alone should not lower the equity.
  p.cash = b.cash + b.frozenOrderCash();
  // The book's margin is reported with its sign turned, and so are totalFee and fundingFee further
  // down.
  p.margin = kDecimalZero - b.positionMargin;
  p.floatingPnl = b.floatingPnl;
  p.realizedPnl = b.realizedPnl;
  p.totalPnl = b.floatingPnl + b.realizedPnl;
  p.marketValue = b.marketValue;
  // With positionMargin at -100, cash at 900, no market value and a floating profit of 50, a
  // non-spot account has margin 100 and equity 900 + 100 + 50 = 1050. Its margin ratio is then 100
  // / 1050, about 0.095. A spot account leaves floatingPnl out of the equity.
  p.totalEquity = (p.cash - b.positionMargin) + b.marketValue;
  if (!isSpot()) p.totalEquity = p.totalEquity + b.floatingPnl;
  p.marginRatio = marginRatio(p.margin, p.totalEquity);
  // Measured against the starting equity: 1050 over 1000 gives a net value of 1.05 and a total
  // return of 0.05.
  p.netValue = (p.totalEquity / startingEquity).toDouble();
  p.totalReturn = p.netValue - 1.0;
  p.totalFee = kDecimalZero - b.totalFee;
  p.totalFundingFee = kDecimalZero - b.fundingFee;
  // The day's profit and ratio are measured from the last recorded day, or from the starting
  // equity before any day is recorded. With 1040 recorded and 1050 now, pnl is 10 and ratio about
  // 0.0096.
  decimal128 previous = dailyRecords.empty() ? startingEquity : dailyRecords.back().portfolio.totalEquity;
  p.pnl = p.totalEquity - previous;
  // A day that starts from no equity has the ratio 0, as an account without starting
  // equity reports.
  p.ratio = previous == kDecimalZero ? 0.0 : ((p.totalEquity / previous) - one).toDouble();
  return p;
}

void CryptocurrencyEngine::writePositionRows(TableRowWriter& writer) const {
  for (const auto& [symbol, s] : book().accounts) {
    // Symbols without a position on either side are left out, so an account holding nothing writes
    // no rows.
    if (s.longPosition == kDecimalZero && s.shortPosition == kDecimalZero) continue;
    // The symbol comes from the same accounts map, so this lookup cannot fail as an unknown
    // symbol.
    AccountPosition p = getAccountPosition(symbol);
    writer.appendString(symbol);
    writer.appendString(accountName);
    for (decimal128 v : {p.lastDayLongPosition, p.lastDayShortPosition, p.longPosition, p.longPositionAvgPrice,
                         p.shortPosition, p.shortPositionAvgPrice, p.todayBuyVolume, p.todayBuyValue,
                         p.todaySellVolume, p.todaySellValue})
      writer.appendDecimal(v.raw());
    writer.cursor = 0;
  }
}

// Combines the symbol's live figures with the closing positions of its last recorded day. An
// unknown symbol throws, while a known one without a position returns zero averages.
AccountPosition CryptocurrencyEngine::getAccountPosition(const std::string& symbol) const {
  const SecurityManager& b = book();
  auto found = b.accounts.find(symbol);
  if (found == b.accounts.end())
    throwBacktestArgumentError("getAccountPosition",
                               "Failed to get position in " + accountName + " account: Invalid symbol " + symbol);
  const SymbolAccount& s = found->second;
  AccountPosition p;
  // Before the first daily record the last-day positions keep their defaults.
  if (!s.dailyRecords.empty()) {
    p.lastDayLongPosition = s.dailyRecords.back().longPosition;
    p.lastDayShortPosition = s.dailyRecords.back().shortPosition;
  }
  p.longPosition = s.longPosition;
  p.longPositionAvgPrice = averagePrice(s.longOpenValue, s.longOpenQty, s.contractMultiplier);
  p.shortPosition = s.shortPosition;
  p.shortPositionAvgPrice = averagePrice(s.shortOpenValue, s.shortOpenQty, s.contractMultiplier);
  p.todayBuyVolume = s.todayBuyVolume;
  p.todayBuyValue = s.todayBuyValue;
  p.todaySellVolume = s.todaySellVolume;
  p.todaySellValue = s.todaySellValue;
  return p;
}

void CryptocurrencyEngine::writeDailyPositionRows(TableRowWriter& writer) const {
  for (const DailyRow& row : collectDailyRows(book())) writeDailyRow(writer, row, accountName);
}

// Can be called repeatedly: it appends only the rows beyond dailyPositionRowsWritten. Without an
// output table it returns before counting, so a table bound later still receives the earlier days.
void CryptocurrencyEngine::outputDailyPositions() {
  const TablePtr& output = realTimeOutputTables.tables[RealTimeOutputTables::DAILY_POSITION];
  if (!isOutputTableSet(output)) return;
  // Every row is regenerated in date order; the output gets those it has not had from
  // this account yet.
  std::vector<DailyRow> rows = collectDailyRows(book());
  // The stable sort keeps the symbol order within a date. Counting written rows works only if rows
  // already sent keep their places, so new records must not carry dates earlier than those sent.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const DailyRow& a, const DailyRow& b) { return a.record->tradeDate < b.record->tradeDate; });
  if (rows.size() <= dailyPositionRowsWritten) return;
  TableRowWriter writer(dailyPositionTable);
  // With 3 rows sent and 5 collected, rows 3 and 4 go out now.
  for (size_t i = dailyPositionRowsWritten; i < rows.size(); ++i) writeDailyRow(writer, rows[i], accountName);
  appendRow(output, buildTableFromColumns(writer));
  // Updated only after the append, so if the append throws, these rows are still due at the next
  // call.
  dailyPositionRowsWritten = rows.size();
}

// Writes the portfolio and date handed in by the caller, whereas outputPortfolio computes the
// figures at the moment of the call.
void CryptocurrencyEngine::outputDailyPortfolio(int date, const AccountPortfolio& portfolio) {
  const TablePtr& output = realTimeOutputTables.tables[RealTimeOutputTables::DAILY_TOTAL_PORTFOLIOS];
  if (!isOutputTableSet(output)) return;
  TableRowWriter writer(portfolioTable);
  writer.appendInt(date);
  writer.appendString(accountName);
  pushAccountNetValue(writer, portfolio);
  appendRow(output, buildTableFromColumns(writer));
}

// Appends one row with the order's state at this moment, so an order gets a further row on each
// call and earlier rows are not rewritten.
void CryptocurrencyEngine::outputTradeDetails(long long orderId, const CryptoOrder& order) {
  const TablePtr& output = realTimeOutputTables.tables[RealTimeOutputTables::TRADE_DETAILS];
  if (!isOutputTableSet(output)) return;
  TableRowWriter writer(tradeDetailsTable);
  writeTradeRow(writer, orderId, order);
  appendRow(output, buildTableFromColumns(writer));
}

// The append order must follow the columns of tradeDetailsTable. The cursor reset at the end lets
// a caller write several orders with one writer.
void CryptocurrencyEngine::writeTradeRow(TableRowWriter& writer, long long orderId, const CryptoOrder& order) const {
  writer.appendLong(orderId);
  writer.appendString(order.symbol);
  writer.appendInt(order.direction);
  writer.appendLong(order.timestamp);
  writer.appendDecimal(order.price.raw());
  writer.appendDecimal(order.orderQty.raw());
  writer.appendLong(order.updateTime);
  writer.appendDecimal(order.tradePrice.raw());
  writer.appendDecimal(order.tradeQty.raw());
  writer.appendInt(order.orderStatus);
  writer.appendString(order.label);
  writer.appendString(accountName);
  writer.cursor = 0;
}

void CryptocurrencyEngine::outputPositions() {
  const TablePtr& output = realTimeOutputTables.tables[RealTimeOutputTables::POSITION];
  if (!isOutputTableSet(output)) return;
  TableRowWriter writer(positionTable);
  writePositionRows(writer);
  appendRow(output, buildTableFromColumns(writer));
}

void CryptocurrencyEngine::outputPortfolio() {
  const TablePtr& output = realTimeOutputTables.tables[RealTimeOutputTables::TOTAL_PORTFOLIOS];
  if (!isOutputTableSet(output)) return;
  TableRowWriter writer(portfolioTable);
  // tradeDate goes through reportedTradeDate because a portfolio can be asked for before the first
  // quotation has set a date.
  writer.appendInt(reportedTradeDate(tradeDate, CRYPTO_DATE_BEFORE_FIRST_QUOTATION));
  writer.appendString(accountName);
  pushAccountNetValue(writer, computePortfolio());
  appendRow(output, buildTableFromColumns(writer));
}

// Checks each given table against its layout and replaces the account's whole set at the end. A
// failed check throws before that assignment and leaves the previous set in place, while a role
// left unset in the new set is unset afterwards.
void CryptocurrencyEngine::setRealTimeOutputTable(Heap* callerHeap, const RealTimeOutputTables& given) {
  using Role = RealTimeOutputTables::Role;
  const std::pair<Role, const char*> roles[] = {{RealTimeOutputTables::TRADE_DETAILS, ".tradeDetails"},
                                                {RealTimeOutputTables::POSITION, ".position"},
                                                {RealTimeOutputTables::DAILY_POSITION, ".dailyPosition"},
                                                {RealTimeOutputTables::DAILY_TOTAL_PORTFOLIOS, ".dailyTotalPortfolios"},
                                                {RealTimeOutputTables::TOTAL_PORTFOLIOS, ".totalPortfolios"}};
  for (const auto& [role, suffix] : roles) {
    const TablePtr& user = given.tables[role];
    if (!isOutputTableSet(user)) continue;
    // The daily and the current portfolio share one layout, so both end in the last branch.
    const TableSpec& spec = role == RealTimeOutputTables::TRADE_DETAILS    ? tradeDetailsTable
                            : role == RealTimeOutputTables::POSITION       ? positionTable
                            : role == RealTimeOutputTables::DAILY_POSITION ? dailyPositionTable
                                                                           : portfolioTable;
    checkOutputTableStructure(user, emptyLike(spec), accountName + suffix, false);
  }
  // Indicator tables belong either to the account's own subscriptions or, when there are none, to
  // the policy.
  if (!indicatorSubscriptions.empty()) {
    const std::pair<Role, const char*> kinds[] = {{RealTimeOutputTables::SNAPSHOT, "snapshot"},
                                                  {RealTimeOutputTables::KLINE, "kline"},
                                                  {RealTimeOutputTables::SNAPSHOT_KLINE, "snapshot_kline"}};
    for (const auto& [role, kind] : kinds) {
      const TablePtr& user = given.tables[role];
      auto subscription = indicatorSubscriptions.find(kind);
      if (!isOutputTableSet(user) || subscription == indicatorSubscriptions.end()) continue;
      // The expected layout depends on the subscribed metrics, so it is parsed for each
      // subscription instead of being taken from a fixed schema.
      TablePtr layout = parseIndicatorMetrics(callerHeap, subscription->second.first->getValue());
      checkOutputTableStructure(user, layout, accountName + kind, false);
      // The pair holds the metrics first and the bound output table second.
      subscription->second.second = user;
    }
  } else if (policy) {
    policy->setIndicatorOutputTables(given.tables[RealTimeOutputTables::SNAPSHOT],
                                     given.tables[RealTimeOutputTables::KLINE],
                                     given.tables[RealTimeOutputTables::SNAPSHOT_KLINE]);
  }
  realTimeOutputTables = given;
}

// Subscribing to a kind again replaces its metrics and drops the table bound to it, so output
// tables have to be set after the subscriptions.
void CryptocurrencyEngine::addIndicatorSubscription(const std::string& kind, const ConstantPtr& metrics) {
  if (kind != "snapshot" && kind != "kline")
    throwBacktestError("Only support to subscribe snapshot and kline(ohlc) in crypto engine.");
  indicatorSubscriptions[kind] = {metrics, TablePtr()};
}

// Answers with an empty table showing the columns an indicator will produce. The account's own
// subscriptions take precedence over the policy's indicators. An empty kind is accepted while at
// most one indicator applies; with two the call throws, because the choice would be ambiguous.
TablePtr CryptocurrencyEngine::genIndicatorColumns(Heap* callerHeap, const std::string& kind) {
  auto layoutOf = [&](const ConstantPtr& metrics) { return parseIndicatorMetrics(callerHeap, metrics->getValue()); };
  if (!indicatorSubscriptions.empty()) {
    if (!kind.empty()) {
      auto found = indicatorSubscriptions.find(kind);
      return found == indicatorSubscriptions.end() ? symbolTable() : layoutOf(found->second.first);
    }
    if (indicatorSubscriptions.size() > 1) throwBacktestError("must specify quote when subscribe more than 1 indicator");
    return layoutOf(indicatorSubscriptions.begin()->second.first);
  }
  // Prefers the indicator's resultTable and falls back to its input's result. Only the layout is
  // returned, not the rows.
  auto layoutOfIndicator = [](const std::shared_ptr<Indicator>& indicator) -> TablePtr {
    const TablePtr& result = indicator->resultTable ? indicator->resultTable : indicator->input.result;
    return result ? createEmptyTableLike(result) : symbolTable();
  };
  // Without a policy both stay null, and the answer is the single symbol column.
  std::shared_ptr<Indicator> bars = policy ? policy->barIndicator : nullptr;
  std::shared_ptr<Indicator> snapshots = policy ? policy->snapshotIndicator : nullptr;
  if (kind == "kline") return bars ? layoutOfIndicator(bars) : symbolTable();
  if (kind == "snapshot") return snapshots ? layoutOfIndicator(snapshots) : symbolTable();
  // Reached with a kind that is neither of the two names, which gets the bare layout and no error.
  if (!kind.empty()) return symbolTable();
  if (bars && snapshots) throwBacktestError("must specify quote when subscribe more than 1 indicator");
  if (bars) return layoutOfIndicator(bars);
  if (snapshots) return layoutOfIndicator(snapshots);
  return symbolTable();
}

}  // namespace vlm::BacktestPlugin
