// The key index of a keyed table: from the key of each row (its values in the key
// columns, KeyLayout's words) to the row's position. One flat table of buckets of eight
// slots: slot i holds a row position (-1 for an empty slot) and, beside it, the row's key
// words, so that finding a key reads its bucket and, for a key with texts, the row's
// texts in the key columns. A key lies in its home bucket or, when that was full, in one
// of the next; each bucket counts the keys that lie past it, so that a probe ends at the
// first bucket no key passed, and taking a key out empties its slot and nothing more.
// Keys are found, added and removed many at a time: a block of keys is read into words at
// once and probed in one loop; a removal of rows takes their keys out and moves every
// other position down in one pass over the slots, needing no room. The slots count
// against the memory limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/tables/key_layout.h"
#include "engine/tables/row_shift.h"
#include "engine_support/aligned_memory.h"
#include "engine_support/memory_budget.h"

namespace vlm {

class RowKeyIndex {
  // An array counted against the memory limit whose first element begins a cache line,
  // so that the slots of a bucket share as few lines as they can.
  template <class T>
  class LineArray {
   public:
    LineArray() noexcept = default;
    explicit LineArray(size_t count)
        : data_(count ? static_cast<T*>(alignedAllocate(count * sizeof(T))) : nullptr), size_(count) {}
    LineArray(LineArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    LineArray& operator=(LineArray&& other) noexcept {
      if (this != &other) {
        alignedRelease(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
      }
      return *this;
    }
    ~LineArray() { alignedRelease(data_); }
    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    // The bytes it takes from the budget.
    size_t bytes() const noexcept { return size_ ? alignedBytes(size_ * sizeof(T)) : 0; }
    T& operator[](size_t i) noexcept { return data_[i]; }
    const T& operator[](size_t i) const noexcept { return data_[i]; }

   private:
    T* data_ = nullptr;
    size_t size_ = 0;
  };

 public:
  // The texts of the keys the index holds, for a layout with text columns: those of rows
  // below `rows` in the key columns `columns` (one per key column); those of rows from
  // `rows` on (being added by an upsert) at rows pendingRows[row - rows] of `pending`.
  class Texts {
   public:
    Texts(const Constant* const* columns, INDEX rows) : columns_(columns), rows_(rows) {}
    void addPending(const Constant* const* pending, const std::vector<INDEX>* pendingRows) {
      pending_ = pending;
      pendingRows_ = pendingRows;
    }
    const std::string& text(INDEX row, size_t column) const {
      if (row < rows_) return columns_[column]->getStringRef(row);
      return pending_[column]->getStringRef((*pendingRows_)[static_cast<size_t>(row - rows_)]);
    }

   private:
    const Constant* const* columns_;
    INDEX rows_;
    const Constant* const* pending_ = nullptr;
    const std::vector<INDEX>* pendingRows_ = nullptr;
  };

  // Keys read a block at a time (KeyLayout::read) with their hashes, for probes one by
  // one, each asking for the slot of a probe some keys ahead.
  class Block {
   public:
    // A block for reads of up to `rows` rows at a time (at most KeyLayout::kBlock).
    Block(const KeyLayout& layout, INDEX rows);
    // Reads rows [start, start + count) of `values`; count at most the block's rows.
    void read(const Constant* const* values, INDEX start, int count);
    int count() const noexcept { return count_; }
    const uint64_t* key(int i) const noexcept { return words_.data() + static_cast<size_t>(i) * layout_.words(); }
    uint64_t hash(int i) const noexcept { return hashes_[static_cast<size_t>(i)]; }
    const std::string_view* texts(int i) const noexcept {
      return texts_.data() + static_cast<size_t>(i) * layout_.textParts();
    }

   private:
    const KeyLayout& layout_;
    int count_ = 0;
    std::vector<uint64_t> words_, hashes_;
    std::vector<std::string_view> texts_;
  };

  RowKeyIndex() = default;
  explicit RowKeyIndex(KeyLayout layout);
  RowKeyIndex(RowKeyIndex&&) noexcept = default;
  RowKeyIndex& operator=(RowKeyIndex&&) noexcept = default;

  const KeyLayout& layout() const noexcept { return layout_; }
  // The keys held.
  INDEX count() const noexcept { return count_; }
  // The bytes of its slots.
  long long bytes() const noexcept;

  // Room for `keys` keys in all without growing; growing is refused by the memory limit
  // with MemoryException, the index as it was.
  void reserve(INDEX keys);
  // Indexes rows [0, rows) of the key columns `columns` anew (the index emptied first).
  // Throws RuntimeException when two rows have one key ("The rows 0 and 2 of the keyed
  // table have the same key."), MemoryException when the limit has no room.
  void build(const Constant* const* columns, INDEX rows);
  // build for rows in a new order, the same keys: needs no room.
  void rebuild(const Constant* const* columns, INDEX rows) noexcept;

  // The rows of the `count` keys of `keys` (one value per key column, in the columns'
  // types; a scalar stands for every key): rows[i] is the row of key i, -1 when absent.
  void find(const Constant* const* keys, INDEX count, const Texts& texts, INDEX* rows) const;
  // The row of key `i` of `block` if the index holds it; otherwise adds it at row `row`
  // and answers -1. Room must have been reserved for it. Keys are taken in block order.
  INDEX findOrAdd(const Block& block, int i, INDEX row, const Texts& texts);
  // The rows a removal takes out lose their keys and every other row takes its position
  // after the removal (`shift`), in one pass over the slots. Needs no room.
  void remove(const RowShift& shift) noexcept;
  // Takes out the keys of rows `from` and after (the last added).
  void takeBack(INDEX from) noexcept;
  // Empties the index and gives its slots back.
  void clear() noexcept;

 private:
  static constexpr INDEX kEmpty = -1;
  static constexpr INDEX kRemoved = RowShift::kRemoved;  // a key removeWhere takes out, until its slot is emptied
  static constexpr size_t kBucket = 8;                    // slots per bucket
  static constexpr size_t kAbsent = ~size_t(0);          // what probe answers for a key not held
  static constexpr uint8_t kPassedMost = 255;             // a count that stays once reached

  size_t capacity() const noexcept { return rows_.size(); }
  size_t bucketMask() const noexcept { return capacity() / kBucket - 1; }
  size_t home(uint64_t hash) const noexcept { return static_cast<size_t>(hash >> shift_); }
  // Asks the processor for the bucket where the probe of key `i` of `block` starts, which
  // a loop over the block's keys reaches some keys later: it waits for memory once for
  // many keys instead of once per key. (Inlined where it is called: a call of it left
  // alone has no effect the compiler sees, and goes.)
  [[gnu::always_inline]] void prefetchAhead(const Block& block, int i) const noexcept {
    constexpr int kAhead = 64;
    if (i + kAhead >= block.count()) return;
    const size_t bucket = home(block.hash(i + kAhead));
    __builtin_prefetch(&rows_[bucket * kBucket]);
    __builtin_prefetch(wordsAt(bucket * kBucket));
    if (words_per_ > 1) __builtin_prefetch(wordsAt(bucket * kBucket) + 8);
    __builtin_prefetch(&passed_[bucket]);
  }
  const uint64_t* wordsAt(size_t slot) const noexcept { return words_.data() + slot * static_cast<size_t>(words_per_); }
  uint64_t* wordsAt(size_t slot) noexcept { return words_.data() + slot * static_cast<size_t>(words_per_); }
  // Runs f(width) with the words of a key as a constant where the layout has 1 or 2 (for
  // loops the compiler unrolls), as 0 otherwise.
  template <class F>
  decltype(auto) byWidth(F&& f) const;
  // perKey(width, block, i, at) for each of the `count` keys of `values`, read a block at
  // a time: key i of `block` is key `at` of the values (width as byWidth gives it).
  template <class PerKey>
  void forEachKey(const Constant* const* values, INDEX count, PerKey&& perKey) const;
  bool sameTexts(INDEX row, const std::string_view* keyTexts, const Texts& texts) const;
  // The slot that holds `key`, or kAbsent. W: the words of a key as byWidth gives it.
  template <int W>
  size_t probe(const uint64_t* key, uint64_t hash, const std::string_view* keyTexts, const Texts& texts) const;
  // The same over at most `buckets` buckets from `bucket` on.
  template <int W>
  size_t probeFrom(size_t bucket, size_t buckets, const uint64_t* key, const std::string_view* keyTexts,
                   const Texts& texts) const;
  // The slot of bucket `bucket` that holds `key`, or kAbsent; `empty`: the bucket's empty
  // slots (emptySlots). (Inlined: it is the inner step of every probe.)
  template <int W>
  [[gnu::always_inline]] inline size_t findInBucket(size_t bucket, unsigned empty, const uint64_t* key,
                                                    const std::string_view* keyTexts, const Texts& texts) const;
  template <int W>
  INDEX findOrAdd(const Block& block, int i, INDEX row, const Texts& texts);
  // The first empty slot from bucket `bucket` on; every full bucket before it counts one
  // more key past it.
  size_t claimSlot(size_t bucket) noexcept;
  // Puts `key` at row `row` into `slot` (empty).
  template <int W>
  void fill(size_t slot, const uint64_t* key, INDEX row) noexcept;
  // Slots for `slots` (a multiple of kBucket, buckets a power of two) with every key
  // placed again.
  void resize(size_t slots);
  // Places `key` (of hash `hash`) at row `row` (the key is not held: for keys known to
  // differ).
  template <int W>
  void place(const uint64_t* key, uint64_t hash, INDEX row) noexcept;
  // Takes out the keys of the rows that `after` removes and gives every other row the
  // position it takes, in one pass over the slots.
  void removeWhere(const RowShift::View& after) noexcept;
  // For the key of `slot`, being taken out: the buckets between its home and its own
  // count one key past them less.
  void givePassedBack(size_t slot) noexcept;

  KeyLayout layout_;
  int words_per_ = 0;
  std::vector<size_t> textColumns_;  // the key columns of the layout's texts, in order
  LineArray<INDEX> rows_;
  LineArray<uint64_t> words_;
  // For each bucket, the keys that lie past it (their home before it, their slot after),
  // up to kPassedMost, which stays until the slots are placed anew.
  memory_budget::ScratchArray<uint8_t> passed_;
  int shift_ = 64;  // 64 - log2(buckets)
  INDEX count_ = 0;
};

}  // namespace vlm
