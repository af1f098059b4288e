#include "plugins/backtest/common/result_rows.h"

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/output_tables.h"

namespace vlm::BacktestPlugin {

void setRowLong(const ConstantPtr& cell, long long value, bool asDictionary) {
  if (asDictionary) cell->setLong(value);
  else cell->setLong(0, value);
}

void setRowDouble(const ConstantPtr& cell, double value, bool asDictionary) {
  if (asDictionary) cell->setDouble(value);
  else cell->setDouble(0, value);
}

void setRowString(const ConstantPtr& cell, const std::string& value, bool asDictionary) {
  if (asDictionary) cell->setString(value);
  else cell->setString(0, value);
}

void initPositionValues(PositionRow& row, bool asDictionary, std::string_view symbol, long long lastDayLongPosition,
                        long long lastDayShortPosition, long long longPosition, double longPositionAvgPrice,
                        long long shortPosition, double shortPositionAvgPrice, long long todayBuyVolume,
                        double todayBuyValue, long long todaySellVolume, double todaySellValue) {
  row = PositionRow();
  row.asDictionary = asDictionary;
  row.symbol = symbol;
  row.lastDayLongPosition = lastDayLongPosition;
  row.lastDayShortPosition = lastDayShortPosition;
  row.longPosition = longPosition;
  row.longPositionAvgPrice = longPositionAvgPrice;
  row.shortPosition = shortPosition;
  row.shortPositionAvgPrice = shortPositionAvgPrice;
  row.todayBuyVolume = todayBuyVolume;
  row.todayBuyValue = todayBuyValue;
  row.todaySellVolume = todaySellVolume;
  row.todaySellValue = todaySellValue;
}

void initBondPositionValues(PositionRow& row, bool asDictionary, std::string_view symbol,
                            long long bondLastDayLongPosition, long long longPosition, double longPositionAvgPrice,
                            long long bondTodayBuyVolume, double bondTodayBuyValue, double totalValue,
                            double accruedInterest, double fullBondPrice, double lastPrice, double yield,
                            double interestIncome, double floatingProfit, double realizedProfit, double duration,
                            double convexity, double DV01) {
  row = PositionRow();
  row.asDictionary = asDictionary;
  row.symbol = symbol;
  row.bondLastDayLongPosition = bondLastDayLongPosition;
  row.longPosition = longPosition;
  row.longPositionAvgPrice = longPositionAvgPrice;
  row.bondTodayBuyVolume = bondTodayBuyVolume;
  row.bondTodayBuyValue = bondTodayBuyValue;
  row.totalValue = totalValue;
  row.accruedInterest = accruedInterest;
  row.fullBondPrice = fullBondPrice;
  row.lastPrice = lastPrice;
  row.yield = yield;
  row.interestIncome = interestIncome;
  row.floatingProfit = floatingProfit;
  row.realizedProfit = realizedProfit;
  row.duration = duration;
  row.convexity = convexity;
  row.DV01 = DV01;
}

namespace {

// The values of a position row after its symbol, in column order: each is a 64-bit
// integer or a double.
struct PositionValue {
  bool integer;
  long long i;
  double d;
};
std::vector<PositionValue> positionValues(const PositionRow& row, bool isBond) {
  auto L = [](long long v) { return PositionValue{true, v, 0}; };
  auto D = [](double v) { return PositionValue{false, 0, v}; };
  if (isBond)
    return {L(row.bondLastDayLongPosition), L(row.longPosition), D(row.longPositionAvgPrice), L(row.bondTodayBuyVolume),
            D(row.bondTodayBuyValue),       D(row.totalValue),   D(row.accruedInterest),      D(row.fullBondPrice),
            D(row.lastPrice),               D(row.yield),        D(row.interestIncome),       D(row.floatingProfit),
            D(row.realizedProfit),          D(row.duration),     D(row.convexity),            D(row.DV01)};
  return {L(row.lastDayLongPosition), L(row.lastDayShortPosition), L(row.longPosition),  D(row.longPositionAvgPrice),
          L(row.shortPosition),       D(row.shortPositionAvgPrice), L(row.todayBuyVolume), D(row.todayBuyValue),
          L(row.todaySellVolume),     D(row.todaySellValue)};
}

bool hasPosition(const PositionRow& row, bool isBond) {
  if (isBond) return row.longPosition != 0 || row.bondLastDayLongPosition != 0;
  return row.longPosition != 0 || row.shortPosition != 0 || row.lastDayLongPosition != 0 ||
         row.lastDayShortPosition != 0;
}

void appendValue(const VectorPtr& column, const PositionValue& v) {
  if (v.integer) column->appendLong(&v.i, 1);
  else column->appendDouble(&v.d, 1);
}

void appendString(const VectorPtr& column, const std::string& text) { column->appendString(&text, 1); }

std::vector<ConstantPtr> asConstants(const std::vector<VectorPtr>& columns) {
  return std::vector<ConstantPtr>(columns.begin(), columns.end());
}

}  // namespace

ConstantPtr appendPositionRow(PositionRowWriter& writer, const PositionRow& row, bool isBond) {
  bool d = row.asDictionary;
  auto cell = [&](size_t i) -> ConstantPtr { return d ? writer.rowValues.at(i) : ConstantPtr(writer.rowColumns.at(i)); };
  setRowString(cell(0), std::string(row.symbol), d);
  std::vector<PositionValue> values = positionValues(row, isBond);
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i].integer) setRowLong(cell(i + 1), values[i].i, d);
    else setRowDouble(cell(i + 1), values[i].d, d);
  }
  if (writer.multiAssetSubEngine) setRowString(cell(values.size() + 1), writer.accountName, d);
  if (d) return writer.rowDictionary;
  return writer.oneRowTable;
}

ConstantPtr selectPositionReturn(const PositionRowWriter& writer, bool asDictionary) {
  if (asDictionary) return writer.emptyDictionary;
  return writer.emptyTable;
}

std::vector<VectorPtr> createPositionColumnVectors(const PositionRowWriter& writer, int capacity, bool isBond) {
  ColumnTypes types = isBond ? bondPositionColumnTypes : positionColumnTypes;
  if (writer.multiAssetSubEngine) types.push_back(DT_STRING);
  std::vector<VectorPtr> columns;
  for (int type : types) columns.push_back(Util::createVector(type, 0, capacity));
  return columns;
}

void appendPositionRowValues(const PositionRowWriter& writer, const std::vector<VectorPtr>& columns,
                             const PositionRow& row, bool isBond, int tradeDate, bool keepEmpty) {
  if (!keepEmpty && !hasPosition(row, isBond)) return;
  appendString(columns.at(0), std::string(row.symbol));
  size_t next = 1;
  if (tradeDate >= 0) columns.at(next++)->appendInt(&tradeDate, 1);
  for (const PositionValue& v : positionValues(row, isBond)) appendValue(columns.at(next++), v);
  if (tradeDate < 0 && writer.multiAssetSubEngine) appendString(columns.at(next), writer.accountName);
}

void appendPositionRowsValues(const PositionRowWriter& writer, const std::vector<VectorPtr>& columns,
                              const std::vector<PositionRow>& rows, bool isBond, int tradeDate, bool keepEmpty) {
  // The kept rows' values one row after another, `width` a row.
  std::vector<std::string_view> symbols;
  std::vector<PositionValue> values;
  size_t width = 0;
  symbols.reserve(rows.size());
  for (const PositionRow& row : rows) {
    if (!keepEmpty && !hasPosition(row, isBond)) continue;
    symbols.push_back(row.symbol);
    const std::vector<PositionValue> rowValues = positionValues(row, isBond);
    width = rowValues.size();
    values.insert(values.end(), rowValues.begin(), rowValues.end());
  }
  if (symbols.empty()) return;
  const int n = static_cast<int>(symbols.size());
  columns.at(0)->appendStringViews(symbols.data(), n);
  size_t next = 1;
  if (tradeDate >= 0) {
    const std::vector<int> dates(symbols.size(), tradeDate);
    columns.at(next++)->appendInt(dates.data(), n);
  }
  std::vector<long long> longs(symbols.size());
  std::vector<double> doubles(symbols.size());
  for (size_t k = 0; k < width; ++k) {
    const VectorPtr& column = columns.at(next++);
    if (values[k].integer) {
      for (size_t r = 0; r < symbols.size(); ++r) longs[r] = values[r * width + k].i;
      column->appendLong(longs.data(), n);
    } else {
      for (size_t r = 0; r < symbols.size(); ++r) doubles[r] = values[r * width + k].d;
      column->appendDouble(doubles.data(), n);
    }
  }
  if (tradeDate < 0 && writer.multiAssetSubEngine) {
    const std::vector<std::string> accounts(symbols.size(), writer.accountName);
    columns.at(next)->appendString(accounts.data(), n);
  }
}

TablePtr refreshPositionTable(PositionRowWriter& writer, const std::vector<VectorPtr>& columns) {
  writer.positionTable->clear();
  appendToTable(writer.positionTable, asConstants(columns));
  return writer.positionTable;
}

void initTradingStatisticsRow(TradingStatisticsRow& row, std::string symbol, int tradeDate, long long buyOpenVolume,
                              double buyOpenValue, long long sellOpenVolume, double sellOpenValue,
                              long long sellCloseVolume, double sellCloseValue, long long buyCloseVolume,
                              double buyCloseValue) {
  row = TradingStatisticsRow{std::move(symbol), tradeDate,      buyOpenVolume,  buyOpenValue,   sellOpenVolume,
                             sellOpenValue,     sellCloseVolume, sellCloseValue, buyCloseVolume, buyCloseValue};
}

namespace {

struct TradeKind {
  long long volume;
  double value;
  double average() const { return volume == 0 ? 0.0 : value / static_cast<double>(volume); }
};
// Buy-open, sell-open, sell-close, buy-close.
std::vector<TradeKind> tradeKinds(const TradingStatisticsRow& row) {
  return {{row.buyOpenVolume, row.buyOpenValue},
          {row.sellOpenVolume, row.sellOpenValue},
          {row.sellCloseVolume, row.sellCloseValue},
          {row.buyCloseVolume, row.buyCloseValue}};
}

}  // namespace

ConstantPtr appendTradingStatisticsRow(TradingStatisticsRowWriter& writer, const TradingStatisticsRow& row) {
  size_t i = 0;
  writer.rowValues.at(i++)->setString(row.symbol);
  if (writer.multiAssetSubEngine) writer.rowValues.at(i++)->setString(writer.accountName);
  writer.rowValues.at(i++)->setInt(row.tradeDate);
  for (const TradeKind& kind : tradeKinds(row)) {
    writer.rowValues.at(i++)->setLong(kind.volume);
    writer.rowValues.at(i++)->setDouble(kind.value);
    writer.rowValues.at(i++)->setDouble(kind.average());
  }
  return writer.rowDictionary;
}

std::vector<VectorPtr> createColumnVectors(const TradingStatisticsRowWriter& writer, int capacity) {
  std::vector<VectorPtr> columns;
  for (int type : writer.types) columns.push_back(Util::createVector(type, 0, capacity));
  return columns;
}

void appendTradingStatisticsValues(const TradingStatisticsRowWriter& writer, const std::vector<VectorPtr>& columns,
                                   const TradingStatisticsRow& row) {
  std::vector<TradeKind> kinds = tradeKinds(row);
  bool traded = false;
  for (const TradeKind& kind : kinds) traded |= kind.volume != 0;
  if (!traded) return;
  size_t i = 0;
  appendString(columns.at(i++), row.symbol);
  if (writer.multiAssetSubEngine) appendString(columns.at(i++), writer.accountName);
  columns.at(i++)->appendInt(&row.tradeDate, 1);
  for (const TradeKind& kind : kinds) {
    double average = kind.average();
    columns.at(i++)->appendLong(&kind.volume, 1);
    columns.at(i++)->appendDouble(&kind.value, 1);
    columns.at(i++)->appendDouble(&average, 1);
  }
}

TablePtr refreshTradingStatisticsTable(TradingStatisticsRowWriter& writer, const std::vector<VectorPtr>& columns) {
  writer.statisticsTable->clear();
  appendToTable(writer.statisticsTable, asConstants(columns));
  return writer.statisticsTable;
}

namespace {

// The scalar of the dictionary answer at `index`, replaced by a fresh one when someone
// besides the record and its dictionary still holds it.
const ConstantPtr& privateRowValue(ResultRecord& record, int index) {
  ConstantPtr& value = record.rowValues.at(index);
  if (value->refCount() > 2) {
    value = getDataTypeDefaultValue(record.types.at(index));
    record.rowDictionary->set(Util::createString(record.names.at(index)), value);
  }
  return value;
}

}  // namespace

void ResultRecord::setInt(int index, int value, bool realTime, bool asDictionary) {
  if (!realTime) portfolioRowColumns.at(index)->setInt(0, value);
  else if (!asDictionary) rowColumns.at(index)->setInt(0, value);
  else privateRowValue(*this, index)->setInt(value);
}

void ResultRecord::setDouble(int index, double value, bool realTime, bool asDictionary) {
  if (!realTime) portfolioRowColumns.at(index)->setDouble(0, value);
  else if (!asDictionary) rowColumns.at(index)->setDouble(0, value);
  else privateRowValue(*this, index)->setDouble(value);
}

ConstantPtr createResultTable(const ResultRecord& record) {
  if (record.dictionaryMode) return record.rowDictionary;
  return Util::createTable(record.names, std::vector<ConstantPtr>(record.rowColumns.begin(), record.rowColumns.end()));
}

void OrderRowWriter::appendOrderRow(long long id, const std::string& symbol, int direction, long long time,
                                    double limitPrice, long long volumeTotalOriginal, long long tradeTime,
                                    double tradePrice, long long volumeTraded, const std::string& intention,
                                    long long& seqCounter) {
  writer.appendLong(id);
  writer.appendString(symbol);
  writer.appendInt(direction);
  writer.appendLong(time);
  writer.appendDouble(limitPrice);
  writer.appendLong(volumeTotalOriginal);
  writer.appendLong(tradeTime);
  writer.appendDouble(tradePrice);
  writer.appendLong(volumeTraded);
  writer.appendInt(-3);
  writer.appendString(intention);
  if (isBond) {
    writer.appendDouble(DOUBLE_NULL);
    if (withQuoteParty) writer.appendString(std::string());
  }
  if (withOrderInfo) writer.appendString(std::string());
  if (withQueuePosition) {
    for (int i = 0; i < 4; ++i) writer.appendLong(LONG_NULL);
    writer.appendInt(INT_NULL);
  }
  if (withSeqNum) writer.appendLong(seqCounter++);
  if (withTradeSeqNum) writer.appendLong(LONG_NULL);
}

void OrderRowWriter::appendAlgoOrderColumns(int algoOrderType, long long motherOrderId, int timeInForce,
                                            long long expireTime) {
  if (!withAlgoOrder) return;
  writer.appendInt(algoOrderType);
  writer.appendLong(motherOrderId);
  writer.appendInt(timeInForce);
  writer.appendLong(expireTime);
}

}  // namespace vlm::BacktestPlugin
