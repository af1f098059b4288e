// Builtin cumulative and sequence functions: positive streaks, first / last values
// that are not null (or not a given value), group sums whose membership changes
// over time, bar counts, change flags, peaks and valleys, and weighted covariance.
#include <algorithm>
#include <cmath>

#include "engine/functions/support/breadth_support.h"
#include "engine/functions/registry.h"

namespace vlm::sequence_breadth_functions {

using namespace breadth;
using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;

std::vector<double> seriesArg(const char* name, const ConstantPtr& x) {
  if (!x->isVector()) throwArgument(name, std::string(name) + " expects a vector.");
  return allValues(name, x);
}

// The length of the run of consecutive positive values ending at each position (0 at
// a value that is not positive, or null).
std::vector<int> positiveRuns(const std::vector<double>& x) {
  std::vector<int> out(x.size());
  int run = 0;
  for (size_t i = 0; i < x.size(); ++i) out[i] = run = !isNullValue(x[i]) && x[i] > 0 ? run + 1 : 0;
  return out;
}

ConstantPtr cumPositiveStreakFn(Heap*, Args& a) { return intVector(positiveRuns(seriesArg("cumPositiveStreak", a[0]))); }

ConstantPtr maxPositiveStreakFn(Heap*, Args& a) {
  std::vector<int> runs = positiveRuns(seriesArg("maxPositiveStreak", a[0]));
  return Util::createInt(runs.empty() ? 0 : *std::max_element(runs.begin(), runs.end()));
}

// cumfirstNot / cumlastNot(X, [k]): the first / last element so far that is neither
// null nor k, of X's type.
template <bool First>
ConstantPtr cumNotFn(Heap*, Args& a) {
  const char* name = First ? "cumfirstNot" : "cumlastNot";
  const ConstantPtr& x = a[0];
  if (!x->isVector()) throwArgument(name, std::string(name) + " expects a vector.");
  ConstantPtr k = fnargs::optionalArg(a, 1);
  std::vector<int> positions(static_cast<size_t>(x->size()), -1);
  int found = -1;
  for (INDEX i = 0; i < x->size(); ++i) {
    bool usable = !x->isNull(i) && (!k || x->get(i)->getString() != k->getString());
    if (usable && (!First || found < 0)) found = static_cast<int>(i);
    positions[i] = found;
  }
  return x->get(ConstantPtr(intVector(positions)));
}

// Group members as integers 0 .. groupCount - 1 (null: no group).
std::vector<long long> memberships(const char* name, const ConstantPtr& m, long long groups) {
  std::vector<double> v = seriesArg(name, m);
  std::vector<long long> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (isNullValue(v[i])) {
      out[i] = -1;
      continue;
    }
    if (v[i] < 0 || v[i] >= groups || std::trunc(v[i]) != v[i])
      throwArgument(name, "A membership must be an integer between 0 and groupCount - 1.");
    out[i] = static_cast<long long>(v[i]);
  }
  return out;
}

// dynamicGroupCumsum(cumValue, prevCumValue, membership, prevMembership, groupCount):
// each row moves an item whose running value was prevCumValue in group
// prevMembership to the value cumValue in group membership; the result holds one
// column per group with each group's total after the row (a tuple of DOUBLE vectors).
// dynamicGroupCumcount(membership, prevMembership, groupCount) counts the items.
template <bool Count>
ConstantPtr dynamicGroupFn(Heap*, Args& a) {
  const char* name = Count ? "dynamicGroupCumcount" : "dynamicGroupCumsum";
  size_t at = Count ? 0 : 2;
  long long groups = countParam(name, "groupCount", a[at + 2], 1);
  if (groups > 100000) throwArgument(name, "groupCount must not exceed 100000.");
  std::vector<long long> member = memberships(name, a[at], groups), prevMember = memberships(name, a[at + 1], groups);
  std::vector<double> value(member.size(), 1.0), prevValue(member.size(), 1.0);
  if (!Count) value = seriesArg(name, a[0]), prevValue = seriesArg(name, a[1]);
  if (value.size() != member.size() || prevValue.size() != member.size() || prevMember.size() != member.size())
    throwArgument(name, "The vectors given to " + std::string(name) + " must have the same length.");
  std::vector<double> totals(static_cast<size_t>(groups), 0.0);
  std::vector<std::vector<double>> columns(static_cast<size_t>(groups), std::vector<double>(member.size()));
  for (size_t i = 0; i < member.size(); ++i) {
    if (prevMember[i] >= 0 && !isNullValue(prevValue[i])) totals[prevMember[i]] -= prevValue[i];
    if (member[i] >= 0 && !isNullValue(value[i])) totals[member[i]] += value[i];
    for (long long g = 0; g < groups; ++g) columns[g][i] = totals[g];
  }
  std::vector<ConstantPtr> out;
  for (const auto& c : columns) out.push_back(doubleVector(c));
  return Util::createVectorFrom(DT_ANY, out);
}

// sumbars(X, Y): for each position, how many values counted back from it (itself
// included) it takes for their sum to reach Y; null when all of them do not.
ConstantPtr sumbarsFn(Heap*, Args& a) {
  std::vector<double> x = seriesArg("sumbars", a[0]);
  std::vector<double> y = a[1]->isScalar() ? std::vector<double>(x.size(), fnargs::doubleParam("sumbars", "Y", a[1])) : seriesArg("sumbars", a[1]);
  if (y.size() != x.size()) throwArgument("sumbars", "X and Y must have the same length.");
  std::vector<int> out(x.size(), INT_NULL);
  for (size_t i = 0; i < x.size(); ++i) {
    if (isNullValue(y[i])) continue;
    double sum = 0;
    for (size_t j = i + 1; j-- > 0;) {
      if (!isNullValue(x[j])) sum += x[j];
      if (sum >= y[i]) {
        out[i] = static_cast<int>(i - j + 1);
        break;
      }
    }
  }
  return intVector(out);
}

// valueChanged(X, [mode="prev"]): BOOL, whether each element differs from the one before
// ("prev"), after ("next"), either neighbour ("either") or both ("both"). A missing
// neighbour counts as no change; null equals null.
ConstantPtr valueChangedFn(Heap*, Args& a) {
  const ConstantPtr& x = a[0];
  if (!x->isVector()) throwArgument("valueChanged", "valueChanged expects a vector.");
  ConstantPtr modeArg = fnargs::optionalArg(a, 1);
  std::string mode = modeArg ? fnargs::stringParam("valueChanged", "mode", modeArg) : "prev";
  if (mode != "prev" && mode != "next" && mode != "either" && mode != "both")
    throwArgument("valueChanged", "mode must be \"prev\", \"next\", \"either\" or \"both\".");
  INDEX n = x->size();
  auto differs = [&](INDEX i, INDEX j) {
    if (x->isNull(i) || x->isNull(j)) return x->isNull(i) != x->isNull(j);
    return x->getString(i) != x->getString(j);
  };
  VectorPtr out = fnargs::newVector(DT_BOOL, n);
  char* dst = fnargs::dataOf<char>(out);
  for (INDEX i = 0; i < n; ++i) {
    bool prev = i > 0 && differs(i, i - 1), next = i + 1 < n && differs(i, i + 1);
    dst[i] = mode == "prev" ? prev : mode == "next" ? next : mode == "either" ? (prev || next) : (prev && next);
  }
  return out;
}

// isPeak / isValley(X, [strict=true]): BOOL, whether each value is above (below) both
// neighbours. With strict false a flat top (bottom) counts too, at its middle
// position (the left one of the two middles).
template <bool Peak>
ConstantPtr extremumFn(Heap*, Args& a) {
  const char* name = Peak ? "isPeak" : "isValley";
  std::vector<double> x = seriesArg(name, a[0]);
  ConstantPtr strictArg = fnargs::optionalArg(a, 1);
  bool strict = strictArg ? fnargs::boolParam(name, "strict", strictArg) : true;
  size_t n = x.size();
  VectorPtr out = fnargs::newVector(DT_BOOL, static_cast<INDEX>(n));
  char* dst = fnargs::dataOf<char>(out);
  std::fill(dst, dst + n, 0);
  auto above = [](double u, double v) { return Peak ? u > v : u < v; };
  for (size_t i = 1; i + 1 < n; ++i) {
    if (isNullValue(x[i]) || isNullValue(x[i - 1]) || !above(x[i], x[i - 1])) continue;
    size_t end = i;
    if (!strict)
      while (end + 1 < n && x[end + 1] == x[i]) ++end;
    if (end + 1 < n && !isNullValue(x[end + 1]) && above(x[i], x[end + 1])) dst[i + (end - i) / 2] = 1;
  }
  return out;
}

// wcovar(X, Y, W): covariance of X and Y weighted by W over the complete triples,
// with numpy's correction for analytic weights: sum w (x - mx)(y - my) / (V1 - V2 / V1),
// V1 = sum w, V2 = sum w^2.
ConstantPtr wcovarFn(Heap*, Args& a) {
  std::vector<double> x = seriesArg("wcovar", a[0]), y = seriesArg("wcovar", a[1]), w = seriesArg("wcovar", a[2]);
  if (x.size() != y.size() || x.size() != w.size()) throwArgument("wcovar", "X, Y and W must have the same length.");
  double v1 = 0, v2 = 0, mx = 0, my = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (isNullValue(x[i]) || isNullValue(y[i]) || isNullValue(w[i])) continue;
    if (w[i] < 0) throwArgument("wcovar", "The weights must not be negative.");
    v1 += w[i], v2 += w[i] * w[i], mx += w[i] * x[i], my += w[i] * y[i];
  }
  if (!(v1 > 0)) return Util::createNullConstant(DT_DOUBLE);
  mx /= v1, my /= v1;
  double s = 0;
  for (size_t i = 0; i < x.size(); ++i)
    if (!isNullValue(x[i]) && !isNullValue(y[i]) && !isNullValue(w[i])) s += w[i] * (x[i] - mx) * (y[i] - my);
  double denom = v1 - v2 / v1;
  return Util::createDouble(denom > 0 ? s / denom : DOUBLE_NULL);
}

// Order-dependent: a value depends on other rows.
const FunctionFlags SEQ = FunctionFlags::sequentialFn();

const FunctionRegistrar registrars[] = {
    {"cumPositiveStreak", cumPositiveStreakFn, 1, 1, {"X"}, SEQ},
    {"cumfirstNot", cumNotFn<true>, 1, 2, {"X", "k"}, SEQ},
    {"cumlastNot", cumNotFn<false>, 1, 2, {"X", "k"}, SEQ},
    {"dynamicGroupCumcount", dynamicGroupFn<true>, 3, 3, {"membership", "prevMembership", "groupCount"}},
    {"dynamicGroupCumsum", dynamicGroupFn<false>, 5, 5, {"cumValue", "prevCumValue", "membership", "prevMembership", "groupCount"}},
    {"isPeak", extremumFn<true>, 1, 2, {"X", "strict"}, SEQ},
    {"isValley", extremumFn<false>, 1, 2, {"X", "strict"}, SEQ},
    {"maxPositiveStreak", maxPositiveStreakFn, 1, 1, {"X"}},
    {"sumbars", sumbarsFn, 2, 2, {"X", "Y"}, SEQ},
    {"valueChanged", valueChangedFn, 1, 2, {"X", "mode"}, SEQ},
    {"wcovar", wcovarFn, 3, 3, {"X", "Y", "W"}},
};

}  // namespace vlm::sequence_breadth_functions
