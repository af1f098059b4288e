// A map from text keys to values that iterates in the order keys were first inserted,
// so results built by walking it (the latest prices of every symbol, for one) come out
// the same on every platform. Lookups take a std::string_view and allocate nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vlm::BacktestPlugin {

template <class V>
class OrderedStringMap {
 public:
  using Entry = std::pair<std::string, V>;
  using iterator = typename std::vector<Entry>::iterator;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

  iterator find(std::string_view key) {
    auto it = index_.find(key);
    return it == index_.end() ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(it->second);
  }
  const_iterator find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(it->second);
  }
  bool contains(std::string_view key) const { return index_.find(key) != index_.end(); }

  // The value of `key`, inserted (value-initialized, at the end of the order) when absent.
  V& operator[](std::string_view key) {
    auto it = index_.find(key);
    if (it != index_.end()) return entries_[it->second].second;
    entries_.emplace_back(std::string(key), V());
    index_.emplace(entries_.back().first, entries_.size() - 1);
    return entries_.back().second;
  }

  void clear() {
    index_.clear();
    entries_.clear();
  }

 private:
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, size_t, TextHash, std::equal_to<>> index_;
  std::vector<Entry> entries_;
};

}  // namespace vlm::BacktestPlugin
