// Hints kept by a row's place in the window of rows being fed (its first, second, ...
// row): the rows of one timestamp after another mostly come with the same symbols in
// the same order, so what a row found last (where its symbol's entry is) usually holds
// for the row at the same place of the next timestamp.
#pragma once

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

}  // namespace vlm::BacktestPlugin::window_hints
