// The kernels of the time-window functions tmX(T, X, window): the window at row i holds
// the rows j <= i whose time lies in (T[i] - window, T[i]]. The state keeps the rows
// still inside the window after a step (their times and values) and the window's
// running statistic; each row enters, the rows that its time pushes out leave, in that
// order, and the statistic gives the row's value. Nulls in X are skipped; a window
// without a non-null value gives null.
//
// The sums, spreads, shapes and pair statistics slide the accumulators the count
// windows slide (window_accumulators.h), taken again from the window's rows at fixed
// rows of the series (every 16 * rows in the window rows) and whenever the
// accumulator tells that its running sums have lost precision.
#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

#include "engine/functions/sequential/series_tail.h"
#include "engine/functions/sequential/timed_kernel.h"
#include "engine/functions/sequential/window_accumulators.h"
#include "engine/functions/support/exact_quotients.h"
#include "engine/functions/support/reduce_kernels.h"
#include "engine/functions/windows/range_window.h"
#include "engine_support/memory_budget.h"

namespace vlm::sequential {

namespace time_window_kernels_detail {

using namespace fnargs;

// The rows a window holds, tracked against the memory limit: the reactive state engine
// keeps one window per key (see memory_budget::TrackingAllocator), and steps it in place.
template <class T>
using TrackedDeque = RowQueue<T>;

// The rows inside the window after a step (their times and values) and the statistic
// `Acc` over them: acc.enter(row), acc.leave(row) and acc.result(window) -> R, called
// once per row of the series.
template <class V, int Inputs, class Acc>
struct WindowState {
  TrackedDeque<long long> times;
  TrackedDeque<std::array<V, Inputs>> rows;
  Acc acc;
};

// The row j of a step's inputs.
template <class V, int Inputs>
std::array<V, Inputs> rowAt(const V* const* in, INDEX j) {
  std::array<V, Inputs> row;
  for (int k = 0; k < Inputs; ++k) row[static_cast<size_t>(k)] = in[k][j];
  return row;
}

// The rows of the window at a row of a step, oldest first: those kept from the steps
// before (`kept`), then the step's own rows first .. last, the last the current one.
template <class V, int Inputs>
struct WindowRows {
  using Row = std::array<V, Inputs>;
  const TrackedDeque<Row>& kept;
  const V* const* in;
  INDEX first, last;
  size_t size() const { return kept.size() + static_cast<size_t>(last - first + 1); }
  Row front() const { return kept.empty() ? rowAt<V, Inputs>(in, first) : kept.front(); }
  Row back() const { return rowAt<V, Inputs>(in, last); }
  template <class F>
  void forEach(F f) const {
    for (const Row& r : kept) f(r);
    for (INDEX j = first; j <= last; ++j) f(rowAt<V, Inputs>(in, j));
  }
};

// Each row of the step enters the window, then the rows that its time pushes out leave
// it (the kept rows first), and emit(i, acc, window) gives row i its value. The step
// reads its own rows where they stand: only those still inside the window at its end
// are kept for the next step. A small accumulator is stepped in a local copy, kept in
// registers.
template <class V, int Inputs, class Acc, class Emit>
void slideTimes(WindowState<V, Inputs, Acc>& s, const long long* t, const V* const* in, INDEX n, long long length,
                Emit emit) {
  // Inlined, so that a local accumulator stays in registers.
  auto run = [&](Acc& acc) __attribute__((always_inline)) {
    INDEX first = 0;  // the step's first row still inside the window
    for (INDEX i = 0; i < n; ++i) {
      const long long now = t[i];
      acc.enter(rowAt<V, Inputs>(in, i));
      if (!s.times.empty()) [[unlikely]] {
        while (!s.times.empty() && range_window::beforeWindow(s.times.front(), now, length)) {
          acc.leave(s.rows.front());
          s.times.pop_front();
          s.rows.pop_front();
        }
      }
      if (s.times.empty())
        for (; range_window::beforeWindow(t[first], now, length); ++first) acc.leave(rowAt<V, Inputs>(in, first));
      emit(i, acc, WindowRows<V, Inputs>{s.rows, in, first, i});
    }
    return first;
  };
  INDEX first;
  if constexpr (std::is_trivially_copyable_v<Acc>) {
    Acc acc = s.acc;
    first = run(acc);
    s.acc = acc;
  } else {
    first = run(s.acc);
  }
  for (INDEX j = first; j < n; ++j) {
    s.times.push_back(t[j]);
    s.rows.push_back(rowAt<V, Inputs>(in, j));
  }
}

// The statistic's result(window) at each row; the sums and means of integers (an
// accumulator with putTo()) rounded a block of rows at a time.
template <class V, class R, int Inputs, class Acc>
KernelPtr windowKernel(const char* name, int resultType, long long length, Acc acc) {
  using State = WindowState<V, Inputs, Acc>;
  return makeTimedKernel<V, R, Inputs>(name, resultType, State{{}, {}, std::move(acc)},
                                       [length](State& s, const long long* t, const V* const* in, INDEX n, R* out) {
    using Window = WindowRows<V, Inputs>;
    if constexpr (requires(Acc a, kernels::QuotientWriter& w) { a.putTo(w, 0); }) {
      kernels::QuotientWriter results(out);
      slideTimes(s, t, in, n, length,
                 [&](INDEX i, Acc& a, const Window&) __attribute__((always_inline)) { a.putTo(results, i); });
      results.finish();
      return;
    }
    slideTimes(s, t, in, n, length,
               [&](INDEX i, Acc& a, const Window& rows) __attribute__((always_inline)) { out[i] = a.result(rows); });
  });
}

using Row = std::array<double, 1>;
using Rows = WindowRows<double, 1>;

template <class V, size_t Inputs>
[[gnu::always_inline]] inline bool complete(const std::array<V, Inputs>& r) {
  for (const V& v : r)
    if (isNullValue(v)) return false;
  return true;
}

// f(the values of a complete row): x, or x and y (swapped when `Swap`: tmbeta(T, Y, X)
// regresses Y on X, and the accumulator takes X first).
template <bool Swap, class V, size_t Inputs, class F>
void withValues(const std::array<V, Inputs>& r, F f) {
  if constexpr (Inputs == 1) f(r[0]);
  else if constexpr (Swap) f(r[1], r[0]);
  else f(r[0], r[1]);
}

// An accumulator of window_accumulators.h over the complete rows of the window (every
// value non-null), `valid` of them; a window without one gives null. Taken again from
// the window's rows every 16 * (rows in the window) rows of the series and whenever it
// tells that its running sums have lost precision.
template <class V, class R, int Inputs, class Acc, bool Swap = false>
struct Sliding {
  using Row = std::array<V, Inputs>;
  Acc acc;
  INDEX valid = 0;
  long long seen = 0;
  long long nextRebuild = rebuildPeriod(1) - 1;  // the row of the series at which the next periodic recomputation falls
  void enter(const Row& r) {
    if (!complete(r)) return;
    withValues<Swap>(r, [&](auto... v) { acc.add(v...); });
    ++valid;
  }
  void leave(const Row& r) {
    if (!complete(r)) return;
    withValues<Swap>(r, [&](auto... v) { acc.remove(v...); });
    if (--valid == 0) acc.reset();
  }
  // A sum or mean of integers put to a QuotientWriter as row `row`, in place of
  // result(): a window without a value gives the null.
  void putTo(kernels::QuotientWriter& results, INDEX row)
    requires requires(const Acc& a) { a.divisor(1); }
  {
    ++seen;
    if (valid > 0) results.put(row, acc.exact, acc.divisor(valid));
    else results.putNull(row);
  }
  R result(const WindowRows<V, Inputs>& rows) {
    if constexpr (rebuilt<Acc>()) {
      const bool periodic = seen == nextRebuild;
      if (periodic) nextRebuild += rebuildPeriod(static_cast<long long>(rows.size()));
      if (valid > 0 && (periodic || acc.imprecise(valid))) [[unlikely]]
        acc = recomputed(acc, [&](auto f) {
          rows.forEach([&](const Row& r) {
            if (complete(r)) withValues<Swap>(r, f);
          });
        });
    }
    ++seen;
    if (valid == 0) return nullValueOf<R>();
    if constexpr (Inputs == 2) return kernels::finiteOrNull(acc.result(valid));
    else return acc.result(valid);
  }
};

template <class V, class R, int Inputs, bool Swap = false, class Acc>
KernelPtr slidingKernel(const char* name, int resultType, long long length, const Acc& acc) {
  return windowKernel<V, R, Inputs>(name, resultType, length, Sliding<V, R, Inputs, Acc, Swap>{acc});
}

// A statistic with no incremental form over the window's non-null values, in order.
template <class Stat>
struct GenericAcc {
  Stat stat;
  mutable std::vector<double> buffer;
  void enter(const Row&) {}
  void leave(const Row&) {}
  double result(const Rows& rows) const {
    buffer.clear();
    rows.forEach([&](const Row& r) {
      if (!isNullValue(r[0])) buffer.push_back(r[0]);
    });
    return buffer.empty() ? DOUBLE_NULL : stat(buffer.data(), static_cast<INDEX>(buffer.size()));
  }
};

template <class Stat>
GenericAcc<Stat> generic(Stat stat) {
  return GenericAcc<Stat>{std::move(stat), {}};
}

template <class V>
using TypedRows = WindowRows<V, 1>;

// The 0-based rank of the row's value among the window's values (ties share the
// smallest rank), or that rank + 1 over the count. The values compare in their own
// type, so that integers beyond 2^53 keep their order.
template <class V, class R>
struct RankAcc {
  bool ascending, percent;
  void enter(const std::array<V, 1>&) {}
  void leave(const std::array<V, 1>&) {}
  R result(const TypedRows<V>& rows) const {
    const V x = rows.back()[0];
    if (isNullValue(x)) return nullValueOf<R>();
    INDEX below = 0, count = 0;
    rows.forEach([&](const std::array<V, 1>& r) {
      if (isNullValue(r[0])) return;
      ++count;
      if (ascending ? r[0] < x : r[0] > x) ++below;
    });
    if constexpr (std::is_same_v<R, double>) return static_cast<double>(below + 1) / static_cast<double>(count);
    else return static_cast<R>(below);
  }
};

// The window's largest / smallest non-null value (the latest among equals), kept in a
// monotonic queue of (row number, value).
template <class V, bool Max>
struct ExtremeAcc {
  TrackedDeque<std::pair<long long, V>> queue;
  long long entered = 0, left = 0;
  void enter(const std::array<V, 1>& r) {
    long long row = entered++;
    if (isNullValue(r[0])) return;
    while (!queue.empty() && (Max ? queue.back().second <= r[0] : queue.back().second >= r[0])) queue.pop_back();
    queue.emplace_back(row, r[0]);
  }
  void leave(const std::array<V, 1>&) {
    long long row = left++;
    if (!queue.empty() && queue.front().first == row) queue.pop_front();
  }
  V result(const TypedRows<V>&) const { return queue.empty() ? nullValueOf<V>() : queue.front().second; }
};

// The window's first / last element, null or not.
template <class V, bool First>
struct EndAcc {
  void enter(const std::array<V, 1>&) {}
  void leave(const std::array<V, 1>&) {}
  V result(const TypedRows<V>& rows) const { return First ? rows.front()[0] : rows.back()[0]; }
};

// The time column and window of tmX(T, X, ..., window, ...), and X checked numeric.
long long windowOf(const char* name, const std::vector<ConstantPtr>& args, size_t windowIndex, int values = 1) {
  checkTimeSeries(name, args[0]);
  for (int k = 1; k <= values; ++k) numericInput(name, args[static_cast<size_t>(k)]);
  return timeWindowLength(name, args[0], args[windowIndex]);
}

// make(value) with a long long when the value series args[1 .. values] are all
// integral, else a double: the type the window reads them as. Integral series are read
// as they are (a LONG series in place), and each value converted where it enters.
template <class Make>
KernelPtr byValueType(const char* name, const std::vector<ConstantPtr>& args, int values, Make make) {
  for (int k = 1; k <= values; ++k)
    if (!integralType(numericInput(name, args[static_cast<size_t>(k)]))) return make(0.0);
  return make(0LL);
}

// tmsum / tmavg: integral values exactly, others in compensated sums.
template <bool Average>
KernelPtr bindSum(const char* name, const std::vector<ConstantPtr>& args) {
  const long long length = windowOf(name, args, 2);
  return byValueType(name, args, 1, [&](auto value) {
    using V = decltype(value);
    return slidingKernel<V, double, 1>(name, DT_DOUBLE, length, SumAcc<V>{Average});
  });
}

KernelPtr bindSquares(const char* name, const std::vector<ConstantPtr>& args) {
  const long long length = windowOf(name, args, 2);
  return byValueType(name, args, 1, [&](auto value) {
    using V = decltype(value);
    return slidingKernel<V, double, 1>(name, DT_DOUBLE, length, SquaresAcc<V>());
  });
}

template <bool Sample, bool Root>
KernelPtr bindSpread(const char* name, const std::vector<ConstantPtr>& args) {
  const long long length = windowOf(name, args, 2);
  return byValueType(name, args, 1, [&](auto value) {
    using V = decltype(value);
    VarianceAcc<V> acc;
    acc.sample = Sample;
    acc.stddev = Root;
    return slidingKernel<V, double, 1>(name, DT_DOUBLE, length, acc);
  });
}

KernelPtr bindCount(const char* name, const std::vector<ConstantPtr>& args) {
  const long long length = windowOf(name, args, 2);
  return byValueType(name, args, 1, [&](auto value) {
    using V = decltype(value);
    return slidingKernel<V, int, 1>(name, DT_INT, length, CountAcc<V>());
  });
}

// tmskew / tmkurtosis(T, X, window, [biased=true]).
template <bool Kurtosis>
KernelPtr bindShape(const char* name, const std::vector<ConstantPtr>& args) {
  const long long length = windowOf(name, args, 2);
  ConstantPtr biasedArg = optionalArg(args, 3);
  const bool biased = biasedArg ? boolParam(name, "biased", biasedArg) : true;
  return byValueType(name, args, 1, [&](auto value) {
    using V = decltype(value);
    ShapeAcc<V, Kurtosis> acc;
    acc.biased = biased;
    return slidingKernel<V, double, 1>(name, DT_DOUBLE, length, acc);
  });
}

KernelPtr bindProduct(const char* name, const std::vector<ConstantPtr>& args) {
  return windowKernel<double, double, 1>(name, DT_DOUBLE, windowOf(name, args, 2), generic([](const double* v, INDEX c) {
    double p = 1;
    for (INDEX i = 0; i < c; ++i) p *= v[i];
    return kernels::finiteOrNull(p);
  }));
}

KernelPtr bindMedian(const char* name, const std::vector<ConstantPtr>& args) {
  return windowKernel<double, double, 1>(name, DT_DOUBLE, windowOf(name, args, 2),
                                         generic([](const double* v, INDEX c) { return kernels::medianOf(v, c); }));
}

// tmpercentile(T, X, percent, window, [interpolation="linear"]).
KernelPtr bindPercentile(const char* name, const std::vector<ConstantPtr>& args) {
  double percent = doubleParam(name, "percent", args[2]);
  if (!(percent >= 0 && percent <= 100)) throwArgument(name, "percent must be between 0 and 100.");
  ConstantPtr methodArg = optionalArg(args, 4);
  kernels::Interpolation method =
      methodArg ? kernels::parseInterpolation(stringParam(name, "interpolation", methodArg)) : kernels::Interpolation::LINEAR;
  return windowKernel<double, double, 1>(name, DT_DOUBLE, windowOf(name, args, 3), generic([percent, method](const double* v, INDEX c) {
    return kernels::quantileOf(v, c, percent / 100, method);
  }));
}

// tmrank(T, X, ascending, window, [percent=false]): INT ranks, or DOUBLE shares.
KernelPtr bindRank(const char* name, const std::vector<ConstantPtr>& args) {
  bool ascending = boolParam(name, "ascending", args[2]);
  ConstantPtr pctArg = optionalArg(args, 4);
  bool percent = pctArg ? boolParam(name, "percent", pctArg) : false;
  long long length = windowOf(name, args, 3);
  return withStorage(numericInput(name, args[1]), name, [&](auto tag) {
    using V = decltype(tag);
    if (percent) return windowKernel<V, double, 1>(name, DT_DOUBLE, length, RankAcc<V, double>{ascending, true});
    return windowKernel<V, int, 1>(name, DT_INT, length, RankAcc<V, int>{ascending, false});
  });
}

// tmmax / tmmin keep X's type (numeric).
template <bool Max>
KernelPtr bindExtreme(const char* name, const std::vector<ConstantPtr>& args) {
  long long length = windowOf(name, args, 2);
  int type = numericInput(name, args[1]);
  return withStorage(type, name, [&](auto tag) {
    using V = decltype(tag);
    return windowKernel<V, V, 1>(name, type, length, ExtremeAcc<V, Max>());
  });
}

// tmfirst / tmlast keep X's type; X of another type than numeric or temporal (text,
// symbols, decimals) has no kernel and the vector function picks the elements itself.
template <bool First>
KernelPtr bindEnd(const char* name, const std::vector<ConstantPtr>& args) {
  checkTimeSeries(name, args[0]);
  long long length = timeWindowLength(name, args[0], args[2]);
  int type = args[1]->getType();
  if (!args[1]->isVector() || !(isNumericType(type) || isTemporalType(type))) return KernelPtr();
  return withStorage(type, name, [&](auto tag) {
    using V = decltype(tag);
    return windowKernel<V, V, 1>(name, type, length, EndAcc<V, First>());
  });
}

// tmbeta(T, Y, X, window), tmcorr / tmcovar(T, X, Y, window).
template <PairStatistic Statistic>
KernelPtr bindPairStatistic(const char* name, const std::vector<ConstantPtr>& args) {
  const long long length = windowOf(name, args, 3, 2);
  return byValueType(name, args, 2, [&](auto value) {
    using V = decltype(value);
    PairStatAccOf<V> acc;
    acc.stat = Statistic;
    return slidingKernel<V, double, 2, Statistic == PairStatistic::BETA>(name, DT_DOUBLE, length, acc);
  });
}

// tmwsum / tmwavg(T, X, Y, window).
template <bool Average>
KernelPtr bindWeighted(const char* name, const std::vector<ConstantPtr>& args) {
  const long long length = windowOf(name, args, 3, 2);
  return byValueType(name, args, 2, [&](auto value) {
    using V = decltype(value);
    return slidingKernel<V, double, 2>(name, DT_DOUBLE, length, WeightedAcc<V, Average>());
  });
}

const KernelRegistrar registrars[] = {
    {"tmsum", 2, bindSum<false>},
    {"tmsum2", 2, bindSquares},
    {"tmavg", 2, bindSum<true>},
    {"tmstd", 2, bindSpread<true, true>},
    {"tmstdp", 2, bindSpread<false, true>},
    {"tmvar", 2, bindSpread<true, false>},
    {"tmvarp", 2, bindSpread<false, false>},
    {"tmcount", 2, bindCount},
    {"tmskew", 2, bindShape<false>},
    {"tmkurtosis", 2, bindShape<true>},
    {"tmprod", 2, bindProduct},
    {"tmmed", 2, bindMedian},
    {"tmpercentile", 2, bindPercentile},
    {"tmrank", 2, bindRank},
    {"tmmax", 2, bindExtreme<true>},
    {"tmmin", 2, bindExtreme<false>},
    {"tmfirst", 2, bindEnd<true>},
    {"tmlast", 2, bindEnd<false>},
    {"tmbeta", 3, bindPairStatistic<PairStatistic::BETA>},
    {"tmcorr", 3, bindPairStatistic<PairStatistic::CORRELATION>},
    {"tmcovar", 3, bindPairStatistic<PairStatistic::COVARIANCE>},
    {"tmwsum", 3, bindWeighted<false>},
    {"tmwavg", 3, bindWeighted<true>},
};

}  // namespace time_window_kernels_detail

}  // namespace vlm::sequential
