// The compiled accessors of the backtest plugin: six engine functions a compiled strategy
// calls for a position or a portfolio object ("BacktestPlugin::getPosition",
// "BacktestPlugin::getCryptocurrencyPosition", "BacktestPlugin::getCryptocurrencyTotalPortfolios",
// "BacktestPlugin::getStockTotalPortfolios", "BacktestPlugin::getFuturesTotalPortfolios",
// "BacktestPlugin::getOptionTotalPortfolios"). The plugin function initialize gives each
// one found on the caller's heap a compiled implementation and the class of its result;
// the implementation forwards to the registry's compiled variant and writes the object
// it answers as a compiled object value (code 12) that holds no reference: the engine
// keeps the object until the accessor's next call on it.
#pragma once

#include "engine/script/compiled_function.h"

namespace vlm::BacktestPlugin {

// The two shapes of the compiled implementations: with the argument count (getPosition
// and the two cryptocurrency accessors), and without (the three total-portfolio
// accessors, which read only the engine).
using CompiledAccessorWithCount = void (*)(FalcoreValue* result, Heap* heap, FalcoreValue* args, int count);
using CompiledAccessorOfEngine = void (*)(FalcoreValue* result, Heap* heap, FalcoreValue* args);

// The plugin function initialize: binds every accessor the heap has (the others are
// skipped) and returns VOID. A definition that refuses an implementation stops it with
// its error; the bindings made before stay.
ConstantPtr bindCompiledAccessors(Heap* heap);

}  // namespace vlm::BacktestPlugin
