// Indicators computed by the engine itself (the option "enableIndicatorOptimize"): the
// values of a subscription for every row of an appended quotation table are computed
// at once by one query, and each callback takes the rows of that result that belong to
// its messages. Between tables an input keeps a retention window of source rows
// ("dataRetentionWindow"), so metrics that look back continue across tables.
//
// Without optimization a subscription's slot has a reactive-state stream engine
// instead; computeIndicatorWindow and finishIndicatorStep serve both kinds of slot.
#pragma once

#include <string>
#include <vector>

#include "engine/values/constant.h"
#include "plugins/backtest/common/symbol_row_pool.h"

namespace vlm::BacktestPlugin {

class BacktestEngineInfo;

struct IndicatorInput {
  // `window` becomes rows [start, start + count) of `result`; nothing on a disabled input.
  void setWindow(INDEX start, INDEX count);
  // `window` becomes the rows of `result` at the positions in `index`, in that order.
  void setWindowByIndex(const ConstantPtr& index);
  // setWindowByIndex with `windowIndex2` when `second`, else with `windowIndex`.
  void setWindowBySavedIndex(bool second);
  // Empties `windowIndex`.
  void clearIndex();
  // Tick data: `windowIndex` becomes the places in `result` of the table rows `rows` (rows
  // of the input's kind, ascending) and `window` those rows of `result`.
  void setWindowByRows(const int* rows, size_t count);

  bool enabled = false;
  ConstantPtr metrics;       // output name -> metric (metacode)
  TablePtr result;           // "symbol" then one column per metric; one row per source row of the input's kind
  TablePtr window;           // the rows of `result` of the current callback (a view, or a table in compiled mode)
  std::string timeColumn = "timestamp";
  TablePtr pendingRows;      // windows stashed for the next computation
  int byRows = 0;            // 1: windowSize counts rows per symbol; 0: calendar days
  int windowSize = 0;
  TablePtr history;          // source rows kept from the previous table
  long long nextRow = 0;     // position in `result` of the next row of the input's kind (tick data)
  VectorPtr windowIndex;
  std::vector<int> sourceRows;  // tick data: the table rows `result` holds, ascending, one per row of `result`
  TablePtr pendingRows2;
  VectorPtr windowIndex2;
  bool jitMode = false;
};

// One indicator subscription of one quotation kind: a reactive-state stream engine with
// its output table (`streamEngineName` empty while the kind has none), or an enabled input.
struct IndicatorSpec {
  std::string streamEngineName;
  ConstantPtr stateEngine;
  TablePtr stateOutput;
  IndicatorInput input;
  SymbolRowPool bySymbol;  // the values as script callbacks take them by symbol

  // An indicator is subscribed for the kind.
  bool active() const { return stateEngine || input.enabled; }
};

// Which rows of a data source an input computes over.
enum IndicatorRowKind : int {
  ORDER_AND_TRADE_ROWS = 0,  // "sourceType = 0 or sourceType = 1"
  ORDER_ROWS = 1,            // "sourceType = 0"
  TRADE_ROWS = 2,            // "sourceType = 1"
  TICK_SNAPSHOT_ROWS = 3,    // "sourceType = 2"
  ALL_ROWS = 4,
};

// ---- set-up ----------------------------------------------------------------------------------
// Reads a retention-window text: a trailing "d" counts calendar days, otherwise rows; the
// number is read like a base-10 int (leading blanks and a sign, stopping at the first
// non-digit). "[PLUGIN::BACKTEST] Invalid window size string, can't be empty." and
// "[PLUGIN::BACKTEST] Invalid window size string." for a text without a number.
void parseWindowSize(const std::string& text, IndicatorInput& input);
// Bond, futures and margin engines: "snapshot" (snapshots) or "kline" (snapshots and bars)
// becomes an enabled input; false when the kind or data type is not served this way.
bool setupIndicatorInput(const std::string& kind, const ConstantPtr& metrics, int dataType,
                         const std::string& windowText, IndicatorInput& snapshot, IndicatorInput& kline, bool jitMode,
                         BacktestEngineInfo& info);
// The stock engine's set-up, over its snapshot, kline, entrust and trade inputs.
bool setupStockIndicatorInput(const std::string& kind, const ConstantPtr& metrics, int dataType,
                              const std::string& windowText, IndicatorInput& snapshot, IndicatorInput& kline,
                              IndicatorInput& entrust, IndicatorInput& trade, bool jitMode, BacktestEngineInfo& info);

// ---- computation per data source ----------------------------------------------------------------
// The stock engine's enabled inputs over a new data source, in the order snapshot, kline,
// tick, entrust, trade.
void prepareStockIndicatorInputs(Heap* heap, const TablePtr& source, IndicatorInput& snapshot, IndicatorInput& kline,
                                 IndicatorInput& tick, IndicatorInput& entrust, IndicatorInput& trade, bool tickData);
// The enabled snapshot and kline inputs, over all rows.
void prepareSnapshotAndBarIndicatorInputs(Heap* heap, const TablePtr& source, IndicatorInput& snapshot,
                                          IndicatorInput& kline);
// Computes `result` for every row of `source` of the row kind (the history rows first, as
// look-back), sets up `window` and `pendingRows`, and keeps the retention window in `history`.
void prepareIndicatorInput(Heap* heap, IndicatorInput& input, const TablePtr& source, int rowKind);
// The rows of `table` of row kind 0 to 3.
TablePtr filterBySourceType(Heap* heap, const TablePtr& table, int rowKind);
// A new table over the columns of `table` with a last column "rowNo" 0 .. n-1.
TablePtr addRowNoColumn(const TablePtr& table);
// Keeps the retention window of `combined` in the input's history.
void selectWindowRows(Heap* heap, IndicatorInput& input, const TablePtr& combined);

// ---- rows of one callback --------------------------------------------------------------------------
// The indicator rows of the callback's `messages`: through the slot's stream engine for a
// disabled input (null without one), else the stashed rows (pendingRows2 with `second`)
// then the window. "[PLUGIN::BACKTEST] Compute indicator wrong." when an enabled input's
// rows do not match the messages in number.
TablePtr computeIndicatorWindow(IndicatorSpec& spec, const TablePtr& messages, bool second = false);
// After the callback: empties a stream engine's output table, so the next step sees only
// its own rows.
void finishIndicatorStep(IndicatorSpec& spec);

}  // namespace vlm::BacktestPlugin
