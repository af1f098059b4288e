// The bond engine's quotation source: Shanghai exchange bond quotes (one column per
// field) or CFETS bond quotes (levels and trades as array-vector columns) and bars.
#pragma once

#include "engine/values/vector.h"
#include "plugins/backtest/quotation/array_rows.h"
#include "plugins/backtest/quotation/quotation_source.h"

namespace vlm::BacktestPlugin {

// One array-vector column of a CFETS quote batch: its flat values and the end offset of
// each batch row's values. Row p's values are [start(p), ends[p]).
struct ArrayColumnBatch {
  // Takes `column` (an array vector) and reads the end offsets of rows [first, first + count).
  void read(const ConstantPtr& column, int first, int count);
  // Back to the first row of a table.
  void rewind() noexcept { previousLast = last = 0; }
  int start(int p) const { return p == 0 ? previousLast : ends[p - 1]; }
  int count(int p) const { return ends[p] - start(p); }
  ArraySlice slice(int p) const { return {values.get(), start(p), count(p)}; }
  // The values from offset `start` read in place as T, when the flat values are stored
  // as `type` (T's own type); nullptr otherwise.
  template <class T>
  const T* stored(int start, int type) const {
    return storedType == type && storage ? static_cast<const T*>(storage) + start : nullptr;
  }

  VectorPtr values;
  VectorPtr rowEnds;
  IntSlot ends;
  const void* storage = nullptr;  // the flat values' contiguous storage, when they have one
  int storedType = DT_VOID;       // the flat values' type
  bool containNull = false;       // the flat values' null flag
  int previousLast = 0;  // end offset of the previous batch's last row
  int last = 0;          // end offset of this batch's last row
};

class BondQuotationSource : public QuotationSource {
 public:
  // The flag of Shanghai exchange bonds is the configuration's bondMarket.
  void load(const BacktestConfig& config, int& callbackForSnapshot, const TablePtr& table,
            QuotationColumns& columns) override;
  void fetchNextBatch(const BacktestConfig& config, int& unused) override;
  void readXshgBatch(int count);
  void readCfetsBatch(const BacktestConfig& config, int count);

  // Shanghai exchange quotes, one slot per layout column.
  TextSlot symbol;
  LongSlot timestamp;
  IntSlot msgType;
  TextSlot symbolName;
  IntSlot bidId;
  LongSlot bidTime;
  TextSlot bidParty;
  DoubleSlot bidClean;
  LongSlot bidQty;
  DoubleSlot bidDirty;
  DoubleSlot bidYield;
  IntSlot askId;
  LongSlot askTime;
  TextSlot askParty;
  DoubleSlot askClean;
  LongSlot askQty;
  DoubleSlot askDirty;
  DoubleSlot askYield;
  DoubleSlot accruedInterest;
  LongSlot tradeTime;
  DoubleSlot tradeClean;
  DoubleSlot tradeAccruedInterest;
  DoubleSlot tradeDirty;
  DoubleSlot yield;
  IntSlot tradeVolume;
  DoubleSlot tradeValue;
  IntSlot tradeType;
  // CFETS bars and quotes (symbol, timestamp, symbolName and the trade slots above are
  // shared).
  DoubleSlot barTradeVolume;
  TextSlot cfetsSymbolSource;
  ArrayColumnBatch bidSettlTypeColumn;
  ArrayColumnBatch bidQtyColumn;
  ArrayColumnBatch bidPriceColumn;
  ArrayColumnBatch bidYieldColumn;
  ArrayColumnBatch askSettlTypeColumn;
  ArrayColumnBatch askQtyColumn;
  ArrayColumnBatch askPriceColumn;
  ArrayColumnBatch askYieldColumn;
  ArrayColumnBatch tradePriceColumn;
  ArrayColumnBatch tradeQtyColumn;
  ArrayColumnBatch settlTypeColumn;
  ArrayColumnBatch yieldColumn;

  // The CFETS array columns in the order of the quote message's fields: bidSettlType,
  // bidQty, bidPrice, bidYield, askSettlType, askQty, askPrice, askYield, tradePrice,
  // tradeQty, settlType, yield.
  std::array<const ArrayColumnBatch*, CFETS_ARRAY_COLUMNS> cfetsArrayColumns() const {
    return {&bidSettlTypeColumn, &bidQtyColumn, &bidPriceColumn, &bidYieldColumn, &askSettlTypeColumn, &askQtyColumn,
            &askPriceColumn,     &askYieldColumn, &tradePriceColumn, &tradeQtyColumn, &settlTypeColumn, &yieldColumn};
  }
};

}  // namespace vlm::BacktestPlugin
