// The compiled policy: callbacks resolved once into compiled entries and called with a
// "Context" instance and pooled instances of the compiled classes "bar" and "snapshot"
// filled from the quotation table. No onTimer callback runs through it.
#pragma once

#include <array>
#include <vector>

#include "plugins/backtest/core/jit_instance.h"
#include "plugins/backtest/core/user_policy.h"
#include "plugins/backtest/quotation/table_rows_to_jit.h"
#include "plugins/backtest/quotation/table_spec.h"

namespace vlm::BacktestPlugin {

// The BOOL a compiled callback receives in place of indicator values when none is
// subscribed: the payload byte -128 with the null flag clear.
FalcoreValue noIndicator();
// One field per column of `table`; an array column gives a vector field of its element type.
std::vector<Field> makeFieldsFromTable(const TablePtr& table);
// One instance of `cls` per row of `indicators`, keyed by the row's first column (texts);
// DOUBLE columns are stored as DOUBLE values, others as 64-bit TIMESTAMP values.
DictionaryPtr buildIndicatorMessages(const TablePtr& indicators, const OstrelClassPtr& cls);

class UserPolicyJIT : public UserPolicy {
 public:
  explicit UserPolicyJIT(BacktestEngine* owner) : UserPolicy(owner) {}

  ConstantPtr getContext() override { return contextInstance; }
  void setTradeDate(int date) override;
  void setTradeTime(long long time) override;
  void setBarTime(long long time) override;
  void setQuotationTable(Heap* heap, const TablePtr& table) override;
  void addMessageRows(const ConstantPtr& rows, ConstantPtr& indicatorRows, bool isBar, int isSnapshot) override;
  void keepMessageRows() override {}
  // Builds the "Context" instance from the context dictionary (reserved keys refused) and
  // resolves each callback's compiled entry: "<name> does not have a JIT version" for a
  // function without one; absent callbacks call nothing.
  void setCallbacks(CallbackMap& callbacks, const ConstantPtr& context) override;
  void addIndicator(const ConstantPtr& streamEngine, const TablePtr& resultTable, const IndicatorInput& input,
                    int kind, const std::string& streamEngineName, const TablePtr& outputTable,
                    const std::string& messageKind) override;
  void initialize(Heap* heap) override;
  void finalize(Heap* heap) override;
  void beforeTrading(Heap* heap) override;
  void afterTrading(Heap* heap) override;
  void onOrder(Heap* heap, const ConstantPtr& message) override;
  void onTrade(Heap* heap, const ConstantPtr& message) override;
  // Each delivers only the messages filled since the previous call; none, no call.
  void onBar(Heap* heap, DictMsgInstances* pool, long long time) override;
  void onSnapshot(Heap* heap, DictMsgInstances* pool, bool pieces, long long time) override;

  // By callback id: initialize, finalize, beforeTrading, afterTrading, onBar, onSnapshot,
  // onOrder, onTrade; the functions are kept beside their entries.
  std::array<CompiledEntry, 8> compiledCallbacks{};
  std::array<FunctionDefPtr, 8> callbackFunctions;
  Falcore::JITOstrelInstancePtr contextInstance;
  int tradeDateIndex = 1;
  int tradeTimeIndex = 0;
  int barTimeIndex = 2;
  TableSpec barSpec;
  TableSpec snapshotSpec;
  FalcoreValue callResult{};
  TablePtr quotationTable;
  InstancePool barMessages;
  InstancePool snapshotMessages;
  InstancePool indicatorValues;
  int barCount = 0;
  int snapshotCount = 0;
  FalcoreValue contextValue{};

 private:
  void call(int id, Heap* heap, FalcoreValue* args, int count);
};

}  // namespace vlm::BacktestPlugin
