// One side of a handler's book of resting user orders, in priority order: the best
// price first (the highest bid, the lowest ask), then the earlier arrival time, then the
// smaller order id. A record equal in price, arrival time and id to a booked one is not
// inserted. Records are kept by value; fields other than the three keys may be changed
// in place. The orders are kept by price level: finding an order's place touches its
// level and its neighbours, not a tree of every order. The levels themselves are found
// by a search of their prices, kept side by side in one array.
//
// `Record` has `workingPrice` (an integer type, int128 for crypto), `arrivalTime` and
// `orderId`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "plugins/matching_engine/core/book_chunk_stash.h"

namespace vlm::MatchingEnginePlugin {

// The nodes of one book: equal-sized blocks carved from chunks and kept on a free list,
// so that booking and removing orders does not go through the general allocator. The
// chunks go back to the stash of chunks (book_chunk_stash.h) with the book.
class BookNodePool {
 public:
  BookNodePool() = default;
  BookNodePool(const BookNodePool&) = delete;
  BookNodePool& operator=(const BookNodePool&) = delete;
  ~BookNodePool() { reset(); }
  void* take(size_t size) {
    if (free_) {
      void* block = free_;
      free_ = *static_cast<void**>(block);
      return block;
    }
    return carve(size);
  }
  void give(void* block) {
    *static_cast<void**>(block) = free_;
    free_ = block;
  }
  // Takes back every block at once (the blocks handed out are forgotten).
  void reset() {
    for (const auto& [chunk, bytes] : chunks_) book_chunk_stash::give(chunk, bytes);
    chunks_.clear();
    free_ = nullptr;
    next_ = nullptr;
    left_ = 0;
  }

 private:
  // A block never handed out, from the last chunk or a new one (out of line: taking a
  // block given back stays short).
  [[gnu::noinline]] void* carve(size_t size) {
    if (size_ == 0) {
      constexpr size_t align = alignof(std::max_align_t);
      size_ = (std::max(size, sizeof(void*)) + align - 1) / align * align;
    }
    if (left_ == 0) {
      size_t blocks = chunks_.empty() ? 64 : 1024;
      chunks_.reserve(chunks_.size() + 1);  // (before the chunk is taken: no leak)
      next_ = static_cast<char*>(book_chunk_stash::take(size_ * blocks));
      if (!next_) throw std::bad_alloc();
      chunks_.emplace_back(next_, size_ * blocks);
      left_ = blocks;
    }
    void* block = next_;
    next_ += size_;
    --left_;
    return block;
  }

  std::vector<std::pair<void*, size_t>> chunks_;  // (chunk, bytes)
  void* free_ = nullptr;
  char* next_ = nullptr;
  size_t left_ = 0;
  size_t size_ = 0;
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
  using value_type = std::pair<const Key, Record>;

 private:
  // The orders form one doubly linked list in book order, closed by the set's own end
  // link; each price level names its first and last order in that list. Positions are
  // the orders' nodes, so they stay valid while other orders come and go.
  struct Link {
    Link* prev = nullptr;
    Link* next = nullptr;
  };
  struct Node;
  struct Level {
    Price price;
    Node* first = nullptr;
    Node* last = nullptr;
    size_t count = 0;
  };
  struct Node : Link {
    template <class... Args>
    explicit Node(Level* at, Args&&... args) : level(at), value(std::forward<Args>(args)...) {}
    Level* level;
    value_type value;
  };

  template <bool Const>
  class Position {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = RestingOrderSet::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;

    Position() = default;
    template <bool C = Const, class = std::enable_if_t<C>>
    Position(const Position<false>& other) : link_(other.link_) {}
    reference operator*() const { return static_cast<Node*>(link_)->value; }
    pointer operator->() const { return &static_cast<Node*>(link_)->value; }
    Position& operator++() {
      link_ = link_->next;
      return *this;
    }
    Position operator++(int) {
      Position was = *this;
      link_ = link_->next;
      return was;
    }
    Position& operator--() {
      link_ = link_->prev;
      return *this;
    }
    Position operator--(int) {
      Position was = *this;
      link_ = link_->prev;
      return was;
    }
    friend bool operator==(const Position& a, const Position& b) { return a.link_ == b.link_; }
    friend bool operator!=(const Position& a, const Position& b) { return a.link_ != b.link_; }

   private:
    friend class RestingOrderSet;
    friend class Position<!Const>;
    explicit Position(Link* link) : link_(link) {}
    Link* link_ = nullptr;
  };

 public:
  using iterator = Position<false>;
  using const_iterator = Position<true>;

  explicit RestingOrderSet(bool buySide) : order_{buySide} { end_.prev = end_.next = &end_; }
  RestingOrderSet(const RestingOrderSet&) = delete;
  RestingOrderSet& operator=(const RestingOrderSet&) = delete;
  ~RestingOrderSet() { destroyNodes(); }
  bool buySide() const { return order_.buySide; }
  // Whether `a` comes before `b` in this book.
  bool before(const Key& a, const Key& b) const { return order_(a, b); }
  static Key keyOf(const Record& r) { return Key{r.workingPrice, r.arrivalTime, r.orderId}; }

  // The order of exactly that key, or end().
  iterator find(const Key& key) {
    size_t rank = levelRank(key.price);
    if (rank == prices_.size() || prices_[rank] != key.price) return end();
    const Level& lv = *levels_[rank];
    // Short levels (and keys near a long level's end, where new orders go) are searched
    // from the end; a long level is searched through the id index.
    Node* n = lv.last;
    for (size_t steps = 0; steps < kLevelScan; ++steps) {
      if (!before(key, keyOf(*n))) return sameKey(keyOf(*n), key) ? iterator(n) : end();
      if (n == lv.first) return end();
      n = static_cast<Node*>(n->prev);
    }
    iterator found = end();
    idIndex().forEach(key.orderId, [&](iterator at) {
      if (sameKey(at->first, key)) found = at;
    });
    return found;
  }

  // (position, inserted); an equal record keeps its place and nothing is inserted.
  // Orders usually come in the order they rest in (later times at a price), so the
  // position in a level is looked for from its end.
  std::pair<iterator, bool> insert(const Record& record) {
    Key key = keyOf(record);
    Level* level = lastLevel_ && lastLevel_->price == key.price ? lastLevel_ : nullptr;
    size_t rank = 0;
    if (!level) {
      rank = levelRank(key.price);
      if (rank < prices_.size() && prices_[rank] == key.price) level = levels_[rank];
    }
    Link* at;  // the new order goes before this link
    if (!level) {
      // A new level: before the first order of the next level in book order (the next
      // worse price).
      at = rank == 0 ? &end_ : levels_[rank - 1]->first;
    } else if (before(key, keyOf(*level->first))) {
      at = level->first;
    } else {
      Node* n = level->last;
      while (before(key, keyOf(*n))) n = static_cast<Node*>(n->prev);
      if (sameKey(keyOf(*n), key)) return {iterator(n), false};
      at = n->next;
    }
    Node* node = new (nodes_.take(sizeof(Node))) Node(level, key, record);
    if (!level) {
      try {
        level = addLevel(rank, key.price);
      } catch (...) {
        release(node);
        throw;
      }
      node->level = level;
    }
    lastLevel_ = level;
    Level& lv = *level;
    node->prev = at->prev;
    node->next = at;
    at->prev->next = node;
    at->prev = node;
    if (lv.count == 0 || at == lv.first) lv.first = node;
    if (lv.count == 0 || node->prev == lv.last) lv.last = node;
    ++lv.count;
    ++size_;
    if (end_.next == node) bestPrice_ = key.price;
    if (byIdBuilt_) byId_.add(key.orderId, iterator(node));
    return {iterator(node), true};
  }

  iterator erase(iterator it) {
    Node* node = static_cast<Node*>(it.link_);
    Link* next = node->next;
    if (byIdBuilt_) byId_.remove(node->value.first.orderId, it);
    Level& lv = *node->level;
    if (--lv.count == 0) {
      if (lastLevel_ == node->level) lastLevel_ = nullptr;
      dropLevel(node->level);
    } else {
      if (lv.first == node) lv.first = static_cast<Node*>(next);
      if (lv.last == node) lv.last = static_cast<Node*>(node->prev);
    }
    bool first = end_.next == node;
    node->prev->next = next;
    next->prev = node->prev;
    release(node);
    --size_;
    if (first && next != &end_) bestPrice_ = static_cast<Node*>(next)->value.first.price;
    return iterator(next);
  }

  void clear() {
    destroyNodes();
    end_.prev = end_.next = &end_;
    size_ = 0;
    prices_.clear();
    levels_.clear();
    levelPool_.reset();
    lastLevel_ = nullptr;
    byId_.clear();
    byIdBuilt_ = false;
  }
  bool empty() const { return size_ == 0; }
  // The price of the first order (of a set that is not empty), kept by the set itself:
  // reading it touches no order, where the orders of many symbols' books are cold.
  const Price& bestPrice() const { return bestPrice_; }
  size_t size() const { return size_; }
  iterator begin() { return iterator(end_.next); }
  iterator end() { return iterator(&end_); }
  const_iterator begin() const { return const_iterator(end_.next); }
  const_iterator end() const { return const_iterator(const_cast<Link*>(&end_)); }

  // The first order of that id in book order. The first look-up indexes the set by id,
  // and the index is kept from then on, so cancel requests find their order without a
  // walk of the book (sets never asked keep no index).
  iterator findById(long long orderId) {
    iterator first = end();
    idIndex().forEach(orderId, [&](iterator at) {
      if (first == end() || before(at->first, first->first)) first = at;
    });
    return first;
  }

 private:
  static constexpr size_t kLevelScan = 16;

  static Key keyOf(const Node& n) { return n.value.first; }
  // The rank of the first level whose price is not worse than `price` (prices_.size()
  // when every level's is).
  [[gnu::always_inline]] size_t levelRank(const Price& price) const {
    // The best level (the last) first: most orders come and go there.
    size_t n = prices_.size();
    if (n == 0 || (order_.buySide ? price > prices_[n - 1] : price < prices_[n - 1])) return n;
    if (prices_[n - 1] == price) return n - 1;
    auto last = prices_.begin() + static_cast<std::ptrdiff_t>(n - 1);
    auto at = order_.buySide ? std::lower_bound(prices_.begin(), last, price)
                             : std::lower_bound(prices_.begin(), last, price, std::greater<Price>());
    return static_cast<size_t>(at - prices_.begin());
  }
  // A new, empty level of `price` at `rank`. The room is made first, so that a failed
  // allocation leaves the levels as they were.
  Level* addLevel(size_t rank, const Price& price) {
    auto roomForOne = [](auto& v) {
      if (v.size() == v.capacity()) v.reserve(2 * v.size() + 16);
    };
    roomForOne(prices_);
    roomForOne(levels_);
    Level* level = new (levelPool_.take(sizeof(Level))) Level{price};
    auto at = static_cast<std::ptrdiff_t>(rank);
    prices_.insert(prices_.begin() + at, price);
    levels_.insert(levels_.begin() + at, level);
    return level;
  }
  void dropLevel(Level* level) {
    auto rank = static_cast<std::ptrdiff_t>(levelRank(level->price));
    prices_.erase(prices_.begin() + rank);
    levels_.erase(levels_.begin() + rank);
    levelPool_.give(level);
  }
  static bool sameKey(const Key& a, const Key& b) {
    return a.price == b.price && a.arrivalTime == b.arrivalTime && a.orderId == b.orderId;
  }
  OrderIdIndex<iterator>& idIndex() {
    if (!byIdBuilt_) {
      for (auto it = begin(); it != end(); ++it) byId_.add(it->first.orderId, it);
      byIdBuilt_ = true;
    }
    return byId_;
  }
  void release(Node* node) {
    node->~Node();
    nodes_.give(node);
  }
  // Ends every order's node. Nodes that need no destructor are not visited: their
  // blocks go back to the pool at once.
  void destroyNodes() {
    if constexpr (std::is_trivially_destructible_v<Node>) {
      nodes_.reset();
      return;
    }
    for (Link* l = end_.next; l != &end_;) {
      Link* next = l->next;
      release(static_cast<Node*>(l));
      l = next;
    }
  }

  KeyOrder order_;
  Link end_;  // before the first order and after the last one
  size_t size_ = 0;
  BookNodePool nodes_;
  // The levels by price, the worst first: most orders come and go near the best price,
  // at the end, so adding or dropping a level there moves few entries. The levels' own
  // blocks do not move (orders point at theirs).
  std::vector<Price> prices_;
  std::vector<Level*> levels_;
  BookNodePool levelPool_;
  Price bestPrice_{};  // the first order's price while the set is not empty
  Level* lastLevel_ = nullptr;  // the level inserted into last, while it exists
  OrderIdIndex<iterator> byId_;  // by order id, once an id look-up was asked
  bool byIdBuilt_ = false;
};

}  // namespace vlm::MatchingEnginePlugin
