#include "engine/sql/group_index.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "engine/functions/support/function_args.h"
#include "engine/functions/support/group_ids.h"
#include "engine/parallel/parallel.h"
#include "engine/sql/row_order.h"
#include "engine/tables/column_keys.h"
#include "engine/values/symbol_base.h"
#include "engine/values/vector.h"
#include "engine_support/cancellation.h"

namespace vlm::sql {

namespace group_index_detail {

using fnargs::Storage;

// Numbers the values of one key in order of first appearance: codes[i] is the number
// of row i's value; returns how many distinct values there are.
// The contiguous storage of a vector key, or null.
const void* dataOf(const ConstantPtr& key) { return static_cast<const Vector*>(key.get())->getDataArray(); }

// The codes of a key after the first, given back at once when the groups are numbered
// (kept, they would stay resident beside the query's result).
using KeyCodes = std::vector<int, memory_budget::UnsetAllocator<int, false>>;

template <class Codes>
class KeyCoder {
 public:
  KeyCoder(INDEX rows, Codes& codes) : rows_(rows), codes_(codes) { codes_.resize(rows); }

  INDEX code(const ConstantPtr& key) {
    cancellation::check();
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
    if (start == 0 && next == 0 && count >= parallel::kMinParallel && bound <= kParallelBound)
      return directInParallel(values, offset, bound, count, table);
    for (INDEX i = 0; i < count; ++i) {
      int& slot = table[static_cast<size_t>(static_cast<long long>(values[i]) - offset)];
      if (slot < 0) slot = next++;
      codes_[start + i] = slot;
    }
    return next;
  }

  // The largest table of values numbered on several threads.
  static constexpr long long kParallelBound = 1 << 16;

  // direct() over all rows on every core: each block lists the values it sees first, in
  // its order; the blocks' lists taken in block order number the values in order of
  // first appearance, then every row looks its value up.
  template <class T>
  INDEX directInParallel(const T* values, long long offset, long long bound, INDEX count, std::vector<int>& table) {
    const INDEX blocks = parallel::chunkCount(count, parallel::kMorsel);
    std::vector<std::vector<int>> seenFirst(static_cast<size_t>(blocks));
    parallel::forChunks(count, parallel::kMorsel, [&](INDEX b, INDEX begin, INDEX end) {
      std::vector<char> seen(static_cast<size_t>(bound), 0);
      std::vector<int>& firsts = seenFirst[static_cast<size_t>(b)];
      for (INDEX i = begin; i < end; ++i) {
        const int slot = static_cast<int>(static_cast<long long>(values[i]) - offset);
        if (!seen[slot]) seen[slot] = 1, firsts.push_back(slot);
      }
    });
    INDEX next = 0;
    for (const std::vector<int>& firsts : seenFirst)
      for (int slot : firsts)
        if (table[slot] < 0) table[slot] = next++;
    parallel::forRange(count, [&](INDEX begin, INDEX end) {
      for (INDEX i = begin; i < end; ++i) codes_[i] = table[static_cast<size_t>(static_cast<long long>(values[i]) - offset)];
    });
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
    return kernels::numberDistinct(ids, rows_, codes_.data());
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
    for (long long start = 0; start < rows_; start += kBlock) {
      INDEX count = static_cast<INDEX>(std::min<long long>(kBlock, rows_ - start));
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
    std::vector<long long> values(rows_);
    cancellation::check();
    forIntegerBlocks(key, [&](const auto* p, INDEX start, INDEX count) {
      for (INDEX i = 0; i < count; ++i) values[start + i] = p[i];
    });
    return kernels::numberDistinct(values.data(), rows_, codes_.data());
  }

  // Floating keys: every NaN is the null, and -0.0 is 0.0.
  INDEX floats(const ConstantPtr& key) {
    std::vector<double> values(rows_);
    if (rows_ > 0) key->getDouble(0, rows_, values.data());
    for (double& v : values)
      if (isNullValue(v)) v = DOUBLE_NULL;
    return kernels::numberDistinct(values.data(), rows_, codes_.data());
  }

  INDEX texts(const ConstantPtr& key) {
    std::vector<std::string_view> buffer(rows_);
    const std::string_view* views = rows_ > 0 ? key->getStringConst(0, rows_, buffer.data()) : buffer.data();
    return kernels::numberDistinct(views, rows_, codes_.data());
  }

  // Decimals and 16-byte values: their ordered byte form.
  INDEX bytes(const ConstantPtr& key) {
    ColumnKeys keys(key, key->getType(), key->getScale(), rows_, "key");
    std::vector<std::string> forms(rows_);
    for (INDEX i = 0; i < rows_; ++i) {
      cancellation::checkEveryBlock(i);
      keys.appendKey(i, forms[i]);
    }
    std::vector<std::string_view> views(forms.begin(), forms.end());
    return kernels::numberDistinct(views.data(), rows_, codes_.data());
  }

  INDEX rows_;
  Codes& codes_;
};

}  // namespace group_index_detail

GroupIndex GroupIndex::build(const std::vector<ConstantPtr>& keys, INDEX rows) {
  using namespace group_index_detail;
  GroupIndex out;
  if (keys.empty()) throw RuntimeException("Grouping needs at least one key.");
  KeyCodes codes;
  INDEX count = KeyCoder<RowNumbers>(rows, out.groupOfRow_).code(keys[0]);
  for (size_t k = 1; k < keys.size(); ++k) {
    INDEX next = KeyCoder<KeyCodes>(rows, codes).code(keys[k]);
    // The pair (group so far, code of this key) as one integer, numbered again in
    // order of first appearance: through a table of every pair when there are not many
    // more pairs than rows, else hashed.
    const long long pairCount = static_cast<long long>(count) * next;
    RowNumbers& groupOf = out.groupOfRow_;
    if (pairCount <= std::max<long long>(2LL * rows, 1 << 16)) {
      std::vector<int> numberOf(static_cast<size_t>(pairCount), -1);
      int fresh = 0;
      for (INDEX i = 0; i < rows; ++i) {
        int& number = numberOf[static_cast<size_t>(static_cast<long long>(groupOf[i]) * next + codes[i])];
        if (number < 0) number = fresh++;
        groupOf[i] = number;
      }
      count = fresh;
      continue;
    }
    std::vector<long long, memory_budget::UnsetAllocator<long long, false>> pairs(rows);  // written in full below
    for (INDEX i = 0; i < rows; ++i) pairs[i] = static_cast<long long>(groupOf[i]) * next + codes[i];
    count = kernels::numberDistinct(pairs.data(), rows, groupOf.data());
  }
  out.firstRow_.assign(count, -1);
  INDEX seen = 0;
  for (INDEX i = 0; i < rows && seen < count; ++i) {
    INDEX& first = out.firstRow_[out.groupOfRow_[i]];
    if (first < 0) first = i, ++seen;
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

const std::vector<INDEX>& GroupIndex::positions() const {
  if (starts_.empty()) computeOrder();
  if (positions_.empty() && !order_.empty()) {
    positions_.resize(order_.size());
    for (size_t k = 0; k < order_.size(); ++k) positions_[order_[k]] = static_cast<INDEX>(k);
  }
  return positions_;
}

void GroupIndex::sortWithinGroups(const std::vector<ConstantPtr>& keys, const std::vector<bool>& ascending) {
  if (starts_.empty()) computeOrder();
  // One sort of all rows by (group, keys): each group's rows end up together, in the
  // order of the keys.
  RowSort sort(rows());
  sort.addNumbers(groupOfRow_.data(), groupCount());
  addSortKeys(sort, keys, ascending);
  order_ = sort.sorted();
  positions_.clear();
}

void GroupIndex::computeOrder() const {
  INDEX groups = groupCount();
  std::vector<INDEX> starts(static_cast<size_t>(groups) + 1, 0);
  for (int g : groupOfRow_) ++starts[g + 1];
  for (INDEX g = 0; g < groups; ++g) starts[g + 1] += starts[g];
  std::vector<INDEX> next(starts.begin(), starts.end() - 1);
  std::vector<INDEX> order(groupOfRow_.size()), positions(groupOfRow_.size());
  for (INDEX i = 0; i < rows(); ++i) {
    INDEX at = next[groupOfRow_[i]]++;
    order[at] = i;
    positions[i] = at;
  }
  order_.swap(order);
  starts_.swap(starts);
  positions_.swap(positions);
}

}  // namespace vlm::sql
