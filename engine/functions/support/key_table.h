// Distinct 64-bit keys numbered 0, 1, 2 ... in the order they are first inserted: an
// open-addressing table that keeps the keys inline (one probe reads one slot, never
// the input) and doubles when half full, so that it stays as small as the number of
// distinct keys. The hash table of joins (build on one side, probe with the other)
// and of grouping by integers, times and floating bits.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/types/data_type.h"
#include "engine/values/element_convert.h"
#include "engine_support/memory_budget.h"

namespace vlm::kernels {

class U64KeyTable {
 public:
  explicit U64KeyTable(size_t expected = 8) { reset(capacityFor(expected)); }

  // The number of `key`, the next number when it is new.
  int insert(uint64_t key) {
    size_t at = mixHash(key) & mask_;
    while (true) {
      int id = ids_[at];
      if (id < 0) {
        keys_[at] = key;
        ids_[at] = count_;
        if (++count_ * 2 > static_cast<INDEX>(ids_.size())) grow();
        return count_ - 1;
      }
      if (keys_[at] == key) return id;
      at = (at + 1) & mask_;
    }
  }

  // The number of `key`, or -1 when it was never inserted.
  int find(uint64_t key) const {
    size_t at = mixHash(key) & mask_;
    while (true) {
      int id = ids_[at];
      if (id < 0 || keys_[at] == key) return id;
      at = (at + 1) & mask_;
    }
  }

  INDEX size() const noexcept { return count_; }

 private:
  static size_t capacityFor(size_t expected) {
    size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    return capacity;
  }

  void reset(size_t capacity) {
    keys_.assign(capacity, 0);
    ids_.assign(capacity, -1);
    mask_ = capacity - 1;
  }

  void grow() {
    memory_budget::CountedVector<uint64_t> keys = std::move(keys_);
    memory_budget::CountedVector<int> ids = std::move(ids_);
    reset(ids.size() * 2);
    for (size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] < 0) continue;
      size_t at = mixHash(keys[i]) & mask_;
      while (ids_[at] >= 0) at = (at + 1) & mask_;
      keys_[at] = keys[i];
      ids_[at] = ids[i];
    }
  }

  // Both count against the engine's memory limit.
  memory_budget::CountedVector<uint64_t> keys_;
  memory_budget::CountedVector<int> ids_;  // -1: an empty slot
  size_t mask_ = 0;
  int count_ = 0;
};

}  // namespace vlm::kernels
