#include "engine/sql/group_index.h"

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/functions/function_args.h"
#include "engine/sql/key_codes.h"
#include "engine/sql/row_order.h"
#include "engine/tables/column_keys.h"
#include "engine/values/symbol_base.h"
#include "engine/values/vector.h"

namespace vlm::sql {

namespace group_index_detail {

using fnargs::Storage;

// Numbers the values of one key in order of first appearance: codes[i] is the number
// of row i's value; returns how many distinct values there are.
// The contiguous storage of a vector key, or null.
const void* dataOf(const ConstantPtr& key) { return static_cast<const Vector*>(key.get())->getDataArray(); }

class KeyCoder {
 public:
  KeyCoder(INDEX rows, std::vector<int>& codes) : rows_(rows), codes_(codes) { codes_.resize(rows); }

  INDEX code(const ConstantPtr& key) {
    if (key->isScalar()) {
      std::fill(codes_.begin(), codes_.end(), 0);
      return rows_ > 0 ? 1 : 0;
    }
    if (!key->isArray()) throw RuntimeException("A grouping key must be a scalar or a vector, not a " +
                                                getDataFormName(key->getForm()) + ".");
    if (key->size() != rows_)
      throw RuntimeException("A grouping key has " + std::to_string(key->size()) + " values for " +
                             std::to_string(rows_) + " rows.");
    int type = key->getType();
    if (type == DT_SYMBOL && dataOf(key)) return symbols(key);
    switch (fnargs::storageOf(type)) {
      case Storage::CHAR:
      case Storage::SHORT:
      case Storage::INT:
      case Storage::LONG: return integers(key);
      case Storage::FLOAT:
      case Storage::DOUBLE: return floats(key);
      case Storage::NONE: break;
    }
    if (type == DT_STRING || type == DT_BLOB || type == DT_SYMBOL) return texts(key);
    return bytes(key);
  }

 private:
  // Codes of values that are already small non-negative integers below `bound`:
  // looked up in a table instead of hashed.
  template <class T>
  INDEX direct(const T* values, long long offset, long long bound, INDEX start, INDEX count, std::vector<int>& table,
               INDEX next) {
    for (INDEX i = 0; i < count; ++i) {
      int& slot = table[static_cast<size_t>(static_cast<long long>(values[i]) - offset)];
      if (slot < 0) slot = next++;
      codes_[start + i] = slot;
    }
    return next;
  }

  INDEX symbols(const ConstantPtr& key) {
    const int* ids = static_cast<const int*>(dataOf(key));
    SymbolBasePtr base = key->getSymbolBase();
    long long bound = base ? base->size() : 0;
    // A pool much larger than the column would make the table cost more than hashing.
    if (bound > 0 && bound <= std::max<long long>(4LL * rows_, 1 << 16)) {
      std::vector<int> table(static_cast<size_t>(bound), -1);
      return direct(ids, 0, bound, 0, rows_, table, 0);
    }
    LongCodeMap map;
    for (INDEX i = 0; i < rows_; ++i) codes_[i] = map.codeOf(ids[i]);
    return map.size();
  }

  // Integral storage read straight from the vector when it is contiguous, else in blocks.
  template <class F>
  void forIntegerBlocks(const ConstantPtr& key, F&& f) {
    const bool contiguous = dataOf(key) != nullptr;
    Storage storage = fnargs::storageOf(key->getType());
    if (contiguous && storage != Storage::LONG) {
      switch (storage) {
        case Storage::CHAR: f(static_cast<const char*>(dataOf(key)), 0, rows_); return;
        case Storage::SHORT: f(static_cast<const short*>(dataOf(key)), 0, rows_); return;
        case Storage::INT: f(static_cast<const int*>(dataOf(key)), 0, rows_); return;
        default: break;
      }
    }
    if (contiguous) {
      f(static_cast<const long long*>(dataOf(key)), 0, rows_);
      return;
    }
    constexpr INDEX kBlock = 4096;
    std::vector<long long> buffer(kBlock);
    for (INDEX start = 0; start < rows_; start += kBlock) {
      INDEX count = std::min(kBlock, rows_ - start);
      const long long* p = key->getLongConst(start, count, buffer.data());
      f(p, start, count);
    }
  }

  INDEX integers(const ConstantPtr& key) {
    long long lo = 0, hi = -1;
    bool any = false;
    forIntegerBlocks(key, [&](const auto* p, INDEX, INDEX count) {
      for (INDEX i = 0; i < count; ++i) {
        long long v = p[i];
        if (!any) lo = hi = v, any = true;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    });
    if (!any) return 0;
    // A dense range (the common case of ids, dates and small integers) is a table lookup.
    unsigned long long span = static_cast<unsigned long long>(hi) - static_cast<unsigned long long>(lo);
    if (span < static_cast<unsigned long long>(std::max<long long>(2LL * rows_, 1 << 16))) {
      std::vector<int> table(static_cast<size_t>(span) + 1, -1);
      INDEX next = 0;
      forIntegerBlocks(key, [&](const auto* p, INDEX start, INDEX count) {
        next = direct(p, lo, static_cast<long long>(span) + 1, start, count, table, next);
      });
      return next;
    }
    LongCodeMap map;
    forIntegerBlocks(key, [&](const auto* p, INDEX start, INDEX count) {
      for (INDEX i = 0; i < count; ++i) codes_[start + i] = map.codeOf(static_cast<long long>(p[i]));
    });
    return map.size();
  }

  INDEX floats(const ConstantPtr& key) {
    constexpr INDEX kBlock = 4096;
    std::vector<double> buffer(kBlock);
    LongCodeMap map;
    for (INDEX start = 0; start < rows_; start += kBlock) {
      INDEX count = std::min(kBlock, rows_ - start);
      const double* p = key->getDoubleConst(start, count, buffer.data());
      for (INDEX i = 0; i < count; ++i) codes_[start + i] = map.codeOf(floatingKeyBits(p[i]));
    }
    return map.size();
  }

  INDEX texts(const ConstantPtr& key) {
    constexpr INDEX kBlock = 1024;
    std::vector<std::string_view> buffer(kBlock);
    std::deque<std::string> kept;  // the map's keys own their text
    std::unordered_map<std::string_view, int> map;
    for (INDEX start = 0; start < rows_; start += kBlock) {
      INDEX count = std::min(kBlock, rows_ - start);
      const std::string_view* p = key->getStringConst(start, count, buffer.data());
      for (INDEX i = 0; i < count; ++i) {
        auto it = map.find(p[i]);
        if (it == map.end()) {
          kept.emplace_back(p[i]);
          it = map.emplace(std::string_view(kept.back()), static_cast<int>(map.size())).first;
        }
        codes_[start + i] = it->second;
      }
    }
    return static_cast<INDEX>(map.size());
  }

  // Decimals and 16-byte values: their ordered byte form.
  INDEX bytes(const ConstantPtr& key) {
    ColumnKeys keys(key, key->getType(), key->getScale(), rows_, "key");
    std::unordered_map<std::string, int> map;
    std::string k;
    for (INDEX i = 0; i < rows_; ++i) {
      k.clear();
      keys.appendKey(i, k);
      auto it = map.emplace(k, static_cast<int>(map.size())).first;
      codes_[i] = it->second;
    }
    return static_cast<INDEX>(map.size());
  }

  INDEX rows_;
  std::vector<int>& codes_;
};

}  // namespace group_index_detail

GroupIndex GroupIndex::build(const std::vector<ConstantPtr>& keys, INDEX rows) {
  using namespace group_index_detail;
  GroupIndex out;
  if (keys.empty()) throw RuntimeException("Grouping needs at least one key.");
  std::vector<int> codes;
  INDEX count = KeyCoder(rows, out.groupOfRow_).code(keys[0]);
  for (size_t k = 1; k < keys.size(); ++k) {
    INDEX next = KeyCoder(rows, codes).code(keys[k]);
    // The pair (group so far, code of this key) as one integer, numbered again in
    // order of first appearance.
    LongCodeMap map;
    for (INDEX i = 0; i < rows; ++i)
      out.groupOfRow_[i] = map.codeOf(static_cast<long long>(out.groupOfRow_[i]) * next + codes[i]);
    count = map.size();
  }
  out.firstRow_.assign(count, -1);
  INDEX seen = 0;
  for (INDEX i = 0; i < rows && seen < count; ++i) {
    INDEX& first = out.firstRow_[out.groupOfRow_[i]];
    if (first < 0) first = i, ++seen;
  }
  return out;
}

GroupIndex GroupIndex::fromCodes(const std::vector<long long>& codes) {
  GroupIndex out;
  LongCodeMap map;
  out.groupOfRow_.resize(codes.size());
  for (size_t i = 0; i < codes.size(); ++i) {
    INDEX before = map.size();
    out.groupOfRow_[i] = map.codeOf(codes[i]);
    if (map.size() > before) out.firstRow_.push_back(static_cast<INDEX>(i));
  }
  return out;
}

const std::vector<INDEX>& GroupIndex::order() const {
  if (starts_.empty()) computeOrder();
  return order_;
}

const std::vector<INDEX>& GroupIndex::starts() const {
  if (starts_.empty()) computeOrder();
  return starts_;
}

void GroupIndex::sortWithinGroups(const RowOrder& order) {
  if (starts_.empty()) computeOrder();
  for (INDEX g = 0; g < groupCount(); ++g) order.sort(order_.begin() + starts_[g], order_.begin() + starts_[g + 1]);
}

void GroupIndex::computeOrder() const {
  INDEX groups = groupCount();
  std::vector<INDEX> starts(static_cast<size_t>(groups) + 1, 0);
  for (int g : groupOfRow_) ++starts[g + 1];
  for (INDEX g = 0; g < groups; ++g) starts[g + 1] += starts[g];
  std::vector<INDEX> next(starts.begin(), starts.end() - 1);
  std::vector<INDEX> order(groupOfRow_.size());
  for (INDEX i = 0; i < rows(); ++i) order[next[groupOfRow_[i]]++] = i;
  order_.swap(order);
  starts_.swap(starts);
}

}  // namespace vlm::sql
