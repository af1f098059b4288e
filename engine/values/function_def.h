// The function definition base: every callable engine value (builtin, user-defined,
// partial application, operator, compiled adapter, functions that call Python).
#pragma once

#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm {

enum FUNCTIONDEF_TYPE : int {
  SYSFUNC = 0,        // a builtin implemented in C++
  OPERATORFUNC = 1,   // an operator by name ("+_2" ...)
  PARTIALFUNC = 2,    // a partial application
  USERDEFFUNC = 3,    // defined in script
  JITFUNC = 4,        // declared compiled in script
  EXTERNALFUNC = 999, // calls a host-language callable
};

// One parameter: name, whether the callee may change it in place (`mutable`),
// and an optional default value.
struct Param {
  Param(std::string n, bool ro = true, ConstantPtr def = ConstantPtr()) : name(std::move(n)), readOnly(ro), defaultValue(std::move(def)) {}
  std::string name;
  bool readOnly;
  ConstantPtr defaultValue;
};
using ParamPtr = SmartPointer<Param>;

namespace fnflags {
constexpr unsigned short AGGREGATION = 1;
constexpr unsigned short SEQUENTIAL = 8;
}  // namespace fnflags

class FunctionDef : public Constant {
 public:
  FunctionDef(int kind, std::string name, std::vector<ParamPtr> params, bool hasReturn, bool aggregation,
              bool sequential, bool variadic = false);
  FunctionDef(int kind, std::string name, int minParams, int maxParams, bool hasReturn, bool aggregation,
              bool sequential);
  ~FunctionDef() override = default;

  // ---- constant overrides ----------------------------------------------------------
  std::string getString() const override { return name_; }
  std::string getScript() const override { return module_.empty() ? name_ : module_ + "::" + name_; }
  int getRawType() const override { return 18; }
  ConstantPtr getValue() const override;
  ConstantPtr getInstance() const override { return getValue(); }
  OBJECT_TYPE getObjectType() const override { return OBJ_FUNCTION; }
  bool equal(const ConstantPtr& other) const override;
  uint64_t hash() const override;

  // ---- identity ---------------------------------------------------------------------
  int getFunctionKind() const noexcept { return kind_; }
  const std::string& getName() const noexcept { return name_; }
  void setName(const std::string& name) { name_ = name; }
  const std::string& getModule() const noexcept { return module_; }
  void setModule(const std::string& module) { module_ = module; }
  std::string getFullName() const { return getScript(); }
  bool isUserDefined() const noexcept { return kind_ >= USERDEFFUNC; }

  // ---- parameters and flags ------------------------------------------------------------
  int getMinParamCount() const noexcept { return minParamNum_; }
  int getMaxParamCount() const noexcept { return maxParamNum_; }
  void setParamCount(int minCount, int maxCount) noexcept { minParamNum_ = minCount; maxParamNum_ = maxCount; }
  bool isAggregate() const noexcept { return flags_ & fnflags::AGGREGATION; }
  bool isSequential() const noexcept { return flags_ & fnflags::SEQUENTIAL; }
  void setAggregate(bool a) noexcept { flags_ = a ? (flags_ | fnflags::AGGREGATION) : (flags_ & ~fnflags::AGGREGATION); }
  void setSequential(bool s) noexcept { flags_ = s ? (flags_ | fnflags::SEQUENTIAL) : (flags_ & ~fnflags::SEQUENTIAL); }
  unsigned short getFunctionFlags() const noexcept { return flags_; }
  unsigned char getAggregationCount() const noexcept { return aggCount_; }
  void setAggregationCount(unsigned char c) noexcept { aggCount_ = c; }
  bool hasReturnValue() const noexcept { return hasReturn_; }
  bool isVariadic() const noexcept { return variadic_; }
  const std::vector<ParamPtr>& getParams() const noexcept { return params_; }
  const ParamPtr& getParam(int index) const { return params_.at(index); }
  int getParamCount() const noexcept { return static_cast<int>(params_.size()); }
  // Whether argument `index` may be changed in place by the callee.
  bool isMutableParam(int index) const {
    return index >= 0 && index < static_cast<int>(params_.size()) && !params_[index]->readOnly;
  }

  // ---- calling ------------------------------------------------------------------------
  // Checks the argument count against the parameter counts ("<name> function needs
  // ... argument(s)") and calls the implementation.
  ConstantPtr call(Heap* heap, std::vector<ConstantPtr>& arguments) const;
  ConstantPtr call(Heap* heap, const ConstantPtr& a, const ConstantPtr& b) const;
  // Whether this function is a compiled function (its compiled entry is an adapter).
  virtual bool isJIT() const { return kind_ == JITFUNC; }
  // Whether this is the placeholder of a compiled callback a strategy left out
  // ("emptyJIT"): calling it does nothing and gives VOID.
  virtual bool isPlaceholder() const { return false; }
  [[noreturn]] void throwNotJitCompatible() const;

  // ---- native implementations for compiled callers -------------------------------------
  // A system function may carry a native implementation that compiled callers may call
  // instead of the function, and the class of the object it returns. Only system
  // functions keep them: other kinds refuse an implementation ("registerFalcoreImplementation
  // not implemented.") and ignore a class. The interpreter never calls the implementation.
  virtual void registerFalcoreImplementation(void* implementation);
  virtual void setFalcoreReturnClass(const ConstantPtr& resultClass);
  // What was registered: null, or empty, when nothing was.
  virtual void* falcoreImplementation() const { return nullptr; }
  virtual ConstantPtr falcoreReturnClass() const { return ConstantPtr(); }

 protected:
  // The implementation, with the argument count already checked.
  virtual ConstantPtr callImpl(Heap* heap, std::vector<ConstantPtr>& arguments) const = 0;
  void checkArgumentCount(int count) const;

  int kind_;
  std::string name_;
  std::string module_;
  std::vector<ParamPtr> params_;
  int minParamNum_ = 0;
  int maxParamNum_ = 0;
  unsigned short flags_ = 0;
  unsigned char aggCount_ = 0;
  bool hasReturn_ = true;
  bool variadic_ = false;
};

}  // namespace vlm
