#include "engine/values/fill_on_read_dictionary.h"

namespace vlm {

FillOnReadDictionary::FillOnReadDictionary(int keyType, int valueType)
    : HashDictionary(keyType, 0, SymbolBasePtr(), valueType, 0, SymbolBasePtr(), false) {}

void FillOnReadDictionary::fillDeferred() const {
  // Forgotten first: a filler that fails leaves the values as they are, and is not
  // called again by the next operation.
  Filler* filler = filler_;
  filler_ = nullptr;
  filler->fill();
}

INDEX FillOnReadDictionary::size() const {
  fillNow();
  return HashDictionary::size();
}

ConstantPtr FillOnReadDictionary::getMember(const ConstantPtr& key) const {
  fillNow();
  return HashDictionary::getMember(key);
}

bool FillOnReadDictionary::set(const ConstantPtr& key, const ConstantPtr& value) {
  fillNow();
  return HashDictionary::set(key, value);
}

bool FillOnReadDictionary::remove(const ConstantPtr& key) {
  fillNow();
  return HashDictionary::remove(key);
}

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
