// Builtin TopN window functions: in each moving window (the `window` rows ending at
// i) the rows with the `top` smallest (ascending, the default) or largest values of
// the sorting column S are chosen, and the statistic is taken over X (and Y) at those
// rows. Rows whose S is null are never chosen; nulls in X are skipped. Among equal
// S values the latest rows are chosen first unless tiesMethod is "oldest".
#include <cmath>

#include "engine/functions/support/breadth_support.h"
#include "engine/functions/windows/range_window.h"
#include "engine/functions/support/reduce_kernels.h"
#include "engine/functions/registry.h"
#include "engine/functions/windows/window_apply.h"

namespace vlm::topn_functions {

using namespace breadth;
using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;

struct TopNArgs {
  INDEX window = 0, top = 0;
  bool ascending = true, oldestFirst = false;
};

// window, top, [ascending], [tiesMethod] from args[at] on.
TopNArgs topNArgs(const char* name, const Args& a, size_t at) {
  TopNArgs t;
  t.window = windowParam(name, "window", a[at]);
  t.top = windowParam(name, "top", a[at + 1]);
  if (auto v = fnargs::optionalArg(a, at + 2)) t.ascending = fnargs::boolParam(name, "ascending", v);
  if (auto v = fnargs::optionalArg(a, at + 3)) {
    std::string m = fnargs::stringParam(name, "tiesMethod", v);
    if (m != "oldest" && m != "latest") throwArgument(name, "tiesMethod must be \"oldest\" or \"latest\".");
    t.oldestFirst = m == "oldest";
  }
  return t;
}

// stat(rows) for each window's chosen rows.
template <class Stat>
ConstantPtr overTopRows(const char* name, const range_window::OrderKeys& s, const TopNArgs& t, Stat stat) {
  INDEX n = s.size();
  std::vector<INDEX> start = range_window::countWindowStarts(n, t.window);
  std::vector<double> out(static_cast<size_t>(n));
  for (INDEX i = 0; i < n; ++i) {
    std::vector<INDEX> rows = range_window::topPositions(s, start[i], i, t.top, t.ascending, t.oldestFirst);
    out[i] = rows.empty() ? DOUBLE_NULL : stat(rows);
  }
  return doubleVector(out);
}

void checkLength(const char* name, const ConstantPtr& v, size_t n) {
  if (!v->isVector()) throwArgument(name, std::string(name) + " expects vectors.");
  if (static_cast<size_t>(v->size()) != n)
    throwArgument(name, "The vectors given to " + std::string(name) + " must have the same length.");
}

std::vector<double> sameLength(const char* name, const ConstantPtr& v, size_t n) {
  checkLength(name, v, n);
  return allValues(name, v);
}

// The sorting column S, compared in its own type.
range_window::OrderKeys sortingKeys(const char* name, const ConstantPtr& v, size_t n) {
  checkLength(name, v, n);
  return range_window::OrderKeys(name, v);
}

// The values of x at rows, non-null only.
std::vector<double> pick(const std::vector<double>& x, const std::vector<INDEX>& rows) {
  std::vector<double> out;
  for (INDEX r : rows)
    if (!isNullValue(x[r])) out.push_back(x[r]);
  return out;
}

// One-series statistics: mXTopN(X, S, window, top, [ascending], [tiesMethod]).
enum class Single { SUM, AVG, STD, STDP, VAR, VARP };
template <Single K>
ConstantPtr singleFn(Heap*, Args& a) {
  static const char* names[] = {"msumTopN", "mavgTopN", "mstdTopN", "mstdpTopN", "mvarTopN", "mvarpTopN"};
  const char* name = names[static_cast<int>(K)];
  std::vector<double> x = sameLength(name, a[0], static_cast<size_t>(a[0]->size()));
  const range_window::OrderKeys s = sortingKeys(name, a[1], x.size());
  TopNArgs t = topNArgs(name, a, 2);
  return overTopRows(name, s, t, [&](const std::vector<INDEX>& rows) {
    std::vector<double> v = pick(x, rows);
    INDEX c = static_cast<INDEX>(v.size());
    switch (K) {
      case Single::SUM: return kernels::sumOrNull(v.data(), c);
      case Single::AVG: return kernels::meanOf(v.data(), c);
      case Single::VAR:
      case Single::VARP: return kernels::varianceOf(v.data(), c, K == Single::VAR);
      default: {
        double var = kernels::varianceOf(v.data(), c, K == Single::STD);
        return isNullValue(var) ? DOUBLE_NULL : std::sqrt(var);
      }
    }
  });
}

// mpercentileTopN(X, S, percent, window, top, [ascending], [tiesMethod]).
ConstantPtr mpercentileTopNFn(Heap*, Args& a) {
  std::vector<double> x = sameLength("mpercentileTopN", a[0], static_cast<size_t>(a[0]->size()));
  const range_window::OrderKeys s = sortingKeys("mpercentileTopN", a[1], x.size());
  double percent = fnargs::doubleParam("mpercentileTopN", "percent", a[2]);
  if (!(percent >= 0 && percent <= 100)) throwArgument("mpercentileTopN", "percent must be between 0 and 100.");
  TopNArgs t = topNArgs("mpercentileTopN", a, 3);
  return overTopRows("mpercentileTopN", s, t, [&](const std::vector<INDEX>& rows) {
    std::vector<double> v = pick(x, rows);
    return kernels::quantileOf(v.data(), static_cast<INDEX>(v.size()), percent / 100, kernels::Interpolation::LINEAR);
  });
}

// Two-series statistics: mcorrTopN / mcovarTopN / mwsumTopN(X, Y, S, ...) and
// mbetaTopN(Y, X, S, ...), over the chosen rows where both are non-null.
enum class Pair { CORR, COVAR, BETA, WSUM };
template <Pair K>
ConstantPtr pairFn(Heap*, Args& a) {
  static const char* names[] = {"mcorrTopN", "mcovarTopN", "mbetaTopN", "mwsumTopN"};
  const char* name = names[static_cast<int>(K)];
  std::vector<double> x = sameLength(name, a[0], static_cast<size_t>(a[0]->size()));
  std::vector<double> y = sameLength(name, a[1], x.size());
  const range_window::OrderKeys s = sortingKeys(name, a[2], x.size());
  TopNArgs t = topNArgs(name, a, 3);
  return overTopRows(name, s, t, [&](const std::vector<INDEX>& rows) {
    std::vector<double> u, v;
    for (INDEX r : rows) u.push_back(x[r]), v.push_back(y[r]);
    INDEX c = static_cast<INDEX>(u.size());
    switch (K) {
      case Pair::CORR: return kernels::correlationOf(u.data(), v.data(), c);
      case Pair::COVAR: return kernels::covarianceOf(u.data(), v.data(), c);
      case Pair::BETA: return kernels::betaOf(u.data(), v.data(), c);
      default: return kernels::weightedSum(u.data(), v.data(), c);
    }
  });
}

// aggrTopN(func, funcArgs, sortingCol, top, [ascending=true]): func over the rows with
// the `top` smallest (largest) sorting values; top may be a fraction in (0, 1) of the rows.
ConstantPtr aggrTopNFn(Heap* heap, Args& a) {
  FunctionDefPtr func = window_apply::functionArg("aggrTopN", a[0]);
  INDEX n;
  std::vector<ConstantPtr> args = window_apply::splitArgs("aggrTopN", a[1], n);
  const range_window::OrderKeys s("aggrTopN", a[2]);
  if (n >= 0 && s.size() != n) throwArgument("aggrTopN", "funcArgs and sortingCol must have the same length.");
  double topArg = fnargs::doubleParam("aggrTopN", "top", a[3]);
  INDEX top;
  if (topArg > 0 && topArg < 1) top = static_cast<INDEX>(std::ceil(topArg * static_cast<double>(s.size())));
  else if (topArg >= 1 && std::trunc(topArg) == topArg) top = static_cast<INDEX>(topArg);
  else throwArgument("aggrTopN", "top must be a positive integer or a fraction between 0 and 1.");
  ConstantPtr ascArg = fnargs::optionalArg(a, 4);
  bool ascending = ascArg ? fnargs::boolParam("aggrTopN", "ascending", ascArg) : true;
  std::vector<INDEX> rows = range_window::topPositions(s, 0, s.size() - 1, top, ascending, true);
  return window_apply::applyOnRows(heap, func, args, rows);
}

// Order-dependent: a value depends on other rows.
const FunctionFlags SEQ = FunctionFlags::sequentialFn();

const FunctionRegistrar registrars[] = {
    {"aggrTopN", aggrTopNFn, 4, 5, {"func", "funcArgs", "sortingCol", "top", "ascending"}},
    {"mavgTopN", singleFn<Single::AVG>, 4, 6, {"X", "S", "window", "top", "ascending", "tiesMethod"}, SEQ},
    {"mbetaTopN", pairFn<Pair::BETA>, 5, 7, {"Y", "X", "S", "window", "top", "ascending", "tiesMethod"}, SEQ},
    {"mcorrTopN", pairFn<Pair::CORR>, 5, 7, {"X", "Y", "S", "window", "top", "ascending", "tiesMethod"}, SEQ},
    {"mcovarTopN", pairFn<Pair::COVAR>, 5, 7, {"X", "Y", "S", "window", "top", "ascending", "tiesMethod"}, SEQ},
    {"mpercentileTopN", mpercentileTopNFn, 5, 7, {"X", "S", "percent", "window", "top", "ascending", "tiesMethod"}, SEQ},
    {"mstdTopN", singleFn<Single::STD>, 4, 6, {"X", "S", "window", "top", "ascending", "tiesMethod"}, SEQ},
    {"mstdpTopN", singleFn<Single::STDP>, 4, 6, {"X", "S", "window", "top", "ascending", "tiesMethod"}, SEQ},
    {"msumTopN", singleFn<Single::SUM>, 4, 6, {"X", "S", "window", "top", "ascending", "tiesMethod"}, SEQ},
    {"mvarTopN", singleFn<Single::VAR>, 4, 6, {"X", "S", "window", "top", "ascending", "tiesMethod"}, SEQ},
    {"mvarpTopN", singleFn<Single::VARP>, 4, 6, {"X", "S", "window", "top", "ascending", "tiesMethod"}, SEQ},
    {"mwsumTopN", pairFn<Pair::WSUM>, 5, 7, {"X", "Y", "S", "window", "top", "ascending", "tiesMethod"}, SEQ},
};

}  // namespace vlm::topn_functions
