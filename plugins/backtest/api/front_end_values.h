// Small tests and values the plugin functions share.
#pragma once

#include <string>
#include <vector>

#include "engine/values/constant.h"
#include "engine/values/scalar.h"
#include "plugins/backtest/common/backtest_error.h"

namespace vlm::BacktestPlugin {

// The VOID a plugin function without a result returns.
inline ConstantPtr voidResult() { return ConstantPtr(new Void()); }

// Whether an argument is NULL: a VOID (the omitted-argument value included) or a null
// scalar.
inline bool isNullArgument(const ConstantPtr& v) {
  return !v || v->getType() == DT_VOID || (v->isScalar() && v->isNull());
}

// Whether an optional argument takes its default: past the end of the call, or the
// engine's omitted-argument value.
inline bool isOmitted(const std::vector<ConstantPtr>& args, size_t position) {
  return position >= args.size() || args[position]->isNothing();
}

inline bool isScalarOfType(const ConstantPtr& v, int type) { return v->isScalar() && v->getType() == type; }

}  // namespace vlm::BacktestPlugin
