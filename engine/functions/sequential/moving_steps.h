// The moving-window family as sequential steps. Each statistic keeps a state that
// carries everything the next rows need (the values still inside the window, the
// running sums, the candidates for the extreme), and a step runs it over the next
// rows of the series. Stepping a series in pieces gives exactly what stepping it at
// once gives: every position sees the same operations in the same order.
//
// The window at a position covers the `window` positions ending there (fewer at the
// start of the series); its result is null while it holds fewer than `minPeriods`
// non-null values, and is taken over the window's non-null values.
//
// A step reads the values that leave the window from its own rows where it can and
// from the kept tail only for the first `window` rows, so that one step over a long
// series runs as a plain loop over it.
//
// The sums, spreads and pair statistics slide the accumulators of
// window_accumulators.h: integral values add up exactly, floating ones in running
// sums that are taken again from the window's values at fixed positions of the series
// (every 16 * window rows) and whenever the accumulator tells that they
// have lost precision (a value that dwarfs the window has left it, or the mean has
// drifted far from the sums' centre). Both depend on the series alone, so stepping in
// pieces still gives what one step gives.
#pragma once

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "engine/functions/sequential/series_tail.h"
#include "engine/functions/sequential/window_accumulators.h"
#include "engine/functions/support/exact_quotients.h"
#include "engine/functions/support/kernel_support.h"
#include "engine_support/cancellation.h"

namespace vlm::sequential {

namespace moving_steps_detail {

// f(p, value) for the positions p in [first, last] of a series of which `seen` values
// came before the step's values x, the last of them kept in `tail` (first must be at
// least seen - tail.size()).
template <class T, class F>
void forEachInWindow(const SeriesTail<T>& tail, long long seen, const T* x, long long first, long long last, F f) {
  long long p = first;
  const long long kept = seen - tail.size();
  for (; p <= last && p < seen; ++p) f(p, tail.at(static_cast<INDEX>(p - kept)));
  for (; p <= last; ++p) f(p, x[p - seen]);
}

}  // namespace moving_steps_detail

// ---- one series: values enter and leave a window --------------------------------------

template <class T, class Acc>
struct SlideState {
  SlideState(INDEX window, const Acc& a)
      : tail(window), nextRebuild(rebuildPeriod(window) - 1), acc(a) {}
  SeriesTail<T> tail;
  long long seen = 0;
  long long nextRebuild;  // the position of the series at which the next periodic recomputation falls
  INDEX valid = 0;
  Acc acc;
};

namespace moving_steps_detail {

// `acc` taken again from the non-null values of the window that ends at position
// `last` of the series (see forEachInWindow). Taken and given by value, so that the
// stepping loop keeps its accumulator in registers.
template <class T, class Acc>
[[gnu::noinline]] Acc rebuiltFrom(Acc acc, const SeriesTail<T>& tail, long long seen, const T* x, long long last,
                                  INDEX window) {
  const long long first = std::max<long long>(0, last - window + 1);
  return recomputed(acc, [&](auto f) {
    forEachInWindow(tail, seen, x, first, last, [&](long long, T v) {
      if (!isNullValue(v)) f(v);
    });
  });
}

// The same for a pair accumulator over the pairs of two series, both non-null.
template <class V, class Acc>
[[gnu::noinline]] Acc rebuiltFromPairs(Acc acc, const SeriesTail<V>& xs, const SeriesTail<V>& ys, long long seen,
                                       const V* x, const V* y, long long last, INDEX window) {
  const long long first = std::max<long long>(0, last - window + 1);
  return recomputed(acc, [&](auto f) {
    long long p = first;
    const long long kept = seen - xs.size();
    for (; p <= last && p < seen; ++p) {
      V a = xs.at(static_cast<INDEX>(p - kept)), b = ys.at(static_cast<INDEX>(p - kept));
      if (!isNullValue(a) && !isNullValue(b)) f(a, b);
    }
    for (; p <= last; ++p)
      if (!isNullValue(x[p - seen]) && !isNullValue(y[p - seen])) f(x[p - seen], y[p - seen]);
  });
}

// Runs body(acc, valid) on local copies of a small accumulator (kept in registers
// while the loop runs), or on the state's own accumulator when copying costs.
template <class State, class Body>
void withLocals(State& s, Body body) {
  using Acc = decltype(s.acc);
  if constexpr (std::is_trivially_copyable_v<Acc>) {
    Acc acc = s.acc;
    INDEX valid = s.valid;
    body(acc, valid);
    s.acc = acc;
    s.valid = valid;
  } else {
    body(s.acc, s.valid);
  }
}
}  // namespace moving_steps_detail

// `acc` sees each non-null value enter and leave (add, remove) and is reset once the
// window holds no value, so rounding left by removals cannot build up; emit(i, acc,
// valid) gives row i its statistic.
template <class T, class Acc, class Emit>
void slideStepWith(SlideState<T, Acc>& s, const T* x, INDEX n, INDEX window, Emit emit) {
  cancellation::WorkMeter meter;  // some accumulators take time in the window's length
  const long long period = rebuildPeriod(window);
  const long long seen = s.seen;
  long long nextRebuild = s.nextRebuild;
  moving_steps_detail::withLocals(s, [&](Acc& acc, INDEX& valid) __attribute__((always_inline)) {
    // Both inlined into the loops below, so that the accumulator stays in registers.
    auto leave = [&](T v) __attribute__((always_inline)) {
      if (!isNullValue(v)) {
        acc.remove(v);
        if (--valid == 0) acc.reset();
      }
    };
    auto enter = [&](INDEX i) __attribute__((always_inline)) {
      meter.step(window);
      if (!isNullValue(x[i])) {
        acc.add(x[i]);
        ++valid;
      }
      if constexpr (rebuilt<Acc>()) {
        const long long g = seen + i;
        const bool periodic = g == nextRebuild;
        if (periodic) nextRebuild += period;
        if (valid > 0 && (periodic || acc.imprecise(valid))) [[unlikely]]
          acc = moving_steps_detail::rebuiltFrom(acc, s.tail, seen, x, g, window);
      }
      emit(i, acc, valid);
    };
    INDEX split = std::min(n, window);
    for (INDEX i = 0; i < split; ++i) {
      if (s.seen + i >= window) leave(s.tail.at(i - window + s.tail.size()));
      enter(i);
    }
    for (INDEX i = split; i < n; ++i) {
      leave(x[i - window]);
      enter(i);
    }
  });
  s.nextRebuild = nextRebuild;
  s.tail.append(x, n);
  s.seen += n;
}

// result(valid) of each window with at least minPeriods values, the null of the others;
// the means of integers (exact / divisor()) rounded a block of rows at a time.
template <class T, class R, class Acc>
void slideStep(SlideState<T, Acc>& s, const T* x, INDEX n, INDEX window, INDEX minPeriods, R* out) {
  if constexpr (requires(const Acc& a) { a.divisor(1); }) {
    if (s.acc.average) {
      kernels::QuotientWriter means(out);
      slideStepWith(s, x, n, window, [&](INDEX i, const Acc& acc, INDEX valid) __attribute__((always_inline)) {
        if (valid >= minPeriods) means.put(i, acc.exact, acc.divisor(valid));
        else means.putNull(i);
      });
      means.finish();
      return;
    }
  }
  slideStepWith(s, x, n, window, [&](INDEX i, const Acc& acc, INDEX valid) __attribute__((always_inline)) {
    out[i] = valid >= minPeriods ? acc.result(valid) : nullValueOf<R>();
  });
}

// ---- extremes: a queue of candidates, oldest first --------------------------------------

template <class T>
struct ExtremeState {
  struct Candidate {
    long long position;
    T value;
  };
  explicit ExtremeState(INDEX window) : tail(window), candidates(window) {}
  SeriesTail<T> tail;
  RingDeque<Candidate> candidates;
  long long seen = 0;
  INDEX valid = 0;
};

// emit(i, candidate, position) for each row: the window's extreme (the candidate
// pointer, null when the window has fewer than minPeriods values) and the row's
// position in the series. `better(a, b)`: a beats b; equal values keep the earliest
// candidate unless `latest`.
template <class T, class Better, class Emit>
void extremeStep(ExtremeState<T>& s, const T* x, INDEX n, INDEX window, INDEX minPeriods, bool latest, Better better,
                 Emit emit) {
  using Candidate = typename ExtremeState<T>::Candidate;
  INDEX valid = s.valid;
  for (INDEX i = 0; i < n; ++i) {
    long long g = s.seen + i;
    if (g >= window) {
      T old = valueBefore(s.tail, x, i, window);
      if (!isNullValue(old)) --valid;
      if (!s.candidates.empty() && s.candidates.front().position <= g - window) s.candidates.popFront();
    }
    if (!isNullValue(x[i])) {
      while (!s.candidates.empty() &&
             (latest ? !better(s.candidates.back().value, x[i]) : better(x[i], s.candidates.back().value)))
        s.candidates.popBack();
      s.candidates.pushBack(Candidate{g, x[i]});
      ++valid;
    }
    emit(i, valid >= minPeriods ? &s.candidates.front() : static_cast<const Candidate*>(nullptr), g);
  }
  s.valid = valid;
  s.tail.append(x, n);
  s.seen += n;
}

// ---- the first or last value of the window ------------------------------------------------

template <class T>
struct PickState {
  explicit PickState(INDEX window) : tail(window) {}
  SeriesTail<T> tail;
  long long seen = 0;
  INDEX valid = 0;
};

// The window's first element (`first`) or its last, null when that element is null.
template <class T>
void pickStep(PickState<T>& s, const T* x, INDEX n, INDEX window, INDEX minPeriods, bool first, T* out) {
  INDEX valid = s.valid;
  for (INDEX i = 0; i < n; ++i) {
    long long g = s.seen + i;
    if (g >= window) {
      T old = valueBefore(s.tail, x, i, window);
      if (!isNullValue(old)) --valid;
    }
    if (!isNullValue(x[i])) ++valid;
    if (valid < minPeriods) {
      out[i] = nullValueOf<T>();
    } else if (first) {
      long long p = std::max<long long>(0, g - window + 1);
      out[i] = valueAt(s.tail, s.seen, x, p);
    } else {
      out[i] = x[i];
    }
  }
  s.valid = valid;
  s.tail.append(x, n);
  s.seen += n;
}

// ---- pairs of series ----------------------------------------------------------------------

template <class V, class Acc>
struct PairSlideState {
  PairSlideState(INDEX window, const Acc& a)
      : xs(window), ys(window), nextRebuild(rebuildPeriod(window) - 1), acc(a) {}
  SeriesTail<V> xs, ys;
  long long seen = 0;
  long long nextRebuild;  // as SlideState's
  INDEX valid = 0;
  Acc acc;
};

// Slides `acc` over pairs (x, y): a pair of non-null values enters and leaves; a window
// with fewer than max(minPeriods, leastPairs) pairs is null.
template <class V, class Acc>
void pairSlideStep(PairSlideState<V, Acc>& s, const V* x, const V* y, INDEX n, INDEX window, INDEX minPeriods,
                   INDEX leastPairs, double* out) {
  Acc acc = s.acc;
  INDEX valid = s.valid;
  INDEX split = std::min(n, window);
  const long long period = rebuildPeriod(window), seen = s.seen;
  long long nextRebuild = s.nextRebuild;
  cancellation::WorkMeter meter;
  for (INDEX i = 0; i < n; ++i) {
    meter.step(window);
    if (i >= split || s.seen + i >= window) {
      V a, b;
      if (i >= split) {
        a = x[i - window];
        b = y[i - window];
      } else {
        INDEX k = i - window + s.xs.size();
        a = s.xs.at(k);
        b = s.ys.at(k);
      }
      if (!isNullValue(a) && !isNullValue(b)) {
        acc.remove(a, b);
        if (--valid == 0) acc.reset();
      }
    }
    if (!isNullValue(x[i]) && !isNullValue(y[i])) {
      acc.add(x[i], y[i]);
      ++valid;
    }
    if constexpr (rebuilt<Acc>()) {
      const long long g = seen + i;
      const bool periodic = g == nextRebuild;
      if (periodic) nextRebuild += period;
      if (valid > 0 && (periodic || acc.imprecise(valid))) [[unlikely]]
        acc = moving_steps_detail::rebuiltFromPairs(acc, s.xs, s.ys, seen, x, y, g, window);
    }
    out[i] = valid >= minPeriods && valid >= leastPairs ? kernels::finiteOrNull(acc.result(valid)) : DOUBLE_NULL;
  }
  s.acc = acc;
  s.valid = valid;
  s.nextRebuild = nextRebuild;
  s.xs.append(x, n);
  s.ys.append(y, n);
  s.seen += n;
}

// ---- averages -------------------------------------------------------------------------------

// Exponential moving average with alpha = 2 / (window + 1), seeded with the plain
// average of the first `window` non-null values; null before that seed and at null
// inputs (which leave the average unchanged).
struct EmaState {
  double ema = DOUBLE_NULL, seedSum = 0;
  INDEX seen = 0;
};

template <class T>
void emaStep(EmaState& s, const T* x, INDEX n, INDEX window, double* out) {
  double alpha = 2.0 / (window + 1.0), ema = s.ema, seedSum = s.seedSum;
  INDEX seen = s.seen;
  for (INDEX i = 0; i < n; ++i) {
    if (isNullValue(x[i])) {
      out[i] = DOUBLE_NULL;
      continue;
    }
    double v = static_cast<double>(x[i]);
    if (seen < window) {
      seedSum += v;
      if (++seen == window) ema = seedSum / window;
    } else {
      ema = alpha * v + (1 - alpha) * ema;
    }
    out[i] = kernels::finiteOrNull(ema);  // an infinity among the values makes every later average null
  }
  s.ema = ema;
  s.seedSum = seedSum;
  s.seen = seen;
}

// Linearly weighted moving average (weights 1 .. window, the newest value heaviest);
// null unless the whole window is non-null. With nulls counted as the centre, the sum S
// and the weighted sum W of a window's deviations from a centre slide in O(1):
// W' = W - S + window * d_new, S' = S - d_old + d_new, and the average is the centre
// plus W over the sum of the weights. Integral values are their own deviations (the
// centre 0) and slide exactly, in 64 bits where the window's values keep the sums
// within them and in 128 otherwise: the average is rounded once. Floating ones
// are taken about a centre near the window's values, and both sums are taken again
// from the window, centred on its mean, every 16 * window rows, once a
// deviation that dwarfs the window's has passed through them (a bad tick that left),
// and once the centre dwarfs the window's average (it was such a tick).
// A floating wma's sums of its window's deviations from `centre`: plain, weighted,
// and their sizes' sum (magnitude) and largest (peak).
struct WmaSums {
  double centre = 0, plain = 0, weighted = 0, magnitude = 0, peak = 0;
};

template <class T>
struct WmaState {
  explicit WmaState(INDEX window)
      : tail(window), nextRebuild(rebuildPeriod(window) - 1) {}
  SeriesTail<T> tail;
  long long seen = 0;
  long long nextRebuild;
  INDEX nulls = 0;
  kernels::ExactSum exactPlain, exactWeighted;  // integral values
  long long lastWide = LLONG_MIN;               // the last position of a value too large for 64-bit sums
  bool hasCentre = false;                      // floating values
  double centre = 0;
  double plain = 0, weighted = 0;
  double magnitude = 0;  // the sum of the window's absolute deviations
  double peak = 0;       // the largest absolute deviation since the last recomputation
};

namespace moving_steps_detail {
// The sums of a floating wma's window ending at position g, taken afresh about its mean
// (0 where that mean is not finite). Apart from the stepping loop and taking nothing
// by reference from it, so that the loop keeps its sums in registers.
template <class T>
[[gnu::noinline]] WmaSums wmaSumsOf(const SeriesTail<T>& tail, long long seen, const T* x, long long g,
                                    INDEX window) {
  const long long first = std::max<long long>(0, g - window + 1);
  CompensatedSum total;
  INDEX count = 0;
  forEachInWindow(tail, seen, x, first, g, [&](long long, T v) {
    if (isNullValue(v)) return;
    total.add(static_cast<double>(v));
    ++count;
  });
  const double mean = count > 0 ? total.value() / static_cast<double>(count) : 0.0;
  WmaSums r;
  r.centre = std::isfinite(mean) ? mean : 0.0;
  forEachInWindow(tail, seen, x, first, g, [&](long long p, T v) {
    const double w = isNullValue(v) ? 0.0 : static_cast<double>(v) - r.centre;
    r.plain += w;
    r.weighted += static_cast<double>(window - (g - p)) * w;
    r.magnitude += std::fabs(w);
    r.peak = std::max(r.peak, std::fabs(w));
  });
  return r;
}

// An integral wma's rows go a block at a time. Where no value of a block's windows
// lies beyond wmaNarrowBound, no weighted sum leaves 2^62: the block slides its sums in
// 64 bits, which wrap (exact modulo 2^64, and so exact where the sum fits them), and
// rounds their quotients four at a time. Other blocks slide them exactly in 128 bits.
constexpr INDEX kWmaBlock = 256;

// The largest value of a 64-bit block: 0 where the weights add up to 2^40 or more,
// and every block goes the 128-bit way.
inline unsigned long long wmaNarrowBound(long long denominator) {
  return denominator < (1LL << 40) ? (1ULL << 62) / static_cast<unsigned long long>(denominator) : 0;
}

inline bool beyondBound(long long v, unsigned long long bound) {
  return static_cast<unsigned long long>(v) + bound > 2 * bound;
}

template <class T>
long long valueOrZero(T v) {
  return isNullValue(v) ? 0 : static_cast<long long>(v);
}

// Rows [begin, end) of a step in 64 bits: writes each row's weighted sum into sums (the
// row's first), LONG_NULL where the average is null, and steps plain, weighted and
// nulls. Returns false, leaving them, where a value of the rows lies beyond `bound`.
template <class T>
bool wmaNarrowRows(const SeriesTail<T>& tail, long long seen, const T* x, INDEX begin, INDEX end, INDEX window,
                   unsigned long long bound, unsigned long long& plain, unsigned long long& weighted, INDEX& nulls,
                   long long* sums) {
  unsigned long long p = plain, w = weighted;
  INDEX k = nulls;
  bool beyond = false;
  // Row i, with the value `old` that leaves the window (0 where none does).
  auto row = [&](INDEX i, T old) __attribute__((always_inline)) {
    const long long v = valueOrZero(x[i]);
    beyond |= beyondBound(v, bound);
    k += isNullValue(x[i]);
    w += static_cast<unsigned long long>(window) * static_cast<unsigned long long>(v) - p;
    p += static_cast<unsigned long long>(v) - static_cast<unsigned long long>(valueOrZero(old));
    k -= isNullValue(old);
    sums[i - begin] = seen + i + 1 >= window && k == 0 ? static_cast<long long>(w) : LONG_NULL;
  };
  const INDEX split = std::clamp(window, begin, end);
  for (INDEX i = begin; i < split; ++i) row(i, seen + i >= window ? tail.at(i - window + tail.size()) : T());
  for (INDEX i = split; i < end; ++i) row(i, x[i - window]);
  if (beyond) return false;
  plain = p;
  weighted = w;
  nulls = k;
  return true;
}

// The position (of the series, the step's rows after `seen` before it) of the last
// value of x[from, to) beyond `bound`, or `before` where none is.
template <class T>
long long lastBeyond(const T* x, INDEX from, INDEX to, unsigned long long bound, long long seen, long long before) {
  for (INDEX i = to; i-- > from;)
    if (beyondBound(valueOrZero(x[i]), bound)) return seen + i;
  return before;
}

// Rows of a step from `begin` in 64 bits and beyond, a block at a time, on until the
// end or a block whose row before has a window without a value beyond `bound` (there
// wmaExactStep tries 64 bits again). Notes the last position of such a value in
// s.lastWide, from each block's values once it is stepped (apart from the stepping
// loop, which keeps its sums in registers). Returns the row it stops before.
template <class T>
INDEX wmaWideRows(WmaState<T>& s, const T* x, INDEX begin, INDEX n, INDEX window, unsigned long long bound,
                  double* out) {
  kernels::ExactSum plain = s.exactPlain, weighted = s.exactWeighted;
  const long long denominator = static_cast<long long>(window) * (window + 1) / 2;
  INDEX nulls = s.nulls;
  long long lastWide = s.lastWide;
  kernels::QuotientWriter averages(out);
  INDEX i = begin;
  do {
    const INDEX blockBegin = i, blockEnd = std::min<INDEX>(n, i + kWmaBlock);
    for (; i < blockEnd; ++i) {
      const long long g = s.seen + i, v = valueOrZero(x[i]);
      nulls += isNullValue(x[i]);
      // W += window * v - P, in 64 bits while they hold the terms.
      long long term;
      if ((plain.beyond == 0) & !__builtin_mul_overflow(static_cast<long long>(window), v, &term) &&
          !__builtin_sub_overflow(term, plain.narrow, &term)) [[likely]]
        weighted.add(term);
      else
        weighted.addWide(static_cast<__int128>(window) * v - plain.value());
      plain.add(v);
      if (g >= window) {
        T old = valueBefore(s.tail, x, i, window);
        if (isNullValue(old)) --nulls;
        plain.subtract(valueOrZero(old));
      }
      if (g + 1 >= window && nulls == 0) averages.put(i, weighted, denominator);
      else averages.putNull(i);
    }
    if (bound > 0) lastWide = lastBeyond(x, blockBegin, blockEnd, bound, s.seen, lastWide);
  } while (i < n && !(bound > 0 && s.seen + i - window > lastWide));
  averages.finish();
  s.exactPlain = plain;
  s.exactWeighted = weighted;
  s.nulls = nulls;
  s.lastWide = lastWide;
  return i;
}

// The exact linearly weighted average of integral values.
template <class T>
void wmaExactStep(WmaState<T>& s, const T* x, INDEX n, INDEX window, double* out) {
  const long long denominator = static_cast<long long>(window) * (window + 1) / 2;
  const unsigned long long bound = wmaNarrowBound(denominator);
  alignas(32) long long sums[kWmaBlock];
  for (INDEX begin = 0; begin < n;) {
    const INDEX end = std::min<INDEX>(n, begin + kWmaBlock);
    // The window of the row before holds no value beyond the bound: its sums fit 64 bits.
    if (bound > 0 && s.seen + begin - window > s.lastWide) {
      auto plain = static_cast<unsigned long long>(static_cast<long long>(s.exactPlain.value()));
      auto weighted = static_cast<unsigned long long>(static_cast<long long>(s.exactWeighted.value()));
      if (wmaNarrowRows(s.tail, s.seen, x, begin, end, window, bound, plain, weighted, s.nulls, sums)) {
        s.exactPlain = kernels::ExactSum{static_cast<long long>(plain)};
        s.exactWeighted = kernels::ExactSum{static_cast<long long>(weighted)};
        kernels::roundedQuotients(sums, denominator, end - begin, out + begin);
        begin = end;
        continue;
      }
    }
    begin = wmaWideRows(s, x, begin, n, window, bound, out);
  }
}
}  // namespace moving_steps_detail

template <class T>
void wmaStep(WmaState<T>& s, const T* x, INDEX n, INDEX window, double* out) {
  if constexpr (std::is_integral_v<T>) {
    moving_steps_detail::wmaExactStep(s, x, n, window, out);
    s.tail.append(x, n);
    s.seen += n;
    return;
  }
  double plain = s.plain, weighted = s.weighted, magnitude = s.magnitude, peak = s.peak, centre = s.centre;
  bool hasCentre = s.hasCentre;
  const double denominator = window * (window + 1.0) / 2;
  const long long period = rebuildPeriod(window);
  INDEX nulls = s.nulls;
  long long nextRebuild = s.nextRebuild;
  auto deviation = [&](T v) { return isNullValue(v) ? 0.0 : static_cast<double>(v) - centre; };
  double centreBound = 0.5 * std::fabs(centre) * denominator;
  // Row i, with the value `old` that leaves the window when `leaving`. Inlined into
  // the two loops below: the rows whose leaving value is kept in the tail, and the
  // rest, whose leaving value is a row of x and which all hold a full window.
  auto row = [&](INDEX i, bool leaving, T old) __attribute__((always_inline)) {
    const long long g = s.seen + i;
    if (!hasCentre && !isNullValue(x[i])) {
      centre = static_cast<double>(x[i]);
      centreBound = 0.5 * std::fabs(centre) * denominator;
      hasCentre = true;
    }
    double d = deviation(x[i]);
    nulls += isNullValue(x[i]);
    weighted += window * d - plain;
    plain += d;
    magnitude += std::fabs(d);
    peak = std::max(peak, std::fabs(d));
    if (leaving) {
      if (isNullValue(old)) --nulls;
      double e = deviation(old);
      plain -= e;
      magnitude -= std::fabs(e);
    }
    double average = centre + weighted / denominator;
    const bool periodic = g == nextRebuild;
    if (periodic) nextRebuild += period;
    // The centre dwarfs the average only where the deviations' mean nearly cancels it:
    // while the weighted sum is below half the centre's (or the centre is infinite and
    // the sum finite), it cannot, and the test need not wait for the division.
    const bool nearCentre = std::fabs(weighted) < centreBound;
    if ((periodic | dwarfs(peak, magnitude) | !nearCentre) &&
        (periodic | dwarfs(peak, magnitude) | dwarfs(std::fabs(centre), std::fabs(average)))) [[unlikely]] {
      const WmaSums r = moving_steps_detail::wmaSumsOf(s.tail, s.seen, x, g, window);
      centre = r.centre;
      plain = r.plain;
      weighted = r.weighted;
      magnitude = r.magnitude;
      peak = r.peak;
      average = centre + weighted / denominator;
      centreBound = 0.5 * std::fabs(centre) * denominator;
    }
    out[i] = g + 1 >= window && nulls == 0 ? kernels::finiteOrNull(average) : DOUBLE_NULL;
  };
  const INDEX split = std::min(n, window);
  for (INDEX i = 0; i < split; ++i) {
    const bool leaving = s.seen + i >= window;
    row(i, leaving, leaving ? s.tail.at(i - window + s.tail.size()) : T());
  }
  for (INDEX i = split; i < n; ++i) row(i, true, x[i - window]);
  s.plain = plain;
  s.weighted = weighted;
  s.magnitude = magnitude;
  s.peak = peak;
  s.centre = centre;
  s.hasCentre = hasCentre;
  s.nulls = nulls;
  s.nextRebuild = nextRebuild;
  s.tail.append(x, n);
  s.seen += n;
}

}  // namespace vlm::sequential
