/*
 * Turns the window arguments of a call into checked numbers and checks time columns before their
 * values are used. For times, checkedTimes tests the type first, then reads T as longs, then has
 * checkTimes test their order; timeColumn copies that result. Errors are raised under the calling
 * function's name.
 */
#include "engine/functions/sequential/window_parameters.h"

#include <climits>

#include "engine/functions/support/function_args.h"
#include "engine/functions/windows/window_kernels.h"
#include "engine/ops/operator_imp.h"

namespace vlm::sequential {

WindowParameters windowParameters(const char* name, const std::vector<ConstantPtr>& args, size_t windowIndex,
                                  size_t minIndex) {
  long long window = fnargs::integerParam(name, "window", args[windowIndex]);
  ConstantPtr minArg = fnargs::optionalArg(args, minIndex);
  long long minPeriods = minArg ? fnargs::integerParam(name, "minPeriods", minArg) : window;
  try {
    kernels::checkWindow(window, minPeriods);
  } catch (const RuntimeException& e) {
    // checkWindow is not told which function is running, so its message is raised again under
    // `name`.
    fnargs::throwArgument(name, e.message());
  }
  return {static_cast<INDEX>(window), static_cast<INDEX>(minPeriods)};
}

void checkTimeSeries(const std::string& name, const ConstantPtr& t) {
  int type = fnargs::numericInput(name, t, true);
  if (!t->isVector() || type == DT_FLOAT || type == DT_DOUBLE || type == DT_BOOL)
    fnargs::throwArgument(name, "T must be a temporal or integral vector.");
}

void checkNextTime(const std::string& name, long long previous, long long t) {
  if (isNullValue(t)) fnargs::throwArgument(name, "T must not hold nulls.");
  // Equal neighbours pass: 5, 5 is in order, 5, 4 is not.
  if (t < previous) fnargs::throwArgument(name, "T must be in ascending order.");
}

void checkTimes(const std::string& name, long long previous, const long long* t, INDEX n) {
  // One pass without branches; the rows again, one by one, for the error of the first
  // one that fails.
  bool ordered = true;
  // The first pass moves its own copy, because the second must start again from the original
  // `previous`: after 3, the times 4, 4, 2 clear `ordered`, and the second pass stops at the 2.
  long long before = previous;
  for (INDEX i = 0; i < n; ++i) {
    ordered &= (t[i] != LONG_NULL) & (t[i] >= before);
    before = t[i];
  }
  if (ordered) return;
  for (INDEX i = 0; i < n; ++i) {
    checkNextTime(name, previous, t[i]);
    previous = t[i];
  }
}

fnargs::TypedArray<long long> checkedTimes(const std::string& name, const ConstantPtr& t) {
  checkTimeSeries(name, t);
  fnargs::TypedArray<long long> in(t);
  // No long is below LLONG_MIN, so the first time can fail only as a null; an empty T passes.
  checkTimes(name, LLONG_MIN, in.data(), in.size());
  return in;
}

std::vector<long long> timeColumn(const std::string& name, const ConstantPtr& t) {
  fnargs::TypedArray<long long> in = checkedTimes(name, t);
  return std::vector<long long>(in.data(), in.data() + in.size());
}

long long timeWindowLength(const std::string& name, const ConstantPtr& t, const ConstantPtr& window) {
  long long length;
  if (window->isScalar() && window->getType() == DT_DURATION) {
    if (!isTemporalType(t->getType())) fnargs::throwArgument(name, "A duration window needs a temporal T.");
    // Added to time 0 of T's type, the duration becomes a count of T's units: 5m gives 300 where T
    // counts seconds.
    length = OperatorImp::add(Util::createTemporal(t->getType(), 0), window)->getLong();
  } else {
    length = fnargs::integerParam(name, "window", window);
  }
  // Both branches meet here, so a duration that comes to zero or less is refused like such an
  // integer.
  if (isNullValue(length) || length <= 0) fnargs::throwArgument(name, "window must be a positive integer or duration.");
  return length;
}

}  // namespace vlm::sequential
