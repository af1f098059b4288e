#include "engine/functions/sequences/sequence_kernels.h"

#include <algorithm>

namespace vlm::kernels {

template <class T>
void shiftValues(const T* x, INDEX n, long long steps, T* out) {
  for (INDEX i = 0; i < n; ++i) {
    long long src = i - steps;
    out[i] = src >= 0 && src < n ? x[src] : nullValueOf<T>();
  }
}

template <class T>
void differences(const T* x, INDEX n, T* out) {
  for (INDEX i = n - 1; i >= 1; --i) {
    if (isNullValue(x[i]) || isNullValue(x[i - 1])) {
      out[i] = nullValueOf<T>();
    } else if constexpr (std::is_floating_point_v<T>) {
      out[i] = x[i] - x[i - 1];
    } else {
      // A difference that does not fit the type is null, never a wrapped value.
      T d;
      out[i] = __builtin_sub_overflow(x[i], x[i - 1], &d) ? nullValueOf<T>() : d;
    }
  }
  if (n > 0) out[0] = nullValueOf<T>();
}

namespace sequence_detail {
template <class T, class F>
void lagged(const T* x, INDEX n, INDEX lag, double* out, F f) {
  for (INDEX i = 0; i < n; ++i) {
    if (i < lag || isNullValue(x[i]) || isNullValue(x[i - lag]) || x[i - lag] == 0) {
      out[i] = DOUBLE_NULL;
      continue;
    }
    out[i] = f(static_cast<double>(x[i]), static_cast<double>(x[i - lag]));
  }
}
}  // namespace sequence_detail

template <class T>
void ratiosOf(const T* x, INDEX n, INDEX lag, double* out) {
  sequence_detail::lagged(x, n, lag, out, [](double a, double b) { return a / b; });
}

template <class T>
void percentChangeOf(const T* x, INDEX n, INDEX lag, double* out) {
  sequence_detail::lagged(x, n, lag, out, [](double a, double b) { return a / b - 1; });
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
