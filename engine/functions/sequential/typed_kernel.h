// The one implementation of SequentialKernel: a state type and a step function over
// typed arrays, for the kernel definition files of this folder.
#pragma once

#include <array>
#include <type_traits>
#include <utility>

#include "engine/functions/sequential/state_journal.h"
#include "engine/functions/sequential/step_kernel.h"
#include "engine/functions/support/function_args.h"

namespace vlm::sequential {

// The values of `src` at the batch rows of `runs`, key by key (each key's run
// contiguous, its rows in row order), into dst[0 .. runs.rows).
template <class T>
void inKeyOrder(const T* src, const KeyRuns& runs, T* dst) {
  for (INDEX i = 0; i < runs.rows; ++i) dst[i] = src[runs.order[i]];
}

// A vector of `type` with the results of the runs (key by key) back at their rows.
template <class R>
VectorPtr inRowOrder(int type, const std::vector<R>& results, const KeyRuns& runs) {
  VectorPtr out = fnargs::newVector(type, runs.rows);
  R* dst = fnargs::dataOf<R>(out);
  for (INDEX i = 0; i < runs.rows; ++i) dst[runs.order[i]] = results[static_cast<size_t>(i)];
  return out;
}

// The copies, backups and restores of a kernel whose states are `Holder`s (a
// KernelState around the kernel's own state, copied and assigned as that is). A state
// that can't be assigned (one holding a function object) is copied whole.
template <class Holder>
class HeldStateKernel : public SequentialKernel {
 public:
  void copyState(const KernelState& from, KernelStatePtr& to) const override {
    const auto& source = static_cast<const Holder&>(from);
    if constexpr (std::is_copy_assignable_v<Holder>) {
      if (to) {
        static_cast<Holder&>(*to) = source;
        return;
      }
    }
    to = std::make_unique<Holder>(source);
  }
  void backupStates(const KernelState* const* states, KernelStatePtr* const* backups, INDEX count,
                    StateJournal& journal) const override {
    if constexpr (std::is_copy_assignable_v<Holder>) {
      StateJournal::ScalarsOnly scalars(&journal);
      for (INDEX i = 0; i < count; ++i) copyState(*states[i], *backups[i]);
    } else {
      SequentialKernel::backupStates(states, backups, count, journal);
    }
  }
  void restoreState(KernelStatePtr& state, KernelStatePtr& backup) const noexcept override {
    if constexpr (std::is_copy_assignable_v<Holder>) {
      StateJournal::ScalarsOnly scalars(nullptr);
      static_cast<Holder&>(*state) = static_cast<const Holder&>(*backup);
    } else {
      state.swap(backup);
    }
  }
};

template <class State>
struct StateHolder : KernelState {
  explicit StateHolder(const State& s) : state(s) {}
  State state;
};

// step(state, inputs, n, out): `inputs` holds `Inputs` arrays of n values of T.
template <class T, class R, int Inputs, class State, class Step>
class TypedKernel final : public HeldStateKernel<StateHolder<State>> {
  using Holder = StateHolder<State>;

 public:
  TypedKernel(int resultType, State initial, Step step)
      : resultType_(resultType), initial_(std::move(initial)), step_(std::move(step)) {}

  int seriesCount() const override { return Inputs; }
  int resultType() const override { return resultType_; }
  KernelStatePtr newState() const override { return std::make_unique<Holder>(initial_); }

  ConstantPtr runSeries(const std::vector<ConstantPtr>& series) const override {
    std::array<fnargs::TypedArray<T>, Inputs> arrays = typedArrays(series, std::make_index_sequence<Inputs>());
    const ConstantPtr& first = series[0];
    INDEX size = arrays[0].size();
    VectorPtr out = fnargs::newVector(resultType_, size);
    R* dst = fnargs::dataOf<R>(out);
    INDEX cols = first->isMatrix() ? first->columns() : 1;
    INDEX rows = cols > 0 ? size / cols : 0;
    for (INDEX c = 0; c < cols; ++c) {
      long long offset = static_cast<long long>(c) * rows;
      const T* inputs[Inputs];
      for (int k = 0; k < Inputs; ++k) inputs[k] = arrays[k].data() + offset;
      State state = initial_;
      step_(state, inputs, rows, dst + offset);
    }
    return fnargs::shapedLike(first, out);
  }

  VectorPtr runBatch(const std::vector<ConstantPtr>& batch, const KeyRuns& runs,
                     KernelState* const* states) const override {
    std::array<fnargs::TypedArray<T>, Inputs> arrays = typedArrays(batch, std::make_index_sequence<Inputs>());
    std::vector<T> sorted(static_cast<size_t>(runs.rows) * Inputs);
    for (int k = 0; k < Inputs; ++k) inKeyOrder(arrays[k].data(), runs, sorted.data() + static_cast<size_t>(k) * runs.rows);
    std::vector<R> results(static_cast<size_t>(runs.rows));
    for (INDEX r = 0; r < runs.runCount; ++r) {
      INDEX start = runs.starts[r], length = runs.starts[r + 1] - start;
      const T* inputs[Inputs];
      for (int k = 0; k < Inputs; ++k) inputs[k] = sorted.data() + static_cast<size_t>(k) * runs.rows + start;
      step_(static_cast<Holder*>(states[r])->state, inputs, length, results.data() + start);
    }
    return inRowOrder(resultType_, results, runs);
  }

  void stepDoubles(KernelState* state, const double* x, INDEX n, double* out) const override {
    if constexpr (std::is_same_v<T, double> && Inputs == 1) {
      std::vector<R> results(static_cast<size_t>(n));
      const T* inputs[1] = {x};
      step_(static_cast<Holder*>(state)->state, inputs, n, results.data());
      for (INDEX i = 0; i < n; ++i) out[i] = kernels::toDouble(results[static_cast<size_t>(i)]);
    } else {
      HeldStateKernel<Holder>::stepDoubles(state, x, n, out);
    }
  }

 private:
  template <size_t... K>
  static std::array<fnargs::TypedArray<T>, Inputs> typedArrays(const std::vector<ConstantPtr>& values,
                                                               std::index_sequence<K...>) {
    return {fnargs::TypedArray<T>(values[K])...};
  }

  int resultType_;
  State initial_;
  Step step_;
};

template <class T, class R, int Inputs = 1, class State, class Step>
KernelPtr makeKernel(int resultType, State initial, Step step) {
  return std::make_shared<TypedKernel<T, R, Inputs, State, Step>>(resultType, std::move(initial), std::move(step));
}

}  // namespace vlm::sequential
