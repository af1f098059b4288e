// The process-wide registry of backtest engines: their names and the engines themselves,
// by handle, in maps whose readers take no lock. Creations, drops and stops hold the
// registry mutex (then a map's writer mutex); lookups only read.
#pragma once

#include <mutex>

#include "plugins/backtest/core/engine_lock.h"

namespace vlm::BacktestPlugin {

struct BacktestEngineRegistry {
  EngineNameMap engineNames;
  std::recursive_mutex registryMutex;
  EngineMap engines;
};

// The registry, made on first use (safely against concurrent first callers) and kept
// until the process exits.
BacktestEngineRegistry& getBacktestEngineRegistry();

// Stops the engine `handle` names on behalf of another thread and returns its status
// row. When the engine is free this only reports it; when its own callback asks, it fails
// with "[PLUGIN::BACKTEST] Engine has been stopped by itself on callback.". When another
// thread is appending, the engine's stop request is raised, the registry mutex is let go,
// and the caller waits for the engine lock in a blocking region (the interpreter lock is
// released meanwhile); the appending thread ends its append with "[PLUGIN::BACKTEST]
// Engine has been stopped by other thread." at its next row.
TablePtr stopBacktestEngine(BacktestEngineRegistry& registry, const ConstantPtr& handle);

}  // namespace vlm::BacktestPlugin
