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

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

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
  // The value a text key found, when it was read before with the pairs as they are.
  const Constant* knownValue(const std::string& text) const;
  void noteKnown(const std::string& text, const Constant* value) const;

  mutable Filler* filler_ = nullptr;

  // Code reading a message field by field asks the same few text keys of every use: the
  // value objects they found are kept by the key's text while the pairs stay as they are
  // (changeCount), so that the next read of a key skips the hashing. Values are the
  // dictionary's own objects (ANY values), not held here: holding one would count as
  // someone else's use of it. One reader at a time uses the slots (knownBusy_); another
  // reader meanwhile looks the key up as before.
  struct KnownKey {
    std::string text;
    const Constant* value = nullptr;
  };
  static constexpr size_t kKnownKeys = 4;
  mutable std::array<KnownKey, kKnownKeys> known_;
  mutable uint64_t knownChanges_ = 0;
  mutable unsigned nextKnown_ = 0;
  mutable std::atomic_flag knownBusy_;
};

}  // namespace vlm
