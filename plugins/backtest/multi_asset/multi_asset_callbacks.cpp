// The strategy's callbacks on a multi-asset engine: one set and one context dictionary
// for every account. The engine keeps the callbacks it calls itself (initialize,
// beforeTrading, onBar, onSnapshot, afterTrading, finalize); every account engine gets
// its own copy of all of them, and the engine's context in place of its own, so that
// onOrder and onTrade called by an account engine see what the strategy stored.
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/multi_asset/multi_asset_engine.h"

namespace vlm::BacktestPlugin {

void MultiBacktestEngine::setCallbacks(Heap* callerHeap, StrategyCallbacks& callbacks, const DictionaryPtr&) {
  initialize = callbacks.initialize;
  beforeTrading = callbacks.beforeTrading;
  afterTrading = callbacks.afterTrading;
  finalize = callbacks.finalize;
  onSnapshot = callbacks.onSnapshot;
  onBar = callbacks.onBar;
  for (auto& [group, engine] : subEngines) {
    // An account engine's checks may drop a callback; only its own copy loses it.
    StrategyCallbacks own = callbacks;
    engine->setCallbacks(callerHeap, own, context);
  }
  ConstantPtr engineHandle = Util::createLong(handle());
  engineHandle->setTemporary(false);
  context->set(Util::createString("engine"), engineHandle);
  bindContextScalars();
  callInitialize(callerHeap);
  subscriptionsOpen = false;
}

}  // namespace vlm::BacktestPlugin
