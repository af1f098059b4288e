// The holder of a strategy's callbacks for the engines that call them through a policy
// (options, cryptocurrency): the callbacks, the context, up to two indicator
// subscriptions (bars and snapshots) and a copy of the onTimer schedule. The script form
// (UserPolicyInterpreter) calls engine functions; the compiled form (UserPolicyJIT)
// calls compiled entries with compiled messages.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/values/constant.h"
#include "engine/script/script_class.h"
#include "plugins/backtest/common/timer_schedule.h"
#include "plugins/backtest/core/strategy_callbacks.h"
#include "plugins/backtest/quotation/indicator_input.h"

namespace vlm::BacktestPlugin {

class BacktestEngine;
class DictMsgInstances;

// One indicator subscription of a policy.
struct Indicator {
  bool optimized = false;       // computed by the engine through `input`, not by a stream engine
  ConstantPtr streamEngine;     // stream mode: each batch's rows are appended to it
  std::string streamEngineName;
  TablePtr resultTable;         // stream mode: where the stream engine writes
  TablePtr keptResult;          // optimized mode: the rows kept by keepMessageRows
  TablePtr outputTable;         // the user's real-time indicator table, or null
  IndicatorInput input;
  std::string messageKind;      // "kline", "snapshot_kline" or "snapshot"
  OstrelClassPtr resultClass;   // compiled policies: the class of indicator messages
};

class UserPolicy {
 public:
  explicit UserPolicy(BacktestEngine* owner) : engine(owner) {}
  // Drops the stream-mode indicator engines when a heap is set.
  virtual ~UserPolicy();
  UserPolicy(const UserPolicy&) = delete;
  UserPolicy& operator=(const UserPolicy&) = delete;

  // The operations the script and compiled forms give bodies to; a form without one does
  // nothing.
  // The strategy context: the dictionary of script strategies, the instance of compiled ones.
  virtual ConstantPtr getContext() = 0;
  virtual void setTradeDate(int date) {}
  virtual void setTradeTime(long long time) {}
  virtual void setBarTime(long long time) {}
  virtual void setQuotationTable(Heap* heap, const TablePtr& table) {}
  // The rows (positions in the quotation table) of the next messages; the indicator rows
  // default to the same rows.
  virtual void addMessageRows(const ConstantPtr& rows, ConstantPtr& indicatorRows, bool isBar, int isSnapshot) {}
  // Keeps copies of the current message rows for the next bar or snapshot call.
  virtual void keepMessageRows() {}
  virtual void setCallbacks(CallbackMap& callbacks, const ConstantPtr& context) {}
  // Binds the user's indicator output tables (null keeps the current one), each checked
  // against its indicator's result layout.
  virtual void setIndicatorOutputTables(const TablePtr& snapshotOutput, const TablePtr& klineOutput,
                                        const TablePtr& snapshotKlineOutput);
  // Kind 0 makes the bar indicator, 1 the snapshot indicator; any other is dropped.
  virtual void addIndicator(const ConstantPtr& streamEngine, const TablePtr& resultTable, const IndicatorInput& input,
                            int kind, const std::string& streamEngineName, const TablePtr& outputTable,
                            const std::string& messageKind);
  virtual void setMessageColumns(const std::vector<std::string>&, const std::vector<std::string>&,
                                 const std::vector<std::string>&, const std::vector<std::string>&) {}
  virtual void initialize(Heap* heap) = 0;
  virtual void finalize(Heap* heap) {}
  virtual void beforeTrading(Heap* heap) {}
  virtual void afterTrading(Heap* heap) {}
  virtual void onOrder(Heap* heap, const ConstantPtr& message) {}
  virtual void onTrade(Heap* heap, const ConstantPtr& message) {}
  // `time` runs the timers due by it; NO_QUOTATION_TIME runs none.
  virtual void onBar(Heap* heap, DictMsgInstances* pool, long long time) {}
  virtual void onSnapshot(Heap* heap, DictMsgInstances* pool, bool pieces, long long time) {}

  // Drops the stream engines of the stream-mode indicators, which are then let go.
  void dropIndicatorEngines(Heap* heap);

  Heap* heap = nullptr;  // the engine's current heap, kept in step by its heap stack
  BacktestEngine* engine;
  std::shared_ptr<Indicator> barIndicator;       // "kline" or "snapshot_kline"
  std::shared_ptr<Indicator> snapshotIndicator;  // "snapshot"
  bool timerByDate = false;
  DaySchedule timerSchedule;
  std::unordered_set<int> timerDates;
  FunctionDefPtr dateTimerCallback;
  std::vector<FunctionDefPtr> dueTimers;
};

}  // namespace vlm::BacktestPlugin
