/*
 * Finds engine functions through the heap's session and calls them for the backtester. Lookups by
 * name feed the user queries and the statistics table, while CallbackArguments calls functions the
 * caller already holds. It keeps its argument list and the last function's kind between calls, so
 * repeated callbacks skip reference counting and the kind test.
 */
#include "plugins/backtest/common/function_lookup.h"

#include "engine/runtime/session.h"
#include "engine/script/user_function.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/scalar.h"
#include "engine_support/memory_budget.h"
#include "plugins/backtest/common/backtest_error.h"

namespace vlm::BacktestPlugin {

// A null heap or a heap without a session gives an empty result, not an error; getFunctionDef
// turns that into one.
FunctionDefPtr findFunction(Heap* heap, const std::string& name) {
  Session* session = heap ? heap->getSession() : nullptr;
  return session ? session->lookupFunction(name) : FunctionDefPtr();
}

FunctionDefPtr getFunctionDef(Heap* heap, const std::string& name) {
  FunctionDefPtr function = findFunction(heap, name);
  if (!function) throwBacktestError("Fail to get function " + name + ".");
  return function;
}

ConstantPtr callHeapFunctionByName(Heap* heap, const std::string& name, std::vector<ConstantPtr>& arguments) {
  FunctionDefPtr function = getFunctionDef(heap, name);
  if (function->isPlaceholder()) return ConstantPtr(new Void(false, false));
  return function->call(heap, arguments);
}

CallbackArguments::CallbackArguments() = default;
CallbackArguments::~CallbackArguments() = default;

void CallbackArguments::call(const FunctionDef& function, Heap* heap, Constant* context, Constant* message) {
  // The strategy's own values count against the memory limit.
  memory_budget::Enforced strategy;
  // The callee may have changed the list.
  if (arguments_.size() != 2) arguments_.resize(2);
  // Assigned only on a change, since an assignment would adjust reference counts on every
  // callback.
  if (arguments_[0].get() != context) arguments_[0] = context;
  if (arguments_[1].get() != message) arguments_[1] = message;
  if (isScript(function))
    static_cast<const script::UserFunction&>(function).callForEffect(heap, arguments_.data(), 2);
  else
    function.call(heap, arguments_);
}

void CallbackArguments::callWithMessageLent(const FunctionDef& function, Heap* heap, Constant* context,
                                            Constant* message) {
  if (!isScript(function)) {
    call(function, heap, context, message);
    // Drops the list's reference to the message. The size is tested again because the callee may
    // have resized the list.
    if (arguments_.size() == 2) arguments_[1] = ConstantPtr();
    return;
  }
  memory_budget::Enforced strategy;
  if (arguments_.size() != 2) arguments_.resize(2);
  // The list keeps a counted reference to the context, so the uncounted one below stays valid. The
  // message is not put in the list; the caller holds it.
  if (arguments_[0].get() != context) arguments_[0] = context;
  // Both stay in place for the call: the context in the list, the message with the caller.
  struct Lent {
    ConstantPtr values[2];
    // The references were never counted, so they are detached before the ConstantPtr destructors
    // can release them. As a destructor this also runs when the callback throws.
    ~Lent() {
      values[0].detach();
      values[1].detach();
    }
  } lent{{ConstantPtr::uncounted(context), ConstantPtr::uncounted(message)}};
  static_cast<const script::UserFunction&>(function).callForEffect(heap, lent.values, 2);
}

// The kind is worked out again only when another function arrives; calls alternating between two
// functions repeat the test each time.
bool CallbackArguments::isScript(const FunctionDef& function) {
  if (function_.get() != &function) {
    function_ = const_cast<FunctionDef*>(&function);
    script_ = script::asUserFunction(&function) != nullptr;
  }
  return script_;
}

CompiledEntry getJITFunction(const FunctionDefPtr& function, const std::string& name) {
  return Falcore::callbackEntryOf(function.get(), name);
}

std::string getCurrentUserName(Heap* heap) {
  std::vector<ConstantPtr> none;
  ConstantPtr result = callHeapFunctionByName(heap, "getCurrentSessionAndUser", none);
  // Element 1 is the user name, so at least two elements are needed; the size is checked before
  // that element is read.
  if (!result || !result->isVector() || result->size() <= 1 || result->get(1)->getType() != DT_STRING)
    throwBacktestError("Fail to get user info.");
  return result->get(1)->getString();
}

bool isAdminUser(Heap* heap, const std::string& userName) {
  std::vector<ConstantPtr> arguments = {Util::createString(userName)};
  FunctionDefPtr getUserAccess = getFunctionDef(heap, "getUserAccess");
  ConstantPtr result;
  try {
    result = getUserAccess->call(heap, arguments);
  } catch (const std::exception&) {
    // An unknown user is refused by the engine: no access information.
  }
  // The order matters: the result is known to be a table before it is cast. A call that threw
  // leaves result empty and ends in the same error.
  if (!result || !result->isTable() || result->columns() <= 2 || result->rows() != 1 ||
      result.as<Table>()->getColumnName(2) != "isAdmin" || result.as<Table>()->getColumnType(2) != DT_BOOL)
    throwBacktestError("Fail to get access info for user: " + userName + ".");
  return result->getColumn(2)->getBool(0) != 0;
}

void resolveStatisticsFunctions(StatisticsFunctionTable& table,
                                const std::function<FunctionDefPtr(const std::string&)>& lookup) {
  // The position in this list is the function's id, so a new name goes at the end: inserting one
  // would renumber those after it.
  static const char* const names[] = {"max", "imax", "deltas", "prev",     "cummax", "sub",
                                      "ratio", "std", "skew",  "kurtosis", "covar"};
  // Cleared first, so a failed lookup leaves just the functions before it: if "deltas" is missing,
  // ids 0 and 1 are filled.
  table.clear();
  table.max_load_factor(1.0);
  for (int id = 0; id < static_cast<int>(sizeof(names) / sizeof(names[0])); ++id) {
    FunctionDefPtr function = lookup(names[id]);
    if (!function) throwBacktestError(std::string("Can't get Velmora function: ") + names[id]);
    table[id] = function;
  }
}

void resolveStatisticsFunctions(StatisticsFunctionTable& table, Heap* heap) {
  // Uses findFunction, which returns empty for a missing name, so that the resolver's own error is
  // the one raised.
  resolveStatisticsFunctions(table, [heap](const std::string& name) { return findFunction(heap, name); });
}

}  // namespace vlm::BacktestPlugin
