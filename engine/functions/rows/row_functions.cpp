// Builtin row functions: a statistic across the columns of each row. The rows come
// from a matrix, an array vector, a table, a tuple of vectors, or several vectors of
// one length and scalars (see row_source.h).
// Nulls are skipped as in the aggregates; a row of no non-null value gives null.
#include <cmath>

#include "engine/functions/support/function_args.h"
#include "engine/functions/support/reduce_kernels.h"
#include "engine/functions/registry.h"
#include "engine/functions/rows/row_source.h"

namespace vlm::row_functions {

using namespace fnargs;

using row_source::perRow;

// The name passed to perRow repeats the registered one and has to be kept in step with the table
// at the end by hand.
ConstantPtr rowSumFn(Heap*, std::vector<ConstantPtr>& a) {
  return perRow<double>("rowSum", a, DT_DOUBLE, [](const double* v, INDEX n) { return kernels::sumOrNull(v, n); });
}

// The last argument is the power: the row {1, 2, 3} gives 1 + 4 + 9 = 14.
ConstantPtr rowSum2Fn(Heap*, std::vector<ConstantPtr>& a) {
  return perRow<double>("rowSum2", a, DT_DOUBLE, [](const double* v, INDEX n) { return kernels::sumOfPowersOrNull(v, n, 2); });
}

ConstantPtr rowProdFn(Heap*, std::vector<ConstantPtr>& a) {
  return perRow<double>("rowProd", a, DT_DOUBLE, [](const double* v, INDEX n) { return kernels::productOrNull(v, n); });
}

ConstantPtr rowAvgFn(Heap*, std::vector<ConstantPtr>& a) {
  return perRow<double>("rowAvg", a, DT_DOUBLE, [](const double* v, INDEX n) { return kernels::meanOf(v, n); });
}

// A count is a whole number, so the template type and the result type change together to int and
// DT_INT; changing just one would make them disagree.
ConstantPtr rowCountFn(Heap*, std::vector<ConstantPtr>& a) {
  return perRow<int>("rowCount", a, DT_INT, [](const double* v, INDEX n) { return kernels::countValid(v, n); });
}

// Max is a template parameter because the body must convert to a plain function pointer,
// SystemFunctionBody, which can't carry a captured flag.
template <bool Max>
ConstantPtr rowExtremeFn(Heap*, std::vector<ConstantPtr>& a) {
  return perRow<double>(Max ? "rowMax" : "rowMin", a, DT_DOUBLE,
                        [](const double* v, INDEX n) { return Max ? kernels::maxValid(v, n) : kernels::minValid(v, n); });
}

// The two flags give four functions: Sample chooses between the sample and the population form,
// Root between deviation and variance. The row {1, 3} has sample variance 2 and population
// variance 1.
template <bool Sample, bool Root>
ConstantPtr rowSpreadFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = Sample ? (Root ? "rowStd" : "rowVar") : (Root ? "rowStdp" : "rowVarp");
  return perRow<double>(name, a, DT_DOUBLE, [](const double* v, INDEX n) {
    double var = kernels::varianceOf(v, n, Sample);
    // The null test comes before the root, so a row without a variance stays null instead of
    // becoming the root of the null's stored value.
    return Root && !isNullValue(var) ? std::sqrt(var) : var;
  });
}

// Both statistics take the same arguments, so they share one body; Kurtosis selects the kernel and
// the matching name.
template <bool Kurtosis>
ConstantPtr rowShapeFn(Heap*, std::vector<ConstantPtr>& a) {
  return perRow<double>(Kurtosis ? "rowKurtosis" : "rowSkew", a, DT_DOUBLE, [](const double* v, INDEX n) {
    return Kurtosis ? kernels::kurtosisOf(v, n, true) : kernels::skewnessOf(v, n, true);
  });
}

// The column of each row's largest / smallest value (first, or last when `Last`).
template <bool Max, bool Last>
ConstantPtr rowExtremeIndexFn(Heap*, std::vector<ConstantPtr>& a) {
  // Last matters only for ties: in the row {3, 7, 7} rowImax picks the first 7 and rowImaxLast the
  // second.
  const char* name = Max ? (Last ? "rowImaxLast" : "rowImax") : (Last ? "rowIminLast" : "rowImin");
  return perRow<int>(name, a, DT_INT, [](const double* v, INDEX n) {
    INDEX at = Max ? kernels::indexOfMax(v, n, Last) : kernels::indexOfMin(v, n, Last);
    // A negative index is the kernels' sign for no result and must not reach script as a column
    // number, so it is turned into a null.
    return at < 0 ? INT_NULL : at;
  });
}

// A new instantiation of a template above is reachable from script only once it has a line here.
// The flags are left at their defaults: no argument is declared as changed, and a result is
// required, so an empty one makes SystemFunction::callImpl throw.
const FunctionRegistrar registrars[] = {
    {"rowAvg", rowAvgFn, 1, INT32_MAX, {"args"}},
    {"rowCount", rowCountFn, 1, INT32_MAX, {"args"}},
    {"rowImax", rowExtremeIndexFn<true, false>, 1, INT32_MAX, {"args"}},
    {"rowImaxLast", rowExtremeIndexFn<true, true>, 1, INT32_MAX, {"args"}},
    {"rowImin", rowExtremeIndexFn<false, false>, 1, INT32_MAX, {"args"}},
    {"rowIminLast", rowExtremeIndexFn<false, true>, 1, INT32_MAX, {"args"}},
    {"rowKurtosis", rowShapeFn<true>, 1, INT32_MAX, {"args"}},
    {"rowMax", rowExtremeFn<true>, 1, INT32_MAX, {"args"}},
    {"rowMin", rowExtremeFn<false>, 1, INT32_MAX, {"args"}},
    {"rowProd", rowProdFn, 1, INT32_MAX, {"args"}},
    {"rowSkew", rowShapeFn<false>, 1, INT32_MAX, {"args"}},
    {"rowStd", rowSpreadFn<true, true>, 1, INT32_MAX, {"args"}},
    {"rowStdp", rowSpreadFn<false, true>, 1, INT32_MAX, {"args"}},
    {"rowSum", rowSumFn, 1, INT32_MAX, {"args"}},
    {"rowSum2", rowSum2Fn, 1, INT32_MAX, {"args"}},
    {"rowVar", rowSpreadFn<true, false>, 1, INT32_MAX, {"args"}},
    {"rowVarp", rowSpreadFn<false, false>, 1, INT32_MAX, {"args"}},
};

}  // namespace vlm::row_functions
