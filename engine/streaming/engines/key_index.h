// The keys a stream engine has seen, numbered 0, 1, 2 ... in the order they first
// came. A key is the values of one row in the key columns (one or more); a null is a
// key value like any other.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "engine/values/constant.h"

namespace vlm::streaming {

class KeyIndex {
 public:
  // The key number of each of the `rows` rows of the key columns; keys not seen before
  // get the next numbers.
  void assign(const std::vector<ConstantPtr>& keyColumns, INDEX rows, std::vector<int>& ids);
  int size() const noexcept { return count_; }

 private:
  int textKey(const std::string& text);
  int count_ = 0;
  std::unordered_map<std::string, int> byText_;
  std::unordered_map<long long, int> byInteger_;
  // One symbol column: its codes in the last symbol base seen, as key numbers (-1: not
  // looked up yet), so that a batch reads no text for a symbol it has met.
  SymbolBasePtr base_;  // held, so that its address names it
  std::vector<int> byCode_;
};

// The rows of a batch grouped by key number, each key's rows in row order (a stable
// counting sort), with one run per key present.
struct KeyRunsBuilder {
  std::vector<INDEX> order, starts;
  std::vector<int> runKeys;  // the key number of each run
  void build(const std::vector<int>& ids, int keyCount);
};

}  // namespace vlm::streaming
