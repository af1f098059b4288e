// Small building blocks of key hashing: an open-addressing map that numbers 64-bit
// keys in order of first appearance, and the 64-bit key of a floating value.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/types/data_type.h"

namespace vlm::sql {

class LongCodeMap {
 public:
  LongCodeMap() { resize(1024); }
  // The number of `key`: the existing one, or the next free number.
  int codeOf(long long key) {
    size_t i = slotOf(key);
    while (true) {
      Slot& s = slots_[i];
      if (s.code < 0) {
        s.key = key;
        s.code = size_++;
        if (static_cast<size_t>(size_) * 2 > slots_.size()) grow();
        return size_ - 1;
      }
      if (s.key == key) return s.code;
      i = (i + 1) & mask_;
    }
  }
  // The number of `key`, or -1 when it has none.
  int find(long long key) const {
    size_t i = slotOf(key);
    while (true) {
      const Slot& s = slots_[i];
      if (s.code < 0) return -1;
      if (s.key == key) return s.code;
      i = (i + 1) & mask_;
    }
  }
  int size() const noexcept { return size_; }

 private:
  struct Slot {
    long long key = 0;
    int code = -1;
  };
  size_t slotOf(long long key) const {
    uint64_t h = static_cast<uint64_t>(key);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return static_cast<size_t>(h) & mask_;
  }
  void resize(size_t capacity) {
    slots_.assign(capacity, Slot());
    mask_ = capacity - 1;
  }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    resize(old.size() * 2);
    for (const Slot& s : old) {
      if (s.code < 0) continue;
      size_t i = slotOf(s.key);
      while (slots_[i].code >= 0) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  int size_ = 0;
};

// The bits of a floating key: every NaN and the null are one key, and -0.0 is 0.0.
inline long long floatingKeyBits(double v) {
  if (v != v || v == DOUBLE_NULL) v = DOUBLE_NULL;
  if (v == 0) v = 0;
  long long bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

}  // namespace vlm::sql
