// How backtest code reaches the engine's script environment: the calling user, engine
// functions by name and their compiled versions, and the statistics functions of the
// return summaries.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/script/compiled_function.h"

namespace vlm::BacktestPlugin {

// The user of the calling session, from getCurrentSessionAndUser; "[PLUGIN::BACKTEST]
// Fail to get user info." when it gives no user name.
std::string getCurrentUserName(Heap* heap);
// Whether `userName` is an administrator, from getUserAccess; any answer but a one-row
// table with a BOOL "isAdmin" third column fails with "[PLUGIN::BACKTEST] Fail to get
// access info for user: <user>.".
bool isAdminUser(Heap* heap, const std::string& userName);

// The function of that name in `heap`'s session; empty when there is none.
FunctionDefPtr findFunction(Heap* heap, const std::string& name);
// As findFunction; a missing one fails with "[PLUGIN::BACKTEST] Fail to get function <name>.".
FunctionDefPtr getFunctionDef(Heap* heap, const std::string& name);
// Whether a callback slot holds nothing to call: no function, or the placeholder a
// strategy's missing callback is installed as.
inline bool isAbsentCallback(const FunctionDef* function) { return !function || function->isPlaceholder(); }

// The argument list of a callback called again and again with a context and a message:
// kept between calls, an entry rewritten only when its value changed, so calls with the
// same context and the same (rewritten in place) message count no references. A script
// function is called on the list lent and without its VOID result.
class CallbackArguments {
 public:
  CallbackArguments();
  ~CallbackArguments();
  // The values by address, so that a caller passes what it holds without a copy. The
  // callback's result is not kept.
  void call(const FunctionDef& function, Heap* heap, Constant* context, Constant* message);
  // As call for a message that the caller holds until the call returns and that must not
  // stay held after it (a trade dictionary taken again once free): a script function
  // borrows it, any other gets it in the list, let go when it returns.
  void callWithMessageLent(const FunctionDef& function, Heap* heap, Constant* context, Constant* message);

 private:
  // Whether `function` is a script function (called on lent arguments, without its VOID).
  bool isScript(const FunctionDef& function);

  std::vector<ConstantPtr> arguments_ = std::vector<ConstantPtr>(2);
  // The function last called (held, so that its address names it alone) and whether it
  // is a script function.
  FunctionDefPtr function_;
  bool script_ = false;
};
// The compiled entry of callback `name`: the no-op entry for an absent callback; a
// function without a compiled version fails with "<name> does not have a JIT version".
CompiledEntry getJITFunction(const FunctionDefPtr& function, const std::string& name);
// Calls the function of that name (found as by getFunctionDef) with `arguments`; the
// placeholder gives a new VOID without a call.
ConstantPtr callHeapFunctionByName(Heap* heap, const std::string& name, std::vector<ConstantPtr>& arguments);

// The statistics functions of the return summaries by id: 0 max, 1 imax, 2 deltas, 3 prev,
// 4 cummax, 5 sub, 6 ratio, 7 std, 8 skew, 9 kurtosis, 10 covar.
using StatisticsFunctionTable = std::unordered_map<int, FunctionDefPtr>;
// Fills the table from `heap`'s session; a missing function fails the whole resolution
// with "[PLUGIN::BACKTEST] Can't get Velmora function: <name>".
void resolveStatisticsFunctions(StatisticsFunctionTable& table, Heap* heap);
// The same over any lookup by name.
void resolveStatisticsFunctions(StatisticsFunctionTable& table,
                                const std::function<FunctionDefPtr(const std::string&)>& lookup);

}  // namespace vlm::BacktestPlugin
