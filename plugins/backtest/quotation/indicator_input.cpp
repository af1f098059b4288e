// Setting indicator inputs up from a subscription, and choosing the indicator rows of
// each callback.
#include "plugins/backtest/quotation/indicator_input.h"

#include <algorithm>
#include <stdexcept>

#include "engine/tables/sub_table.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/engine_info.h"
#include "plugins/backtest/common/output_tables.h"

namespace vlm::BacktestPlugin {

namespace indicator_input {

// A fresh enabled input of a subscription.
IndicatorInput freshInput(const ConstantPtr& metrics, int dataType, bool jitMode) {
  IndicatorInput input;
  input.enabled = true;
  input.metrics = metrics;
  // Data types 3 and 4 are windowed on "tradeTime", and every other type on "timestamp".
  input.timeColumn = dataType == 3 || dataType == 4 ? "tradeTime" : "timestamp";
  input.jitMode = jitMode;
  return input;
}

long long metricCount(const ConstantPtr& metrics) { return metrics ? static_cast<long long>(metrics->size()) : 0; }

// Points the window at `view` of `result`: re-points the view in place, or, in compiled
// mode where the window is a table of its own, refills it.
template <class Reset, class MakeView>
void pointWindow(IndicatorInput& input, Reset reset, MakeView makeView) {
  // Outside compiled mode the first call finds no SubTable in the window and stores a new one;
  // later calls only move that view, so whoever holds the window sees its rows change. In compiled
  // mode the window must already be a table, since it is emptied and refilled in place.
  if (!input.jitMode) {
    auto* view = dynamic_cast<SubTable*>(input.window.get());
    if (view) {
      reset(*view);
      return;
    }
    input.window = makeView();
    return;
  }
  input.window->clear();
  appendRow(input.window, makeView());
}

}  // namespace indicator_input

using namespace indicator_input;

// Does nothing until the input is enabled and has a result, as the view is laid over `result`.
void IndicatorInput::setWindow(INDEX start, INDEX count) {
  if (!enabled || !result) return;
  pointWindow(
      *this, [&](SubTable& view) { view.reset(start, count); },
      [&] { return TablePtr(new SubTable(result, start, count)); });
}

// `index` holds row positions in `result`, not rows of the source table; setWindowByRows
// translates the latter.
void IndicatorInput::setWindowByIndex(const ConstantPtr& index) {
  if (!enabled || !result) return;
  pointWindow(
      *this, [&](SubTable& view) { view.reset(index); }, [&] { return TablePtr(new SubTable(result, index)); });
}

void IndicatorInput::setWindowBySavedIndex(bool second) {
  if (!enabled) return;
  setWindowByIndex(second ? ConstantPtr(windowIndex2) : ConstantPtr(windowIndex));
}

// Translates source rows into positions in `result` by binary search, so sourceRows must be
// ascending. With sourceRows 3, 7, 9 and rows 7, 9, windowIndex becomes 1, 2. A row that is not
// among sourceRows throws, and a count of 0 gives an empty index.
void IndicatorInput::setWindowByRows(const int* rows, size_t count) {
  if (!enabled || !windowIndex) return;
  windowIndex->clear();
  for (size_t i = 0; i < count; ++i) {
    auto found = std::lower_bound(sourceRows.begin(), sourceRows.end(), rows[i]);
    if (found == sourceRows.end() || *found != rows[i]) throwBacktestError("Compute indicator wrong.");
    const int place = static_cast<int>(found - sourceRows.begin());
    windowIndex->appendInt(&place, 1);
  }
  setWindowByIndex(windowIndex);
}

// Leaves windowIndex2 and the current window as they are.
void IndicatorInput::clearIndex() {
  if (enabled && windowIndex) windowIndex->clear();
}

// "20d" gives byRows 0 and windowSize 20, while "20" gives byRows 1 and windowSize 20. A lone "d"
// leaves no digits, so stoi throws and the error is reported as an invalid size.
void parseWindowSize(const std::string& text, IndicatorInput& input) {
  if (text.empty()) throwBacktestError("Invalid window size string, can't be empty.");
  bool days = text.back() == 'd';
  std::string number = days ? text.substr(0, text.size() - 1) : text;
  int size = 0;
  try {
    size = std::stoi(number);
  } catch (const std::exception&) {
    throwBacktestError("Invalid window size string.");
  }
  input.byRows = days ? 0 : 1;
  input.windowSize = size;
}

bool setupIndicatorInput(const std::string& kind, const ConstantPtr& metrics, int dataType,
                         const std::string& windowText, IndicatorInput& snapshot, IndicatorInput& kline, bool jitMode,
                         BacktestEngineInfo& info) {
  if ((kind != "snapshot" && kind != "kline") || dataType < 1 || dataType > 4) return false;
  IndicatorInput* target = nullptr;
  // Types 1 and 2 accept both kinds, types 3 and 4 only "kline"; a refused pair returns false with
  // both inputs and the count unchanged.
  if (dataType <= 2) target = kind == "snapshot" ? &snapshot : &kline;
  else if (kind == "kline") target = &kline;
  else return false;
  *target = freshInput(metrics, dataType, jitMode);
  parseWindowSize(windowText, *target);
  info.numIndicators += metricCount(metrics);
  return true;
}

bool setupStockIndicatorInput(const std::string& kind, const ConstantPtr& metrics, int dataType,
                              const std::string& windowText, IndicatorInput& snapshot, IndicatorInput& kline,
                              IndicatorInput& entrust, IndicatorInput& trade, bool jitMode, BacktestEngineInfo& info) {
  bool known = kind == "snapshot" || kind == "kline" || kind == "tick" || kind == "entrust" || kind == "trade";
  if (!known || dataType == 0) return false;
  IndicatorInput fresh = freshInput(metrics, dataType, jitMode);
  // Parsed before a target is chosen, so a bad window text throws with every input still as it
  // was, even for a pair that would return false.
  parseWindowSize(windowText, fresh);
  IndicatorInput* target = nullptr;
  switch (dataType) {
    case 1:
    case 2:
      if (kind != "snapshot")
        throwBacktestError("Should subscribe snapshot on snapshot data type when internalComputeIndicator is true.");
      target = &snapshot;
      break;
    case 3:
    case 4:
      if (kind != "kline") throwBacktestError("Should subscribe kline(ohlc) on minute or day frequency data type.");
      target = &kline;
      break;
    case 5:
    case 6:
      if (kind == "kline") throwBacktestError("Should subscribe snapshot, tick, entrust or trade on 5 or 6 data type.");
      // "tick", and "snapshot" with type 5, set no target here, so the function returns false
      // without an error.
      if (kind == "entrust") target = &entrust;
      else if (kind == "trade") target = &trade;
      else if (kind == "snapshot" && dataType == 6) target = &snapshot;
      break;
    default:
      break;
  }
  if (!target) return false;
  *target = std::move(fresh);
  info.numIndicators += metricCount(metrics);
  return true;
}

// An enabled input answers from the window set beforehand, a disabled one by appending the
// messages to its state engine and returning the engine's output table, or null without an engine.
TablePtr computeIndicatorWindow(IndicatorSpec& spec, const TablePtr& messages, bool second) {
  IndicatorInput& input = spec.input;
  if (!input.enabled) {
    if (!spec.stateEngine) return TablePtr();
    appendRow(spec.stateEngine.as<Table>(), messages);
    return spec.stateOutput;
  }
  TablePtr& pending = second ? input.pendingRows2 : input.pendingRows;
  TablePtr answer = input.window;
  if (pending && pending->size() > 0) {
    // Pending rows go ahead of the window's and are then cleared so the next call does not repeat
    // them: 2 pending and 3 window rows need 5 messages.
    answer = pending->getValue().as<Table>();
    appendRow(answer, input.window);
    pending->clear();
  }
  // Null messages count as zero rows, but a missing answer throws even then.
  INDEX messageRows = messages ? messages->size() : 0;
  if (!answer || answer->size() != messageRows) throwBacktestError("Compute indicator wrong.");
  return answer;
}

// Call this once the table computeIndicatorWindow returned has been used: for a state engine it is
// this same stateOutput, emptied here so that rows do not carry over into the next step.
void finishIndicatorStep(IndicatorSpec& spec) {
  if (spec.input.enabled) return;
  if (spec.stateOutput && !spec.stateOutput->isNull()) spec.stateOutput->clear();
}

}  // namespace vlm::BacktestPlugin
