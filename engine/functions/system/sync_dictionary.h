// A dictionary that several sessions may read and change at once: every operation on
// it takes its lock (syncDict builds one, usually to share it). Like a table it is
// shared, not copied, when it is assigned: every holder sees one dictionary.
#pragma once

#include <mutex>

#include "engine/values/dictionary.h"

namespace vlm {

class SyncDictionary : public HashDictionary {
 public:
  SyncDictionary(int keyType, int valueType, int valueScale, bool ordered)
      : HashDictionary(keyType, 0, SymbolBasePtr(), valueType, valueScale, SymbolBasePtr(), ordered) {}

  INDEX size() const override;
  ConstantPtr getMember(const ConstantPtr& key) const override;
  bool set(const ConstantPtr& key, const ConstantPtr& value) override;
  using HashDictionary::set;
  bool remove(const ConstantPtr& key) override;
  void clear() override;
  bool contain(const ConstantPtr& target, const ConstantPtr& resultSet) const override;
  ConstantPtr keys() const override;
  ConstantPtr values() const override;
  // The dictionary itself: holders share it.
  ConstantPtr getValue() const override;
  long long getAllocatedMemory() const override;
  uint64_t hash() const override;
  bool equal(const ConstantPtr& other) const override;
  std::string getString() const override;
  std::string getScript() const override;

 private:
  mutable std::recursive_mutex mutex_;
};

}  // namespace vlm
