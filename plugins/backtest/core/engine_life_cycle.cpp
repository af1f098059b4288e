// The run state of an engine: the deferred initialize of the first append, the end of
// the data, close, stop requests, the heap an engine works on and shared accounts.
#include "engine/runtime/output.h"
#include "engine/runtime/session.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/function_lookup.h"
#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/core/callback_invoke.h"
#include "plugins/backtest/core/user_policy.h"
#include "plugins/matching_engine/core/plugin_manager.h"

namespace vlm::BacktestPlugin {

namespace life_cycle {

// Swallows what the session of `heap` prints until the scope ends.
class SilencedOutput {
 public:
  explicit SilencedOutput(Heap* heap) : session_(heap ? heap->getSession() : nullptr) {
    if (!session_) return;
    saved_ = session_->getOutput();
    session_->setOutput(OutputPtr(new DummyOutput()));
  }
  ~SilencedOutput() {
    if (session_) session_->setOutput(saved_);
  }
  SilencedOutput(const SilencedOutput&) = delete;
  SilencedOutput& operator=(const SilencedOutput&) = delete;

 private:
  Session* session_;
  OutputPtr saved_;
};

}  // namespace life_cycle

using namespace life_cycle;

void BacktestEngine::runDeferredInitialize(Heap* callerHeap, const TablePtr& quotation) {
  IndicatorSubscriptions& state = indicatorState;
  if (!state.initializePending) return;
  state.pending.clear();
  // From here on initialize never runs again, whether or not this call succeeds.
  state.initializePending = false;
  SilencedOutput silenced(callerHeap);
  state.inInitialize = true;
  state.initializeTable = quotation;
  struct EndInitialize {
    IndicatorSubscriptions& state;
    ~EndInitialize() {
      state.inInitialize = false;
      state.initializeTable.clear();
    }
  } end{state};
  callInitialize(callerHeap);
}

void BacktestEngine::callInitialize(Heap* callerHeap) {
  memory_budget::Enforced strategy;
  if (config.jit) {
    invokeCompiled(compiledCallbacks.initialize, callerHeap, jitContext.instance);
  } else if (!isAbsentCallback(initialize.get())) {
    std::vector<ConstantPtr> arguments{context};
    initialize->call(callerHeap, arguments);
  }
}

void BacktestEngine::setRunState(bool error, const std::string& message) {
  if (error) {
    info.setStatus(1);
    info.setLastErrorMessage(message);
  } else {
    info.setStatus(2);
  }
}

void BacktestEngine::checkNotStopped() const {
  if (info.stoppedByOtherThread.load(std::memory_order_acquire))
    throwBacktestError("Engine has been stopped by other thread.");
}

void BacktestEngine::callFinalize(Heap* callerHeap) {
  memory_budget::Enforced strategy;
  if (config.jit) {
    invokeCompiled(compiledCallbacks.finalize, callerHeap, jitContext.instance);
  } else if (!isAbsentCallback(finalize.get())) {
    std::vector<ConstantPtr> arguments{context};
    finalize->call(callerHeap, arguments);
  }
}

void BacktestEngine::appendEndMarker(Heap* callerHeap) {
  setRunState(false);
  // The last timestamp, kept at the end of the last table, is delivered before the day ends.
  deliverCachedQuotation(callerHeap);
  handleAfterTrade(callerHeap, false);
  callFinalize(callerHeap);
}

void BacktestEngine::stopOwnSimulators(Heap* callerHeap) {
  auto& simulators = MatchingEnginePlugin::MatchingEngineSimulatorPlugin::getPlugin();
  for (const MatchEnginePtr* simulator : {&matchEngine, &stockMatchEngine, &xshgMatchEngine, &xsheMatchEngine}) {
    if (!*simulator || !simulators.findEngine(*simulator)) continue;
    std::vector<ConstantPtr> arguments{*simulator};
    simulators.stopMatchEngine(callerHeap, arguments);
  }
}

ConstantPtr BacktestEngine::close(Heap* callerHeap) {
  // Lookups that raced with this drop see the mark once they hold the lock.
  dropped.store(true, std::memory_order_release);
  auto& simulators = MatchingEnginePlugin::MatchingEngineSimulatorPlugin::getPlugin();
  auto stop = [&](const MatchEnginePtr& simulator) {
    if (!simulator) return;
    std::vector<ConstantPtr> arguments{simulator};
    simulators.stopMatchEngine(callerHeap, arguments);
  };
  if (config.dataType == 0 || config.dataType == 5 || config.dataType == 6) {
    stop(xshgMatchEngine);
    stop(xsheMatchEngine);
  } else {
    stop(stockMatchEngine);
  }
  // The stream engines of the snapshot, snapshot_kline, kline, tick, entrust and trade
  // subscriptions; one already dropped elsewhere is skipped.
  for (int kind = 0; kind < 6; ++kind) {
    const std::string& engineName = indicatorState.specs[kind].streamEngineName;
    if (engineName.empty() || !dropStreamEngineFunction) continue;
    std::vector<ConstantPtr> arguments{Util::createString(engineName)};
    try {
      dropStreamEngineFunction->call(callerHeap, arguments);
    } catch (const RuntimeException& e) {
      if (e.message().find("does not exist") == std::string::npos) throw;
    }
  }
  return Util::createBool(1);
}

void BacktestEngine::changeHeap(Heap* newHeap) {
  if (newHeap == heap) return;
  heap = newHeap;
  if (policy) policy->heap = newHeap;
  for (BacktestEngine* follower : heapFollowers) follower->heap = newHeap;
}

void BacktestEngine::pushHeap(Heap* newHeap) {
  heapStack.push_back(heap);
  changeHeap(newHeap);
}

void BacktestEngine::popHeap() {
  if (heapStack.empty()) return;
  Heap* previous = heapStack.back();
  heapStack.pop_back();
  changeHeap(previous);
}

void BacktestEngine::attachSharedAccount(const std::shared_ptr<AccountInfo>& shared, bool accountFlag,
                                         const std::shared_ptr<StrategyPortfoliosData>& sharedPortfolios,
                                         const std::shared_ptr<AccountBenchmark>& sharedBenchmark) {
  account = shared;
  sharesAccount = accountFlag;
  portfolios = sharedPortfolios;
  accountBenchmark = sharedBenchmark;
}

}  // namespace vlm::BacktestPlugin
