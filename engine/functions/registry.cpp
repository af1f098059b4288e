#include "engine/functions/registry.h"

#include <atomic>

#include "engine/functions/registry_generation.h"
#include "engine/tables/shared_table_reads.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "engine_support/fork_safety.h"

namespace vlm {

namespace registry_detail {
std::vector<ParamPtr> makeParams(const std::vector<std::string>& names, const std::vector<int>& mutableParams) {
  std::vector<ParamPtr> params;
  params.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    bool readOnly = true;
    for (int m : mutableParams)
      if (m == static_cast<int>(i)) readOnly = false;
    params.emplace_back(new Param(names[i], readOnly));
  }
  return params;
}
// Moves after every change of a name's function, so that a reader who saw the new
// count finds the new function.
std::atomic<uint64_t> generation{0};
void changed() noexcept { generation.fetch_add(1, std::memory_order_acq_rel); }
}  // namespace registry_detail

uint64_t functionRegistryGeneration() noexcept { return registry_detail::generation.load(std::memory_order_acquire); }

SystemFunction::SystemFunction(const std::string& name, SystemFunctionBody body, int minParams, int maxParams,
                               const std::vector<std::string>& paramNames, const FunctionFlags& flags)
    : FunctionDef(SYSFUNC, name, minParams, maxParams, flags.hasReturn, flags.aggregate, flags.sequential),
      body_(body), changedParams_(flags.mutableParams), keepsLength_(flags.keepsLength),
      readsTablesItself_(flags.readsTablesItself) {
  params_ = registry_detail::makeParams(paramNames, flags.mutableParams);
  aggCount_ = flags.aggregationCount;
  variadic_ = maxParams == INT32_MAX;
}

namespace registry_detail {
// Whether `value` is a function or meta code, which a builtin given it may run (script,
// Python), or a vector holding one.
bool runsCode(const Constant* value) {
  if (!value) return false;
  if (value->isScalar()) return value->getType() == DT_FUNCTIONDEF || value->getType() == DT_CODE;
  if (!value->isVector() || value->getType() != DT_ANY) return false;
  for (INDEX i = 0, n = value->size(); i < n; ++i)
    if (runsCode(value->get(i).get())) return true;
  return false;
}

// Takes the locks of the shared tables among `arguments` (see SharedTableReads), unless
// the builtin may run code given to it: a table's lock held while script or Python runs
// could deadlock with another session's, so such builtins read consistent views of the
// tables they read themselves (Table::snapshot).
void holdSharedTables(const std::vector<ConstantPtr>& arguments, SharedTableReads& reads) {
  for (const ConstantPtr& a : arguments)
    if (runsCode(a.get())) return;
  for (const ConstantPtr& a : arguments) reads.add(a.get());
  reads.hold();
}
}  // namespace registry_detail

ConstantPtr SystemFunction::callImpl(Heap* heap, std::vector<ConstantPtr>& arguments) const {
  // A vector it changes in place is changed only as a table that holds it lets it, and a
  // read-only table not at all.
  const Vector::Change change = keepsLength_ ? Vector::Change::kValues : Vector::Change::kLength;
  for (int i : changedParams_) {
    const Constant* argument = i < static_cast<int>(arguments.size()) ? arguments[i].get() : nullptr;
    if (!argument) continue;
    if (argument->isArray()) static_cast<const Vector*>(argument)->checkChange(change, name_);
    else if (argument->isTable()) static_cast<const Table*>(argument)->checkNotReadOnly();
  }
  // A shared table argument is read and changed under its lock for the whole call, so
  // that the call sees it before or after another session's change, never during one.
  // An unshared table costs one look at each argument.
  SharedTableReads sharedTables;
  if (!readsTablesItself_) {
    for (const ConstantPtr& a : arguments) {
      if (!isSharedTableValue(a.get())) continue;
      registry_detail::holdSharedTables(arguments, sharedTables);
      break;
    }
  }
  ConstantPtr result = body_(heap, arguments);
  if (result) return result;
  // Whatever reads a result expects a value: a command gives the void, and a builtin
  // that could not build its value fails here instead of crashing its reader later.
  if (!hasReturnValue()) return Util::voidConstant();
  throw RuntimeException("The function [" + getName() + "] could not build a result from these arguments.");
}

FunctionRegistry& FunctionRegistry::instance() {
  // Every script looks names up here, from any thread: a fork takes the lock, held for
  // lookups only (a replaced function is let go after it), so that a child finds it free.
  static FunctionRegistry registry;
  static const bool forkHandled = (fork_safety::guard(registry.mutex_), true);
  (void)forkHandled;
  return registry;
}

void FunctionRegistry::add(const std::string& name, SystemFunctionBody body, int minParams, int maxParams,
                           const std::vector<std::string>& paramNames, const FunctionFlags& flags) {
  FunctionDefPtr fn(new SystemFunction(name, body, minParams, maxParams, paramNames, flags));
  fn->setTemporary(false);
  add(name, fn);
}

void FunctionRegistry::add(const std::string& name, const FunctionDefPtr& fn) {
  FunctionDefPtr replaced;  // let go after the lock
  std::lock_guard<std::mutex> guard(mutex_);
  FunctionDefPtr& slot = functions_[name];
  replaced = std::move(slot);
  slot = fn;
  registry_detail::changed();
}

void FunctionRegistry::addToModule(const std::string& module, const FunctionDefPtr& fn) {
  fn->setModule(module);
  fn->setTemporary(false);
  add(module + "::" + fn->getName(), fn);
}

bool FunctionRegistry::remove(const std::string& name) {
  FunctionDefPtr removed;  // let go after the lock
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = functions_.find(name);
  if (it == functions_.end()) return false;
  removed = std::move(it->second);
  functions_.erase(it);
  registry_detail::changed();
  return true;
}

FunctionDefPtr FunctionRegistry::find(const std::string& name) const {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = functions_.find(name);
  return it == functions_.end() ? FunctionDefPtr() : it->second;
}

bool FunctionRegistry::contains(const std::string& name) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return functions_.count(name) != 0;
}

std::vector<std::string> FunctionRegistry::names() const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::string> out;
  out.reserve(functions_.size());
  for (const auto& kv : functions_) out.push_back(kv.first);
  return out;
}

std::vector<std::string> FunctionRegistry::conflictingRegistrations() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return conflicts_;
}

std::string FunctionRegistry::description(const std::string& name) const {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = descriptions_.find(name);
  return it == descriptions_.end() ? std::string() : it->second;
}

std::map<std::string, std::string> FunctionRegistry::descriptions() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return descriptions_;
}

std::vector<std::string> FunctionRegistry::conflictingDescriptions() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return describedTwice_;
}

FunctionDescriptions::FunctionDescriptions(std::initializer_list<std::pair<const char*, const char*>> entries) {
  FunctionRegistry& registry = FunctionRegistry::instance();
  std::lock_guard<std::mutex> guard(registry.mutex_);
  for (const auto& [name, text] : entries)
    if (!registry.descriptions_.emplace(name, text).second) registry.describedTwice_.push_back(name);
}

FunctionRegistrar::FunctionRegistrar(const char* name, SystemFunctionBody body, int minParams, int maxParams,
                                     std::initializer_list<const char*> paramNames, FunctionFlags flags) {
  std::vector<std::string> names(paramNames.begin(), paramNames.end());
  FunctionRegistry& registry = FunctionRegistry::instance();
  if (registry.contains(name)) {
    std::lock_guard<std::mutex> guard(registry.mutex_);
    registry.conflicts_.push_back(name);
  }
  registry.add(name, body, minParams, maxParams, names, flags);
}

}  // namespace vlm
