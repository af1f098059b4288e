// A map from symbol to value that walks its entries in the order they were first added,
// so that every result built by walking it (position rows, last prices, day-end
// dividends) comes out in a stable, predictable order. Entries are never removed.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vlm::BacktestPlugin {

template <class Value>
class OrderedSymbolMap {
 public:
  using Entry = std::pair<std::string, Value>;

  OrderedSymbolMap() { index_.max_load_factor(1.0f); }

  // The value of `symbol`, or null when it has none.
  Value* find(std::string_view symbol) {
    auto it = index_.find(std::string(symbol));
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  const Value* find(std::string_view symbol) const {
    auto it = index_.find(std::string(symbol));
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  // The value of `symbol`, made by `make()` when it has none.
  template <class Make>
  Value& findOrAdd(std::string_view symbol, Make&& make) {
    auto [it, added] = index_.emplace(std::string(symbol), entries_.size());
    if (added) {
      try {
        entries_.emplace_back(it->first, make());
      } catch (...) {
        index_.erase(it);
        throw;
      }
    }
    return entries_[it->second].second;
  }

  size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> index_;
};

}  // namespace vlm::BacktestPlugin
