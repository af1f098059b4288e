// Puts an engine's callback arguments back to (context, VOID, VOID) when it goes out of
// scope, however the callback call ends, so a failed call leaves no message or indicator
// behind.
#pragma once

#include "plugins/backtest/core/backtest_engine.h"

namespace vlm::BacktestPlugin {

struct CallbackArgumentsReset {
  BacktestEngine& engine;
  ~CallbackArgumentsReset() {
    engine.callbackArgs.resize(3);
    engine.callbackArgs[0] = engine.context;
    engine.callbackArgs[1] = engine.voidValue;
    engine.callbackArgs[2] = engine.voidValue;
  }
};

}  // namespace vlm::BacktestPlugin
