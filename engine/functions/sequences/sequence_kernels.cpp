/*
 * Typed array kernels for shifting, differencing, dividing and null filling. Shifts by zero or
 * more steps, differences and lagged ratios each build a fresh state and hand the whole array to a
 * step routine shared with the sequential functions, so one call covers one complete series.
 * Shifts from later positions and both fills run as plain loops here, the fills carrying a value
 * and a null count.
 */
#include "engine/functions/sequences/sequence_kernels.h"

#include <algorithm>

#include "engine/functions/sequential/running_steps.h"

namespace vlm::kernels {

template <class T>
void shiftValues(const T* x, INDEX n, long long steps, T* out) {
  if (steps >= 0 && steps <= INT32_MAX) {
    sequential::LagState<T> state(static_cast<INDEX>(steps));
    sequential::shiftStep(state, x, n, static_cast<INDEX>(steps), out);
    return;
  }
  // The 64-bit src keeps huge steps from wrapping: with steps = -1 and n = 4, i = 3 gives src 4,
  // hence null.
  for (INDEX i = 0; i < n; ++i) {  // later values moved earlier (next)
    long long src = i - steps;
    out[i] = src >= 0 && src < n ? x[src] : nullValueOf<T>();
  }
}

template <class T>
void differences(const T* x, INDEX n, T* out) {
  sequential::PreviousState<T> state;
  sequential::differenceStep(state, x, n, out);
}

template <class T>
void ratiosOf(const T* x, INDEX n, INDEX lag, double* out) {
  sequential::LagState<T> state(lag);
  sequential::laggedStep(state, x, n, lag, out, [](double a, double b) { return a / b; });
}

template <class T>
void percentChangeOf(const T* x, INDEX n, INDEX lag, double* out) {
  sequential::LagState<T> state(lag);
  sequential::laggedStep(state, x, n, lag, out, [](double a, double b) { return a / b - 1; });
}

template <class T>
void forwardFill(const T* x, INDEX n, long long limit, T* out) {
  T last = nullValueOf<T>();
  long long run = 0;
  for (INDEX i = 0; i < n; ++i) {
    if (!isNullValue(x[i])) {
      last = out[i] = x[i];
      run = 0;
    } else {
      // A null run longer than the limit is filled only at its start: limit 2 turns 1, null, null,
      // null into 1, 1, 1, null. Leading nulls stay null because last is still null.
      out[i] = limit < 0 || ++run <= limit ? last : nullValueOf<T>();
    }
  }
}

template <class T>
void backwardFill(const T* x, INDEX n, long long limit, T* out) {
  T next = nullValueOf<T>();
  long long run = 0;
  for (INDEX i = n - 1; i >= 0; --i) {
    if (!isNullValue(x[i])) {
      next = out[i] = x[i];
      run = 0;
    } else {
      out[i] = limit < 0 || ++run <= limit ? next : nullValueOf<T>();
    }
  }
}

// The template bodies live only in this source file, so a kernel missing from this list would not
// link for callers elsewhere.
#define VLM_INSTANTIATE_SEQUENCE(T)                                      \
  template void shiftValues<T>(const T*, INDEX, long long, T*);          \
  template void differences<T>(const T*, INDEX, T*);                     \
  template void ratiosOf<T>(const T*, INDEX, INDEX, double*);            \
  template void percentChangeOf<T>(const T*, INDEX, INDEX, double*);     \
  template void forwardFill<T>(const T*, INDEX, long long, T*);          \
  template void backwardFill<T>(const T*, INDEX, long long, T*);
VLM_FOR_EACH_KERNEL_TYPE(VLM_INSTANTIATE_SEQUENCE)
#undef VLM_INSTANTIATE_SEQUENCE

}  // namespace vlm::kernels
