// The kernels of the shifts and lagged differences: prev, move (by a non-negative
// number of steps), deltas, ratios and percentChange. Shifts into the future have no
// kernel.
#include "engine/functions/sequential/running_steps.h"
#include "engine/functions/sequential/typed_kernel.h"

namespace vlm::sequential {

namespace shift_step_kernels_detail {

using namespace fnargs;

// A shift of values without fixed-width storage (texts, symbols, blobs, UUID, IPADDR,
// INT128, decimals, array vectors ...): the results are gathered by position, as the
// vector function gathers them, from the key's last `lag` values and the batch's rows.
class ValueShiftKernel final : public SequentialKernel {
  struct Tail : KernelState {
    VectorPtr values;  // the series' last values, oldest first, at most lag; replaced, never changed
  };

 public:
  ValueShiftKernel(const char* name, int type, INDEX lag) : name_(name), type_(type), lag_(lag) {}

  int seriesCount() const override { return 1; }
  int resultType() const override { return type_; }
  KernelStatePtr newState() const override { return std::make_unique<Tail>(); }
  void copyState(const KernelState& from, KernelStatePtr& to) const override {
    if (!to) to = std::make_unique<Tail>();
    static_cast<Tail&>(*to).values = static_cast<const Tail&>(from).values;
  }

  ConstantPtr runSeries(const std::vector<ConstantPtr>& series) const override {
    const auto& x = static_cast<const Vector&>(*series[0]);
    std::vector<INDEX> at(static_cast<size_t>(x.size()));
    for (INDEX i = 0; i < x.size(); ++i) at[static_cast<size_t>(i)] = i >= lag_ ? i - lag_ : -1;  // -1 reads as null
    return x.getByIndices(at.data(), x.size());
  }

  VectorPtr runBatch(const std::vector<ConstantPtr>& inputs, const KeyRuns& runs,
                     KernelState* const* states) const override {
    const auto& x = static_cast<const Vector&>(*inputs[0]);
    // The values gathered from: every run's tail, then the batch's rows.
    VectorPtr source = x.getSubVector(0, 0);
    std::vector<INDEX> tailAt(static_cast<size_t>(runs.runCount));
    for (INDEX r = 0; r < runs.runCount; ++r) {
      const VectorPtr& tail = static_cast<const Tail*>(states[r])->values;
      tailAt[static_cast<size_t>(r)] = source->size();
      if (tail && tail->size() > 0 && !source->append(tail)) refuseType();
    }
    const INDEX rowsAt = source->size();
    if (!source->append(inputs[0])) refuseType();
    // Row i of a run takes the value lag rows before it: the run's, or its tail's.
    std::vector<INDEX> at(static_cast<size_t>(runs.rows));
    std::vector<VectorPtr> tails(static_cast<size_t>(runs.runCount));
    std::vector<INDEX> kept;
    for (INDEX r = 0; r < runs.runCount; ++r) {
      const INDEX start = runs.starts[r], length = runs.starts[r + 1] - start;
      const VectorPtr& tail = static_cast<const Tail*>(states[r])->values;
      const INDEX tailSize = tail ? tail->size() : 0;
      // Position p of the key's values here: its tail's, then its rows in the batch.
      auto positionOf = [&](INDEX p) {
        return p < tailSize ? tailAt[static_cast<size_t>(r)] + p : rowsAt + runs.order[start + p - tailSize];
      };
      for (INDEX i = 0; i < length; ++i) {
        const INDEX p = tailSize + i - lag_;
        at[static_cast<size_t>(runs.order[start + i])] = p >= 0 ? positionOf(p) : -1;
      }
      const INDEX all = tailSize + length, keep = std::min<INDEX>(lag_, all);
      kept.clear();
      for (INDEX p = all - keep; p < all; ++p) kept.push_back(positionOf(p));
      tails[static_cast<size_t>(r)] = source->getByIndices(kept.data(), keep);
    }
    VectorPtr out = source->getByIndices(at.data(), runs.rows);
    for (INDEX r = 0; r < runs.runCount; ++r) static_cast<Tail*>(states[r])->values = std::move(tails[static_cast<size_t>(r)]);
    return out;
  }

 private:
  [[noreturn]] void refuseType() const {
    throwArgument(name_, name_ + " can't step values of type " + getDataTypeName(type_) + ".");
  }

  std::string name_;
  int type_;
  INDEX lag_;
};

KernelPtr shiftKernel(const char* name, const ConstantPtr& x, long long steps) {
  if (steps < 0 || steps > INT32_MAX || !x->isArray()) return KernelPtr();
  int type = x->getType();
  if (storageOf(type) == Storage::NONE) {
    // A matrix of such values is refused by the vector function.
    return x->isMatrix() ? KernelPtr() : std::make_shared<ValueShiftKernel>(name, type, static_cast<INDEX>(steps));
  }
  INDEX lag = static_cast<INDEX>(steps);
  return withStorage(type, name, [&](auto tag) -> KernelPtr {
    using T = decltype(tag);
    return makeKernel<T, T>(type, LagState<T>(lag),
                            [lag](LagState<T>& s, const T* const* in, INDEX n, T* out) { shiftStep(s, in[0], n, lag, out); });
  });
}

KernelPtr bindPrev(const char* name, const std::vector<ConstantPtr>& args) { return shiftKernel(name, args[0], 1); }

KernelPtr bindMove(const char* name, const std::vector<ConstantPtr>& args) {
  return shiftKernel(name, args[0], integerParam(name, "steps", args[1]));
}

KernelPtr bindDeltas(const char* name, const std::vector<ConstantPtr>& args) {
  int type = numericInput(name, args[0], true);
  // Differences of temporal values are plain counts of their unit.
  int resultType = storageOf(type) == Storage::INT && type != DT_INT     ? DT_INT
                   : storageOf(type) == Storage::LONG && type != DT_LONG ? DT_LONG
                                                                         : type;
  if (type == DT_BOOL) resultType = DT_CHAR;
  return withStorage(type, name, [&](auto tag) -> KernelPtr {
    using T = decltype(tag);
    return makeKernel<T, T>(resultType, PreviousState<T>(),
                            [](PreviousState<T>& s, const T* const* in, INDEX n, T* out) { differenceStep(s, in[0], n, out); });
  });
}

// ratios(X) and percentChange(X, [n=1]): DOUBLE results against the value `lag` before.
template <bool Percent>
KernelPtr bindLagged(const char* name, const std::vector<ConstantPtr>& args) {
  long long lag = 1;
  if (ConstantPtr lagArg = optionalArg(args, 1)) lag = integerParam(name, "n", lagArg);
  if (lag < 1 || lag > INT32_MAX) throwArgument(name, std::string("The lag of ") + name + " must be a positive integer.");
  int type = numericInput(name, args[0]);
  INDEX n = static_cast<INDEX>(lag);
  return withStorage(type, name, [&](auto tag) -> KernelPtr {
    using T = decltype(tag);
    return makeKernel<T, double>(DT_DOUBLE, LagState<T>(n), [n](LagState<T>& s, const T* const* in, INDEX rows, double* out) {
      if (Percent) laggedStep(s, in[0], rows, n, out, [](double a, double b) { return a / b - 1; });
      else laggedStep(s, in[0], rows, n, out, [](double a, double b) { return a / b; });
    });
  });
}

const KernelRegistrar registrars[] = {
    {"prev", 1, bindPrev},
    {"move", 1, bindMove},
    {"deltas", 1, bindDeltas},
    {"ratios", 1, bindLagged<false>},
    {"percentChange", 1, bindLagged<true>},
};

}  // namespace shift_step_kernels_detail

}  // namespace vlm::sequential
