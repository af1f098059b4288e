// The records of the quotation flow: the rows a timestamp left over at the end of an
// appended table, the tables one onSnapshot or onBar call is built from, and the key
// columns of one batch of quotation rows.
#pragma once

#include "engine/plugin_bases/matching/time_of_day.h"
#include "engine/types/calendar.h"
#include "engine/values/constant.h"
#include "plugins/backtest/quotation/quotation_source.h"

namespace vlm::BacktestPlugin {

constexpr long long DAY_MILLISECONDS = MatchingEnginePlugin::MS_PER_DAY;

// The end of the period of `length` ms that holds `time`: the next multiple of `length`
// after it (the periods of bars and of the minute timer, before 1970 too).
constexpr long long periodEnd(long long time, long long length) {
  return time - calendar::floorMod(time, length) + length;
}

// Whether the configured quotation data type is bars (minute or day bars: 3 or 4).
inline bool isBarData(int dataType) { return dataType == 3 || dataType == 4; }

// Tables with the layout of the first appended quotation table. A timestamp (or bar)
// may continue in the next table: its rows wait here until they are delivered.
struct QuotationCache {
  TablePtr snapshotRows;   // rows of the last timestamp (bar data too)
  TablePtr barRows;        // the latest rows of bars cut from snapshots
  TablePtr barWindowRows;  // scratch of the grouped bar rows
};

// The data of one onSnapshot or onBar call; any may be null.
struct CallbackTables {
  TablePtr snapshots;
  TablePtr bars;
  TablePtr barCloses;  // bars cut from snapshots: each symbol's closing snapshot row
};

// The symbols, times and trading days of one batch of at most 1024 quotation rows.
struct QuotationKeyBatch {
  TextSlot symbols;
  LongSlot times;
  IntSlot days;
};

// A take-profit / stop-loss order waiting for its trigger price.
struct PendingAlgoOrder {
  long long orderId = 0;
  std::string symbol;
  std::string symbolSource;
  int algoOrderType = 0;
  long long qty = 0;  // the mother's traded quantity when the entry was made
  int direction = 0;
  int kind = 0;  // 0 waiting; 1 take-profit or 2 stop-loss once fired
};

}  // namespace vlm::BacktestPlugin
