// Dictionary and set bases. A dictionary stores and returns the very objects it is
// given (for ANY values); typed dictionaries store typed values.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/values/constant.h"

namespace vlm {

class Dictionary : public Constant {
 public:
  Dictionary(int keyType, int valueType) : Constant(DF_DICTIONARY, valueType) , keyType_(keyType) {}

  int getKeyType() const noexcept { return keyType_; }
  int getValueType() const noexcept { return getType(); }
  virtual bool isOrdered() const = 0;

  INDEX size() const override = 0;
  INDEX count() const { return size(); }
  // Value of one key (a scalar) or of every key in a vector; a missing key gives null.
  ConstantPtr getMember(const ConstantPtr& key) const override = 0;
  ConstantPtr get(const ConstantPtr& key) const override { return getMember(key); }
  // Sets one key or every key of a vector (with a vector of values of the same length).
  bool set(const ConstantPtr& key, const ConstantPtr& value) override = 0;
  virtual bool remove(const ConstantPtr& key) = 0;
  virtual void clear() = 0;
  // Whether `target` (scalar or vector) is a key; `resultSet` receives a BOOL per key.
  bool contain(const ConstantPtr& target, const ConstantPtr& resultSet) const override = 0;
  bool hasKey(const ConstantPtr& key) const;
  ConstantPtr keys() const override = 0;
  ConstantPtr values() const override = 0;
  // Puts replace(v) in place of each value v, keys and their order kept (a value that
  // replace gives back as it is stays). The default goes through keys(), getMember and
  // set; an implementation may walk its values in place.
  using ValueReplacer = ConstantPtr (*)(const ConstantPtr& value);
  virtual void replaceValues(ValueReplacer replace);

  // Moves on with every change of the key -> value pairs (every set, remove and clear,
  // whether or not it changed anything): a holder that saw the same count before sees
  // the same pairs, the very value objects included.
  uint64_t changeCount() const noexcept { return changes_; }
  // A producer that rewrites the value objects in place (a pooled message) learns here
  // whether anything may hold one of them or changed the pairs: `*uses` moves on with
  // every change of the pairs and whenever a value object itself is handed out (a member,
  // the values, a copy holding them). While it stays, the dictionary holds its pairs and
  // only the producer and the dictionary hold the values. Null: no counter. A copy of the
  // dictionary has none.
  void countUsesIn(uint64_t* uses) noexcept { uses_ = uses; }

 protected:
  // Every implementation calls this in each operation that may change its pairs.
  void noteChange() noexcept {
    ++changes_;
    noteValuesLent();
  }
  // And this in each operation that hands out its value objects themselves. (Readers on
  // several threads may lose one another's steps, never all of them: the counter moves.)
  void noteValuesLent() const noexcept {
    if (!uses_) return;
    std::atomic_ref<uint64_t> uses(*uses_);
    uses.store(uses.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

 private:
  int keyType_;
  uint64_t changes_ = 0;
  uint64_t* uses_ = nullptr;
};

class Set : public Constant {
 public:
  explicit Set(int keyType) : Constant(DF_SET, keyType) {}
  INDEX size() const override = 0;
  virtual bool append(const ConstantPtr& value) = 0;  // scalar or vector of keys
  virtual bool remove(const ConstantPtr& value) = 0;
  virtual void clear() = 0;
  bool contain(const ConstantPtr& target, const ConstantPtr& resultSet) const override = 0;
  virtual bool inverse(const ConstantPtr& value) { return false; }
  ConstantPtr keys() const override = 0;
};

}  // namespace vlm
