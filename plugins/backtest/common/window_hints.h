// Hints kept by a row's place in the window of rows being fed (its first, second, ...
// row): the rows of one timestamp after another mostly come with the same symbols in
// the same order, so what a row found last (where its symbol's entry is) usually holds
// for the row at the same place of the next timestamp.
#pragma once

#include <climits>
#include <cstddef>
#include <vector>

namespace vlm::BacktestPlugin::window_hints {

// Windows longer than any timestamp of a market share their hints' places.
[[gnu::always_inline]] inline size_t hintPlace(long long place) {
  constexpr size_t kPlaces = 1 << 16;
  return place < 0 ? 0 : static_cast<size_t>(place) % kPlaces;
}

template <class Hint>
[[gnu::noinline]] void growHints(std::vector<Hint>& hints, size_t at, const Hint& fresh) {
  hints.resize(at + 1, fresh);
}

// The hint of the row `place` rows into the window, `fresh` until one is kept there.
template <class Hint>
Hint& hintAt(std::vector<Hint>& hints, long long place, const Hint& fresh) {
  const size_t at = hintPlace(place);
  if (at >= hints.size()) [[unlikely]] growHints(hints, at, fresh);
  return hints[at];
}

// Hints kept by a row's place among the rows of its timestamp, for a flow that walks rows
// without windows (the place restarts at each new time).
template <class Hint>
class TimestampHints {
 public:
  // The hint of the next row, of time `time`.
  Hint& next(long long time) {
    if (time != time_) {
      time_ = time;
      next_ = 0;
    }
    return hintAt(hints_, next_++, Hint{});
  }

 private:
  std::vector<Hint> hints_;
  long long time_ = LLONG_MIN;
  long long next_ = 0;
};

}  // namespace vlm::BacktestPlugin::window_hints
