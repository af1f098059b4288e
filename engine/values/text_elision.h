// Text forms of long values show their first and last rows (and columns) and elide the
// middle, so that printing any value takes bounded time and memory.
#pragma once

#include <vector>

#include "engine/types/data_type.h"

namespace vlm::text_elision {

constexpr INDEX kMaxShownRows = 20;
constexpr INDEX kMaxShownColumns = 20;

// The positions among `n` to show: all of them up to `most`, else the first and the
// last most / 2.
inline std::vector<INDEX> shownPositions(INDEX n, INDEX most) {
  std::vector<INDEX> shown;
  bool elided = n > most;
  for (INDEX i = 0; i < n && i < (elided ? most / 2 : n); ++i) shown.push_back(i);
  if (elided)
    for (INDEX i = n - most / 2; i < n; ++i) shown.push_back(i);
  return shown;
}

}  // namespace vlm::text_elision
