// A dictionary whose values are brought up to date only when someone looks at them.
//
// Its producer keeps the keys and the value objects, and rewrites the values in place
// from one use to the next (a pooled message, engine/values/pooled.h). Writing them all
// for every use costs the most when most uses read none of them: the producer instead
// names a Filler (defer), and the first operation that reads or changes the pairs has it
// write the values first. From then on the dictionary is the plain dictionary the
// producer would have written: same keys in the same order, the same value objects.
//
// The producer forgets its filler with defer(nullptr) (or fillNow()) before it can no
// longer fill: a dictionary still holding a filler calls it.
#pragma once

#include "engine/values/dictionary.h"

namespace vlm {

class FillOnReadDictionary : public HashDictionary {
 public:
  class Filler {
   public:
    // Writes the dictionary's values (through the producer's own references to them,
    // never through the dictionary, which is not re-entered).
    virtual void fill() = 0;

   protected:
    ~Filler() = default;
  };

  FillOnReadDictionary(int keyType, int valueType);

  // The next operation on the pairs first calls `filler` (once); null: none.
  void defer(Filler* filler) noexcept { filler_ = filler; }
  bool deferred() const noexcept { return filler_ != nullptr; }
  // Calls the filler now, if there is one.
  void fillNow() const {
    if (filler_) fillDeferred();
  }

  // Each fills first. (A dictionary compared with this one asks its size first.)
  INDEX size() const override;
  ConstantPtr getMember(const ConstantPtr& key) const override;
  bool set(const ConstantPtr& key, const ConstantPtr& value) override;
  using HashDictionary::set;
  bool remove(const ConstantPtr& key) override;
  void clear() override;
  bool contain(const ConstantPtr& target, const ConstantPtr& resultSet) const override;
  ConstantPtr keys() const override;
  ConstantPtr values() const override;
  ConstantPtr getIterator(const ConstantPtr& self) const override;
  void replaceValues(ValueReplacer replace) override;
  // A plain dictionary of the filled pairs.
  ConstantPtr getValue() const override;
  long long getAllocatedMemory() const override;
  uint64_t hash() const override;
  bool equal(const ConstantPtr& other) const override;
  std::string getString() const override;
  std::string getScript() const override;

 private:
  void fillDeferred() const;

  mutable Filler* filler_ = nullptr;
};

}  // namespace vlm
