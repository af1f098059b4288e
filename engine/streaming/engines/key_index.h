// The keys a stream engine has seen, numbered 0, 1, 2 ... in the order they first
// came. A key is the values of one row in the key columns (one or more); a null is a
// key value like any other. The index's storage is tracked against the memory limit
// (memory_budget::TrackingAllocator), as the engines' per-key states are. Keys are told
// apart as grouping tells them (ColumnKeys::Use::Engine): two rows are of one key exactly
// when `context by` the key columns puts them in one group.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/values/constant.h"
#include "engine_support/counted_text.h"
#include "engine_support/memory_budget.h"

namespace vlm::streaming {

class KeyIndex {
 public:
  // The key number of each of the `rows` rows of the key columns; keys not seen before
  // get the next numbers.
  void assign(const std::vector<ConstantPtr>& keyColumns, INDEX rows, std::vector<int>& ids);
  int size() const noexcept { return count_; }
  // Forgets the keys numbered `count` and above (those of a batch that was refused).
  void forgetFrom(int count);

 private:
  // The number of the key of these bytes (ColumnKeys' forms of its values).
  int textKey(const std::string& key);
  using Text = std::basic_string<char, std::char_traits<char>, memory_budget::TrackingAllocator<char>>;
  int count_ = 0;
  std::unordered_map<Text, int, CountedTextHash, CountedTextEqual,
                     memory_budget::TrackingAllocator<std::pair<const Text, int>>>
      byText_;
  std::unordered_map<long long, int, std::hash<long long>, std::equal_to<long long>,
                     memory_budget::TrackingAllocator<std::pair<const long long, int>>>
      byInteger_;
  // One symbol column: its codes in the last symbol base seen, as key numbers (-1: not
  // looked up yet), so that a batch reads no text for a symbol it has met.
  SymbolBasePtr base_;  // held, so that its address names it
  memory_budget::TrackedVector<int> byCode_;
};

// The rows of a batch grouped by key number, each key's rows in row order (a stable
// counting sort), with one run per key present.
struct KeyRunsBuilder {
  std::vector<INDEX> order, starts;
  std::vector<int> runKeys;  // the key number of each run
  void build(const std::vector<int>& ids, int keyCount);
};

}  // namespace vlm::streaming
