// zigzag(X, change, [percent=true], [lastExtreme=true]): the swing points of a price
// series, as the zigzag indicator of technical analysis draws them. X is a numeric
// vector, or a tuple (high, low) of two: peaks are read from the highs and troughs from
// the lows. A swing ends once the price moves back from its extreme by at least
// `change` (percent of the extreme, or price units with percent=false); the extreme is
// then a pivot. The result holds each pivot's price at its position and null
// elsewhere; the extreme of the last, unfinished swing is marked too unless lastExtreme
// is false. Null prices are skipped.
#include <cmath>

#include "engine/functions/registry.h"
#include "engine/functions/support/breadth_support.h"
#include "engine/functions/support/function_args.h"

namespace vlm::zigzag_functions {

using fnargs::throwArgument;
using Series = std::vector<double>;

Series zigzag(const Series& high, const Series& low, double change, bool percent, bool lastExtreme) {
  size_t n = high.size();
  Series out(n, DOUBLE_NULL);
  // How far a price must come back from the extreme `ref` to end a swing.
  auto reach = [&](double ref) { return percent ? std::fabs(ref) * change / 100.0 : change; };
  int trend = 0;  // 1 rising (the candidate is a peak), -1 falling (a trough), 0 not yet known
  long long peak = -1, trough = -1;  // the candidates: while trend is 0 both are followed
  for (size_t i = 0; i < n; ++i) {
    double h = high[i], l = low[i];
    if (isNullValue(h) || isNullValue(l)) continue;
    long long at = static_cast<long long>(i);
    if (trend >= 0 && (peak < 0 || h > high[peak])) peak = at;
    if (trend <= 0 && (trough < 0 || l < low[trough])) trough = at;
    if (trend >= 0 && peak != at && l <= high[peak] - reach(high[peak])) {
      if (trend == 0 && trough < peak) out[trough] = low[trough];
      out[peak] = high[peak];
      trend = -1;
      trough = at;
    } else if (trend <= 0 && trough != at && h >= low[trough] + reach(low[trough])) {
      if (trend == 0 && peak < trough) out[peak] = high[peak];
      out[trough] = low[trough];
      trend = 1;
      peak = at;
    }
  }
  if (lastExtreme) {
    if (trend > 0) out[peak] = high[peak];
    if (trend < 0) out[trough] = low[trough];
  }
  return out;
}

ConstantPtr zigzagFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* name = "zigzag";
  Series high, low;
  if (a[0]->isVector() && a[0]->getType() == DT_ANY) {
    if (a[0]->size() != 2) throwArgument(name, "zigzag: X must be a price vector or a tuple (high, low).");
    high = breadth::allValues(name, a[0]->get(0));
    low = breadth::allValues(name, a[0]->get(1));
    if (high.size() != low.size()) throwArgument(name, "zigzag: high and low must have the same length.");
  } else {
    if (!a[0]->isVector()) throwArgument(name, "zigzag: X must be a price vector or a tuple (high, low).");
    high = low = breadth::allValues(name, a[0]);
  }
  double change = fnargs::doubleParam(name, "change", a[1]);
  if (!(change > 0) || !std::isfinite(change)) throwArgument(name, "zigzag: change must be positive.");
  ConstantPtr percentArg = fnargs::optionalArg(a, 2), lastArg = fnargs::optionalArg(a, 3);
  bool percent = percentArg ? fnargs::boolParam(name, "percent", percentArg) : true;
  bool lastExtreme = lastArg ? fnargs::boolParam(name, "lastExtreme", lastArg) : true;
  return breadth::doubleVector(zigzag(high, low, change, percent, lastExtreme));
}

const FunctionRegistrar registrars[] = {
    {"zigzag", zigzagFn, 2, 4, {"X", "change", "percent", "lastExtreme"}, FunctionFlags::sequentialFn()},
};

}  // namespace vlm::zigzag_functions
