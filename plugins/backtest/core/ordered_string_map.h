// A map from text keys to values that iterates in the order keys were first inserted,
// so results built by walking it (the latest prices of every symbol, for one) come out
// the same on every platform. Lookups take a std::string_view and allocate nothing; a
// Key carries its text's hash, so one symbol looked up in several maps is hashed once.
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
  struct Key {
    std::string_view text;
    size_t hash;
  };
  static Key key(std::string_view text) { return {text, std::hash<std::string_view>()(text)}; }
  using iterator = typename std::vector<Entry>::iterator;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

  iterator find(std::string_view text) { return find(key(text)); }
  const_iterator find(std::string_view text) const { return find(key(text)); }
  iterator find(const Key& k) {
    auto it = index_.find(k);
    return it == index_.end() ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(it->second);
  }
  const_iterator find(const Key& k) const {
    auto it = index_.find(k);
    return it == index_.end() ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(it->second);
  }
  bool contains(std::string_view text) const { return index_.find(key(text)) != index_.end(); }

  // The place of `text` in the insertion order, or npos. Entries are never removed one
  // by one, so a place stays the key's until clear(): callers may keep it instead of
  // hashing the key again (checking at(place).first against the key after a clear(), or
  // keeping the generation() it was found in).
  static constexpr size_t npos = static_cast<size_t>(-1);
  size_t indexOf(std::string_view text) const {
    auto it = index_.find(key(text));
    return it == index_.end() ? npos : it->second;
  }
  Entry& at(size_t place) { return entries_[place]; }
  const Entry& at(size_t place) const { return entries_[place]; }

  // The value of `text`, inserted (value-initialized, at the end of the order) when absent.
  V& operator[](std::string_view text) { return (*this)[key(text)]; }
  V& operator[](const Key& k) {
    auto it = index_.find(k);
    if (it != index_.end()) return entries_[it->second].second;
    entries_.emplace_back(std::string(k.text), V());
    index_.emplace(entries_.back().first, entries_.size() - 1);
    return entries_.back().second;
  }

  // The place of `text`, inserted (value-initialized, at the end of the order) when absent.
  size_t placeOf(std::string_view text) {
    Key k = key(text);
    auto it = index_.find(k);
    if (it != index_.end()) return it->second;
    (*this)[k];
    return entries_.size() - 1;
  }

  void clear() {
    index_.clear();
    entries_.clear();
    ++generation_;
  }
  // Changes at each clear() and assignment: a place found while it had one value is the
  // key's as long as it keeps that value.
  size_t generation() const noexcept { return generation_; }

  OrderedStringMap() = default;
  OrderedStringMap(const OrderedStringMap&) = default;
  OrderedStringMap(OrderedStringMap&&) = default;
  OrderedStringMap& operator=(const OrderedStringMap& other) {
    index_ = other.index_;
    entries_ = other.entries_;
    ++generation_;
    return *this;
  }
  OrderedStringMap& operator=(OrderedStringMap&& other) {
    index_ = std::move(other.index_);
    entries_ = std::move(other.entries_);
    ++generation_;
    ++other.generation_;
    return *this;
  }

 private:
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
    size_t operator()(const Key& k) const noexcept { return k.hash; }
  };
  struct KeyEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    bool operator()(const Key& a, std::string_view b) const noexcept { return a.text == b; }
    bool operator()(std::string_view a, const Key& b) const noexcept { return a == b.text; }
  };
  std::unordered_map<std::string, size_t, KeyHash, KeyEqual> index_;
  std::vector<Entry> entries_;
  size_t generation_ = 0;
};

// The places in one map of the keys met in a step (the rows of one timestamp), by their
// order in the step: a step that repeats the previous one's keys in the same order finds
// each with one text comparison instead of a hash.
class StepPlaces {
 public:
  // Starts a step when `time` differs from the current step's.
  void enter(long long time) {
    if (time == time_ && started_) return;
    time_ = time;
    started_ = true;
    next_ = 0;
  }
  // The value of `text` in `map` (inserted when absent), as the step's next key.
  template <class V>
  V& next(OrderedStringMap<V>& map, std::string_view text) {
    size_t place = next_ < places_.size() ? places_[next_] : OrderedStringMap<V>::npos;
    if (place >= map.size() || map.at(place).first != text) {
      place = map.placeOf(text);
      if (next_ < places_.size()) places_[next_] = place;
      else places_.push_back(place);
    }
    ++next_;
    return map.at(place).second;
  }

 private:
  std::vector<size_t> places_;
  size_t next_ = 0;
  long long time_ = 0;
  bool started_ = false;
};

}  // namespace vlm::BacktestPlugin
