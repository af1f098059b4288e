// An open-addressing hash table from 64-bit ids to values, probed eight control bytes at
// a time with 64-bit word arithmetic: the copies of the backtest engine registry.
//
// Slot i has control byte control[i]: EMPTY, DELETED (a tombstone) or, for a full slot,
// the low 7 bits of its key's hash. Index `capacity` holds SENTINEL, and the 7 bytes
// after it repeat slots 0 to 6, so that a group of 8 bytes can be read from any index up
// to `capacity`. The capacity is always 2^k - 1 and serves as the index mask. A table
// is used by one writer at a time; readers of a table no writer changes may run
// concurrently (LeftRightMap arranges that).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "engine_support/aligned_memory.h"

namespace vlm::BacktestPlugin {

namespace flat_hash {

constexpr uint8_t EMPTY = 0x80;
constexpr uint8_t DELETED = 0xFE;
constexpr uint8_t SENTINEL = 0xFF;
constexpr uint64_t LOW_BITS = 0x0101010101010101ULL;
constexpr uint64_t HIGH_BITS = 0x8080808080808080ULL;

// MurmurHash2 (seed 0) over the 8 bytes of `key`, its high 32-bit word first.
inline uint32_t hashKey(int64_t key) noexcept {
  constexpr uint32_t m = 0x5bd1e995;
  uint32_t h = 8;
  auto mix = [&](uint32_t w) {
    w *= m;
    w ^= w >> 24;
    w *= m;
    h *= m;
    h ^= w;
  };
  mix(static_cast<uint32_t>(static_cast<uint64_t>(key) >> 32));
  mix(static_cast<uint32_t>(static_cast<uint64_t>(key)));
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

// Entries a table of capacity c holds before it must grow or drop its tombstones.
inline int64_t growthLimit(uint64_t capacity) noexcept {
  return capacity == 7 ? 6 : static_cast<int64_t>(capacity - capacity / 8);
}

// Bitmasks (bit 7 of each byte) over the 8 control bytes of a group.
inline uint64_t matchTag(uint64_t group, uint8_t tag) noexcept {
  uint64_t x = group ^ (LOW_BITS * tag);
  return (x - LOW_BITS) & ~x & HIGH_BITS;
}
inline uint64_t matchEmpty(uint64_t group) noexcept { return group & (~group << 6) & HIGH_BITS; }
inline uint64_t matchEmptyOrDeleted(uint64_t group) noexcept { return group & (~group << 7) & HIGH_BITS; }
inline int lowestByte(uint64_t mask) noexcept { return std::countr_zero(mask) >> 3; }

}  // namespace flat_hash

template <class Value>
class FlatHashMap {
 public:
  static constexpr int INSERTED = 0;
  static constexpr int PRESENT = 2;

  // An empty table of capacity 0 (the first insert makes it 1); LeftRightMap resizes its
  // copies to 3 at once.
  FlatHashMap() = default;
  ~FlatHashMap() { destroy(); }
  FlatHashMap(const FlatHashMap&) = delete;
  FlatHashMap& operator=(const FlatHashMap&) = delete;

  uint64_t size() const noexcept { return size_; }
  uint64_t capacity() const noexcept { return capacity_; }
  int64_t growthLeft() const noexcept { return growthLeft_; }
  const uint8_t* control() const noexcept { return control_; }

  // The value of `key`, or nullptr.
  const Value* find(int64_t key) const noexcept {
    int64_t slot = findSlot(key, flat_hash::hashKey(key));
    return slot < 0 ? nullptr : &values_[slot];
  }
  bool contains(int64_t key) const noexcept { return find(key) != nullptr; }

  // Adds a copy of `value` under `key` unless the key is present: INSERTED or PRESENT
  // (the stored value unchanged).
  int insert(int64_t key, const Value& value) {
    uint32_t hash = flat_hash::hashKey(key);
    if (findSlot(key, hash) >= 0) return PRESENT;
    if (capacity_ == 0) resize(1);
    uint64_t target = findFirstNonFull(hash);
    if (growthLeft_ == 0 && control_[target] != flat_hash::DELETED) {
      if (static_cast<int64_t>(size_) > flat_hash::growthLimit(capacity_) / 2)
        resize(2 * capacity_ + 1);
      else
        rehashInPlace();
      target = findFirstNonFull(hash);
    }
    new (&values_[target]) Value(value);
    keys_[target] = key;
    ++size_;
    if (control_[target] == flat_hash::EMPTY) --growthLeft_;
    setControl(target, static_cast<uint8_t>(hash & 0x7F));
    return INSERTED;
  }

  // Removes `key`; whether it was present.
  bool erase(int64_t key) {
    int64_t found = findSlot(key, flat_hash::hashKey(key));
    if (found < 0) return false;
    uint64_t slot = static_cast<uint64_t>(found);
    values_[slot].~Value();
    --size_;
    uint64_t after = flat_hash::matchEmpty(loadGroup(slot));
    uint64_t before = flat_hash::matchEmpty(loadGroup((slot - 8) & capacity_));
    // A slot whose run of non-empty neighbours is shorter than a group was never passed
    // over by a probe that went on: it can be empty again.
    bool shortRun =
        after != 0 && before != 0 && flat_hash::lowestByte(after) + (std::countl_zero(before) >> 3) < 8;
    if (shortRun) {
      setControl(slot, flat_hash::EMPTY);
      ++growthLeft_;
    } else {
      setControl(slot, flat_hash::DELETED);
    }
    return true;
  }

  // Calls f(key, value) for every entry in slot order.
  template <class F>
  void forEach(F&& f) const {
    for (uint64_t i = 0; i < capacity_; ++i)
      if (control_[i] < 0x80) f(keys_[i], values_[i]);
  }

  // Moves every entry into new arrays of capacity `n` (2^k - 1). On an allocation
  // failure the table is unchanged and the failure propagates.
  void resize(uint64_t n) {
    Arrays fresh = allocate(n);
    Arrays old{control_, keys_, values_};
    uint64_t oldCapacity = capacity_;
    control_ = fresh.control;
    keys_ = fresh.keys;
    values_ = fresh.values;
    capacity_ = n;
    growthLeft_ = flat_hash::growthLimit(n) - static_cast<int64_t>(size_);
    for (uint64_t i = 0; i < oldCapacity; ++i) {
      if (old.control[i] >= 0x80) continue;
      uint32_t hash = flat_hash::hashKey(old.keys[i]);
      uint64_t target = findFirstNonFull(hash);
      keys_[target] = old.keys[i];
      new (&values_[target]) Value(std::move(old.values[i]));
      old.values[i].~Value();
      setControl(target, static_cast<uint8_t>(hash & 0x7F));
    }
    release(old);
  }

  // Drops the tombstones without growing: every entry goes to the first free slot of its
  // probe sequence.
  void rehashInPlace() {
    using namespace flat_hash;
    for (uint64_t i = 0; i < capacity_; ++i) control_[i] = control_[i] < 0x80 ? DELETED : EMPTY;
    std::memcpy(control_ + capacity_ + 1, control_, cloneCount());
    control_[capacity_] = SENTINEL;
    for (uint64_t i = 0; i < capacity_; ++i) {
      if (control_[i] != DELETED) continue;
      uint32_t hash = hashKey(keys_[i]);
      uint64_t probeStart = probeOffset(hash);
      uint64_t target = findFirstNonFull(hash);
      uint8_t tag = static_cast<uint8_t>(hash & 0x7F);
      if (((i - probeStart) & capacity_) / 8 == ((target - probeStart) & capacity_) / 8) {
        setControl(i, tag);
      } else if (control_[target] == EMPTY) {
        keys_[target] = keys_[i];
        new (&values_[target]) Value(std::move(values_[i]));
        values_[i].~Value();
        setControl(target, tag);
        setControl(i, EMPTY);
      } else {
        std::swap(keys_[target], keys_[i]);
        std::swap(values_[target], values_[i]);
        setControl(target, tag);
        --i;  // slot i now holds the other unplaced entry
      }
    }
    growthLeft_ = growthLimit(capacity_) - static_cast<int64_t>(size_);
  }

 private:
  struct Arrays {
    uint8_t* control = nullptr;
    int64_t* keys = nullptr;
    Value* values = nullptr;
  };

  uint64_t cloneCount() const noexcept { return capacity_ < 7 ? capacity_ : 7; }

  Arrays allocate(uint64_t n) const {
    Arrays a;
    a.control = static_cast<uint8_t*>(alignedAllocate(n + 8));
    try {
      a.keys = static_cast<int64_t*>(alignedAllocate((n + 8) * sizeof(int64_t)));
      a.values = static_cast<Value*>(alignedAllocate((n + 8) * sizeof(Value)));
    } catch (...) {
      alignedRelease(a.keys);
      alignedRelease(a.control);
      throw;
    }
    std::memset(a.control, flat_hash::EMPTY, n + 8);
    a.control[n] = flat_hash::SENTINEL;
    return a;
  }
  static void release(const Arrays& a) noexcept {
    alignedRelease(a.values);
    alignedRelease(a.keys);
    alignedRelease(a.control);
  }
  void destroy() noexcept {
    if (!control_) return;
    for (uint64_t i = 0; i < capacity_; ++i)
      if (control_[i] < 0x80) values_[i].~Value();
    release(Arrays{control_, keys_, values_});
    control_ = nullptr;
  }

  uint64_t loadGroup(uint64_t offset) const noexcept {
    uint64_t g;
    std::memcpy(&g, control_ + offset, sizeof g);
    return g;  // little-endian: byte j of the group is slot offset + j
  }
  // The table's address salts the probe start, so one key starts elsewhere in each copy.
  uint64_t probeOffset(uint32_t hash) const noexcept {
    return ((hash >> 7) ^ (reinterpret_cast<uintptr_t>(control_) >> 12)) & capacity_;
  }
  void setControl(uint64_t i, uint8_t value) noexcept {
    control_[i] = value;
    control_[((i - 7) & capacity_) + (capacity_ & 7)] = value;
  }

  int64_t findSlot(int64_t key, uint32_t hash) const noexcept {
    if (capacity_ == 0) return -1;
    uint8_t tag = static_cast<uint8_t>(hash & 0x7F);
    uint64_t offset = probeOffset(hash);
    for (uint64_t step = 1;; ++step) {
      uint64_t group = loadGroup(offset);
      for (uint64_t m = flat_hash::matchTag(group, tag); m; m &= m - 1) {
        uint64_t slot = (offset + static_cast<uint64_t>(flat_hash::lowestByte(m))) & capacity_;
        if (control_[slot] == tag && keys_[slot] == key) return static_cast<int64_t>(slot);
      }
      if (flat_hash::matchEmpty(group)) return -1;
      offset = (offset + 8 * step) & capacity_;
    }
  }
  uint64_t findFirstNonFull(uint32_t hash) const noexcept {
    uint64_t offset = probeOffset(hash);
    for (uint64_t step = 1;; ++step) {
      uint64_t m = flat_hash::matchEmptyOrDeleted(loadGroup(offset));
      if (m) return (offset + static_cast<uint64_t>(flat_hash::lowestByte(m))) & capacity_;
      offset = (offset + 8 * step) & capacity_;
    }
  }

  uint8_t* control_ = nullptr;
  int64_t* keys_ = nullptr;
  Value* values_ = nullptr;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
  int64_t growthLeft_ = 0;
};

}  // namespace vlm::BacktestPlugin
