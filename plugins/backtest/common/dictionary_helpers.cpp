/*
 * Wraps the engine's dictionary calls for the backtester and implements the pooled message. The
 * free functions look up, fill, build and copy dictionaries. A PooledMessage builds its dictionary
 * once with one scalar per key; a writer then checks for foreign changes to the pairs, rewrites
 * the scalars in place and hands out the same dictionary again. Its keys_, values_ and dictionary_
 * describe the same pairs, so each replacement updates both the list and the dictionary, and
 * seenChanges_ is refreshed after each change the pool makes itself.
 */
#include "plugins/backtest/common/dictionary_helpers.h"

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/scalar.h"
#include "plugins/backtest/common/backtest_error.h"

namespace vlm::BacktestPlugin {

ConstantPtr lookupKey(const DictionaryPtr& dict, const std::string& key) {
  ConstantPtr value = dict->getMember(Util::createString(key));
  return value ? value : Util::nullConstant();
}

DictionaryPtr createStringAnyDictionary() {
  return Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_ANY, SymbolBasePtr());
}

ConstantPtr createEmptyStringScalar() { return Util::createString(std::string()); }

namespace {
void checkSameSize(size_t keys, size_t values) {
  if (keys != values) throwBacktestError("The sizes of dictionary keys and values are not consistent.");
}
}  // namespace

// Keys repeated in the list are set in turn, so the last value given for a key is the one that
// stays.
void setDictionaryItems(const DictionaryPtr& dict, const std::vector<ConstantPtr>& keys,
                        const std::vector<ConstantPtr>& values) {
  checkSameSize(keys.size(), values.size());
  for (size_t i = 0; i < keys.size(); ++i) dict->set(keys[i], values[i]);
}

void setDictionaryStringItems(const DictionaryPtr& dict, const std::vector<std::string>& keys,
                              const std::vector<std::string>& values) {
  checkSameSize(keys.size(), values.size());
  for (size_t i = 0; i < keys.size(); ++i) dict->set(Util::createString(keys[i]), Util::createString(values[i]));
}

ConstantPtr tableRowsToSymbolDict(const TablePtr& table) {
  if (!table) return ConstantPtr(new Void(false, false));
  DictionaryPtr dict = createStringAnyDictionary();
  addTableRowsToSymbolDict(table, dict);
  return dict;
}

// Symbols are taken as text whatever the type of column 0, so lookups by string key work. Rows
// already in the dictionary stay unless the table has the same symbol.
void addTableRowsToSymbolDict(const TablePtr& table, const DictionaryPtr& dict) {
  if (!table) return;
  ConstantPtr symbols = table->getColumn(0);
  for (INDEX i = 0, n = table->rows(); i < n; ++i)
    dict->set(Util::createString(symbols->getString(i)), table->getRow(i));
}

DictionaryPtr copyDictionary(const DictionaryPtr& dict) {
  DictionaryPtr copy =
      Util::createDictionary(dict->getKeyType(), SymbolBasePtr(), dict->getValueType(), SymbolBasePtr());
  // Keys and values are read as two parallel lists, so entry i of one belongs to entry i of the
  // other.
  ConstantPtr keys = dict->keys(), values = dict->values();
  for (INDEX i = 0, n = keys->size(); i < n; ++i) copy->set(keys->get(i), values->get(i)->getValue());
  return copy;
}

// keyTypes is indexed by the positions of keyNames, so it must be at least as long.
PooledMessage::PooledMessage(const std::vector<std::string>& keyNames, const std::vector<int>& keyTypes)
    : dictionary_(createStringAnyDictionary()) {
  for (size_t i = 0; i < keyNames.size(); ++i) {
    keys_.push_back(Util::createString(keyNames[i]));
    keys_.back()->setStatic(true);
    values_.push_back(Util::createConstant(keyTypes[i]));
    values_.back()->setPooled(true);
    dictionary_->set(keys_.back(), values_.back());
  }
  dictionary_->setPooled(true);
  // Taken after the last set: an earlier count would make the pool's own filling look like a
  // strategy's change.
  seenChanges_ = dictionary_->changeCount();
}

ConstantPtr PooledMessage::freshValue(size_t i) const {
  ConstantPtr value = Util::createConstant(values_[i]->getType());
  value->setPooled(true);
  return value;
}

// The pool's keys again, in order, on its scalars (valueToWrite then leaves a scalar a
// strategy still holds to it).
void PooledMessage::refileKeys() {
  seenChanges_ = message_ownership::refile(*dictionary_, values_, [&](size_t k) { return keys_[k]; });
}

void PooledMessage::replaceValue(size_t i) {
  // The new scalar takes its type from the old one, so it is made before the slot is overwritten,
  // and the dictionary is then given the new one.
  values_[i] = freshValue(i);
  seenChanges_ = message_ownership::replace(*dictionary_, keys_[i], values_[i]);
}

// The pool's own reference accounts for one; a count above that means another holder.
bool PooledMessage::inUse() const { return dictionary_->refCount() > 1; }

}  // namespace vlm::BacktestPlugin
