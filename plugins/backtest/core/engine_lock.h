// Finding an engine by its handle and taking its lock, as every plugin call on an engine
// begins. The lock is a recursive try-lock: a callback of the engine's own append may call
// plugin functions on it, another thread is turned away at once.
#pragma once

#include <cstdint>

#include "engine_support/object.h"
#include "engine/values/constant.h"
#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/core/left_right_map.h"

namespace vlm::BacktestPlugin {

using BacktestEnginePtr = SmartPointer<BacktestEngine>;
using EngineMap = LeftRightMap<BacktestEnginePtr>;
using EngineNameMap = LeftRightMap<std::string>;

// Holds the engine a plugin call works on and its lock. Leaving the call unlocks first and
// then lets go of the engine reference, on every exit.
class EngineLockHolder {
 public:
  EngineLockHolder() = default;
  ~EngineLockHolder() { release(); }
  EngineLockHolder(const EngineLockHolder&) = delete;
  EngineLockHolder& operator=(const EngineLockHolder&) = delete;

  // Unlocks the held mutex (if any), then drops the engine.
  void release() noexcept;
  const BacktestEnginePtr& engine() const noexcept { return engine_; }
  bool holds() const noexcept { return locked_ != nullptr; }

 private:
  friend const BacktestEnginePtr& lockBacktestEngine(const EngineMap&, const ConstantPtr&, EngineLockHolder&);
  std::recursive_mutex* locked_ = nullptr;
  BacktestEnginePtr engine_;
};

// The engine `handle` names (a RESOURCE or a LONG carrying the engine's handle), locked.
// Fails with IllegalArgumentException("lockBacktestEngine", "[PLUGIN::BACKTEST] The first
// arg must be a valid backtest engine.") for another type, an unknown handle or an engine
// dropped meanwhile, and with "[PLUGIN::BACKTEST] Other threads is using this backtest
// engine." when another thread holds it. The holder gives up what it held before only
// once the new lock is taken. The engine answered is the holder's, held as long as the
// holder holds it.
const BacktestEnginePtr& lockBacktestEngine(const EngineMap& engines, const ConstantPtr& handle,
                                            EngineLockHolder& holder);

}  // namespace vlm::BacktestPlugin
