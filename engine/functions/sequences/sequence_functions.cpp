// Builtin sequence functions: shifts, differences, ratios, null tests and fills.
#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/functions/sequential/step_kernel.h"
#include "engine/functions/sequences/sequence_kernels.h"
#include "engine/values/weighed_write.h"

namespace vlm::sequence_functions {

using namespace fnargs;

// X moved `steps` positions later (negative: earlier); vacated positions are null.
// Fixed-width vectors go through the typed kernel, other vectors through a gather.
ConstantPtr shifted(const char* name, const ConstantPtr& x, long long steps) {
  if (x->isScalar()) return steps == 0 ? x->getValue() : Util::createNullValue(x->getType());
  if (!x->isArray()) throwArgument(name, std::string(name) + " expects a vector.");
  int type = x->getType();
  if (storageOf(type) != Storage::NONE) {
    return withStorage(type, name, [&](auto tag) {
      using T = decltype(tag);
      TypedArray<T> in(x);
      return transformColumns<T>(x, in, type, [steps](const T* src, INDEX n, T* dst) { kernels::shiftValues(src, n, steps, dst); });
    });
  }
  if (x->isMatrix()) throwArgument(name, std::string(name) + " does not support a matrix of type " + getDataTypeName(type) + ".");
  INDEX n = x->size();
  std::vector<INDEX> positions(n);
  for (INDEX i = 0; i < n; ++i) {
    long long src = i - steps;
    positions[i] = src >= 0 && src < n ? static_cast<INDEX>(src) : -1;  // -1 reads as null
  }
  return static_cast<Vector*>(x.get())->getByIndices(positions.data(), n);
}

// prev, move by a non-negative number of steps, deltas, ratios and percentChange step
// a sequential kernel (engine/functions/sequential); other shifts (into the future, of
// scalars, of a matrix of values without fixed-width storage) go through shifted.
ConstantPtr prevFn(Heap*, std::vector<ConstantPtr>& args) {
  ConstantPtr out = sequential::tryKernel("prev", args);
  return out ? out : shifted("prev", args[0], 1);
}
ConstantPtr nextFn(Heap*, std::vector<ConstantPtr>& args) { return shifted("next", args[0], -1); }
ConstantPtr moveFn(Heap*, std::vector<ConstantPtr>& args) {
  ConstantPtr out = sequential::tryKernel("move", args);
  return out ? out : shifted("move", args[0], integerParam("move", "steps", args[1]));
}

ConstantPtr deltasFn(Heap*, std::vector<ConstantPtr>& args) { return sequential::applyKernel("deltas", args); }
ConstantPtr ratiosFn(Heap*, std::vector<ConstantPtr>& args) { return sequential::applyKernel("ratios", args); }
ConstantPtr percentChangeFn(Heap*, std::vector<ConstantPtr>& args) {
  return sequential::applyKernel("percentChange", args);
}

// Whether each element of the vector X is null, read a block at a time.
void readNullFlags(const ConstantPtr& x, char* flags) {
  INDEX n = x->size();
  for (long long start = 0; start < n; start += Util::BUF_SIZE) {
    int len = std::min<INDEX>(Util::BUF_SIZE, n - start);
    if (!x->isNull(start, len, flags + start))
      for (int k = 0; k < len; ++k) flags[start + k] = x->isNull(start + k);
  }
}

// Null fill of a vector without fixed-width storage (text ...): the fill kernel runs
// over element positions, then the elements are gathered (or, in place, written whole:
// weighed before the first write, so that the memory limit refuses the fill unchanged).
ConstantPtr fillByPositions(const char* name, const ConstantPtr& x, bool forward, bool inPlace, long long limit) {
  if (x->isMatrix()) throwArgument(name, std::string(name) + " does not support a matrix of type " + getDataTypeName(x->getType()) + ".");
  auto* vec = static_cast<Vector*>(x.get());
  INDEX n = vec->size();
  std::vector<char> flags(n);
  readNullFlags(x, flags.data());
  std::vector<int> positions(n), sources(n);
  for (INDEX i = 0; i < n; ++i) positions[i] = flags[i] ? INT_NULL : i;
  if (forward) kernels::forwardFill(positions.data(), n, limit, sources.data());
  else kernels::backwardFill(positions.data(), n, limit, sources.data());
  for (int& p : sources)
    if (p == INT_NULL) p = -1;  // stays null
  if (!inPlace) return vec->getByIndices(sources.data(), n);
  // The nulls that take a value (in positions) and where each comes from (in sources),
  // moved to the front of the two arrays.
  INDEX filled = 0;
  for (INDEX i = 0; i < n; ++i)
    if (flags[i] && sources[i] >= 0) {
      positions[filled] = i;
      sources[filled++] = sources[i];
    }
  if (!weighed_write::writeElements(*vec, positions.data(), *vec, sources.data(), filled))
    throwArgument(name, std::string(name) + " can't change this vector in place.");
  return x;
}

// Null fill forward or backward with an optional limit, into a copy or, for the
// "!" forms, into X itself.
template <bool Forward, bool InPlace>
ConstantPtr fillFn(Heap*, std::vector<ConstantPtr>& args) {
  const char* name = Forward ? (InPlace ? "ffill!" : "ffill") : "bfill!";
  const ConstantPtr& x = args[0];
  long long limit = -1;
  if (ConstantPtr limitArg = optionalArg(args, 1)) {
    limit = integerParam(name, "limit", limitArg);
    if (limit < 1) throwArgument(name, std::string("The limit of ") + name + " must be a positive integer.");
  }
  if (x->isScalar()) return x;
  if (x->isArray() && storageOf(x->getType()) == Storage::NONE) return fillByPositions(name, x, Forward, InPlace, limit);
  int type = numericInput(name, x, true);
  auto fill = [limit](const auto* src, INDEX n, auto* dst) {
    if (Forward) kernels::forwardFill(src, n, limit, dst);
    else kernels::backwardFill(src, n, limit, dst);
  };
  if (!InPlace) {
    return withStorage(type, name, [&](auto tag) {
      using T = decltype(tag);
      TypedArray<T> in(x);
      return transformColumns<T>(x, in, type, [&](const T* src, INDEX n, T* dst) { fill(src, n, dst); });
    });
  }
  auto* vec = static_cast<Vector*>(x.get());
  void* data = vec->getDataArray();
  if (!data) throwArgument(name, std::string(name) + " can only change a vector that owns its data in place.");
  withStorage(type, name, [&](auto tag) {
    using T = decltype(tag);
    T* p = static_cast<T*>(data);
    INDEX cols = x->isMatrix() ? x->columns() : 1, rows = cols ? x->size() / cols : 0;
    for (INDEX c = 0; c < cols; ++c) fill(p + static_cast<long long>(c) * rows, rows, p + static_cast<long long>(c) * rows);
    return 0;
  });
  return x;
}

// A BOOL of X's shape: whether each element is null (or, with `Valid`, is not).
template <bool Valid>
ConstantPtr nullTestFn(Heap*, std::vector<ConstantPtr>& args) {
  const ConstantPtr& x = args[0];
  if (x->isScalar()) return Util::createBool(x->isNull() != Valid);
  if (!x->isArray()) throwArgument(Valid ? "isValid" : "isNull", "The argument must be a scalar, vector or matrix.");
  INDEX n = x->size();
  VectorPtr out = newVector(DT_BOOL, n);
  char* flags = dataOf<char>(out);
  readNullFlags(x, flags);
  if (Valid)
    for (INDEX i = 0; i < n; ++i) flags[i] = !flags[i];
  out->setNullFlag(false);
  return shapedLike(x, out);
}

// X with its nulls replaced by Y (a scalar); the "!" form changes X itself.
template <bool InPlace>
ConstantPtr nullFillFn(Heap*, std::vector<ConstantPtr>& args) {
  const char* name = InPlace ? "nullFill!" : "nullFill";
  const ConstantPtr &x = args[0], &y = args[1];
  if (!y->isScalar()) throwArgument(name, std::string("The fill value of ") + name + " must be a scalar.");
  if (x->isScalar()) return x->isNull() ? y->getValue() : (InPlace ? x : x->getValue());
  if (!x->isArray()) throwArgument(name, std::string(name) + " expects a scalar, vector or matrix.");
  ConstantPtr target = InPlace ? x : x->getValue();
  static_cast<Vector*>(target.get())->replaceNull(y);
  return target;
}

const FunctionFlags SEQ = FunctionFlags::sequentialFn();
FunctionFlags sequentialMutating() {
  FunctionFlags f = FunctionFlags::valueMutatingFn({0});
  f.sequential = true;
  return f;
}

const FunctionRegistrar registrars[] = {
    {"bfill!", fillFn<false, true>, 1, 2, {"obj", "limit"}, sequentialMutating()},
    {"deltas", deltasFn, 1, 1, {"X"}, SEQ},
    {"ffill", fillFn<true, false>, 1, 2, {"obj", "limit"}, SEQ},
    {"ffill!", fillFn<true, true>, 1, 2, {"obj", "limit"}, sequentialMutating()},
    {"ifNull", nullFillFn<false>, 2, 2, {"X", "Y"}},
    {"isNull", nullTestFn<false>, 1, 1, {"X"}},
    {"isValid", nullTestFn<true>, 1, 1, {"X"}},
    {"move", moveFn, 2, 2, {"X", "steps"}, SEQ},
    {"next", nextFn, 1, 1, {"X"}, SEQ},
    {"nullFill", nullFillFn<false>, 2, 2, {"X", "Y"}},
    {"nullFill!", nullFillFn<true>, 2, 2, {"X", "Y"}, FunctionFlags::valueMutatingFn({0})},
    {"percentChange", percentChangeFn, 1, 2, {"X", "n"}, SEQ},
    {"prev", prevFn, 1, 1, {"X"}, SEQ},
    {"ratios", ratiosFn, 1, 1, {"X"}, SEQ},
};

}  // namespace vlm::sequence_functions
