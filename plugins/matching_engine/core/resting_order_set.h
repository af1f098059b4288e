// One side of a handler's book of resting user orders, in priority order: the best
// price first (the highest bid, the lowest ask), then the earlier arrival time, then the
// smaller order id. A record equal in price, arrival time and id to a booked one is not
// inserted. Records are kept by value; fields other than the three keys may be changed
// in place.
//
// `Record` has `workingPrice` (an integer type, int128 for crypto), `arrivalTime` and
// `orderId`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace vlm::MatchingEnginePlugin {

// The nodes of one book: equal-sized blocks carved from chunks and kept on a free list,
// so that booking and removing orders does not go through the general allocator. The
// chunks are released with the book.
class BookNodePool {
 public:
  BookNodePool() = default;
  BookNodePool(const BookNodePool&) = delete;
  BookNodePool& operator=(const BookNodePool&) = delete;
  ~BookNodePool() {
    for (void* chunk : chunks_) std::free(chunk);
  }
  void* take(size_t size) {
    if (free_) {
      void* block = free_;
      free_ = *static_cast<void**>(block);
      return block;
    }
    if (size_ == 0) {
      constexpr size_t align = alignof(std::max_align_t);
      size_ = (std::max(size, sizeof(void*)) + align - 1) / align * align;
    }
    if (left_ == 0) {
      size_t blocks = chunks_.empty() ? 64 : 1024;
      next_ = static_cast<char*>(std::malloc(size_ * blocks));
      if (!next_) throw std::bad_alloc();
      chunks_.push_back(next_);
      left_ = blocks;
    }
    void* block = next_;
    next_ += size_;
    --left_;
    return block;
  }
  void give(void* block) {
    *static_cast<void**>(block) = free_;
    free_ = block;
  }

 private:
  std::vector<void*> chunks_;
  void* free_ = nullptr;
  char* next_ = nullptr;
  size_t left_ = 0;
  size_t size_ = 0;
};

// The allocator of a book's map: single nodes from the book's pool.
template <class T>
struct BookNodeAllocator {
  using value_type = T;
  std::shared_ptr<BookNodePool> pool;
  BookNodeAllocator() : pool(std::make_shared<BookNodePool>()) {}
  template <class U>
  BookNodeAllocator(const BookNodeAllocator<U>& other) : pool(other.pool) {}
  T* allocate(size_t n) {
    if (n != 1) return static_cast<T*>(::operator new(n * sizeof(T)));
    return static_cast<T*>(pool->take(sizeof(T)));
  }
  void deallocate(T* p, size_t n) {
    if (n != 1)
      ::operator delete(p);
    else
      pool->give(p);
  }
  template <class U>
  bool operator==(const BookNodeAllocator<U>& other) const {
    return pool == other.pool;
  }
};

// The records of a set by order id: an open-addressing table (linear probing from a
// multiplicative hash of the id, deletion by shifting the entries after the freed slot
// back), so that indexing a record and forgetting it allocate nothing besides the table's
// growth. An id may name several records. `Position` is the set's (stable) iterator.
template <class Position>
class OrderIdIndex {
 public:
  void clear() {
    slots_.clear();
    used_ = 0;
  }
  void add(long long id, Position at) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    size_t i = home(id);
    while (slots_[i].used) i = next(i);
    slots_[i] = Slot{id, at, true};
    ++used_;
  }
  // Forgets the entry of `id` at `at` (nothing when there is none).
  void remove(long long id, Position at) {
    if (slots_.empty()) return;
    for (size_t i = home(id); slots_[i].used; i = next(i)) {
      if (slots_[i].id != id || slots_[i].at != at) continue;
      release(i);
      --used_;
      return;
    }
  }
  // Calls `f(position)` for each record of `id`.
  template <class F>
  void forEach(long long id, F f) const {
    if (slots_.empty()) return;
    for (size_t i = home(id); slots_[i].used; i = next(i))
      if (slots_[i].id == id) f(slots_[i].at);
  }

 private:
  struct Slot {
    long long id = 0;
    Position at{};
    bool used = false;
  };
  size_t home(long long id) const {
    return static_cast<size_t>((static_cast<unsigned long long>(id) * 0x9E3779B97F4A7C15ULL) >> shift_);
  }
  size_t next(size_t i) const { return (i + 1) & (slots_.size() - 1); }
  // Frees slot `i`: each later entry of the run moves back into the hole when its home
  // slot does not lie between the hole and it.
  void release(size_t i) {
    size_t hole = i;
    slots_[hole].used = false;
    for (size_t j = next(hole); slots_[j].used; j = next(j)) {
      size_t h = home(slots_[j].id);
      bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
      if (stays) continue;
      slots_[hole] = slots_[j];
      slots_[j].used = false;
      hole = j;
    }
  }
  void grow() {
    std::vector<Slot> old(slots_.empty() ? 64 : 2 * slots_.size());
    old.swap(slots_);
    shift_ = 64;
    for (size_t n = slots_.size(); n > 1; n >>= 1) --shift_;
    used_ = 0;
    for (const Slot& slot : old)
      if (slot.used) add(slot.id, slot.at);
  }

  std::vector<Slot> slots_;  // a power of two, at most half used
  size_t used_ = 0;
  int shift_ = 64;
};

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
  using Map = std::map<Key, Record, KeyOrder, BookNodeAllocator<std::pair<const Key, Record>>>;
  using iterator = typename Map::iterator;
  using const_iterator = typename Map::const_iterator;

  explicit RestingOrderSet(bool buySide) : orders_(KeyOrder{buySide}, typename Map::allocator_type()) {}
  RestingOrderSet(const RestingOrderSet&) = delete;
  RestingOrderSet& operator=(const RestingOrderSet&) = delete;
  bool buySide() const { return orders_.key_comp().buySide; }
  // Whether `a` comes before `b` in this book.
  bool before(const Key& a, const Key& b) const { return orders_.key_comp()(a, b); }
  iterator find(const Key& key) { return orders_.find(key); }

  static Key keyOf(const Record& r) { return Key{r.workingPrice, r.arrivalTime, r.orderId}; }
  // (position, inserted); an equal record keeps its place and nothing is inserted.
  // Orders usually come in the order they rest in (one price, later times): a record
  // that belongs right after the last one inserted goes there without a search.
  std::pair<iterator, bool> insert(const Record& record) {
    Key key = keyOf(record);
    if (lastValid_) {
      iterator next = std::next(last_);
      if (before(last_->first, key) && (next == orders_.end() || before(key, next->first))) {
        last_ = orders_.emplace_hint(next, key, record);
        if (byIdBuilt_) byId_.add(key.orderId, last_);
        return {last_, true};
      }
    }
    auto result = orders_.emplace(key, record);
    last_ = result.first;
    lastValid_ = true;
    if (result.second && result.first == orders_.begin()) bestPrice_ = key.price;
    if (result.second && byIdBuilt_) byId_.add(key.orderId, result.first);
    return result;
  }
  iterator erase(iterator it) {
    if (byIdBuilt_) byId_.remove(it->first.orderId, it);
    if (lastValid_ && it == last_) lastValid_ = false;
    bool first = it == orders_.begin();
    iterator next = orders_.erase(it);
    if (first && next != orders_.end()) bestPrice_ = next->first.price;
    return next;
  }
  void clear() {
    orders_.clear();
    lastValid_ = false;
    byId_.clear();
    byIdBuilt_ = false;
  }
  bool empty() const { return orders_.empty(); }
  // The price of the first order (of a set that is not empty), kept by the set itself:
  // reading it touches no order, where the orders of many symbols' books are cold.
  const Price& bestPrice() const { return bestPrice_; }
  size_t size() const { return orders_.size(); }
  iterator begin() { return orders_.begin(); }
  iterator end() { return orders_.end(); }
  const_iterator begin() const { return orders_.begin(); }
  const_iterator end() const { return orders_.end(); }
  // The first order of that id in book order. The first look-up indexes the set by id,
  // and the index is kept from then on, so cancel requests find their order without a
  // walk of the book (sets never asked keep no index).
  iterator findById(long long orderId) {
    if (!byIdBuilt_) {
      for (auto it = orders_.begin(); it != orders_.end(); ++it) byId_.add(it->first.orderId, it);
      byIdBuilt_ = true;
    }
    iterator first = orders_.end();
    byId_.forEach(orderId, [&](iterator at) {
      if (first == orders_.end() || before(at->first, first->first)) first = at;
    });
    return first;
  }

 private:
  Map orders_;
  Price bestPrice_{};  // the first order's price while the set is not empty
  iterator last_;      // the record inserted last, while it is in the set
  bool lastValid_ = false;
  OrderIdIndex<iterator> byId_;  // by order id, once findById was asked
  bool byIdBuilt_ = false;
};

}  // namespace vlm::MatchingEnginePlugin
