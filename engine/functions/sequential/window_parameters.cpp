#include "engine/functions/sequential/window_parameters.h"

#include "engine/functions/support/function_args.h"
#include "engine/functions/windows/window_kernels.h"

namespace vlm::sequential {

WindowParameters windowParameters(const char* name, const std::vector<ConstantPtr>& args, size_t windowIndex,
                                  size_t minIndex) {
  long long window = fnargs::integerParam(name, "window", args[windowIndex]);
  ConstantPtr minArg = fnargs::optionalArg(args, minIndex);
  long long minPeriods = minArg ? fnargs::integerParam(name, "minPeriods", minArg) : window;
  try {
    kernels::checkWindow(window, minPeriods);
  } catch (const RuntimeException& e) {
    fnargs::throwArgument(name, e.message());
  }
  return {static_cast<INDEX>(window), static_cast<INDEX>(minPeriods)};
}

}  // namespace vlm::sequential
