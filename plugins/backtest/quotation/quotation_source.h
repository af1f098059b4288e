// Quotation sources: an appended quotation table read for its engine in batches of at
// most 1024 rows. After a batch is read, element i of a column slot is the value of
// table row batchStart + i, so the per-row code of the engines and the message fillers
// index plain arrays instead of asking the table for every cell.
//
// A source binds the table's layout columns through the engine's QuotationColumns (by
// name), keeps the user's extra columns as extend columns (INT, DOUBLE, STRING, and a
// DOUBLE[] column named "signal"), and requires every later table to repeat the first
// one's columns in the same order.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/util/util.h"
#include "plugins/backtest/common/backtest_config.h"
#include "plugins/backtest/quotation/array_rows.h"
#include "plugins/backtest/quotation/quotation_columns.h"
#include "plugins/matching_engine/core/result_set.h"

namespace vlm::BacktestPlugin {

constexpr int QUOTATION_BATCH_ROWS = Util::BUF_SIZE;
constexpr int ORDER_BOOK_LEVEL_LIMIT = 50;

// One column of a batch: `data[i]` is the value of the batch's row i. `data` points into
// the column's own storage when the engine can lend it, else into `buffer`.
template <class T>
struct ColumnSlot {
  const T* data = nullptr;
  T buffer[QUOTATION_BATCH_ROWS];
  const T& operator[](int i) const { return data[i]; }
};
using IntSlot = ColumnSlot<int>;
using LongSlot = ColumnSlot<long long>;
using DoubleSlot = ColumnSlot<double>;
using TextSlot = ColumnSlot<std::string_view>;  // texts the column owns

// Reads rows [start, start + count) of `column` into the slot; nothing for count 0.
void readSlot(const ConstantPtr& column, int start, int count, IntSlot& slot);
void readSlot(const ConstantPtr& column, int start, int count, LongSlot& slot);
void readSlot(const ConstantPtr& column, int start, int count, DoubleSlot& slot);
void readSlot(const ConstantPtr& column, int start, int count, TextSlot& slot);

// The user's extend columns, by ordinal (0, 1, ... in table order): where each one's
// values of the current batch lie.
struct ExtendColumnSet {
  // (type code, index among the columns of that type) of `ordinal`; "[PLUGIN::BACKTEST]
  // Fail to get column with index <ordinal>." when it is not registered.
  const std::pair<int, long long>& entry(int ordinal) const {
    if (ordinal < 0 || static_cast<size_t>(ordinal) >= slotByIndex.size()) [[unlikely]]
      throwMissingColumn(ordinal);
    return slotByIndex[static_cast<size_t>(ordinal)];
  }
  // The current batch's values of a DOUBLE extend column (same failure).
  const double* getDoubleData(int ordinal) const;

  int nextIndex = 0;
  int count = 0;
  int underlyingPriceIndex = -1;  // the DOUBLE column "underlyingPrice"
  std::vector<std::pair<int, long long>> slotByIndex;  // by ordinal
  std::unordered_map<int, std::string> nameByIndex;
  std::vector<const int*> intValues;
  std::vector<const double*> doubleValues;
  std::vector<const std::string_view*> stringValues;
  std::vector<std::unique_ptr<int[]>> intBuffers;
  std::vector<std::unique_ptr<double[]>> doubleBuffers;
  std::vector<std::unique_ptr<std::string_view[]>> stringBuffers;
  std::vector<ConstantPtr> arrayColumns;  // "signal": the column object itself

 private:
  [[noreturn]] static void throwMissingColumn(int ordinal);
};

class QuotationSource {
 public:
  QuotationSource();
  virtual ~QuotationSource();
  QuotationSource(const QuotationSource&) = delete;
  QuotationSource& operator=(const QuotationSource&) = delete;

  // Binds `table` (checked before by `columns.bindTable`) and reads the first batch.
  virtual void load(const BacktestConfig& config, int& callbackForSnapshot, const TablePtr& table,
                    QuotationColumns& columns) {}
  // Reads the next batch: n = min(rows left, 1024) rows from batchEnd; then batchStart =
  // the old batchEnd and batchEnd += n. An exhausted source reads an empty batch.
  virtual void fetchNextBatch(const BacktestConfig& config, int& callbackForSnapshot) {}

  // Binds a table: its layout columns by name, then its other columns as extend columns
  // (registered on the first bind only). Later tables must have the first one's columns,
  // names and types in the same order. With `optionAccount` the first table must carry a
  // DOUBLE "underlyingPrice" extend column.
  void bindTable(const TablePtr& table, QuotationColumns& columnMap, bool optionAccount);
  // Registers one extend column under the next ordinal.
  void bindOptionalColumns(int type, const std::string& name);
  // Reads rows [start, start + count) of extend column `ordinal` (the object `column`).
  void readExtendColumn(const ConstantPtr& column, int start, int count, int ordinal);
  // Every extend column, from columns[extendStart].
  void readExtendColumns(int start, int count);
  // For snapshot data (1, 2): binds the level iterators to columns firstLevelColumn to
  // firstLevelColumn + 3 (bidPrice, bidQty, offerPrice, offerQty) and rewinds them.
  void resetLevelIterators(int dataType, int firstLevelColumn);
  // Moves the bound level iterators to table row `row` (after their current row); each
  // row passed may hold at most 50 levels.
  void advanceLevelIterators(int row) {
    if (bidPriceLevels.bound()) bidPriceLevels.moveTo(row);
    if (offerPriceLevels.bound()) offerPriceLevels.moveTo(row);
    if (bidQtyLevels.bound()) bidQtyLevels.moveTo(row);
    if (offerQtyLevels.bound()) offerQtyLevels.moveTo(row);
  }
  // Drops the bound table's column objects (the entries stay, empty).
  void clearCachedColumns();
  // levelRows from the four level columns that begin at layout position `first`.
  void resolveLevelRows(size_t first);

  // Rows in the current batch and the cursor.
  int batchSize() const noexcept { return batchEnd - batchStart; }

  int rowCount = 0;
  int batchStart = 0;
  int batchEnd = 0;
  MatchingEnginePlugin::VLMArrayVectorIter<double> bidPriceLevels{"bid price", ORDER_BOOK_LEVEL_LIMIT};
  MatchingEnginePlugin::VLMArrayVectorIter<double> offerPriceLevels{"offer price", ORDER_BOOK_LEVEL_LIMIT};
  MatchingEnginePlugin::VLMArrayVectorIter<long long> bidQtyLevels{"bid qty", ORDER_BOOK_LEVEL_LIMIT};
  MatchingEnginePlugin::VLMArrayVectorIter<long long> offerQtyLevels{"offer qty", ORDER_BOOK_LEVEL_LIMIT};
  // Snapshot data: the level columns (bidPrice, bidQty, offerPrice, offerQty) of the
  // current batch, resolved for the messages' level arrays.
  std::array<ArrayColumnRows, 4> levelRows{};
  // The layout columns in layout order, then the extend columns in table order.
  std::vector<ConstantPtr> columns;
  int extendStart = 0;  // position of the first extend column in `columns`
  ExtendColumnSet extend;
  // The bars built from snapshots: the open, close, low, high and volume columns the
  // snapshot layouts end with when callbackForSnapshot is not 0.
  DoubleSlot barOpen;
  DoubleSlot barLow;
  DoubleSlot barHigh;
  DoubleSlot barClose;
  LongSlot barVolume;

 protected:
  // Rows the next batch holds.
  int nextBatchRows() const noexcept;
  void moveCursor(int rows) noexcept {
    batchStart = batchEnd;
    batchEnd += rows;
  }
  // Reads the five snapshot bar columns from layout position `first` (open, close, low,
  // high, volume).
  void readSnapshotBarColumns(int first, int start, int count);
};

// The column slots the stock, futures, option and multi-asset sources share.
class MarketQuotationSource : public QuotationSource {
 public:
  TextSlot symbol;
  TextSlot symbolSource;
  LongSlot timestamp;  // "timestamp" of snapshots, "tradeTime" of bars
  IntSlot tradingDay;
  DoubleSlot open;
  DoubleSlot low;   // "low" of bars, "lowPrice" of snapshots
  DoubleSlot high;  // "high" of bars, "highPrice" of snapshots
  DoubleSlot close;
  LongSlot volume;
  DoubleSlot upLimitPrice;
  DoubleSlot downLimitPrice;
  IntSlot assetType;
  DoubleSlot lastPrice;
  LongSlot totalBidQty;
  LongSlot totalOfferQty;
  DoubleSlot underlyingPrice;
  // The multi-asset source's underlying prices: the "underlyingPrice" extend column's.
  const double* underlyingPriceData = nullptr;

 protected:
  // The futures layout's snapshot columns 0 to 8, 13 and 14 (shared by the futures,
  // option and multi-asset snapshot readers).
  void readFuturesSnapshotColumns(int start, int count);
  // The futures layout's bar columns 0 to 8.
  void readFuturesBarColumns(int start, int count);
};

// The stock and margin-trading engines' source.
class StockQuotationSource : public MarketQuotationSource {
 public:
  // The position of the first level column (bid prices) of the snapshot layouts.
  static constexpr int LEVEL_COLUMN = 8;
  void load(const BacktestConfig& config, int& callbackForSnapshot, const TablePtr& table,
            QuotationColumns& columns) override;
  void fetchNextBatch(const BacktestConfig& config, int& callbackForSnapshot) override;
  void readTickBatch(const BacktestConfig& config, int count);
  void readSnapshotBatch(const BacktestConfig& config, int& callbackForSnapshot, int count);
  void readBarBatch(int count);
  // The trades of batch row `index` (data type 2): [tradeStart(index), tradeEndOffsets[index]).
  int tradeStart(int index) const { return index == 0 ? previousLastTradeOffset : tradeEndOffsets[index - 1]; }

  IntSlot channelNo;
  IntSlot tickSymbolSource;
  IntSlot sourceType;
  IntSlot orderType;
  DoubleSlot price;
  LongSlot qty;
  LongSlot buyNo;
  LongSlot sellNo;
  IntSlot direction;
  LongSlot seqNum;
  IntSlot tradeEndOffsets;  // end offset of each batch row's trades in the tradePrice values
  ConstantPtr tradePriceValues;
  ConstantPtr tradeQtyValues;
  std::vector<double> tradePriceScratch;
  std::vector<long long> tradeQtyScratch;
  int previousLastTradeOffset = 0;
  int lastTradeOffset = 0;
};

class FutureQuotationSource : public MarketQuotationSource {
 public:
  void load(const BacktestConfig& config, int& callbackForSnapshot, const TablePtr& table,
            QuotationColumns& columns) override;
  void fetchNextBatch(const BacktestConfig& config, int& callbackForSnapshot) override;
  void readSnapshotBatch(int& callbackForSnapshot, int count);
  void readBarBatch(int count);
};

// The option engine's source; compiled strategies ("jit") read the extended layouts.
class OptionQuotationSource : public MarketQuotationSource {
 public:
  void load(const BacktestConfig& config, int& callbackForSnapshot, const TablePtr& table,
            QuotationColumns& columns) override;
  void fetchNextBatch(const BacktestConfig& config, int& callbackForSnapshot) override;
  void readSnapshotBatch(const BacktestConfig& config, int& callbackForSnapshot, int count);
  void readBarBatch(const BacktestConfig& config, int count);

  DoubleSlot amount;
  DoubleSlot prevClosePrice;
  DoubleSlot settlementPrice;
  DoubleSlot prevSettlementPrice;
  // The greeks of the extended layouts, in layout order: Theta, Vega, Gamma, Delta, IV.
  DoubleSlot greeks[5];

 private:
  // The five greek columns from layout position `first` on.
  void readGreeks(int first, int start, int count);
};

// The multi-asset engine's unified quotation rows.
class MultiQuotationSource : public MarketQuotationSource {
 public:
  void load(const BacktestConfig& config, const TablePtr& table, bool hasOptionAccount, QuotationColumns& columns);
  void fetchNextBatch(const BacktestConfig& config, bool hasOptionAccount);
  void readSnapshotBatch(bool hasOptionAccount, int count);
  void readBarBatch(bool hasOptionAccount, int count);

 private:
  void readUnderlyingPrice(bool hasOptionAccount);
};

// The multi-asset engine's indicator table: symbol, timestamp, then indicator values (all
// extend columns).
class IndicatorQuotationSource : public QuotationSource {
 public:
  void load(const TablePtr& table, QuotationColumns& columns);
  void fetchNextBatch();

  int readPosition = 0;  // the next batch row the indicator messages have not consumed
  bool loaded = false;
  TextSlot symbol;
  LongSlot timestamp;
};

}  // namespace vlm::BacktestPlugin
