// How far apart two words are, for suggesting the word a user probably meant.
#pragma once

#include <cstddef>
#include <string>

namespace vlm {

// The number of single-letter insertions, deletions, changes and swaps of neighbours
// that turn `a` into `b`.
size_t editDistance(const std::string& a, const std::string& b);

}  // namespace vlm
