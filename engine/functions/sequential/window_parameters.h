// The window parameters of the moving functions, checked as every one of them checks
// them: mfunc(X, window, [minPeriods]) and the other argument positions.
#pragma once

#include <vector>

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

}  // namespace vlm::sequential
