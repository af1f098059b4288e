// Puts an engine's callback arguments back to (context, VOID, VOID) when it goes out of
// scope, however the callback call ends, so a failed call leaves no message or indicator
// behind. A pooled message (or container of messages) stays as the second argument: the
// engine's pool owns it and rewrites it in place, so the next call of one message a
// timestamp finds it there without reference count changes.
#pragma once

#include "plugins/backtest/core/backtest_engine.h"

namespace vlm::BacktestPlugin {

// Sets `slot` to `value` unless it holds it already (no reference count changes then:
// callbacks of one symbol a timestamp run this for every row).
// Takes any counted value (a dictionary, a table) without a temporary of the slot's type.
template <class T>
inline void setArgument(ConstantPtr& slot, const ObjectPtr<T>& value) {
  if (slot.get() != value.get()) slot = value;
}

struct CallbackArgumentsReset {
  BacktestEngine& engine;
  ~CallbackArgumentsReset() {
    std::vector<ConstantPtr>& args = engine.callbackArgs;
    args.resize(3);
    setArgument(args[0], engine.context);
    if (!args[1]->isPooled()) setArgument(args[1], engine.voidValue);
    setArgument(args[2], engine.voidValue);
  }
};

}  // namespace vlm::BacktestPlugin
