// Small buffers that sequential kernels keep between steps: the last values of a
// series (the values a window still holds, the values a lag still needs), a
// double-ended queue of candidates (the running extremes of a window) and the queue of
// the rows a time window holds. Their storage is tracked against the memory limit
// (memory_budget::TrackingAllocator): a stream engine keeps one set per key, and
// refuses a batch once the limit is passed. A stream engine steps them in place: once
// backed up (state_journal.h), they note each change in the journal in force.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "engine/functions/sequential/state_journal.h"
#include "engine/types/data_type.h"
#include "engine_support/memory_budget.h"

namespace vlm::sequential {

// The entries a series' window container makes room for at once, at first.
inline constexpr INDEX FIRST_ROOM = 8;

// The last `capacity` values of a series, oldest first.
template <class T>
class SeriesTail : JournaledContainer {
 public:
  // The room for the first values is taken when the tail is made, so that what a new
  // key's state takes before its first row is also what its first row leaves it with
  // (the stream engines weigh the states of a batch's new keys by the first one made).
  explicit SeriesTail(INDEX capacity = 0) : capacity_(capacity) {
    if (capacity_ > 0) values_.reserve(static_cast<size_t>(std::min<INDEX>(capacity_, FIRST_ROOM)));
  }
  SeriesTail(const SeriesTail& other) : capacity_(other.capacity_) {
    if (copiesValues(other)) assign(other);
  }
  SeriesTail& operator=(const SeriesTail& other) {
    if (copiesValues(other) && this != &other) assign(other);
    return *this;
  }
  SeriesTail(SeriesTail&&) noexcept = default;
  SeriesTail& operator=(SeriesTail&&) noexcept = default;

  INDEX size() const noexcept { return size_; }
  // The k-th oldest value kept (0 <= k < size()).
  T at(INDEX k) const noexcept {
    INDEX p = head_ + k;
    if (p >= capacity_) p -= capacity_;
    return values_[static_cast<size_t>(p)];
  }
  // Keeps the last `capacity` values of what it held followed by x[0 .. n).
  void append(const T* x, INDEX n) {
    if (capacity_ <= 0 || n <= 0) return;
    if (n >= capacity_ && !journaled()) {
      values_.assign(x + (n - capacity_), x + n);
      head_ = 0;
      size_ = capacity_;
      return;
    }
    for (INDEX i = n > capacity_ ? n - capacity_ : 0; i < n; ++i) push(x[i]);
  }
  void push(T v) {
    if (journaled()) [[unlikely]] {
      pushNoted(v);
      return;
    }
    if (size_ < capacity_) {  // still filling: the oldest value is at 0
      values_.push_back(v);
      ++size_;
      return;
    }
    values_[static_cast<size_t>(head_)] = v;
    if (++head_ == capacity_) head_ = 0;
  }

 private:
  friend class StateJournal;
  // push, the change noted in the journal in force.
  [[gnu::noinline]] void pushNoted(T v) {
    if (size_ < capacity_ && values_.size() == values_.capacity())  // grown before the change is noted
      values_.reserve(std::min<size_t>(static_cast<size_t>(capacity_), std::max<size_t>(FIRST_ROOM, values_.size() * 2)));
    StateJournal* journal = journalFor(*this, capacity_);
    if (size_ < capacity_) {
      if (journal) journal->note<&SeriesTail::undoFill>(this, Filled{});
      values_.push_back(v);
      ++size_;
      return;
    }
    if (journal) journal->note<&SeriesTail::undoOverwrite>(this, Overwritten{head_, values_[static_cast<size_t>(head_)]});
    values_[static_cast<size_t>(head_)] = v;
    if (++head_ == capacity_) head_ = 0;
  }
  void restoreFrom(SeriesTail&& saved) noexcept {
    values_.swap(saved.values_);
    head_ = saved.head_;
    size_ = saved.size_;
  }

  struct Filled {};
  struct Overwritten {
    INDEX slot;
    T value;
  };
  static void undoFill(SeriesTail& t, const Filled&) noexcept {
    t.values_.pop_back();
    --t.size_;
  }
  static void undoOverwrite(SeriesTail& t, const Overwritten& o) noexcept {
    t.values_[static_cast<size_t>(o.slot)] = o.value;
    t.head_ = o.slot;
  }

  void assign(const SeriesTail& other) {
    values_ = other.values_;
    capacity_ = other.capacity_;
    head_ = other.head_;
    size_ = other.size_;
  }

  memory_budget::TrackedVector<T> values_;
  INDEX capacity_;
  INDEX head_ = 0;
  INDEX size_ = 0;
};

// The value at global position `p` of a series of which `seen` values came before the
// current step's `x`, the last of them kept in `tail` (p must be at least
// seen - tail.size()).
template <class T>
inline T valueAt(const SeriesTail<T>& tail, long long seen, const T* x, long long p) {
  return p >= seen ? x[p - seen] : tail.at(static_cast<INDEX>(p - (seen - tail.size())));
}

// The value `lag` positions before row i of a step's rows `x` (the series must have
// one): from x, or from the tail of the values before the step.
template <class T>
inline T valueBefore(const SeriesTail<T>& tail, const T* x, INDEX i, INDEX lag) {
  return i >= lag ? x[i - lag] : tail.at(i - lag + tail.size());
}

// A double-ended queue of at most `capacity` entries in a ring. The ring grows as
// entries come, up to `capacity`: a window far longer than the series it runs over
// keeps only as many entries as the series has.
template <class E>
class RingDeque : JournaledContainer {
 public:
  // Made with the room for its first entries, as a SeriesTail is.
  explicit RingDeque(INDEX capacity = 1) : capacity_(capacity > 0 ? capacity : 1) {
    entries_.resize(static_cast<size_t>(std::min<INDEX>(capacity_, FIRST_ROOM)));
  }
  RingDeque(const RingDeque& other) : capacity_(other.capacity_) {
    if (copiesValues(other)) assign(other);
  }
  RingDeque& operator=(const RingDeque& other) {
    if (copiesValues(other) && this != &other) assign(other);
    return *this;
  }
  RingDeque(RingDeque&&) noexcept = default;
  RingDeque& operator=(RingDeque&&) noexcept = default;

  bool empty() const noexcept { return count_ == 0; }
  INDEX size() const noexcept { return count_; }
  const E& front() const noexcept { return entries_[static_cast<size_t>(head_)]; }
  const E& back() const noexcept { return entries_[static_cast<size_t>(wrap(head_ + count_ - 1))]; }
  // The k-th entry from the front (0 <= k < size()).
  const E& operator[](INDEX k) const noexcept { return entries_[static_cast<size_t>(wrap(head_ + k))]; }
  // Each change is made in place; a deque that was backed up notes it first, out of
  // line, so that a step over a fresh one (a whole series) keeps its loop small.
  void popFront() {
    if (journaled()) [[unlikely]] noteChange<&RingDeque::undoPopFront>(front());
    head_ = wrap(head_ + 1);
    --count_;
  }
  void popBack() {
    if (journaled()) [[unlikely]] noteChange<&RingDeque::undoPopBack>(back());
    --count_;
  }
  void pushBack(const E& e) {
    if (count_ == static_cast<INDEX>(entries_.size())) [[unlikely]] grow();  // the same entries in more room
    if (journaled()) [[unlikely]] noteChange<&RingDeque::undoPushBack>(Pushed{});
    entries_[static_cast<size_t>(wrap(head_ + count_))] = e;
    ++count_;
  }

 private:
  friend class StateJournal;
  template <auto Undo, class Payload>
  [[gnu::noinline]] void noteChange(const Payload& payload) {
    if (StateJournal* journal = journalForChange()) journal->note<Undo>(this, payload);
  }
  StateJournal* journalForChange() { return journaled() ? journalFor(*this, static_cast<long long>(count_) + 16) : nullptr; }
  void restoreFrom(RingDeque&& saved) noexcept {
    entries_.swap(saved.entries_);
    head_ = saved.head_;
    count_ = saved.count_;
  }
  struct Pushed {};
  static void undoPushBack(RingDeque& d, const Pushed&) noexcept { --d.count_; }
  // A free slot lies before the front: the ring has room for the entry popped.
  static void undoPopFront(RingDeque& d, const E& e) noexcept {
    d.head_ = d.head_ == 0 ? static_cast<INDEX>(d.entries_.size()) - 1 : d.head_ - 1;
    d.entries_[static_cast<size_t>(d.head_)] = e;
    ++d.count_;
  }
  static void undoPopBack(RingDeque& d, const E& e) noexcept {
    d.entries_[static_cast<size_t>(d.wrap(d.head_ + d.count_))] = e;
    ++d.count_;
  }
  INDEX wrap(INDEX p) const noexcept { return p >= static_cast<INDEX>(entries_.size()) ? p - static_cast<INDEX>(entries_.size()) : p; }
  // Doubles the ring (at most to the capacity), the entries moved to its start in order.
  [[gnu::noinline]] void grow() {
    INDEX size = static_cast<INDEX>(entries_.size());
    INDEX next = std::min(capacity_, std::max<INDEX>(FIRST_ROOM, size > capacity_ / 2 ? capacity_ : size * 2));
    memory_budget::TrackedVector<E> bigger;
    bigger.reserve(static_cast<size_t>(next));
    for (INDEX k = 0; k < count_; ++k) bigger.push_back(entries_[static_cast<size_t>(wrap(head_ + k))]);
    bigger.resize(static_cast<size_t>(next));
    entries_.swap(bigger);
    head_ = 0;
  }
  void assign(const RingDeque& other) {
    entries_ = other.entries_;
    capacity_ = other.capacity_;
    head_ = other.head_;
    count_ = other.count_;
  }

  memory_budget::TrackedVector<E> entries_;
  INDEX capacity_;
  INDEX head_ = 0;
  INDEX count_ = 0;
};

// The rows a time window holds, oldest first: a queue without bound over a RingDeque,
// with the names of a standard queue.
template <class T>
class RowQueue {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;
    const_iterator(const RingDeque<T>* ring, INDEX k) : ring_(ring), k_(k) {}
    const T& operator*() const noexcept { return (*ring_)[k_]; }
    const T* operator->() const noexcept { return &(*ring_)[k_]; }
    const_iterator& operator++() noexcept {
      ++k_;
      return *this;
    }
    bool operator==(const const_iterator& other) const noexcept { return k_ == other.k_; }
    bool operator!=(const const_iterator& other) const noexcept { return k_ != other.k_; }

   private:
    const RingDeque<T>* ring_;
    INDEX k_;
  };

  bool empty() const noexcept { return ring_.empty(); }
  size_t size() const noexcept { return static_cast<size_t>(ring_.size()); }
  const T& front() const noexcept { return ring_.front(); }
  const T& back() const noexcept { return ring_.back(); }
  const T& operator[](size_t k) const noexcept { return ring_[static_cast<INDEX>(k)]; }
  const_iterator begin() const noexcept { return const_iterator(&ring_, 0); }
  const_iterator end() const noexcept { return const_iterator(&ring_, ring_.size()); }
  void push_back(const T& row) { ring_.pushBack(row); }
  template <class... Args>
  void emplace_back(Args&&... args) {
    ring_.pushBack(T{std::forward<Args>(args)...});
  }
  void pop_front() { ring_.popFront(); }
  void pop_back() { ring_.popBack(); }

 private:
  RingDeque<T> ring_{INT_MAX};
};

}  // namespace vlm::sequential
