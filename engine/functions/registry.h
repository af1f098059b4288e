// The registry of builtin (system) functions that sessions look names up in.
//
// A builtin is a plain C++ callable over engine values. Each family of functions
// registers its entries from its own .cpp file through a static Registrar, so the
// registry needs no central list:
//
//   namespace vlm::stats_functions {
//   ConstantPtr sum(Heap* heap, std::vector<ConstantPtr>& args) { ... }
//   const FunctionRegistrar reg[] = {
//       {"sum", sum, 1, 1, {"X"}, FunctionFlags::aggregateFn()},
//   };
//   }
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/values/function_def.h"

namespace vlm {

using SystemFunctionBody = ConstantPtr (*)(Heap* heap, std::vector<ConstantPtr>& args);

struct FunctionFlags {
  bool aggregate = false;
  bool sequential = false;
  bool hasReturn = true;
  unsigned char aggregationCount = 0;  // fixed argument count for aggregates, 0 when any
  // Indices of parameters that the function may change in place (e.g. the first
  // argument of "append!").
  std::vector<int> mutableParams;
  // Whether it changes no more than the values of those arguments (fill!, sort!), never
  // their length: it may then change the column of a table that lets the values of its
  // columns change (Vector::checkChange); any other changing function may not.
  bool keepsLength = false;
  // Whether it reads (and changes) the shared tables among its arguments under their
  // locks or through consistent views by itself, so that the call does not hold their
  // locks throughout (a builtin that waits long, such as a paced replay).
  bool readsTablesItself = false;
  static FunctionFlags aggregateFn(unsigned char count = 0) {
    FunctionFlags f;
    f.aggregate = true;
    f.aggregationCount = count;
    return f;
  }
  static FunctionFlags sequentialFn() {
    FunctionFlags f;
    f.sequential = true;
    return f;
  }
  static FunctionFlags commandFn() {
    FunctionFlags f;
    f.hasReturn = false;
    return f;
  }
  static FunctionFlags mutatingFn(std::initializer_list<int> params) {
    FunctionFlags f;
    f.mutableParams = params;
    return f;
  }
  static FunctionFlags readsTablesItselfFn() {
    FunctionFlags f;
    f.readsTablesItself = true;
    return f;
  }
  // A function that changes the values of those arguments in place, never their length.
  static FunctionFlags valueMutatingFn(std::initializer_list<int> params) {
    FunctionFlags f = mutatingFn(params);
    f.keepsLength = true;
    return f;
  }
};

// A builtin function as an engine value. A vector it changes in place is checked first
// (Vector::checkChange): a table's column is changed in values only where the table
// lets it, never in length, whatever path reached it; a read-only table is not changed.
// The shared tables among its arguments are held under their locks while it runs
// (SharedTableReads), unless it may run code given to it (a function or meta code among
// its arguments) or reads them by itself (FunctionFlags::readsTablesItself).
class SystemFunction : public FunctionDef {
 public:
  SystemFunction(const std::string& name, SystemFunctionBody body, int minParams, int maxParams,
                 const std::vector<std::string>& paramNames, const FunctionFlags& flags);
  SystemFunctionBody body() const noexcept { return body_; }

  // Kept for compiled callers (set once, before such callers run).
  void registerFalcoreImplementation(void* implementation) override { falcoreImplementation_ = implementation; }
  void setFalcoreReturnClass(const ConstantPtr& resultClass) override { falcoreReturnClass_ = resultClass; }
  void* falcoreImplementation() const override { return falcoreImplementation_; }
  ConstantPtr falcoreReturnClass() const override { return falcoreReturnClass_; }

 protected:
  ConstantPtr callImpl(Heap* heap, std::vector<ConstantPtr>& arguments) const override;

 private:
  SystemFunctionBody body_;
  std::vector<int> changedParams_;  // FunctionFlags::mutableParams
  bool keepsLength_ = false;        // FunctionFlags::keepsLength
  bool readsTablesItself_ = false;  // FunctionFlags::readsTablesItself
  void* falcoreImplementation_ = nullptr;
  ConstantPtr falcoreReturnClass_;
};

class FunctionRegistry {
 public:
  static FunctionRegistry& instance();
  // Registers (or replaces) a builtin. maxParams may be INT32_MAX for variadic functions.
  void add(const std::string& name, SystemFunctionBody body, int minParams, int maxParams,
           const std::vector<std::string>& paramNames, const FunctionFlags& flags = FunctionFlags());
  // Registers an existing function object under a name (operator functions, aliases).
  void add(const std::string& name, const FunctionDefPtr& fn);
  // Registers `fn` in a namespace: its module becomes `module`, and script calls it as
  // module::name (`TestPlugin::echo(1)`). Registering the name again replaces it.
  void addToModule(const std::string& module, const FunctionDefPtr& fn);
  // Removes a registered name (false when it is not registered). Script compiled
  // before keeps calling a builtin it found, so only namespaced functions, which script
  // looks up on every call, should be removed while scripts run.
  bool remove(const std::string& name);
  // The function object, or empty when no builtin has that name.
  FunctionDefPtr find(const std::string& name) const;
  bool contains(const std::string& name) const;
  // Every registered name in byte order.
  std::vector<std::string> names() const;
  // Names that more than one FunctionRegistrar registered: which one wins would depend
  // on the order of static initialisation, so this list must stay empty.
  std::vector<std::string> conflictingRegistrations() const;

  // ---- one-line descriptions -----------------------------------------------------------
  // The description of a builtin, or empty when it has none.
  std::string description(const std::string& name) const;
  // Every described name with its description, in byte order of the names.
  std::map<std::string, std::string> descriptions() const;
  // Names that more than one description table describes; this list must stay empty.
  std::vector<std::string> conflictingDescriptions() const;

 private:
  friend struct FunctionRegistrar;
  friend struct FunctionDescriptions;
  mutable std::mutex mutex_;
  std::map<std::string, FunctionDefPtr> functions_;
  std::vector<std::string> conflicts_;
  std::map<std::string, std::string> descriptions_;
  std::vector<std::string> describedTwice_;
};

// Registers one builtin at static-initialisation time.
struct FunctionRegistrar {
  FunctionRegistrar(const char* name, SystemFunctionBody body, int minParams, int maxParams,
                    std::initializer_list<const char*> paramNames, FunctionFlags flags = FunctionFlags());
};

// The one-line descriptions of the builtins that one source folder registers, given at
// static-initialisation time from the folder's descriptions.cpp:
//
//   const FunctionDescriptions descriptions{
//       {"sum", "Sum of the values; nulls are skipped."},
//   };
//
// Every registered builtin has one (a test checks it), so a new builtin comes with its
// line in the table of its folder.
struct FunctionDescriptions {
  FunctionDescriptions(std::initializer_list<std::pair<const char*, const char*>> entries);
};

}  // namespace vlm
