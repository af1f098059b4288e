// Engine dictionaries as the backtester uses them: lookups by text key, filling from
// lists, symbol -> row dictionaries of quotation tables, copies, messages rewritten in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/values/constant.h"
#include "plugins/backtest/common/message_ownership.h"

namespace vlm::BacktestPlugin {

// The value under the text key `key`; the engine's null when absent.
ConstantPtr lookupKey(const DictionaryPtr& dict, const std::string& key);
// A STRING -> ANY dictionary, the form of every message, row and context dictionary.
DictionaryPtr createStringAnyDictionary();

// A new STRING scalar with empty text.
ConstantPtr createEmptyStringScalar();
// dict[keys[i]] = values[i] in order; lists of different lengths fail with "[PLUGIN::BACKTEST]
// The sizes of dictionary keys and values are not consistent." before anything is set.
void setDictionaryItems(const DictionaryPtr& dict, const std::vector<ConstantPtr>& keys,
                        const std::vector<ConstantPtr>& values);
void setDictionaryStringItems(const DictionaryPtr& dict, const std::vector<std::string>& keys,
                              const std::vector<std::string>& values);
// A STRING -> ANY dictionary from the text of column 0 to the row (a later row of the same
// symbol replaces an earlier one); a null void when there is no table.
ConstantPtr tableRowsToSymbolDict(const TablePtr& table);
// Adds the rows of `table` (none when there is no table) to `dict` the same way.
void addTableRowsToSymbolDict(const TablePtr& table, const DictionaryPtr& dict);
// A new dictionary of the same key and value types holding copies of the values.
DictionaryPtr copyDictionary(const DictionaryPtr& dict);

// A message dictionary rewritten in place for every message it reports: one value scalar
// per key, the dictionary and its scalars marked pooled (copied when a strategy keeps
// them), so building a message allocates nothing.
class PooledMessage {
 public:
  // A STRING -> ANY dictionary holding one scalar of `keyTypes[i]` under `keyNames[i]`.
  PooledMessage(const std::vector<std::string>& keyNames, const std::vector<int>& keyTypes);

  // Starts the writes of a message: when a strategy changed the message's pairs, it
  // holds exactly the pool's keys again first. Nothing but the pool's own writes may
  // happen between this and the message's ownedValue calls.
  void beginWrites() {
    if (!message_ownership::pairsUnchanged(*dictionary_, seenChanges_)) [[unlikely]]
      refileKeys();
  }
  // The scalar of key `i` to rewrite in place, after beginWrites: a scalar a strategy
  // still holds (kept values, a replaced scalar it keeps) is left to it and the key gets
  // a new one.
  Constant& ownedValue(size_t i) {
    if (!message_ownership::writableInPlace(*values_[i])) [[unlikely]]
      replaceValue(i);
    return *values_[i];
  }
  // beginWrites and ownedValue in one, for a single write.
  Constant& valueToWrite(size_t i) {
    beginWrites();
    return ownedValue(i);
  }
  const DictionaryPtr& dictionary() const { return dictionary_; }
  // Someone besides this pool (a callback running, a batch not yet delivered, a strategy
  // keeping it) holds the dictionary: it must not be rewritten now.
  bool inUse() const;

 private:
  void refileKeys();
  void replaceValue(size_t i);
  ConstantPtr freshValue(size_t i) const;

  DictionaryPtr dictionary_;
  std::vector<ConstantPtr> keys_;
  std::vector<ConstantPtr> values_;
  uint64_t seenChanges_ = 0;  // the dictionary's change count when this pool last set its pairs
};

}  // namespace vlm::BacktestPlugin
