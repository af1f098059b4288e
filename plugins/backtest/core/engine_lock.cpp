#include "plugins/backtest/core/engine_lock.h"

#include "plugins/backtest/common/backtest_error.h"

namespace vlm::BacktestPlugin {

void EngineLockHolder::release() noexcept {
  if (locked_) {
    locked_->unlock();
    locked_ = nullptr;
  }
  engine_ = BacktestEnginePtr();
}

const BacktestEnginePtr& lockBacktestEngine(const EngineMap& engines, const ConstantPtr& handle,
                                            EngineLockHolder& holder) {
  auto invalid = [] { throwBacktestArgumentError("lockBacktestEngine", "The first arg must be a valid backtest engine."); };
  if (!handle || (handle->getType() != DT_LONG && handle->getType() != DT_RESOURCE)) invalid();
  BacktestEnginePtr engine;
  // The registry read ends here, before the lock is tried.
  if (!engines.find(handle->getLong(), engine)) invalid();
  if (!engine->mutex.try_lock()) throwBacktestError("Other threads is using this backtest engine.");
  // A drop that won the race closed the engine before letting go of its lock.
  if (engine->isDropped()) {
    engine->mutex.unlock();
    invalid();
  }
  holder.release();
  holder.locked_ = &engine->mutex;
  holder.engine_ = std::move(engine);
  return holder.engine_;
}

}  // namespace vlm::BacktestPlugin
