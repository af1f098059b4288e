// The dictionary and set implementations. Both keep their keys in insertion order,
// hashed for look-up, so that keys(), values(), iteration and text come out in the
// same order on every platform; an ordered dictionary differs only in what isOrdered
// answers. Values are kept in a vector of the value type: a dictionary of ANY values
// stores and returns the very objects it is given.
#pragma once

#include "engine/values/containers.h"
#include "engine/values/key_index.h"

namespace vlm {

class HashDictionary : public Dictionary {
 public:
  HashDictionary(int keyType, int keyScale, const SymbolBasePtr& keySymbolBase, int valueType, int valueScale,
                 const SymbolBasePtr& valueSymbolBase, bool ordered, INDEX capacity = 0);

  bool isOrdered() const override { return ordered_; }
  INDEX size() const override { return keys_.size(); }
  int getKeyScale() const { return keys_.slots()->getScale(); }

  ConstantPtr getMember(const ConstantPtr& key) const override;
  bool set(const ConstantPtr& key, const ConstantPtr& value) override;
  using Dictionary::set;
  bool remove(const ConstantPtr& key) override;
  void clear() override;
  bool contain(const ConstantPtr& target, const ConstantPtr& resultSet) const override;
  // Copies of the keys and of the values, in insertion order.
  ConstantPtr keys() const override;
  ConstantPtr values() const override;
  ConstantPtr getIterator(const ConstantPtr& self) const override;
  void replaceValues(ValueReplacer replace) override;

  ConstantPtr getValue() const override;
  ConstantPtr getInstance() const override;
  int getScale() const override { return values_->getScale(); }
  int getExtraParamForType() const override { return values_->getExtraParamForType(); }
  long long getAllocatedMemory() const override;
  uint64_t hash() const override;
  // Equal to a dictionary of the same key and value types holding equal pairs.
  bool equal(const ConstantPtr& other) const override;
  // One "key->value" line per key.
  std::string getString() const override;
  // dict(keys, values)
  std::string getScript() const override;

 private:
  HashDictionary(const HashDictionary& other);
  // Removes the keys from position `before` on, and the values beside them.
  void takeBackKeys(INDEX before);
  // The values in the order of their keys: the values vector itself, or a copy without
  // the slots of erased keys.
  VectorPtr keptValues() const;

  KeyIndex keys_;
  VectorPtr values_;
  bool ordered_;
};

class HashSet : public Set {
 public:
  HashSet(int keyType, int scale, const SymbolBasePtr& symbolBase, INDEX capacity = 0);

  INDEX size() const override { return keys_.size(); }
  // Adds a key or every key of a vector; false when they cannot be converted to the
  // key type.
  bool append(const ConstantPtr& value) override;
  bool remove(const ConstantPtr& value) override;
  void clear() override { keys_.clear(); }
  bool contain(const ConstantPtr& target, const ConstantPtr& resultSet) const override;
  // Removes the keys of `value` that are members and adds those that are not.
  bool inverse(const ConstantPtr& value) override;
  ConstantPtr keys() const override;
  ConstantPtr getIterator(const ConstantPtr& self) const override;

  ConstantPtr getValue() const override;
  ConstantPtr getInstance() const override;
  int getScale() const override { return keys_.slots()->getScale(); }
  int getExtraParamForType() const override { return getScale(); }
  long long getAllocatedMemory() const override;
  uint64_t hash() const override;
  bool equal(const ConstantPtr& other) const override;
  // "set(1,2,3)"
  std::string getString() const override;
  std::string getScript() const override;

 private:
  HashSet(const HashSet& other);

  KeyIndex keys_;
};

}  // namespace vlm
