// Builtin iteration functions, whose value at a row depends on their own earlier
// values (stateIterate, conditionalIterate, genericStateIterate, genericTStateIterate:
// the kernels of engine/functions/sequential/iterate_kernels.cpp, which the reactive
// state engine steps per key), and conditionalFilter, a row-wise test of each value
// against the values a per-row condition maps to.
#include "engine/functions/registry.h"
#include "engine/functions/sequential/step_kernel.h"
#include "engine/functions/support/function_args.h"
#include "engine/ops/operator_imp.h"
#include "engine/util/util.h"

namespace vlm::iteration_functions {

using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;

// The series arguments a[from .. from + count): the first a vector, the others a
// vector of its length or a scalar, which stands for every row.
void seriesArgs(const char* name, Args& a, size_t from, size_t count, const char* names) {
  const ConstantPtr& first = a[from];
  if (!first->isVector() || first->isMatrix()) throwArgument(name, std::string(names) + " must be vectors of the same length.");
  for (size_t i = from + 1; i < from + count; ++i) {
    if (a[i]->isScalar()) a[i] = Util::createRepeatingVector(a[i], first->size());
    else if (!a[i]->isVector() || a[i]->isMatrix() || a[i]->size() != first->size())
      throwArgument(name, std::string(names) + " must be vectors of the same length.");
  }
}

// The builtin body of an iteration function: its series checked, then its kernel.
template <const char* Name, size_t SeriesCount, const char* SeriesNames>
ConstantPtr iterationFn(Heap*, Args& a) {
  seriesArgs(Name, a, 0, SeriesCount, SeriesNames);
  return sequential::applyKernel(Name, a);
}

constexpr char stateIterate[] = "stateIterate", conditionalIterate[] = "conditionalIterate",
               genericStateIterate[] = "genericStateIterate", genericTStateIterate[] = "genericTStateIterate";
constexpr char xAndInitial[] = "X and initial", condAndTrueValue[] = "cond and trueValue",
               tXAndInitial[] = "T, X and initial";

// Whether element i of a Boolean result holds true (a scalar stands for every row).
bool isTrue(const ConstantPtr& v, INDEX i) {
  INDEX at = v->isScalar() ? 0 : i;
  return !v->isNull(at) && v->getBool(at);
}

// conditionalFilter(X, condition, filterMap): true where condition[i] is a key of
// filterMap and X[i] is the value, or one of the values, it maps to.
ConstantPtr conditionalFilterFn(Heap*, Args& a) {
  const ConstantPtr &x = a[0], &condition = a[1], &filterMap = a[2];
  if (filterMap->getForm() != DF_DICTIONARY) throwArgument("conditionalFilter", "filterMap must be a dictionary.");
  for (const ConstantPtr& v : {x, condition})
    if (!(v->isScalar() || (v->isVector() && !v->isMatrix())))
      throwArgument("conditionalFilter", "X and condition must be scalars or vectors of the same length.");
  bool scalar = x->isScalar() && condition->isScalar();
  INDEX n = x->isScalar() ? condition->size() : x->size();
  if (!condition->isScalar() && condition->size() != n)
    throwArgument("conditionalFilter", "X and condition must be scalars or vectors of the same length.");
  std::vector<char> pass(static_cast<size_t>(n), 0);
  ConstantPtr keys = filterMap->keys(), values = filterMap->values();
  for (INDEX k = 0; k < keys->size(); ++k) {
    ConstantPtr matches = OperatorImp::equal(condition, keys->get(k));
    ConstantPtr allowed = values->get(k);
    ConstantPtr member = OperatorImp::in(x, allowed->isScalar() ? ConstantPtr(Util::createRepeatingVector(allowed, 1)) : allowed);
    for (INDEX i = 0; i < n; ++i) pass[static_cast<size_t>(i)] |= isTrue(matches, i) && isTrue(member, i);
  }
  if (scalar) return Util::createBool(n > 0 && pass[0]);
  VectorPtr out = fnargs::newVector(DT_BOOL, n);
  std::copy(pass.begin(), pass.end(), fnargs::dataOf<char>(out));
  return out;
}

const FunctionRegistrar registrars[] = {
    {"conditionalFilter", conditionalFilterFn, 3, 3, {"X", "condition", "filterMap"}},
    {"conditionalIterate", iterationFn<conditionalIterate, 2, condAndTrueValue>, 3, 3, {"cond", "trueValue", "falseIterFunc"}, FunctionFlags::sequentialFn()},
    {"genericStateIterate", iterationFn<genericStateIterate, 2, xAndInitial>, 4, 4, {"X", "initial", "window", "func"}, FunctionFlags::sequentialFn()},
    {"genericTStateIterate", iterationFn<genericTStateIterate, 3, tXAndInitial>, 5, 5, {"T", "X", "initial", "window", "func"},
     FunctionFlags::sequentialFn()},
    {"stateIterate", iterationFn<stateIterate, 2, xAndInitial>, 5, 5, {"X", "initial", "initialWindow", "iterateFunc", "combineCoeff"},
     FunctionFlags::sequentialFn()},
};

}  // namespace vlm::iteration_functions
