// The kernels of the functions whose first series is a time column T (the tm*
// windows, genericTStateIterate): T is read as longs, the other series as values of
// V. Each series' times must not be null and must not go back, from one row to the
// next and from one step to the next; a batch is checked whole before any state
// changes, so that a refused batch leaves every key's state as it was.
#pragma once

#include <array>
#include <climits>
#include <string>
#include <utility>

#include "engine/functions/sequential/typed_kernel.h"
#include "engine/functions/sequential/window_parameters.h"

namespace vlm::sequential {

// A state of a timed kernel: the kernel's own and the time of the last row it stepped.
template <class State>
struct TimedStateHolder : StateHolder<State> {
  using StateHolder<State>::StateHolder;
  long long lastTime = LLONG_MIN;
};

// step(state, t, values, n, out): t holds n times, `values` Inputs arrays of n values.
template <class V, class R, int Inputs, class State, class Step>
class TimedKernel final : public HeldStateKernel<TimedStateHolder<State>> {
  using Holder = TimedStateHolder<State>;

 public:
  TimedKernel(std::string name, int resultType, State initial, Step step)
      : name_(std::move(name)), resultType_(resultType), initial_(std::move(initial)), step_(std::move(step)) {}

  int seriesCount() const override { return Inputs + 1; }
  int resultType() const override { return resultType_; }
  KernelStatePtr newState() const override { return std::make_unique<Holder>(initial_); }

  ConstantPtr runSeries(const std::vector<ConstantPtr>& series) const override {
    fnargs::TypedArray<long long> times = checkedTimes(name_, series[0]);
    std::array<fnargs::TypedArray<V>, Inputs> arrays = typedArrays(series, std::make_index_sequence<Inputs>());
    INDEX n = times.size();
    for (const auto& a : arrays)
      if (a.size() != n)
        fnargs::throwArgument(name_, Inputs == 1 ? "T and X must have the same length." : "T, X and Y must have the same length.");
    const V* inputs[Inputs];
    for (int k = 0; k < Inputs; ++k) inputs[k] = arrays[k].data();
    VectorPtr out = fnargs::newVector(resultType_, n);
    State state = initial_;
    step_(state, times.data(), inputs, n, fnargs::dataOf<R>(out));
    return out;
  }

  void checkBatch(const std::vector<ConstantPtr>& batch, const KeyRuns& runs, KernelState* const* states) const override {
    keyTimes(batch[0], runs, states);
  }

  VectorPtr runBatch(const std::vector<ConstantPtr>& batch, const KeyRuns& runs,
                     KernelState* const* states) const override {
    std::vector<long long> times = keyTimes(batch[0], runs, states);
    std::array<fnargs::TypedArray<V>, Inputs> arrays = typedArrays(batch, std::make_index_sequence<Inputs>());
    std::vector<V> sorted(static_cast<size_t>(runs.rows) * Inputs);
    for (int k = 0; k < Inputs; ++k) inKeyOrder(arrays[k].data(), runs, sorted.data() + static_cast<size_t>(k) * runs.rows);
    std::vector<R> results(static_cast<size_t>(runs.rows));
    for (INDEX r = 0; r < runs.runCount; ++r) {
      INDEX start = runs.starts[r], length = runs.starts[r + 1] - start;
      if (length == 0) continue;
      const V* inputs[Inputs];
      for (int k = 0; k < Inputs; ++k) inputs[k] = sorted.data() + static_cast<size_t>(k) * runs.rows + start;
      auto* holder = static_cast<Holder*>(states[r]);
      step_(holder->state, times.data() + start, inputs, length, results.data() + start);
      holder->lastTime = times[static_cast<size_t>(start + length - 1)];
    }
    return inRowOrder(resultType_, results, runs);
  }

 private:
  // The batch's times key by key, each key's checked to go on from its state's.
  std::vector<long long> keyTimes(const ConstantPtr& t, const KeyRuns& runs, KernelState* const* states) const {
    fnargs::TypedArray<long long> timeArray(t);
    std::vector<long long> times(static_cast<size_t>(runs.rows));
    inKeyOrder(timeArray.data(), runs, times.data());
    for (INDEX r = 0; r < runs.runCount; ++r)
      checkTimes(name_, static_cast<Holder*>(states[r])->lastTime, times.data() + runs.starts[r],
                 runs.starts[r + 1] - runs.starts[r]);
    return times;
  }

  template <size_t... K>
  static std::array<fnargs::TypedArray<V>, Inputs> typedArrays(const std::vector<ConstantPtr>& values,
                                                               std::index_sequence<K...>) {
    return {fnargs::TypedArray<V>(values[K + 1])...};
  }

  std::string name_;
  int resultType_;
  State initial_;
  Step step_;
};

template <class V, class R, int Inputs = 1, class State, class Step>
KernelPtr makeTimedKernel(const char* name, int resultType, State initial, Step step) {
  return std::make_shared<TimedKernel<V, R, Inputs, State, Step>>(name, resultType, std::move(initial), std::move(step));
}

}  // namespace vlm::sequential
