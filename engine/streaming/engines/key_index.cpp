/*
 * Gives each distinct key a small integer and groups a batch's rows by it. assign() has three
 * routes: symbol codes cached in byCode_, integers looked up in byInteger_, and byte strings in
 * byText_ for the rest. New numbers on every route come from count_, so forgetFrom() has to trim
 * all three stores alike. KeyRunsBuilder then turns the numbers of a batch into one run of rows
 * per key.
 */
#include "engine/streaming/engines/key_index.h"

#include "engine/functions/support/function_args.h"
#include "engine/tables/column_keys.h"
#include "engine/values/symbol_base.h"
#include "engine/values/vector.h"

namespace vlm::streaming {

int KeyIndex::textKey(const std::string& key) {
  auto it = byText_.find(std::string_view(key));
  if (it != byText_.end()) return it->second;
  // The count grows only after the insertion, so a failed allocation uses up no number.
  byText_.emplace(Text(key.data(), key.size()), count_);
  return count_++;
}

void KeyIndex::forgetFrom(int count) {
  if (count >= count_) return;
  std::erase_if(byText_, [&](const auto& entry) { return entry.second >= count; });
  std::erase_if(byInteger_, [&](const auto& entry) { return entry.second >= count; });
  // The cached code of a forgotten key must be looked up afresh, or it would yield a number that
  // is later handed to another key.
  for (int& id : byCode_)
    if (id >= count) id = -1;
  count_ = count;
}

void KeyIndex::assign(const std::vector<ConstantPtr>& keyColumns, INDEX rows, std::vector<int>& ids) {
  ids.resize(static_cast<size_t>(rows));
  std::string key;
  if (keyColumns.size() == 1) {
    const ConstantPtr& k = keyColumns[0];
    int type = k->getType();
    if (type == DT_SYMBOL && k->isVector() && k->getSymbolBase()) {
      SymbolBasePtr base = k->getSymbolBase();
      // Codes have a meaning only within their own base, so another base empties the cache.
      // byText_ still knows the symbols by their text and gives them their old numbers.
      if (base.get() != base_.get()) {
        base_ = base;
        byCode_.clear();
      }
      const int* codes = static_cast<const int*>(static_cast<Vector*>(k.get())->getDataArray());
      if (codes) {
        for (INDEX i = 0; i < rows; ++i) {
          int code = codes[i];
          if (code < 0) code = 0;
          if (static_cast<size_t>(code) >= byCode_.size()) byCode_.resize(static_cast<size_t>(code) + 1, -1);
          int& id = byCode_[static_cast<size_t>(code)];
          if (id < 0) {
            key.clear();
            ColumnKeys::appendText(base->getSymbol(code), key);
            id = textKey(key);
          }
          ids[static_cast<size_t>(i)] = id;
        }
        return;
      }
    }
    fnargs::Storage storage = fnargs::storageOf(type);
    if (type != DT_SYMBOL && (storage == fnargs::Storage::CHAR || storage == fnargs::Storage::SHORT ||
                              storage == fnargs::Storage::INT || storage == fnargs::Storage::LONG)) {
      for (INDEX i = 0; i < rows; ++i) {
        auto [it, inserted] = byInteger_.try_emplace(k->getLong(i), count_);
        if (inserted) ++count_;
        ids[static_cast<size_t>(i)] = it->second;
      }
      return;
    }
  }
  // Any other key: the byte forms of its values one after another, which tell every
  // tuple of values apart (and are those of a symbol's text above).
  std::vector<ColumnKeys> columns;
  columns.reserve(keyColumns.size());
  for (const ConstantPtr& k : keyColumns)
    columns.emplace_back(k, k->getType(), k->getScale(), rows, "key", ColumnKeys::Use::Engine);
  for (INDEX i = 0; i < rows; ++i) {
    key.clear();
    for (const ColumnKeys& c : columns) c.appendKey(i, key);
    ids[static_cast<size_t>(i)] = textKey(key);
  }
}

// For ids 2, 0, 2, 1 and keyCount 4 the result is order 1, 3, 0, 2, starts 0, 1, 2, 4 and runKeys
// 0, 1, 2; key 3 has no rows and gets no run. Each id must be at least 0 and below keyCount, as it
// indexes the counts. An empty batch leaves starts as a single 0.
void KeyRunsBuilder::build(const std::vector<int>& ids, int keyCount) {
  INDEX rows = static_cast<INDEX>(ids.size());
  order.resize(ids.size());
  starts.clear();
  runKeys.clear();
  if (rows == 1) {
    order[0] = 0;
    starts = {0, 1};
    runKeys.push_back(ids[0]);
    return;
  }
  // Counts per key number present, then positions.
  std::vector<INDEX> counts(static_cast<size_t>(keyCount) + 1, 0);
  for (int id : ids) ++counts[static_cast<size_t>(id) + 1];
  starts.push_back(0);
  std::vector<INDEX> next(static_cast<size_t>(keyCount), 0);
  INDEX at = 0;
  for (int k = 0; k < keyCount; ++k) {
    INDEX c = counts[static_cast<size_t>(k) + 1];
    if (c == 0) continue;
    next[static_cast<size_t>(k)] = at;
    at += c;
    starts.push_back(at);
    runKeys.push_back(k);
  }
  for (INDEX i = 0; i < rows; ++i) order[static_cast<size_t>(next[static_cast<size_t>(ids[static_cast<size_t>(i)])]++)] = i;
}

}  // namespace vlm::streaming
