#include "engine/sql/group_index.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <limits>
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

// The codes of a key after the first, given back at once when the groups are numbered.
using KeyCodes = WorkingNumbers;

// The largest table of values numbered on several threads.
constexpr long long kParallelBound = 1 << 16;

// The smallest and largest integer key values other than the null (the smallest value
// of their type), and whether the null occurs.
struct ValueRange {
  long long lo = LLONG_MAX, hi = LLONG_MIN;
  bool null = false;

  bool any() const noexcept { return lo <= hi; }
  // The slots of the values lo .. hi; the null's slot comes after them.
  unsigned long long valueSlots() const noexcept {
    return any() ? static_cast<unsigned long long>(hi) - static_cast<unsigned long long>(lo) + 1 : 0;
  }
  static ValueRange merge(ValueRange a, const ValueRange& b) noexcept {
    a.lo = std::min(a.lo, b.lo);
    a.hi = std::max(a.hi, b.hi);
    a.null |= b.null;
    return a;
  }
};

template <class T>
ValueRange rangeOf(const T* values, INDEX count) {
  constexpr T kNull = std::numeric_limits<T>::min();
  T lo = std::numeric_limits<T>::max(), hi = kNull;
  bool null = false;
  for (INDEX i = 0; i < count; ++i) {
    const T v = values[i];
    null |= v == kNull;
    lo = std::min(lo, v == kNull ? lo : v);
    hi = std::max(hi, v);
  }
  ValueRange r;
  r.null = null;
  if (hi != kNull) r.lo = lo, r.hi = hi;
  return r;
}

// rangeOf on every core.
template <class T>
ValueRange rangeOnEveryCore(const T* values, INDEX count) {
  return parallel::reduce(
      count, ValueRange(), [values](INDEX begin, INDEX end) { return rangeOf(values + begin, end - begin); },
      ValueRange::merge);
}

// Where an integer key value goes in a table of its range followed by one entry for the
// null: value v at v - lo, the null at `last` (the number of values of the range). The
// null lies below every value, so its difference from lo, taken as an unsigned number,
// wraps past them all and is capped at last.
struct Slots {
  long long lo = 0;
  unsigned long long last = 0;

  Slots() = default;
  explicit Slots(const ValueRange& range) : lo(range.any() ? range.lo : 0), last(range.valueSlots()) {}
  // Values 0 .. bound - 1 (symbol ids, which have no null of their own).
  static Slots below(long long bound) noexcept {
    Slots s;
    s.last = static_cast<unsigned long long>(bound);
    return s;
  }
  long long tableSize() const noexcept { return static_cast<long long>(last) + 1; }
  template <class T>
  int operator()(T v) const noexcept {
    const unsigned long long d = static_cast<unsigned long long>(static_cast<long long>(v)) - static_cast<unsigned long long>(lo);
    return static_cast<int>(std::min(d, last));
  }
};

// Numbers values[0 .. count) by their slots into `table` (of slots.tableSize() entries,
// -1 each) in order of first appearance, on every core: each block lists the slots it
// sees first, in its order, and the blocks' lists taken in block order number them.
// Returns how many distinct values there are.
template <class T>
INDEX numberByFirstAppearance(const T* values, Slots slotOf, INDEX count, std::vector<int>& table) {
  const long long bound = slotOf.tableSize();
  const INDEX blocks = parallel::chunkCount(count, parallel::kMorsel);
  std::vector<std::vector<int>> seenFirst(static_cast<size_t>(blocks));
  parallel::forChunks(count, parallel::kMorsel, [&](INDEX b, INDEX begin, INDEX end) {
    std::vector<char> seen(static_cast<size_t>(bound), 0);
    std::vector<int>& firsts = seenFirst[static_cast<size_t>(b)];
    for (INDEX i = begin; i < end; ++i) {
      const int slot = slotOf(values[i]);
      if (!seen[slot]) seen[slot] = 1, firsts.push_back(slot);
    }
  });
  INDEX next = 0;
  for (const std::vector<int>& firsts : seenFirst)
    for (int slot : firsts)
      if (table[slot] < 0) table[slot] = next++;
  return next;
}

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
  // Codes of values of a narrow range, by their slots (`table` of slotOf.tableSize()
  // entries): looked up in a table instead of hashed.
  template <class T>
  INDEX direct(const T* values, Slots slotOf, INDEX start, INDEX count, std::vector<int>& table, INDEX next) {
    if (start == 0 && next == 0 && count >= parallel::kMinParallel && slotOf.tableSize() <= kParallelBound)
      return directInParallel(values, slotOf, count, table);
    for (INDEX i = 0; i < count; ++i) {
      int& slot = table[static_cast<size_t>(slotOf(values[i]))];
      if (slot < 0) slot = next++;
      codes_[start + i] = slot;
    }
    return next;
  }

  // direct() over all rows on every core, then every row looks its value up.
  template <class T>
  INDEX directInParallel(const T* values, Slots slotOf, INDEX count, std::vector<int>& table) {
    const INDEX next = numberByFirstAppearance(values, slotOf, count, table);
    parallel::forRange(count, [&](INDEX begin, INDEX end) {
      for (INDEX i = begin; i < end; ++i) codes_[i] = table[static_cast<size_t>(slotOf(values[i]))];
    });
    return next;
  }

  INDEX symbols(const ConstantPtr& key) {
    const int* ids = static_cast<const int*>(dataOf(key));
    SymbolBasePtr base = key->getSymbolBase();
    long long bound = base ? base->size() : 0;
    // A pool much larger than the column would make the table cost more than hashing.
    if (bound > 0 && bound <= std::max<long long>(4LL * rows_, 1 << 16)) {
      const Slots slotOf = Slots::below(bound);
      std::vector<int> table(static_cast<size_t>(slotOf.tableSize()), -1);
      return direct(ids, slotOf, 0, rows_, table, 0);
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
    if (rows_ == 0) return 0;
    // The range of the values other than the null, which gets a slot of its own after them.
    ValueRange range;
    forIntegerBlocks(key, [&](const auto* p, INDEX, INDEX count) {
      range = ValueRange::merge(range, count >= parallel::kMinParallel ? rangeOnEveryCore(p, count) : rangeOf(p, count));
    });
    // A dense range (the common case of ids, dates and small integers) is a table lookup.
    if (range.valueSlots() <= static_cast<unsigned long long>(std::max<long long>(2LL * rows_, 1 << 16))) {
      const Slots slotOf(range);
      std::vector<int> table(static_cast<size_t>(slotOf.tableSize()), -1);
      INDEX next = 0;
      forIntegerBlocks(key, [&](const auto* p, INDEX start, INDEX count) {
        next = direct(p, slotOf, start, count, table, next);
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

// Numbers the pairs (group so far, code(i) of the next key) of every row, each pair the
// slot group * codeCount + code of a table of `slots`, in order of first appearance:
// groupOf[i] becomes the number of row i's pair and firstRows the first row of each
// pair; returns how many pairs there are. One sweep on one thread; on several, the
// first row of every slot is found on every core (an atomic minimum), each block lists
// its rows that come first for their slot, the lists in block order number the slots,
// and every row looks its number up: the numbers a single sweep gives.
template <class Code>
INDEX numberPairsInTable(RowNumbers& groupOf, Code code, long long codeCount, long long slots, INDEX rows,
                         std::vector<INDEX>& firstRows) {
  firstRows.clear();
  if (rows < parallel::kMinParallel || parallel::concurrency() <= 1 || slots >= INT_MAX) {
    std::vector<int> numberOf(static_cast<size_t>(slots), -1);
    int fresh = 0;
    for (INDEX i = 0; i < rows; ++i) {
      int& number = numberOf[static_cast<size_t>(static_cast<long long>(groupOf[i]) * codeCount + code(i))];
      if (number < 0) number = fresh++, firstRows.push_back(i);
      groupOf[i] = number;
    }
    return fresh;
  }
  // The first row of each slot, then its number.
  WorkingNumbers slotFirst(static_cast<size_t>(slots));
  parallel::forRange(static_cast<INDEX>(slots), [&](INDEX begin, INDEX end) {
    std::fill(slotFirst.begin() + begin, slotFirst.begin() + end, INT_MAX);
  });
  parallel::forRange(rows, [&](INDEX begin, INDEX end) {
    for (INDEX i = begin; i < end; ++i) {
      const int slot = groupOf[i] * static_cast<int>(codeCount) + code(i);
      groupOf[i] = slot;
      std::atomic_ref<int> first(slotFirst[static_cast<size_t>(slot)]);
      int seen = first.load(std::memory_order_relaxed);
      while (i < seen && !first.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
      }
    }
  });
  const INDEX blocks = parallel::chunkCount(rows, parallel::kMorsel);
  std::vector<std::vector<INDEX>> firstsOf(static_cast<size_t>(blocks));
  parallel::forChunks(rows, parallel::kMorsel, [&](INDEX b, INDEX begin, INDEX end) {
    std::vector<INDEX>& firsts = firstsOf[static_cast<size_t>(b)];
    for (INDEX i = begin; i < end; ++i)
      if (slotFirst[static_cast<size_t>(groupOf[i])] == i) firsts.push_back(i);
  });
  std::vector<INDEX> offsets(static_cast<size_t>(blocks) + 1, 0);
  for (INDEX b = 0; b < blocks; ++b)
    offsets[static_cast<size_t>(b) + 1] = offsets[static_cast<size_t>(b)] + static_cast<INDEX>(firstsOf[static_cast<size_t>(b)].size());
  firstRows.resize(static_cast<size_t>(offsets.back()));
  parallel::forChunks(blocks, 1, [&](INDEX b, INDEX, INDEX) {
    INDEX number = offsets[static_cast<size_t>(b)];
    for (INDEX i : firstsOf[static_cast<size_t>(b)]) {
      slotFirst[static_cast<size_t>(groupOf[i])] = number;
      firstRows[static_cast<size_t>(number++)] = i;
    }
  }, 2);
  parallel::forRange(rows, [&](INDEX begin, INDEX end) {
    for (INDEX i = begin; i < end; ++i) groupOf[i] = slotFirst[static_cast<size_t>(groupOf[i])];
  });
  return offsets.back();
}

// Calls f(code, bound) with code(i) the code of row i's value below `bound`, read in
// place, for a key that is a vector of symbol ids or of integers of a narrow range (no
// numbering of its own: a later key's codes need not be in order of first appearance);
// false for any other key, or what f returns.
template <class F>
bool withCodesInPlace(const ConstantPtr& key, INDEX rows, F&& f) {
  if (key->isScalar() || !key->isArray() || key->size() != rows || !dataOf(key) || rows == 0) return false;
  const int type = key->getType();
  if (type == DT_SYMBOL) {
    SymbolBasePtr base = key->getSymbolBase();
    const long long bound = base ? base->size() : 0;
    if (bound <= 0 || bound > std::max<long long>(4LL * rows, 1 << 16)) return false;
    const int* ids = static_cast<const int*>(dataOf(key));
    return f([ids](INDEX i) { return ids[i]; }, bound);
  }
  auto integers = [&](const auto* values) {
    const ValueRange range = rangeOnEveryCore(values, rows);
    if (range.valueSlots() > static_cast<unsigned long long>(std::max<long long>(2LL * rows, 1 << 16))) return false;
    const Slots slotOf(range);
    return f([values, slotOf](INDEX i) { return slotOf(values[i]); }, slotOf.tableSize());
  };
  switch (fnargs::storageOf(type)) {
    case Storage::CHAR: return integers(static_cast<const char*>(dataOf(key)));
    case Storage::SHORT: return integers(static_cast<const short*>(dataOf(key)));
    case Storage::INT: return integers(static_cast<const int*>(dataOf(key)));
    case Storage::LONG: return integers(static_cast<const long long*>(dataOf(key)));
    default: return false;
  }
}

}  // namespace group_index_detail

GroupIndex GroupIndex::build(const std::vector<ConstantPtr>& keys, INDEX rows) {
  using namespace group_index_detail;
  GroupIndex out;
  if (keys.empty()) throw RuntimeException("Grouping needs at least one key.");
  out.rows_ = rows;
  if (keys.size() == 1 && out.lookUpGroups(keys[0], rows)) return out;
  KeyCodes codes;
  INDEX count = KeyCoder<RowNumbers>(rows, out.groupOfRow_).code(keys[0]);
  bool firstRowsKnown = false;
  RowNumbers& groupOf = out.groupOfRow_;
  // The pair (group so far, code of the next key) as one integer, numbered again in
  // order of first appearance: through a table of every pair when there are not many
  // more pairs than rows, else hashed.
  const long long tableLimit = std::max<long long>(2LL * rows, 1 << 16);
  for (size_t k = 1; k < keys.size(); ++k) {
    cancellation::check();
    const bool inPlace = withCodesInPlace(keys[k], rows, [&](auto code, long long bound) {
      const long long slots = static_cast<long long>(count) * bound;
      if (slots > tableLimit) return false;
      count = numberPairsInTable(groupOf, code, bound, slots, rows, out.firstRow_);
      return true;
    });
    if (inPlace) {
      firstRowsKnown = true;
      continue;
    }
    INDEX next = KeyCoder<KeyCodes>(rows, codes).code(keys[k]);
    const long long pairCount = static_cast<long long>(count) * next;
    if (pairCount <= tableLimit) {
      count = numberPairsInTable(groupOf, [&codes](INDEX i) { return codes[i]; }, next, pairCount, rows, out.firstRow_);
      firstRowsKnown = true;
      continue;
    }
    std::vector<long long, memory_budget::UnsetAllocator<long long, false>> pairs(rows);  // written in full below
    parallel::forRange(rows, [&](INDEX begin, INDEX end) {
      for (INDEX i = begin; i < end; ++i) pairs[i] = static_cast<long long>(groupOf[i]) * next + codes[i];
    });
    count = kernels::numberDistinct(pairs.data(), rows, groupOf.data());
    firstRowsKnown = false;
  }
  if (firstRowsKnown) return out;
  out.firstRow_.assign(count, -1);
  INDEX seen = 0;
  for (INDEX i = 0; i < rows && seen < count; ++i) {
    INDEX& first = out.firstRow_[out.groupOfRow_[i]];
    if (first < 0) first = i, ++seen;
  }
  return out;
}

bool GroupIndex::lookUpGroups(const ConstantPtr& key, INDEX rows) {
  using namespace group_index_detail;
  // Only large inputs gain (the stored vector is what costs), and a table small enough
  // to number on every core.
  if (rows < parallel::kMinParallel || key->isScalar() || !key->isArray() || key->size() != rows || !dataOf(key))
    return false;
  const int type = key->getType();
  const int* values = static_cast<const int*>(dataOf(key));
  Slots slotOf;
  if (type == DT_SYMBOL) {
    SymbolBasePtr base = key->getSymbolBase();
    if (!base || base->size() <= 0) return false;
    slotOf = Slots::below(base->size());
  } else if (fnargs::storageOf(type) == Storage::INT) {
    // The null, if any, in a slot after the range of the values.
    slotOf = Slots(rangeOnEveryCore(values, rows));
  } else {
    return false;
  }
  if (slotOf.tableSize() > kParallelBound) return false;
  std::vector<int> table(static_cast<size_t>(slotOf.tableSize()), -1);
  const INDEX count = numberByFirstAppearance(values, slotOf, rows, table);
  lookupKey_ = key;
  keyValues_ = values;
  // The same slots in 32-bit arithmetic: the range fits, and the null still wraps past it.
  offset_ = static_cast<int>(slotOf.lo);
  last_ = static_cast<unsigned>(slotOf.last);
  byValue_ = std::move(table);
  firstRow_.assign(count, -1);
  INDEX seen = 0;
  for (INDEX i = 0; i < rows && seen < count; ++i) {
    INDEX& first = firstRow_[byValue_[slotOf(values[i])]];
    if (first < 0) first = i, ++seen;
  }
  return true;
}

const RowNumbers& GroupIndex::groupOfRow() const {
  if (keyValues_ && static_cast<INDEX>(groupOfRow_.size()) != rows_) {
    groupOfRow_.resize(rows_);
    parallel::forRange(rows_, [&](INDEX begin, INDEX end) { lookUp(begin, end, groupOfRow_.data() + begin); });
  }
  return groupOfRow_;
}

bool GroupIndex::keyLookup(KeyLookup& out) const {
  if (!keyValues_ || static_cast<INDEX>(groupOfRow_.size()) == rows_) return false;
  out = KeyLookup{keyValues_, byValue_.data(), offset_, last_};
  return true;
}

void GroupIndex::lookUp(INDEX begin, INDEX end, int* out) const {
  const KeyLookup lookup{keyValues_ + begin, byValue_.data(), offset_, last_};
  int* __restrict to = out;
  const INDEX count = end - begin;
  for (INDEX i = 0; i < count; ++i) to[i] = lookup.groupOf(i);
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
  sort.addNumbers(groupOfRow().data(), groupCount());
  addSortKeys(sort, keys, ascending);
  order_ = sort.sorted();
  positions_.clear();
}

void GroupIndex::computeOrder() const {
  const RowNumbers& groupOfRow = this->groupOfRow();
  INDEX groups = groupCount();
  std::vector<INDEX> starts(static_cast<size_t>(groups) + 1, 0);
  for (int g : groupOfRow) ++starts[g + 1];
  for (INDEX g = 0; g < groups; ++g) starts[g + 1] += starts[g];
  std::vector<INDEX> next(starts.begin(), starts.end() - 1);
  std::vector<INDEX> order(groupOfRow.size()), positions(groupOfRow.size());
  for (INDEX i = 0; i < rows(); ++i) {
    INDEX at = next[groupOfRow[i]]++;
    order[at] = i;
    positions[i] = at;
  }
  order_.swap(order);
  starts_.swap(starts);
  positions_.swap(positions);
}

}  // namespace vlm::sql
