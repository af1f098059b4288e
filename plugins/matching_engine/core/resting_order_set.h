// One side of a handler's book of resting user orders, in priority order: the best
// price first (the highest bid, the lowest ask), then the earlier arrival time, then the
// smaller order id. A record equal in price, arrival time and id to a booked one is not
// inserted. Records are kept by value; fields other than the three keys may be changed
// in place.
//
// `Record` has `workingPrice` (an integer type, int128 for crypto), `arrivalTime` and
// `orderId`.
#pragma once

#include <map>
#include <utility>

namespace vlm::MatchingEnginePlugin {

template <class Record>
class RestingOrderSet {
 public:
  using Price = decltype(Record::workingPrice);
  struct Key {
    Price price;
    long long arrivalTime;
    long long orderId;
  };
  struct KeyOrder {
    bool buySide;
    bool operator()(const Key& a, const Key& b) const {
      if (a.price != b.price) return buySide ? a.price > b.price : a.price < b.price;
      if (a.arrivalTime != b.arrivalTime) return a.arrivalTime < b.arrivalTime;
      return a.orderId < b.orderId;
    }
  };
  using Map = std::map<Key, Record, KeyOrder>;
  using iterator = typename Map::iterator;
  using const_iterator = typename Map::const_iterator;

  explicit RestingOrderSet(bool buySide) : orders_(KeyOrder{buySide}) {}
  bool buySide() const { return orders_.key_comp().buySide; }
  // Whether `a` comes before `b` in this book.
  bool before(const Key& a, const Key& b) const { return orders_.key_comp()(a, b); }
  iterator find(const Key& key) { return orders_.find(key); }

  static Key keyOf(const Record& r) { return Key{r.workingPrice, r.arrivalTime, r.orderId}; }
  // (position, inserted); an equal record keeps its place and nothing is inserted.
  std::pair<iterator, bool> insert(const Record& record) { return orders_.emplace(keyOf(record), record); }
  iterator erase(iterator it) { return orders_.erase(it); }
  void clear() { orders_.clear(); }
  bool empty() const { return orders_.empty(); }
  size_t size() const { return orders_.size(); }
  iterator begin() { return orders_.begin(); }
  iterator end() { return orders_.end(); }
  const_iterator begin() const { return orders_.begin(); }
  const_iterator end() const { return orders_.end(); }
  // The first order of that id (books are small per id: ids are unique per engine).
  iterator findById(long long orderId) {
    for (auto it = orders_.begin(); it != orders_.end(); ++it)
      if (it->second.orderId == orderId) return it;
    return orders_.end();
  }

 private:
  Map orders_;
};

}  // namespace vlm::MatchingEnginePlugin
