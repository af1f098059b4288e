// The cryptocurrency engine's result queries: positions and the current equity of one
// account, and the daily positions, trade details, daily portfolios and return summary of
// the accounts an account name selects (spot, futures, option in that order).
#include <cmath>

#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/decimal_scalar.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/finite_values.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/core/return_summary.h"
#include "plugins/backtest/crypto/cryptocurrency.h"

namespace vlm::BacktestPlugin {

namespace cryptocurrency_results {

// The raw integer is passed on together with its scale, so no digit is rounded on the way through
// a double.
ConstantPtr decimalScalar(decimal128 v) { return ConstantPtr(new Decimal128(decimal128::SCALE, v.raw())); }

// Values are matched to attributes by position only: values[0] goes to attribute 0. The lists
// built below must keep the attribute order of the instance's class, and attributes beyond the end
// of the list keep what they held.
void setInstance(const Falcore::JITOstrelInstancePtr& instance, const std::vector<ConstantPtr>& values) {
  for (size_t i = 0; i < values.size(); ++i)
    instance->setAttributeChecked(static_cast<int>(i), Falcore::toFalcoreValue(values[i]));
}

// Twelve values: two names, then ten decimals. getPosition writes the same sequence into its
// reused row, so a change of order or fields has to be made in both places.
std::vector<ConstantPtr> positionValues(const std::string& symbol, const std::string& account, const AccountPosition& p) {
  std::vector<ConstantPtr> values{Util::createString(symbol), Util::createString(account)};
  for (decimal128 v : {p.lastDayLongPosition, p.lastDayShortPosition, p.longPosition, p.longPositionAvgPrice,
                       p.shortPosition, p.shortPositionAvgPrice, p.todayBuyVolume, p.todayBuyValue,
                       p.todaySellVolume, p.todaySellValue})
    values.push_back(decimalScalar(v));
  return values;
}

// Sixteen values: date, account name, ten decimals and four doubles (marginRatio, netValue,
// totalReturn and ratio).
std::vector<ConstantPtr> equityValues(int date, const std::string& account, const AccountPortfolio& p) {
  return {Util::createTemporal(DT_DATE, date), Util::createString(account), decimalScalar(p.margin),
          decimalScalar(p.floatingPnl), decimalScalar(p.realizedPnl), decimalScalar(p.totalPnl),
          decimalScalar(p.cash), decimalScalar(p.marketValue), decimalScalar(p.totalEquity),
          Util::createDouble(p.marginRatio), decimalScalar(p.pnl), Util::createDouble(p.netValue),
          Util::createDouble(p.totalReturn), Util::createDouble(p.ratio), decimalScalar(p.totalFee),
          decimalScalar(p.totalFundingFee)};
}

}  // namespace cryptocurrency_results

using namespace cryptocurrency_results;

// An empty symbol is answered with a table of the account's positions, for compiled strategies
// too, because that case is decided before config.jit is looked at. With a symbol, the answer is a
// reused object in either mode. Only the first account selected is read.
ConstantPtr Cryptocurrency::getPosition(const std::string& accountType, const std::string& symbol) {
  CryptocurrencyEngine& account = *getAccount(accountType.empty() ? defaultAccountName : accountType).front();
  if (symbol.empty()) {
    TableRowWriter writer(positionSpec);
    account.writePositionRows(writer);
    return buildTableFromColumns(writer);
  }
  AccountPosition p = account.getAccountPosition(symbol);
  if (config.jit) {
    // One instance serves every call. A result kept from a call for one symbol shows the other
    // symbol's figures after the next call, so values needed later must be copied out first.
    setInstance(positionInstance, positionValues(symbol, account.accountName, p));
    return positionInstance;
  }
  DecimalResultRow& row = *positionRow;
  // The row is reused as well. Its cursor must return to the first field, or the writes would
  // carry on from where the previous call stopped.
  row.cursor = 0;
  row.setNextStringScalar(symbol);
  row.setNextStringScalar(account.accountName);
  for (decimal128 v : {p.lastDayLongPosition, p.lastDayShortPosition, p.longPosition, p.longPositionAvgPrice,
                       p.shortPosition, p.shortPositionAvgPrice, p.todayBuyVolume, p.todayBuyValue,
                       p.todaySellVolume, p.todaySellValue})
    row.setNextDecimalScalar(v.raw());
  return row.result;
}

ConstantPtr Cryptocurrency::getEquity(const std::string& accountType) {
  // The name is looked up directly rather than through getAccount, so it must be that of a single
  // account, and an empty name is not replaced by the default as in getPosition.
  auto found = accountIndexByName.find(accountType);
  if (found == accountIndexByName.end()) throwBacktestArgumentError("getEquity", "unknown accountType: " + accountType);
  CryptocurrencyEngine& account = accounts[static_cast<size_t>(found->second)];
  // The portfolio is computed at the time of the call, whereas getDailyTotalPortfolios reads
  // stored daily records.
  AccountPortfolio portfolio = account.computePortfolio();
  // Until the first trading day starts, tradeDate holds no real date; the constant is passed for
  // that case.
  const int date = reportedTradeDate(tradeDate, CRYPTO_DATE_BEFORE_FIRST_QUOTATION);
  if (config.jit) {
    setInstance(equityInstance, equityValues(date, account.accountName, portfolio));
    return equityInstance;
  }
  TableRowWriter writer(equitySpec);
  writer.appendInt(date);
  writer.appendString(account.accountName);
  pushAccountNetValue(writer, portfolio);
  return buildTableFromColumns(writer);
}

// All selected accounts write through one writer, so their rows form a single table, account after
// account.
TablePtr Cryptocurrency::getDailyPosition(const std::string& accountType) {
  TableRowWriter writer(dailyPositionSpec);
  for (CryptocurrencyEngine* account : getAccount(accountType)) account->writeDailyPositionRows(writer);
  return buildTableFromColumns(writer);
}

TablePtr Cryptocurrency::getTradeDetails(const std::string& accountType) {
  TableRowWriter writer(tradeSpec);
  for (CryptocurrencyEngine* account : getAccount(accountType)) {
    // Rows follow each account's own order history; trades of different accounts are not merged by
    // time.
    for (const auto& [id, order] : account->orderHistory) account->writeTradeRow(writer, id, order);
  }
  return buildTableFromColumns(writer);
}

TablePtr Cryptocurrency::getDailyTotalPortfolios(const std::string& accountType) {
  TableRowWriter writer(equitySpec);
  for (CryptocurrencyEngine* account : getAccount(accountType)) {
    for (const DailyAccountRecord& record : account->dailyRecords) {
      writer.appendInt(record.tradeDate);
      writer.appendString(account->accountName);
      pushAccountNetValue(writer, record.portfolio);
      // The writer moves one column on with each value. Without this reset the next record's date
      // would land after the last column instead of in the first. getEquity writes a single row
      // and needs no reset.
      writer.cursor = 0;
    }
  }
  return buildTableFromColumns(writer);
}

TablePtr Cryptocurrency::getReturnSummary(const std::string& accountType) {
  TableSpec spec;
  spec.createClass(cryptoReturnSummaryColumnSchema, "returnSummary");
  TableRowWriter writer(spec);
  // The record is created anew for each account, so one that skips the computation shows zeros and
  // not the figures of the account before it.
  for (CryptocurrencyEngine* account : getAccount(accountType)) {
    ReturnSummaryRecord r;
    // An account that started without cash has no equity to measure returns against (its
    // portfolio rows are all 0): its summary stays 0 rather than showing a total loss.
    if (account->startingEquity != kDecimalZero) account->computeReturnSummary(heap, r, false);
    writer.appendString(account->accountName);
    // The fourteen figures follow the account name in the order of the summary schema. A NaN or an
    // infinity, as a division by zero volatility would give, is written as the DOUBLE null.
    for (double v : {r.totalReturn, r.annualReturn, r.annualVolatility, r.annualSkew, r.annualKur, r.sharpeRatio,
                     r.maxDrawdown, r.drawdownRatio, r.beta, r.alpha, r.annualExcessReturn, r.turnoverRate,
                     r.dailyWinningRate, r.maxMarginRatio})
      writer.appendDouble(finiteOrDoubleNull(v));
    // Back to the first column, so that the next account's name starts a new row.
    writer.cursor = 0;
  }
  return buildTableFromColumns(writer);
}

}  // namespace vlm::BacktestPlugin
