// The strategy context of compiled callbacks: an instance of a class made from the
// configuration's context dictionary, after four attributes the engine keeps current.
#pragma once

#include <string>

#include "plugins/backtest/core/jit_instance.h"

namespace vlm::BacktestPlugin {

// The engine's compiled context: the instance and the positions of the attributes the
// engine writes as time moves on.
struct CompiledContext {
  Falcore::JITOstrelInstancePtr instance;
  int barTimeIndex = -1;
  int tradeDateIndex = -1;
  int tradeTimeIndex = -1;
  int engineIndex = -1;
};

// A new class named `className` (module "BacktestClass") with tradeTime TIMESTAMP,
// tradeDate DATE, barTime TIMESTAMP and engine LONG (all starting at 0), then one
// attribute per key of the context dictionary holding a copy of its value (functions
// are held themselves); returns its instance. A null `context` is replaced in the
// caller's holder by a new empty STRING -> ANY dictionary. Refused: a context that is
// not a STRING -> ANY dictionary, or one that has any of the four reserved keys.
Falcore::JITOstrelInstancePtr createContextClass(ConstantPtr& context, const std::string& className);
// The positions createContextClass gives the reserved attributes.
void setContextAttributeIndexes(CompiledContext& context);

}  // namespace vlm::BacktestPlugin
