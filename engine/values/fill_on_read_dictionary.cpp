/*
 * Runs a pending filler before an operation touches the pairs, then hands the operation to
 * HashDictionary, so the base works on values already written. The overrides share that one
 * pattern, and getMember adds a small table of text keys found recently. The table is used by one
 * reader at a time under an atomic flag, and it is emptied as soon as the base's change count
 * differs from the one it was built under.
 */
#include "engine/values/fill_on_read_dictionary.h"

namespace vlm {

FillOnReadDictionary::FillOnReadDictionary(int keyType, int valueType)
    : HashDictionary(keyType, 0, SymbolBasePtr(), valueType, 0, SymbolBasePtr(), false) {}

void FillOnReadDictionary::fillDeferred() const {
  // Forgotten first: a filler that fails leaves the values as they are, and is not
  // called again by the next operation.
  Filler* filler = filler_;
  // With the pointer already null, a fillNow() reached while fill() runs does nothing instead of
  // recursing.
  filler_ = nullptr;
  filler->fill();
}

INDEX FillOnReadDictionary::size() const {
  fillNow();
  return HashDictionary::size();
}

ConstantPtr FillOnReadDictionary::getMember(const ConstantPtr& key) const {
  fillNow();
  const Constant& k = *key;
  // One STRING key of a dictionary of ANY values: the value object its text found.
  if (getValueType() != DT_ANY || !k.isScalar() || k.getType() != DT_STRING) return HashDictionary::getMember(key);
  // A reader that finds the flag set does not wait: it takes the hashed lookup, which leaves
  // known_ untouched.
  if (knownBusy_.test_and_set(std::memory_order_acquire)) return HashDictionary::getMember(key);
  struct Release {
    std::atomic_flag& busy;
    ~Release() { busy.clear(std::memory_order_release); }
  } release{knownBusy_};
  const std::string& text = k.getStringRef();
  if (const Constant* value = knownValue(text)) {
    // This path skips HashDictionary::getMember, so the lending is noted here.
    noteValuesLent();
    return ConstantPtr(const_cast<Constant*>(value));
  }
  ConstantPtr value = HashDictionary::getMember(key);
  // (A missing key's null is not the dictionary's own object.)
  if (value && !value->isNull()) noteKnown(text, value.get());
  return value;
}

const Constant* FillOnReadDictionary::knownValue(const std::string& text) const {
  // The slots hold bare pointers, so after a change they may point at values that are gone.
  if (knownChanges_ != changeCount()) {
    for (KnownKey& slot : known_) slot.value = nullptr;
    knownChanges_ = changeCount();
    return nullptr;
  }
  for (const KnownKey& slot : known_)
    if (slot.value && slot.text == text) return slot.value;
  return nullptr;
}

void FillOnReadDictionary::noteKnown(const std::string& text, const Constant* value) const {
  // Slots are reused in turn: the fifth key noted lands in slot 4 % 4 = 0 and replaces the oldest.
  KnownKey& slot = known_[nextKnown_++ % kKnownKeys];
  slot.text = text;
  slot.value = value;
}

bool FillOnReadDictionary::set(const ConstantPtr& key, const ConstantPtr& value) {
  fillNow();
  return HashDictionary::set(key, value);
}

bool FillOnReadDictionary::remove(const ConstantPtr& key) {
  fillNow();
  return HashDictionary::remove(key);
}

// Filling first also uses up the filler, so no later operation calls it for the removed pairs.
void FillOnReadDictionary::clear() {
  fillNow();
  HashDictionary::clear();
}

bool FillOnReadDictionary::contain(const ConstantPtr& target, const ConstantPtr& resultSet) const {
  fillNow();
  return HashDictionary::contain(target, resultSet);
}

ConstantPtr FillOnReadDictionary::keys() const {
  fillNow();
  return HashDictionary::keys();
}

ConstantPtr FillOnReadDictionary::values() const {
  fillNow();
  return HashDictionary::values();
}

ConstantPtr FillOnReadDictionary::getIterator(const ConstantPtr& self) const {
  fillNow();
  return HashDictionary::getIterator(self);
}

void FillOnReadDictionary::replaceValues(ValueReplacer replace) {
  fillNow();
  HashDictionary::replaceValues(replace);
}

ConstantPtr FillOnReadDictionary::getValue() const {
  fillNow();
  return HashDictionary::getValue();
}

long long FillOnReadDictionary::getAllocatedMemory() const {
  fillNow();
  return HashDictionary::getAllocatedMemory();
}

uint64_t FillOnReadDictionary::hash() const {
  fillNow();
  return HashDictionary::hash();
}

bool FillOnReadDictionary::equal(const ConstantPtr& other) const {
  fillNow();
  return HashDictionary::equal(other);
}

std::string FillOnReadDictionary::getString() const {
  fillNow();
  return HashDictionary::getString();
}

std::string FillOnReadDictionary::getScript() const {
  fillNow();
  return HashDictionary::getScript();
}

}  // namespace vlm
