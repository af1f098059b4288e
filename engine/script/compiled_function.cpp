#include "engine/script/compiled_function.h"

#include <atomic>
#include <deque>

#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/script/user_function.h"
#include "engine/util/util.h"
#include "engine/values/scalar.h"

namespace vlm::Falcore {

namespace compiled_function_detail {

std::atomic<bool> globalCompilable{false};

// What the adapter keeps per thread: the last result (a COUNTER result refers to it) and
// one argument list per nesting level of calls under way (a callback may call compiled
// entries again). A list keeps its scalars between calls: the next call at that level
// writes its arguments into those that the callee did not keep, instead of making new
// ones; objects (COUNTER arguments) are let go when the call ends.
struct AdapterState {
  ConstantPtr lastResult;
  std::deque<std::vector<ConstantPtr>> argumentLists;  // stays in place as levels are added
  size_t depth = 0;
};
thread_local AdapterState adapterState;

// The argument list of one nesting level, for one call.
class ArgumentList {
 public:
  explicit ArgumentList(AdapterState& state) : state_(state) {
    if (state.argumentLists.size() <= state.depth) state.argumentLists.emplace_back();
    list_ = &state.argumentLists[state.depth++];
  }
  ~ArgumentList() {
    for (size_t i = 0; i < list_->size(); ++i) {
      ConstantPtr& value = (*list_)[i];
      if (i < 64 && (lent_ >> i & 1)) value.detach();
      else if (value && !value->isScalar()) value = ConstantPtr();
    }
    --state_.depth;
  }
  // The list with the compiled arguments read into it; objects (COUNTER arguments) are
  // lent, not counted, when `lend` holds (their holders keep them alive for the call)
  // and they are among the first 64.
  std::vector<ConstantPtr>& read(const FalcoreValue* args, int count, bool lend = false) {
    size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    list_->resize(n);
    for (size_t i = 0; i < n; ++i) {
      const FalcoreValue& arg = args[i];
      if (arg.type == FalcoreValue::COUNTER || arg.type == FalcoreValue::DECIMAL64) {
        if (lend && arg.payload.object && i < 64) {
          (*list_)[i] = ConstantPtr::uncounted(arg.payload.object);
          lent_ |= uint64_t{1} << i;
        } else {
          (*list_)[i] = fromFalcoreValue(arg);
        }
      } else {
        readFalcoreValue(arg, (*list_)[i]);
      }
    }
    return *list_;
  }

 private:
  AdapterState& state_;
  std::vector<ConstantPtr>* list_;
  uint64_t lent_ = 0;  // bit i: entry i is lent
};

void noop(const void*, FalcoreValue*, Heap*, FalcoreValue*, int) {}

void adapter(const void* context, FalcoreValue* result, Heap* heap, FalcoreValue* args, int count) {
  const FunctionDef* fn = static_cast<const FunctionDef*>(context);
  AdapterState& state = adapterState;
  ConstantPtr out;
  {
    ArgumentList list(state);
    out = fn->call(heap, list.read(args, count));
  }
  state.lastResult = out ? std::move(out) : Util::voidConstant();
  if (result) *result = toFalcoreValue(state.lastResult);
}

// The entry of a script function: objects are lent to it (a compiled caller's holders
// keep its arguments alive for the call), and a function that ends without a value
// hands back the shared VOID without counting it out and back on every call.
void scriptAdapter(const void* context, FalcoreValue* result, Heap* heap, FalcoreValue* args, int count) {
  const script::UserFunction* fn = static_cast<const script::UserFunction*>(context);
  AdapterState& state = adapterState;
  ConstantPtr out;
  // The usual callback hands over objects only (a context, a message): they are lent
  // from the stack, with no argument list to keep.
  constexpr int kObjectsOnStack = 4;
  bool objectsOnly = count >= 0 && count <= kObjectsOnStack;
  for (int i = 0; objectsOnly && i < count; ++i)
    objectsOnly = (args[i].type == FalcoreValue::COUNTER || args[i].type == FalcoreValue::DECIMAL64) &&
                  args[i].payload.object;
  if (objectsOnly) {
    struct Lent {
      ConstantPtr values[kObjectsOnStack];
      ~Lent() {
        for (ConstantPtr& v : values) v.detach();
      }
    } lent;
    for (int i = 0; i < count; ++i) lent.values[i] = ConstantPtr::uncounted(args[i].payload.object);
    out = fn->callForEffect(heap, lent.values, count);
  } else {
    ArgumentList list(state);
    const std::vector<ConstantPtr>& values = list.read(args, count, true);
    out = fn->callForEffect(heap, values.data(), static_cast<int>(values.size()));
  }
  if (out) {
    state.lastResult = std::move(out);
    if (result) *result = toFalcoreValue(state.lastResult);
    return;
  }
  static const ConstantPtr voidValue = Util::voidConstant();
  static const FalcoreValue voidResult = toFalcoreValue(voidValue);
  if (state.lastResult.get() != voidValue.get()) state.lastResult = voidValue;
  if (result) *result = voidResult;
}

}  // namespace compiled_function_detail

CompiledEntry compiledEntryOf(const FunctionDef* fn) {
  CompiledEntry entry;
  if (!fn || !fn->isJIT()) return entry;
  if (fn->isPlaceholder()) return noopEntry();
  if (const script::UserFunction* user = script::asUserFunction(fn)) {
    entry.fn = compiled_function_detail::scriptAdapter;
    entry.context = user;
    return entry;
  }
  entry.fn = compiled_function_detail::adapter;
  entry.context = fn;
  return entry;
}

const CompiledEntry& noopEntry() noexcept {
  static const CompiledEntry entry{compiled_function_detail::noop, nullptr};
  return entry;
}

CompiledEntry callbackEntryOf(const FunctionDef* fn, const std::string& callbackName) {
  // A callback the strategy left out, as no function or as the placeholder, calls nothing.
  if (!fn || fn->isPlaceholder()) return noopEntry();
  CompiledEntry entry = compiledEntryOf(fn);
  if (!entry) throw RuntimeException(callbackName + " does not have a JIT version");
  return entry;
}

void clearCallState() noexcept {
  compiled_function_detail::AdapterState& state = compiled_function_detail::adapterState;
  state.lastResult = ConstantPtr();
  if (state.depth == 0) state.argumentLists.clear();
}

void setGlobalCompilable(bool on) noexcept { compiled_function_detail::globalCompilable.store(on); }
bool isGlobalCompilable() noexcept { return compiled_function_detail::globalCompilable.load(); }

namespace compiled_function_detail {

// isJIT(): whether this engine runs compiled functions (it does); isJIT(f): whether f
// is a compiled function.
ConstantPtr isJITFn(Heap*, std::vector<ConstantPtr>& a) {
  if (a.empty()) return Util::createBool(1);
  if (a[0]->getType() != DT_FUNCTIONDEF || !a[0]->isScalar())
    fnargs::throwArgument("isJIT", "isJIT expects a function.");
  return Util::createBool(static_cast<const FunctionDef*>(a[0].get())->isJIT() ? 1 : 0);
}

ConstantPtr setGlobalFalcoreCompilableFn(Heap*, std::vector<ConstantPtr>& a) {
  if (!a[0]->isScalar() || a[0]->isNull() || (a[0]->getCategory() != LOGICAL && a[0]->getCategory() != INTEGRAL))
    fnargs::throwArgument("setGlobalFalcoreCompilable", "setGlobalFalcoreCompilable expects a BOOL scalar.");
  setGlobalCompilable(a[0]->getBool() != 0);
  return Util::voidConstant();
}

const FunctionRegistrar registrars[] = {
    {"isJIT", isJITFn, 0, 1, {"func"}},
    {"setGlobalFalcoreCompilable", setGlobalFalcoreCompilableFn, 1, 1, {"flag"}, FunctionFlags::commandFn()},
};

}  // namespace compiled_function_detail

}  // namespace vlm::Falcore

namespace vlm {

JITEmptyFunctionDef::JITEmptyFunctionDef() : FunctionDef(SYSFUNC, "emptyJIT", 0, 0, false, false, false) {}

ConstantPtr JITEmptyFunctionDef::callImpl(Heap*, std::vector<ConstantPtr>&) const {
  return ConstantPtr(new Void(false, false));
}

}  // namespace vlm
