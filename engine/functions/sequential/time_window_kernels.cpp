// The kernels of the time-window functions tmX(T, X, window): the window at row i holds
// the rows j <= i whose time lies in (T[i] - window, T[i]]. The state keeps the rows
// still inside the window (their times and values) and the window's running
// statistic; each row enters, the rows that its time pushes out leave, in that order,
// and the statistic gives the row's value. Nulls in X are skipped; a window without a
// non-null value gives null.
#include <array>
#include <deque>

#include "engine/functions/sequential/series_tail.h"
#include "engine/functions/sequential/timed_kernel.h"
#include "engine/functions/support/reduce_kernels.h"
#include "engine/functions/windows/range_window.h"
#include "engine_support/memory_budget.h"

namespace vlm::sequential {

namespace time_window_kernels_detail {

using namespace fnargs;
using range_window::Moment;
using range_window::PairMoment;

// The rows a window holds, tracked against the memory limit: the reactive state engine
// keeps one window per key (see memory_budget::TrackingAllocator), and steps it in place.
template <class T>
using TrackedDeque = RowQueue<T>;

// The rows inside the window and the statistic `Acc` over them: acc.enter(row),
// acc.leave(row) and acc.result(rows) -> R.
template <class V, int Inputs, class Acc>
struct WindowState {
  TrackedDeque<long long> times;
  TrackedDeque<std::array<V, Inputs>> rows;
  Acc acc;
};

template <class V, class R, int Inputs, class Acc>
KernelPtr windowKernel(const char* name, int resultType, long long length, Acc acc) {
  using State = WindowState<V, Inputs, Acc>;
  return makeTimedKernel<V, R, Inputs>(name, resultType, State{{}, {}, std::move(acc)},
                                       [length](State& s, const long long* t, const V* const* in, INDEX n, R* out) {
    for (INDEX i = 0; i < n; ++i) {
      std::array<V, Inputs> row;
      for (int k = 0; k < Inputs; ++k) row[static_cast<size_t>(k)] = in[k][i];
      s.times.push_back(t[i]);
      s.rows.push_back(row);
      s.acc.enter(row);
      while (range_window::beforeWindow(s.times.front(), t[i], length)) {
        s.acc.leave(s.rows.front());
        s.times.pop_front();
        s.rows.pop_front();
      }
      // Sums whose centre the values' mean has left far behind are taken again about
      // the window's mean.
      if constexpr (requires { s.acc.recentre(s.rows); }) s.acc.recentre(s.rows);
      out[i] = s.acc.result(s.rows);
    }
  });
}

using Row = std::array<double, 1>;
using Rows = TrackedDeque<Row>;

struct MomentAcc {
  Moment moment;
  range_window::PowerSums sums;
  void enter(const Row& r) { sums.enter(r[0]); }
  void leave(const Row& r) { sums.leave(r[0]); }
  void recentre(const Rows& rows) {
    if (!sums.imprecise()) [[likely]]
      return;
    kernels::CompensatedSum total;
    for (const Row& r : rows)
      if (!isNullValue(r[0])) total.add(r[0]);
    sums.recentre(total.value() / static_cast<double>(sums.count));
    for (const Row& r : rows) sums.enter(r[0]);
  }
  double result(const Rows&) const { return sums.result(moment, 1); }
};

struct CountAcc {
  int valid = 0;
  void enter(const Row& r) { valid += isNullValue(r[0]) ? 0 : 1; }
  void leave(const Row& r) { valid -= isNullValue(r[0]) ? 0 : 1; }
  int result(const Rows&) const { return valid; }
};

// A statistic with no incremental form over the window's non-null values, in order.
template <class Stat>
struct GenericAcc {
  Stat stat;
  mutable std::vector<double> buffer;
  void enter(const Row&) {}
  void leave(const Row&) {}
  double result(const Rows& rows) const {
    buffer.clear();
    for (const Row& r : rows)
      if (!isNullValue(r[0])) buffer.push_back(r[0]);
    return buffer.empty() ? DOUBLE_NULL : stat(buffer.data(), static_cast<INDEX>(buffer.size()));
  }
};

template <class Stat>
GenericAcc<Stat> generic(Stat stat) {
  return GenericAcc<Stat>{std::move(stat), {}};
}

// The 0-based rank of the row's value among the window's values (ties share the
// smallest rank), or that rank + 1 over the count.
template <class R>
struct RankAcc {
  bool ascending, percent;
  void enter(const Row&) {}
  void leave(const Row&) {}
  R result(const Rows& rows) const {
    double x = rows.back()[0];
    if (isNullValue(x)) return nullValueOf<R>();
    INDEX below = 0, count = 0;
    for (const Row& r : rows) {
      if (isNullValue(r[0])) continue;
      ++count;
      if (ascending ? r[0] < x : r[0] > x) ++below;
    }
    if constexpr (std::is_same_v<R, double>) return static_cast<double>(below + 1) / static_cast<double>(count);
    else return static_cast<R>(below);
  }
};

template <class V>
using TypedRows = TrackedDeque<std::array<V, 1>>;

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

using PairRows = TrackedDeque<std::array<double, 2>>;
struct PairAcc {
  range_window::PairSums sums;
  void enter(const std::array<double, 2>& r) { sums.enter(r[0], r[1]); }
  void leave(const std::array<double, 2>& r) { sums.leave(r[0], r[1]); }
  void recentre(const PairRows& rows) {
    if (!sums.imprecise()) [[likely]]
      return;
    kernels::CompensatedSum tx, ty;
    for (const auto& r : rows)
      if (!isNullValue(r[0]) && !isNullValue(r[1])) tx.add(r[0]), ty.add(r[1]);
    const double count = static_cast<double>(sums.count);
    sums.recentre(tx.value() / count, ty.value() / count);
    for (const auto& r : rows) sums.enter(r[0], r[1]);
  }
  double result(const PairRows&) const { return sums.result(1); }
};

// The time column and window of tmX(T, X, ..., window, ...), and X checked numeric.
long long windowOf(const char* name, const std::vector<ConstantPtr>& args, size_t windowIndex, int values = 1) {
  checkTimeSeries(name, args[0]);
  for (int k = 1; k <= values; ++k) numericInput(name, args[static_cast<size_t>(k)]);
  return timeWindowLength(name, args[0], args[windowIndex]);
}

template <Moment M>
KernelPtr bindMoment(const char* name, const std::vector<ConstantPtr>& args) {
  return windowKernel<double, double, 1>(name, DT_DOUBLE, windowOf(name, args, 2), MomentAcc{M, range_window::PowerSums(range_window::PowerSums::orderOf(M))});
}

KernelPtr bindCount(const char* name, const std::vector<ConstantPtr>& args) {
  return windowKernel<double, int, 1>(name, DT_INT, windowOf(name, args, 2), CountAcc());
}

// tmskew / tmkurtosis(T, X, window, [biased=true]).
template <bool Kurtosis>
KernelPtr bindShape(const char* name, const std::vector<ConstantPtr>& args) {
  long long length = windowOf(name, args, 2);
  ConstantPtr biasedArg = optionalArg(args, 3);
  bool biased = biasedArg ? boolParam(name, "biased", biasedArg) : true;
  if (biased) return windowKernel<double, double, 1>(name, DT_DOUBLE, length, MomentAcc{Kurtosis ? Moment::KURTOSIS : Moment::SKEW, range_window::PowerSums(Kurtosis ? 4 : 3)});
  return windowKernel<double, double, 1>(name, DT_DOUBLE, length, generic([](const double* v, INDEX c) {
    return Kurtosis ? kernels::kurtosisOf(v, c, false) : kernels::skewnessOf(v, c, false);
  }));
}

KernelPtr bindProduct(const char* name, const std::vector<ConstantPtr>& args) {
  return windowKernel<double, double, 1>(name, DT_DOUBLE, windowOf(name, args, 2), generic([](const double* v, INDEX c) {
    double p = 1;
    for (INDEX i = 0; i < c; ++i) p *= v[i];
    return p;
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
  if (percent) return windowKernel<double, double, 1>(name, DT_DOUBLE, length, RankAcc<double>{ascending, true});
  return windowKernel<double, int, 1>(name, DT_INT, length, RankAcc<int>{ascending, false});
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

// tmbeta(T, Y, X, window), tmcorr / tmcovar / tmwsum / tmwavg(T, X, Y, window).
template <PairMoment M>
KernelPtr bindPair(const char* name, const std::vector<ConstantPtr>& args) {
  return windowKernel<double, double, 2>(name, DT_DOUBLE, windowOf(name, args, 3, 2), PairAcc{range_window::PairSums(M)});
}

const KernelRegistrar registrars[] = {
    {"tmsum", 2, bindMoment<Moment::SUM>},
    {"tmsum2", 2, bindMoment<Moment::SUM2>},
    {"tmavg", 2, bindMoment<Moment::AVG>},
    {"tmstd", 2, bindMoment<Moment::STD>},
    {"tmstdp", 2, bindMoment<Moment::STDP>},
    {"tmvar", 2, bindMoment<Moment::VAR>},
    {"tmvarp", 2, bindMoment<Moment::VARP>},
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
    {"tmbeta", 3, bindPair<PairMoment::BETA>},
    {"tmcorr", 3, bindPair<PairMoment::CORR>},
    {"tmcovar", 3, bindPair<PairMoment::COVAR>},
    {"tmwsum", 3, bindPair<PairMoment::WSUM>},
    {"tmwavg", 3, bindPair<PairMoment::WAVG>},
};

}  // namespace time_window_kernels_detail

}  // namespace vlm::sequential
