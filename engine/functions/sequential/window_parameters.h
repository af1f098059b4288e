// The window parameters of the moving functions, checked as every one of them checks
// them: mfunc(X, window, [minPeriods]) and the other argument positions.
#pragma once

#include <string>
#include <vector>

#include "engine/functions/support/function_args.h"
#include "engine/values/constant.h"

namespace vlm::sequential {

struct WindowParameters {
  INDEX window;
  INDEX minPeriods;  // defaults to the window
};

// The window at args[windowIndex] and the optional minPeriods at args[minIndex];
// errors name the function: "The window size must be a positive integer." and
// "minPeriods must be between 1 and the window size <w>.".
WindowParameters windowParameters(const char* name, const std::vector<ConstantPtr>& args, size_t windowIndex,
                                  size_t minIndex);

// ---- time windows: the window at row i holds the rows whose time lies in (T[i] - length, T[i]]

// Checks that T is a temporal or integral vector: "T must be a temporal or integral vector.".
void checkTimeSeries(const std::string& name, const ConstantPtr& t);
// T as longs, checked ascending and free of nulls ("T must not hold nulls.", "T must be
// in ascending order."): a copy, or T's own values (checkedTimes).
std::vector<long long> timeColumn(const std::string& name, const ConstantPtr& t);
fnargs::TypedArray<long long> checkedTimes(const std::string& name, const ConstantPtr& t);
// The check of one time after `previous` (LLONG_MIN before the first), with the errors
// of timeColumn; and of the times t[0 .. n) after `previous`.
void checkNextTime(const std::string& name, long long previous, long long t);
void checkTimes(const std::string& name, long long previous, const long long* t, INDEX n);
// The window length in T's unit: a positive integer or a duration (3d, 5m), which needs
// a temporal T.
long long timeWindowLength(const std::string& name, const ConstantPtr& t, const ConstantPtr& window);

}  // namespace vlm::sequential
