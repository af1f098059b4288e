// RESOURCE values: a named 64-bit handle to something the engine does not own (a
// backtest engine, for one). Every holder sees the same value; when its last reference
// goes it runs its close procedure, and only that: the thing it names stays as it is
// unless the procedure ends it.
#pragma once

#include <string>

#include "engine/values/constant.h"

namespace vlm {

class Resource : public Constant {
 public:
  // `onClose` (may be empty) is called with one argument, the handle as a LONG.
  Resource(long long handle, std::string name, FunctionDefPtr onClose);
  ~Resource() override;

  long long getLong() const override { return handle_; }
  INDEX getIndex() const override { return static_cast<INDEX>(handle_); }
  std::string getString() const override { return name_; }
  const FunctionDefPtr& getCloseProcedure() const noexcept { return onClose_; }

  ConstantPtr getValue() const override { return const_cast<Resource*>(this); }
  ConstantPtr getInstance() const override { return const_cast<Resource*>(this); }

 private:
  long long handle_;
  std::string name_;
  FunctionDefPtr onClose_;
};

}  // namespace vlm
