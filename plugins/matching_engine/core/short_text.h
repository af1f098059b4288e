// Equality of short texts (symbols) without a call into the library: a symbol is compared
// once per row read and per row routed to its handler, where a call of memcmp for a few
// bytes costs more than the comparison itself.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vlm::MatchingEnginePlugin {

// Whether `a` and `b` hold the same bytes. Texts of up to 16 bytes are compared as two
// overlapping words (of 8, 4 or 1 bytes); longer ones by memcmp. (Always inlined: a call
// would cost about as much as the comparison, and whether the compiler inlines it
// otherwise changes with the sources built together.)
[[gnu::always_inline]] inline bool sameText(std::string_view a, std::string_view b) {
  size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  auto word = [](const char* p, auto sample) {
    std::memcpy(&sample, p, sizeof sample);
    return sample;
  };
  if (n >= 8) {
    if (n > 16) return std::memcmp(x, y, n) == 0;
    return word(x, uint64_t()) == word(y, uint64_t()) && word(x + n - 8, uint64_t()) == word(y + n - 8, uint64_t());
  }
  if (n >= 4)
    return word(x, uint32_t()) == word(y, uint32_t()) && word(x + n - 4, uint32_t()) == word(y + n - 4, uint32_t());
  for (size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return false;
  return true;
}

// Makes `held` the text `text` unless it holds it already (rows of one symbol in a row).
inline void keepText(std::string& held, std::string_view text) {
  if (!sameText(held, text)) held.assign(text);
}

}  // namespace vlm::MatchingEnginePlugin
