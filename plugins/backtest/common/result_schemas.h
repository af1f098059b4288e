// The result layouts of an engine, built once at its construction from its
// configuration: positions, today's trading statistics, the total portfolio and the
// orders output, with their row buffers and cached tables.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "plugins/backtest/common/backtest_config.h"
#include "plugins/backtest/common/decimal_result_rows.h"
#include "plugins/backtest/common/header_tables.h"

namespace vlm::BacktestPlugin {

// Positions and daily positions. A single-symbol answer is rowDictionary (engines made by
// createBacktester) or oneRowTable, both rewritten in place; a many-symbol answer is
// positionTable, refilled.
struct PositionRowWriter {
  bool multiAssetSubEngine = false;
  std::string accountName;              // the sub-engine's account ("stock", ...), else empty
  std::vector<VectorPtr> rowColumns;    // the columns of oneRowTable
  std::vector<ConstantPtr> rowValues;   // the values of rowDictionary, in column order
  TablePtr emptyTable;
  DictionaryPtr emptyDictionary;
  TablePtr oneRowTable;
  DictionaryPtr rowDictionary;
  TablePtr positionTable;
  TablePtr dailyPositionTable;
};

// Today's trading statistics per symbol (with "assetType" second in a sub-engine).
struct TradingStatisticsRowWriter {
  bool multiAssetSubEngine = false;
  std::string accountName;
  ColumnNames names;
  ColumnTypes types;
  DictionaryPtr emptyDictionary;
  DictionaryPtr rowDictionary;
  std::vector<ConstantPtr> rowValues;
  TablePtr statisticsTable;       // the latest all-symbols answer, refilled by each query
  TablePtr dailyStatisticsTable;  // one row per traded symbol and settled day
  TablePtr emptyTable;
};

// The total-portfolio row: one-element columns (and their dictionary form), and the
// portfolio table, which adds benchmark columns when the engine has a benchmark.
struct ResultRecord {
  // Column `index` of the row. realTime false writes the portfolio row (the only form
  // that reaches the benchmark columns); realTime true writes the real-time answer, the
  // dictionary with `asDictionary`, else the one-row columns. A dictionary scalar that
  // someone else still holds is replaced by a fresh one first, so an answer handed out
  // earlier keeps its values.
  void setInt(int index, int value, bool realTime, bool asDictionary);
  void setDouble(int index, double value, bool realTime, bool asDictionary);

  std::vector<ConstantPtr> rowValues;
  std::vector<VectorPtr> rowColumns;
  std::vector<VectorPtr> portfolioRowColumns;  // rowColumns, plus the two benchmark columns
  TablePtr portfolioTable;
  std::map<int, TablePtr> accountPortfolioTables;  // multi-asset: by account group 0, 2, 3, 4
  int bottomNetValueIndex = 0;
  int totalEquityIndex = 0;
  bool dictionaryMode = false;
  ColumnNames names;
  ColumnTypes types;
  DictionaryPtr rowDictionary;
};

// The day's unfinished orders, written column by column (one writer per output run).
struct OrderRowWriter {
  OrderRowWriter(const BacktestConfig& config, bool isBond, bool withQuoteParty);
  // Appends one order's columns; orderStatus is always -3. With sequence numbers the
  // row takes `seqCounter`, which then moves on.
  void appendOrderRow(long long id, const std::string& symbol, int direction, long long time, double limitPrice,
                      long long volumeTotalOriginal, long long tradeTime, double tradePrice, long long volumeTraded,
                      const std::string& intention, long long& seqCounter);
  // The four algorithm-order columns, written right after the order's row when enabled.
  void appendAlgoOrderColumns(int algoOrderType, long long motherOrderId, int timeInForce, long long expireTime);

  bool withQueuePosition = false;
  bool withSeqNum = false;
  bool withTradeSeqNum = false;
  bool withAlgoOrder = false;
  bool withOrderInfo = false;
  bool isBond = false;
  bool withQuoteParty = false;
  TableSpec spec;
  TableRowWriter writer;
};

void initPositionTableSchema(PositionRowWriter& writer, const BacktestConfig& config);
void initTradingStatisticsSchema(TradingStatisticsRowWriter& writer, const BacktestConfig& config);
void initPortfolioTableSchema(ResultRecord& record, int strategyGroup, const BacktestConfig& config);

// The open-order fields: the matching columns, the queue-position columns when asked
// for, then updateTime and label.
std::pair<ColumnNames, ColumnTypes> getOpenOrderFields(bool withQueuePosition);
// Appends open, close, low, high (DOUBLE) and volume (LONG) unless `count` is 0.
void getBarColumnNames(int count, ColumnNames& names, ColumnTypes& types);
// Appends exDate, adjStrikePrice, adjMultiplier for every column of `table` named "exDate".
void addOptionAdjustmentColumns(const TablePtr& table, ColumnNames& names, ColumnTypes& types);

}  // namespace vlm::BacktestPlugin
