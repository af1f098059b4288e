// Writing one result row into the records of result_schemas.h: a position, a symbol's
// trading statistics of the day, and the cell setters they share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/tables/rows_in_place.h"
#include "plugins/backtest/common/clock_sentinels.h"
#include "plugins/backtest/common/result_schemas.h"

namespace vlm::BacktestPlugin {

// One symbol's position, in the position form or the bond form (the other form's
// fields stay 0).
struct PositionRow {
  bool asDictionary = false;  // answer with the dictionary (engines made by createBacktester)
  std::string_view symbol;    // the caller's text, not copied
  long long lastDayLongPosition = 0;
  long long lastDayShortPosition = 0;
  long long bondLastDayLongPosition = 0;
  long long longPosition = 0;
  double longPositionAvgPrice = 0;
  long long shortPosition = 0;
  double shortPositionAvgPrice = 0;
  long long todayBuyVolume = 0;
  double todayBuyValue = 0;
  long long todaySellVolume = 0;
  double todaySellValue = 0;
  long long bondTodayBuyVolume = 0;
  double bondTodayBuyValue = 0;
  double totalValue = 0;
  double accruedInterest = 0;
  double fullBondPrice = 0;
  double lastPrice = 0;
  double yield = 0;
  double interestIncome = 0;
  double floatingProfit = 0;
  double realizedProfit = 0;
  double duration = 0;
  double convexity = 0;
  double DV01 = 0;
};

void initPositionValues(PositionRow& row, bool asDictionary, std::string_view symbol, long long lastDayLongPosition,
                        long long lastDayShortPosition, long long longPosition, double longPositionAvgPrice,
                        long long shortPosition, double shortPositionAvgPrice, long long todayBuyVolume,
                        double todayBuyValue, long long todaySellVolume, double todaySellValue);
void initBondPositionValues(PositionRow& row, bool asDictionary, std::string_view symbol,
                            long long bondLastDayLongPosition, long long longPosition, double longPositionAvgPrice,
                            long long bondTodayBuyVolume, double bondTodayBuyValue, double totalValue,
                            double accruedInterest, double fullBondPrice, double lastPrice, double yield,
                            double interestIncome, double floatingProfit, double realizedProfit, double duration,
                            double convexity, double DV01);

// The single-symbol answer: the row written into the writer's own dictionary or one-row
// table, which the next call overwrites.
ConstantPtr appendPositionRow(PositionRowWriter& writer, const PositionRow& row, bool isBond);
// The answer for a symbol without a position.
ConstantPtr selectPositionReturn(const PositionRowWriter& writer, bool asDictionary);
// Empty columns of the position table, with room for `capacity` rows.
std::vector<VectorPtr> createPositionColumnVectors(const PositionRowWriter& writer, int capacity, bool isBond);
// Appends the row to the columns (with its trade date unless `tradeDate` is NO_TRADE_DATE:
// the current positions have no trade date column); a row without any position is left
// out unless `keepEmpty` (the bond engine lists every book).
void appendPositionRowValues(const PositionRowWriter& writer, const std::vector<VectorPtr>& columns,
                             const PositionRow& row, bool isBond, int tradeDate, bool keepEmpty = false);
// The same for many rows, each column filled in one append. With `symbolsKept` the first
// column already holds the symbols of the rows appended (a caller's columns kept from an
// earlier call over the same symbols) and is left as it is.
void appendPositionRowsValues(const PositionRowWriter& writer, const std::vector<VectorPtr>& columns,
                              const std::vector<PositionRow>& rows, bool isBond, int tradeDate, bool keepEmpty = false,
                              bool symbolsKept = false);
// Appends the rows with `tradeDate` to `table` (symbol, trade date, then the position
// fields), writing the date and field cells straight into the table's columns where it
// gives them room and into the vectors of `values` (one per column, of the column's type,
// held by the list alone: LentColumns) elsewhere. With `symbolsKept` values[0] already
// holds the rows' symbols, else they are written into it. `io` is the caller's, kept from
// call to call. False, with no row appended and only values[0] written, when the table
// takes no rows so: the caller then appends through appendPositionRowsValues.
bool appendPositionRowsInPlace(const TablePtr& table, RowsInPlace& io, const std::vector<ConstantPtr>& values,
                               const std::vector<PositionRow>& rows, bool isBond, int tradeDate, bool keepEmpty,
                               bool symbolsKept);
// Clears positionTable, appends the columns to it and returns it.
TablePtr refreshPositionTable(PositionRowWriter& writer, const std::vector<VectorPtr>& columns);

struct TradingStatisticsRow {
  std::string symbol;
  int tradeDate = 0;
  long long buyOpenVolume = 0;
  double buyOpenValue = 0;
  long long sellOpenVolume = 0;
  double sellOpenValue = 0;
  long long sellCloseVolume = 0;
  double sellCloseValue = 0;
  long long buyCloseVolume = 0;
  double buyCloseValue = 0;
};

void initTradingStatisticsRow(TradingStatisticsRow& row, std::string symbol, int tradeDate, long long buyOpenVolume,
                              double buyOpenValue, long long sellOpenVolume, double sellOpenValue,
                              long long sellCloseVolume, double sellCloseValue, long long buyCloseVolume,
                              double buyCloseValue);
// The single-symbol answer (always the dictionary), rewritten in place; each trade kind
// gives volume, value and average price (0.0 without volume).
ConstantPtr appendTradingStatisticsRow(TradingStatisticsRowWriter& writer, const TradingStatisticsRow& row);
std::vector<VectorPtr> createColumnVectors(const TradingStatisticsRowWriter& writer, int capacity);
// Appends the row to the columns; a symbol that did not trade today is left out.
void appendTradingStatisticsValues(const TradingStatisticsRowWriter& writer, const std::vector<VectorPtr>& columns,
                                   const TradingStatisticsRow& row);
TablePtr refreshTradingStatisticsTable(TradingStatisticsRowWriter& writer, const std::vector<VectorPtr>& columns);

// The real-time total-portfolio answer: the dictionary in dictionary mode, else a new
// table over the one-row columns (without the benchmark columns).
ConstantPtr createResultTable(const ResultRecord& record);

// Cell setters: the scalar's value with `asDictionary`, else element 0 of the column.
void setRowLong(const ConstantPtr& cell, long long value, bool asDictionary);
void setRowDouble(const ConstantPtr& cell, double value, bool asDictionary);
void setRowString(const ConstantPtr& cell, const std::string& value, bool asDictionary);

}  // namespace vlm::BacktestPlugin
