#include "engine/sql/group_index.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "engine/functions/support/function_args.h"
#include "engine/functions/support/group_ids.h"
#include "engine/ops/elementwise.h"
#include "engine/ops/raw_convert.h"
#include "engine/ops/value_range.h"
#include "engine/parallel/parallel.h"
#include "engine/sql/row_order.h"
#include "engine/tables/column_keys.h"
#include "engine/values/element_convert.h"
#include "engine/values/symbol_base.h"
#include "engine/values/text_vector.h"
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
  if constexpr (std::is_same_v<T, int> || std::is_same_v<T, long long>) {
    // In the loop that vectorises.
    const ops::ValueRange<T> found = ops::valueRange(values, count);
    ValueRange r;
    r.null = found.hasNull;
    if (!found.empty()) r.lo = found.lo, r.hi = found.hi;
    return r;
  }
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
  // How many slots the values can take at most (every value of the range, and the
  // null's when it occurs): once that many are seen, no later row brings a new one.
  unsigned long long possible = 0;

  Slots() = default;
  explicit Slots(const ValueRange& range)
      : lo(range.any() ? range.lo : 0), last(range.valueSlots()), possible(range.valueSlots() + (range.null ? 1 : 0)) {}
  // Values 0 .. bound - 1 (symbol ids, which have no null of their own).
  static Slots below(long long bound) noexcept {
    Slots s;
    s.last = static_cast<unsigned long long>(bound);
    s.possible = s.last;
    return s;
  }
  // The symbol ids of `key` (a vector of them, of a pool of `bound` texts): id 0, the
  // empty text, is not among the values a key without nulls can take.
  static Slots ofSymbols(const ConstantPtr& key, long long bound) noexcept {
    Slots s = below(bound);
    if (bound > 1 && !key->getNullFlag()) s.possible = s.last - 1;
    return s;
  }
  long long tableSize() const noexcept { return static_cast<long long>(last) + 1; }
  template <class T>
  int operator()(T v) const noexcept {
    const unsigned long long d = static_cast<unsigned long long>(static_cast<long long>(v)) - static_cast<unsigned long long>(lo);
    return static_cast<int>(std::min(d, last));
  }
};

// `table` holding the first row of each slot (INT_MAX for a slot no row has) numbers the
// slots seen in order of their first rows instead (-1 for the others). Returns how many
// there are; `firsts`, when given, receives the first row of each number.
INDEX numberSlotsByFirstRow(std::vector<int>& table, RowNumbers* firsts) {
  // (first row, slot) of every slot seen, in order of the first rows.
  std::vector<std::pair<int, int>> order;
  for (size_t slot = 0; slot < table.size(); ++slot)
    if (table[slot] != INT_MAX) order.emplace_back(table[slot], static_cast<int>(slot));
  std::sort(order.begin(), order.end());
  std::fill(table.begin(), table.end(), -1);
  for (size_t g = 0; g < order.size(); ++g) table[static_cast<size_t>(order[g].second)] = static_cast<int>(g);
  if (firsts) {
    firsts->resize(order.size());
    for (size_t g = 0; g < order.size(); ++g) (*firsts)[g] = order[g].first;
  }
  return static_cast<INDEX>(order.size());
}

// Numbers values[0 .. count) by their slots into `table` (of slots.tableSize() entries,
// -1 each) in order of first appearance: the first morsel of rows is swept on this
// thread, which is all it takes once every slot the values can take is seen there (a
// dense range of small integers); otherwise the first row of every slot of the rows
// after it is found on every core as an atomic minimum (no list per block of rows).
// The slots seen are numbered in the order of their first rows. Returns how many
// distinct values there are; `firsts`, when given, receives the first row of each
// number.
// The first rows of the slots of values[0 .. count) seen in the first morsel of rows,
// into firstRows (INT_MAX each before), swept on this thread and stopped once every
// slot the values can take is seen. Returns the rows swept: count when every slot's
// first row is found.
template <class T>
INDEX firstRowsOfPrefix(const T* values, Slots slotOf, INDEX count, int* firstRows) {
  INDEX swept = 0;
  unsigned long long slotsSeen = 0;
  for (const INDEX prefix = std::min(count, parallel::kMorsel); swept < prefix && slotsSeen < slotOf.possible; ++swept) {
    int& first = firstRows[static_cast<size_t>(slotOf(values[swept]))];
    if (first == INT_MAX) first = swept, ++slotsSeen;
  }
  return slotsSeen > 0 && slotsSeen == slotOf.possible ? count : swept;
}

template <class T>
INDEX numberByFirstAppearance(const T* values, Slots slotOf, INDEX count, std::vector<int>& table,
                              RowNumbers* firsts = nullptr) {
  std::fill(table.begin(), table.end(), INT_MAX);
  int* const firstRows = table.data();
  const INDEX swept = firstRowsOfPrefix(values, slotOf, count, firstRows);
  parallel::forRange(count - swept, [values, slotOf, firstRows, swept](INDEX begin, INDEX end) {
    // Held in locals: the atomic operations below would make the compiler fetch the
    // captures again for every row.
    const T* const v = values;
    const Slots slots = slotOf;
    int* const firsts = firstRows;
    // A row of the same slot as the row before it (keys in runs, as time buckets of
    // rows in time order) has no earlier first row to give.
    int previous = -1;
    for (INDEX i = swept + begin; i < swept + end; ++i) {
      const int slot = slots(v[i]);
      if (slot == previous) continue;
      previous = slot;
      std::atomic_ref<int> first(firsts[slot]);
      int seen = first.load(std::memory_order_relaxed);
      while (i < seen && !first.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
      }
    }
  });
  return numberSlotsByFirstRow(table, firsts);
}

template <class Codes>
class KeyCoder {
 public:
  // With `firsts`, a hashed key's numbering also gives the first row of each value there
  // (firstsGiven() tells whether it did).
  // With `carried` too (and firsts), a hashed key's numbering carries its values along.
  KeyCoder(INDEX rows, Codes& codes, RowNumbers* firsts = nullptr, kernels::CarriedValues* carried = nullptr)
      : rows_(rows), codes_(codes), firsts_(firsts), carried_(carried) {
    codes_.resize(rows);
  }
  bool firstsGiven() const noexcept { return firstsGiven_; }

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
      const Slots slotOf = Slots::ofSymbols(key, bound);
      std::vector<int> table(static_cast<size_t>(slotOf.tableSize()), -1);
      return direct(ids, slotOf, 0, rows_, table, 0);
    }
    return distinct(ids);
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
    // Hashed: in place when the values are contiguous.
    if (dataOf(key)) {
      INDEX count = 0;
      forIntegerBlocks(key, [&](const auto* p, INDEX, INDEX) { count = distinct(p); });
      return count;
    }
    std::vector<long long> values(rows_);
    cancellation::check();
    forIntegerBlocks(key, [&](const auto* p, INDEX start, INDEX count) {
      for (INDEX i = 0; i < count; ++i) values[start + i] = p[i];
    });
    return distinct(values.data());
  }

  // Floating keys: every NaN is the null, and -0.0 is 0.0.
  INDEX floats(const ConstantPtr& key) {
    std::vector<double, memory_budget::UnsetAllocator<double, false>> values(rows_);
    auto read = [&](INDEX begin, INDEX end) {
      key->getDouble(begin, end - begin, values.data() + begin);
      for (INDEX i = begin; i < end; ++i)
        if (isNullValue(values[i])) values[i] = DOUBLE_NULL;
    };
    // A contiguous vector is read on every core.
    if (dataOf(key)) parallel::forRange(rows_, read);
    else if (rows_ > 0) read(0, rows_);
    return distinct(values.data());
  }

  INDEX texts(const ConstantPtr& key) {
    // A STRING or BLOB vector's texts are hashed where they are.
    if (const auto* plain = dynamic_cast<const TextVector<StringStore>*>(key.get()))
      return distinct(plain->texts());
    std::vector<std::string_view, memory_budget::UnsetAllocator<std::string_view, false>> buffer(rows_);
    if (rows_ == 0) return 0;
    const std::string_view* views = buffer.data();
    // A plain vector of texts is read on every core; other forms on this thread, where
    // they may hand out views of their own.
    if (key->getForm() == DF_VECTOR && key->getType() != DT_SYMBOL) {
      parallel::forRange(rows_, [&](INDEX begin, INDEX end) {
        const std::string_view* got = key->getStringConst(begin, end - begin, buffer.data() + begin);
        if (got != buffer.data() + begin) std::copy(got, got + (end - begin), buffer.data() + begin);
      });
    } else {
      views = key->getStringConst(0, rows_, buffer.data());
    }
    return distinct(views);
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
    return distinct(views.data());
  }

  template <class K>
  INDEX distinct(const K* keys) {
    if (!firsts_) return kernels::numberDistinct(keys, rows_, codes_.data());
    firstsGiven_ = true;
    if (carried_) return kernels::numberDistinct(keys, rows_, codes_.data(), *firsts_, *carried_);
    return kernels::numberDistinct(keys, rows_, codes_.data(), *firsts_);
  }

  INDEX rows_;
  Codes& codes_;
  RowNumbers* firsts_;
  kernels::CarriedValues* carried_;
  bool firstsGiven_ = false;
};

// Rows whose slots are computed at a time.
constexpr INDEX kSlotBlock = 4096;

// Calls f(i, slot) for the rows i of [begin, end), their slots computed a block at a
// time by slotsOf(begin, end, out).
template <class SlotsOf, class F>
void forSlots(const SlotsOf& slotsOf, INDEX begin, INDEX end, F&& f) {
  long long slot[kSlotBlock];
  for (INDEX b = begin; b < end; b += kSlotBlock) {
    const INDEX e = std::min(end, b + kSlotBlock);
    slotsOf(b, e, slot);
    for (INDEX i = b; i < e; ++i) f(i, slot[i - b]);
  }
}

// Numbers the slots of rows [0, rows) (below `slots`; slotsOf(begin, end, out) gives
// those of rows [begin, end), slotsAt(rows, count, out) those of the rows listed, at
// most kSlotBlock) in order of first appearance:
// numberOf[slot] becomes the number of every slot a row has (the entries of the others
// are left undefined) and firstRows the first row of each number; returns how many
// there are. One sweep on one thread; on several, the first row of every slot is found
// on every core (an atomic minimum) and marked in a bitmap of the rows, and each block
// numbers its marked rows from the count of marks before it: the numbers a single
// sweep gives.
template <class SlotsOf, class SlotsAt>
INDEX numberSlots(const SlotsOf& slotsOf, const SlotsAt& slotsAt, long long slots, INDEX rows, WorkingNumbers& numberOf,
                  RowNumbers& firstRows) {
  firstRows.clear();
  numberOf.resize(static_cast<size_t>(slots));
  if (rows < parallel::kMinParallel || parallel::concurrency() <= 1 || slots >= INT_MAX) {
    std::fill(numberOf.begin(), numberOf.end(), -1);
    int fresh = 0;
    forSlots(slotsOf, 0, rows, [&](INDEX i, long long slot) {
      int& number = numberOf[static_cast<size_t>(slot)];
      if (number < 0) number = fresh++, firstRows.push_back(i);
    });
    return fresh;
  }
  // The first row of each slot, then its number.
  parallel::forRange(static_cast<INDEX>(slots), [&](INDEX begin, INDEX end) {
    std::fill(numberOf.begin() + begin, numberOf.begin() + end, INT_MAX);
  });
  parallel::forRange(rows, [&](INDEX begin, INDEX end) {
    forSlots(slotsOf, begin, end, [&](INDEX i, long long slot) {
      std::atomic_ref<int> first(numberOf[static_cast<size_t>(slot)]);
      int seen = first.load(std::memory_order_relaxed);
      while (i < seen && !first.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
      }
    });
  });
  // The first rows marked in a bitmap of the rows; each block's number of them gives the
  // number its first row of a slot starts from.
  constexpr INDEX kWordBits = 64;
  static_assert(parallel::kMorsel % kWordBits == 0);
  std::vector<uint64_t, memory_budget::UnsetAllocator<uint64_t, false>> isFirst(
      static_cast<size_t>((rows + kWordBits - 1) / kWordBits), 0);
  parallel::forRange(static_cast<INDEX>(slots), [&](INDEX begin, INDEX end) {
    for (INDEX slot = begin; slot < end; ++slot) {
      const int row = numberOf[static_cast<size_t>(slot)];
      if (row == INT_MAX) continue;
      std::atomic_ref<uint64_t> word(isFirst[static_cast<size_t>(row / kWordBits)]);
      word.fetch_or(uint64_t(1) << (row % kWordBits), std::memory_order_relaxed);
    }
  });
  const INDEX blocks = parallel::chunkCount(rows, parallel::kMorsel);
  std::vector<INDEX> offsets(static_cast<size_t>(blocks) + 1, 0);
  parallel::forChunks(rows, parallel::kMorsel, [&](INDEX b, INDEX begin, INDEX end) {
    INDEX count = 0;
    for (INDEX w = begin / kWordBits; w < (end + kWordBits - 1) / kWordBits; ++w) count += std::popcount(isFirst[static_cast<size_t>(w)]);
    offsets[static_cast<size_t>(b) + 1] = count;
  });
  for (INDEX b = 0; b < blocks; ++b) offsets[static_cast<size_t>(b) + 1] += offsets[static_cast<size_t>(b)];
  firstRows.resize(static_cast<size_t>(offsets.back()));
  // Each block numbers its first rows in order (every slot is written once, by its first
  // row; the marks tell the first rows apart).
  parallel::forChunks(rows, parallel::kMorsel, [&](INDEX b, INDEX begin, INDEX end) {
    INDEX* first = firstRows.data() + offsets[static_cast<size_t>(b)];
    INDEX count = 0;
    for (INDEX w = begin / kWordBits; w < (end + kWordBits - 1) / kWordBits; ++w)
      for (uint64_t bits = isFirst[static_cast<size_t>(w)]; bits; bits &= bits - 1)
        first[count++] = static_cast<INDEX>(w * kWordBits + std::countr_zero(bits));
    long long slot[kSlotBlock];
    for (INDEX at = 0; at < count; at += kSlotBlock) {
      const INDEX n = std::min(kSlotBlock, count - at);
      slotsAt(first + at, n, slot);
      for (INDEX j = 0; j < n; ++j) numberOf[static_cast<size_t>(slot[j])] = offsets[static_cast<size_t>(b)] + at + j;
    }
  });
  return offsets.back();
}

// Numbers the pairs (group so far, code(i) of the next key) of every row, each pair the
// slot group * codeCount + code of a table of `slots`, in order of first appearance:
// groupOf[i] becomes the number of row i's pair and firstRows the first row of each
// pair; returns how many pairs there are.
template <class Code>
INDEX numberPairsInTable(RowNumbers& groupOf, Code code, long long codeCount, long long slots, INDEX rows,
                         RowNumbers& firstRows) {
  auto slotsOf = [&](INDEX begin, INDEX end, long long* out) {
    for (INDEX i = begin; i < end; ++i) out[i - begin] = static_cast<long long>(groupOf[i]) * codeCount + code(i);
  };
  auto slotsAt = [&](const INDEX* at, INDEX count, long long* out) {
    for (INDEX j = 0; j < count; ++j) out[j] = static_cast<long long>(groupOf[at[j]]) * codeCount + code(at[j]);
  };
  WorkingNumbers numberOf;
  const INDEX count = numberSlots(slotsOf, slotsAt, slots, rows, numberOf, firstRows);
  parallel::forRange(rows, [&](INDEX begin, INDEX end) {
    for (INDEX i = begin; i < end; ++i) groupOf[i] = numberOf[static_cast<size_t>(static_cast<long long>(groupOf[i]) * codeCount + code(i))];
  });
  return count;
}

// The values of a key of symbol ids, or of 32-bit integers of a range of at most
// `maxSlots` slots (the null, if any, in one after them), with their slots; null for
// any other key.
const int* smallIntegerKey(const ConstantPtr& key, INDEX rows, long long maxSlots, Slots& slotOf) {
  if (key->isScalar() || !key->isArray() || key->size() != rows || !dataOf(key) || rows == 0) return nullptr;
  const int type = key->getType();
  const int* values = static_cast<const int*>(dataOf(key));
  if (type == DT_SYMBOL) {
    SymbolBasePtr base = key->getSymbolBase();
    if (!base || base->size() <= 0) return nullptr;
    slotOf = Slots::ofSymbols(key, base->size());
  } else if (fnargs::storageOf(type) == Storage::INT) {
    slotOf = Slots(rangeOnEveryCore(values, rows));
  } else {
    return nullptr;
  }
  return slotOf.tableSize() <= maxSlots ? values : nullptr;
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

// The first row of each of `count` groups numbered in order of first appearance: the
// first morsel of rows is swept on this thread (few groups all appear there), and the
// rest of the groups' smallest rows are found on every core (an atomic minimum that
// rarely moves: the row that first reaches a group is nearly always its smallest).
void firstRowsOfGroups(const RowNumbers& groupOf, INDEX rows, INDEX count, RowNumbers& firstRows) {
  firstRows.resize(static_cast<size_t>(count));
  parallel::forRange(count, [&](INDEX begin, INDEX end) {
    std::fill(firstRows.begin() + begin, firstRows.begin() + end, INT_MAX);
  });
  const INDEX swept = std::min(rows, parallel::kMorsel);
  INDEX seen = 0;
  for (INDEX i = 0; i < swept && seen < count; ++i) {
    int& first = firstRows[static_cast<size_t>(groupOf[i])];
    if (first == INT_MAX) first = i, ++seen;
  }
  if (seen == count) return;
  parallel::forRange(rows - swept, [&](INDEX begin, INDEX end) {
    for (INDEX i = swept + begin; i < swept + end; ++i) {
      std::atomic_ref<int> first(firstRows[static_cast<size_t>(groupOf[i])]);
      int least = first.load(std::memory_order_relaxed);
      while (i < least && !first.compare_exchange_weak(least, i, std::memory_order_relaxed)) {
      }
    }
  });
}

}  // namespace group_index_detail

GroupIndex GroupIndex::build(const std::vector<ConstantPtr>& keys, INDEX rows) {
  using namespace group_index_detail;
  GroupIndex out;
  if (keys.empty()) throw RuntimeException("Grouping needs at least one key.");
  out.rows_ = rows;
  if (keys.size() == 1 && out.lookUpGroups(keys[0], rows)) return out;
  if (keys.size() == 2 && out.lookUpPairs(keys[0], keys[1], nullptr, rows)) return out;
  KeyCodes codes;
  // One key that is hashed gives its groups' first rows as it is numbered.
  KeyCoder<RowNumbers> coder(rows, out.groupOfRow_, keys.size() == 1 ? &out.firstRow_ : nullptr);
  INDEX count = coder.code(keys[0]);
  bool firstRowsKnown = coder.firstsGiven();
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
  if (!firstRowsKnown) firstRowsOfGroups(groupOf, rows, count, out.firstRow_);
  return out;
}

GroupIndex GroupIndex::build(const std::vector<ConstantPtr>& keys, INDEX rows, const ConvertedKey& last) {
  if (keys.size() == 1) {
    GroupIndex out;
    out.rows_ = rows;
    if (out.lookUpPairs(keys[0], last.source, &last, rows)) return out;
  }
  // Converted whole, as the cast gives them.
  std::vector<ConstantPtr> all = keys;
  all.push_back(ops::castValue(last.source, ops::ElemType{last.type, 0}));
  return build(all, rows);
}

GroupIndex GroupIndex::buildCarrying(const ConstantPtr& key, INDEX rows, kernels::CarriedValues& carried) {
  using namespace group_index_detail;
  GroupIndex out;
  out.rows_ = rows;
  if (out.lookUpGroups(key, rows)) return out;
  KeyCoder<RowNumbers> coder(rows, out.groupOfRow_, &out.firstRow_, &carried);
  const INDEX count = coder.code(key);
  if (!coder.firstsGiven()) firstRowsOfGroups(out.groupOfRow_, rows, count, out.firstRow_);
  return out;
}

void GroupIndex::forgetRowGroups() {
  RowNumbers().swap(groupOfRow_);
  lookupsReleased_ = true;
}

bool GroupIndex::lookUpGroups(const ConstantPtr& key, INDEX rows) {
  using namespace group_index_detail;
  // Only large inputs gain (the stored vector is what costs), and a table small enough
  // to number on every core.
  if (rows < parallel::kMinParallel) return false;
  Slots slotOf;
  const int* values = smallIntegerKey(key, rows, kParallelBound, slotOf);
  if (!values) return false;
  std::vector<int> table(static_cast<size_t>(slotOf.tableSize()), -1);
  numberByFirstAppearance(values, slotOf, rows, table, &firstRow_);
  lookUpBy(key, values, slotOf.lo, slotOf.last, std::move(table));
  return true;
}

void GroupIndex::lookUpBy(const ConstantPtr& key, const int* values, long long offset, unsigned long long last,
                          std::vector<int>&& table) {
  lookupKey_ = key;
  keyValues_ = values;
  // The same slots in 32-bit arithmetic: the range fits, and the null still wraps past it.
  offset_ = static_cast<int>(offset);
  last_ = static_cast<unsigned>(last);
  byValue_ = std::move(table);
}

bool GroupIndex::buildBySlots(const ConstantPtr& key, INDEX rows, long long maxSlots, SlotSweep& sweep, GroupIndex& out) {
  using namespace group_index_detail;
  if (rows < parallel::kMinParallel) return false;
  Slots slotOf;
  const int* values = smallIntegerKey(key, rows, std::min<long long>(maxSlots, kParallelBound), slotOf);
  if (!values) return false;
  std::vector<int> table(static_cast<size_t>(slotOf.tableSize()), INT_MAX);
  const bool found = firstRowsOfPrefix(values, slotOf, rows, table.data()) == rows;
  if (!found) std::fill(table.begin(), table.end(), INT_MAX);
  sweep.sweep(KeyLookup{values, nullptr, static_cast<int>(slotOf.lo), static_cast<unsigned>(slotOf.last)}, table.data(),
              found);
  out = GroupIndex();
  out.rows_ = rows;
  numberSlotsByFirstRow(table, &out.firstRow_);
  out.lookUpBy(key, values, slotOf.lo, slotOf.last, std::move(table));
  return true;
}

bool GroupIndex::lookUpPairs(const ConstantPtr& first, const ConstantPtr& second, const ConvertedKey* converted,
                             INDEX rows) {
  using namespace group_index_detail;
  if (rows < parallel::kMinParallel) return false;
  const long long tableLimit = std::min<long long>(std::max<long long>(2LL * rows, 1 << 16), INT_MAX / 2);
  auto pairs = std::make_shared<PairLookup>();
  Slots firstSlots;
  pairs->first = smallIntegerKey(first, rows, tableLimit, firstSlots);
  if (!pairs->first || !pairs->secondKey(converted ? converted->source : second, converted ? converted->type : 0, rows))
    return false;
  const long long slots = firstSlots.tableSize() * pairs->secondBound;
  if (slots > tableLimit) return false;
  pairs->firstKey = first;
  // The same slots in 32-bit arithmetic, as for one key.
  pairs->firstOffset = static_cast<int>(firstSlots.lo);
  pairs->firstLast = static_cast<unsigned>(firstSlots.last);
  pairs->firstBound = static_cast<int>(firstSlots.tableSize());
  const PairLookup& p = *pairs;
  numberSlots([&p](INDEX begin, INDEX end, long long* out) { p.slots(begin, end, out); },
              [&p](const INDEX* at, INDEX count, long long* out) { p.slotsAt(at, count, out); }, slots, rows, pairs->table,
              firstRow_);
  pairs_ = std::move(pairs);
  return true;
}

const RowNumbers& GroupIndex::groupOfRow() const {
  checkLookups();
  if (looksUpGroups()) {
    groupOfRow_.resize(rows_);
    parallel::forRange(rows_, [&](INDEX begin, INDEX end) { lookUp(begin, end, groupOfRow_.data() + begin); });
  }
  return groupOfRow_;
}

#pragma GCC push_options
#pragma GCC optimize("O3")
void GroupIndex::KeyLookup::slotsOf(INDEX begin, INDEX end, int* out) const noexcept {
  // The fields read once into locals: a store through out could otherwise change them
  // (as ints), and the loop would stay scalar, reading them again per row.
  const int* values = keys + begin;
  const unsigned low = static_cast<unsigned>(offset), top = last;
  const INDEX n = end - begin;
  for (INDEX i = 0; i < n; ++i) {
    const unsigned slot = static_cast<unsigned>(values[i]) - low;
    out[i] = static_cast<int>(slot < top ? slot : top);
  }
}
#pragma GCC pop_options

bool GroupIndex::keyLookup(KeyLookup& out) const {
  if (!keyValues_ || static_cast<INDEX>(groupOfRow_.size()) == rows_) return false;
  out = KeyLookup{keyValues_, byValue_.data(), offset_, last_};
  return true;
}

bool GroupIndex::looksUpGroups() const noexcept {
  return (keyValues_ || pairs_) && static_cast<INDEX>(groupOfRow_.size()) != rows_;
}

void GroupIndex::groupsOf(INDEX begin, INDEX end, int* out) const {
  checkLookups();
  if (looksUpGroups()) lookUp(begin, end, out);
  else std::copy(groupOfRow_.begin() + begin, groupOfRow_.begin() + end, out);
}

const RowNumbers& GroupIndex::firstRows() const {
  if (!firstRowsReleased_) return firstRow_;
  // Groups are numbered in order of their first row: a row whose group is the next
  // number not seen yet is that group's first.
  RowNumbers first;
  first.reserve(static_cast<size_t>(releasedCount_));
  constexpr INDEX kBlock = 4096;
  std::vector<int> block(static_cast<size_t>(kBlock));
  for (INDEX b = 0; b < rows_ && static_cast<INDEX>(first.size()) < releasedCount_; b += kBlock) {
    const INDEX e = std::min(rows_, b + kBlock);
    groupsOf(b, e, block.data());
    for (INDEX i = b; i < e; ++i)
      if (block[static_cast<size_t>(i - b)] == static_cast<int>(first.size())) first.push_back(i);
  }
  firstRow_.swap(first);
  firstRowsReleased_ = false;
  return firstRow_;
}

void GroupIndex::releaseFirstRows() {
  if (firstRowsReleased_) return;
  releasedCount_ = groupCount();
  RowNumbers().swap(firstRow_);
  firstRowsReleased_ = true;
}

namespace group_index_detail {

// The values of the two keys whose pair has slot s of a table of pairs: the first key's
// slot s % firstBound, the second's code s / firstBound.
struct PairDecoder {
  unsigned firstBound, firstLast, firstOffset, secondOffset;
  int nullCode;

  int first(unsigned slot) const noexcept {
    const unsigned firstSlot = slot % firstBound;
    return firstSlot == firstLast ? INT_NULL : static_cast<int>(firstSlot + firstOffset);
  }
  int second(unsigned slot) const noexcept {
    const int code = static_cast<int>(slot / firstBound);
    return code == nullCode ? INT_NULL : static_cast<int>(static_cast<unsigned>(code) + secondOffset);
  }
};

// Calls f(slot, group) for every slot of `table` that a row has (each holds its group's
// number; the others hold a value outside the numbers: -1, or a row past every first
// row), on every core.
template <class F>
void forNumberedSlots(const WorkingNumbers& table, INDEX groups, F&& f) {
  parallel::forRange(static_cast<INDEX>(table.size()), [&](INDEX begin, INDEX end) {
    for (INDEX slot = begin; slot < end; ++slot) {
      const int g = table[static_cast<size_t>(slot)];
      if (static_cast<unsigned>(g) < static_cast<unsigned>(groups)) f(static_cast<unsigned>(slot), g);
    }
  });
}

}  // namespace group_index_detail

bool GroupIndex::pairKeysOfGroups(int* first, int* second) const {
  using namespace group_index_detail;
  if (!pairs_) return false;
  const PairLookup& p = *pairs_;
  const PairDecoder decode{static_cast<unsigned>(p.firstBound), p.firstLast, static_cast<unsigned>(p.firstOffset),
                           static_cast<unsigned>(p.secondOffset), p.nullCode};
  forNumberedSlots(p.table, groupCount(), [&](unsigned slot, int g) {
    first[g] = decode.first(slot);
    second[g] = decode.second(slot);
  });
  return true;
}

bool GroupIndex::pairKeysOfGroupsReleasing(int* first, int* second) {
  using namespace group_index_detail;
  if (!pairs_) return false;
  const PairLookup& p = *pairs_;
  const PairDecoder decode{static_cast<unsigned>(p.firstBound), p.firstLast, static_cast<unsigned>(p.firstOffset),
                           static_cast<unsigned>(p.secondOffset), p.nullCode};
  const INDEX groups = groupCount();
  forNumberedSlots(p.table, groups, [&](unsigned slot, int g) { second[g] = static_cast<int>(slot); });
  pairs_.reset();
  lookupsReleased_ = true;
  parallel::forRange(groups, [&](INDEX begin, INDEX end) {
    for (INDEX g = begin; g < end; ++g) {
      const unsigned slot = static_cast<unsigned>(second[g]);
      first[g] = decode.first(slot);
      second[g] = decode.second(slot);
    }
  });
  return true;
}

void GroupIndex::checkLookups() const {
  if (lookupsReleased_) throw RuntimeException("The groups of the rows were given back after their last use.");
}

void GroupIndex::lookUp(INDEX begin, INDEX end, int* out) const {
  if (pairs_) {
    pairs_->groups(begin, end, out);
    return;
  }
  const KeyLookup lookup{keyValues_ + begin, byValue_.data(), offset_, last_};
  int* __restrict to = out;
  const INDEX count = end - begin;
  for (INDEX i = 0; i < count; ++i) to[i] = lookup.groupOf(i);
}

// ---- groups looked up by a pair of keys ----------------------------------------------------

bool GroupIndex::PairLookup::secondKey(const ConstantPtr& key, int convertTo, INDEX rows) {
  using namespace group_index_detail;
  if (key->isScalar() || !key->isArray() || key->size() != rows || !dataOf(key) || key->getForm() != DF_VECTOR)
    return false;
  const int keyType = key->getType();
  if (convertTo) {
    // Values converted a block at a time from a plain vector of fixed-width elements.
    type = ops::ElemType{convertTo, 0};
    sourceType = ops::ElemType{keyType, key->getScale()};
    sourceWidth = static_cast<const Vector*>(key.get())->getUnitLength();
    if (fnargs::storageOf(convertTo) != Storage::INT || !ops::canConvertRaw(keyType, convertTo) || sourceWidth <= 0 ||
        sourceWidth > 8)
      return false;
    source = dataOf(key);
    secondHolder = key;
    if (rangeWithoutConverting(rows)) return secondBound > 0;
  } else if (keyType == DT_SYMBOL) {
    SymbolBasePtr base = key->getSymbolBase();
    secondBound = base ? base->size() : 0;
    second = static_cast<const int*>(dataOf(key));
    secondHolder = key;
    return secondBound > 0;
  } else if (fnargs::storageOf(keyType) == Storage::INT) {
    second = static_cast<const int*>(dataOf(key));
  } else {
    return false;
  }
  secondHolder = key;
  // The range of the values other than the null, which (when it occurs) takes the code
  // past them.
  const ValueRange range = parallel::reduce(
      rows, ValueRange(),
      [&](INDEX begin, INDEX end) {
        ValueRange r;
        int buffer[kSlotBlock];
        for (INDEX b = begin; b < end; b += kSlotBlock) {
          const INDEX e = std::min(end, b + kSlotBlock);
          r = ValueRange::merge(r, rangeOf(secondValues(b, e, buffer), e - b));
        }
        return r;
      },
      ValueRange::merge);
  const long long span = range.any() ? range.hi - range.lo + 1 : 0;
  secondOffset = range.any() ? static_cast<int>(range.lo) : 0;
  nullCode = range.null ? static_cast<int>(std::min<long long>(span, INT_MAX)) : -1;
  secondBound = span + (range.null ? 1 : 0);
  return secondBound > 0;
}

bool GroupIndex::PairLookup::rangeWithoutConverting(INDEX rows) {
  using namespace group_index_detail;
  const int from = sourceType.type, to = type.type;
  // The range of the source's values other than the null.
  const Storage storage = fnargs::storageOf(from);
  if (storage != Storage::INT && storage != Storage::LONG) return false;
  const ValueRange range = storage == Storage::INT ? rangeOnEveryCore(static_cast<const int*>(source), rows)
                                                   : rangeOnEveryCore(static_cast<const long long*>(source), rows);
  // Both ends converted to `as`.
  auto ends = [&](int as, int* out) {
    const ops::ElemType target{as, 0};
    if (storage == Storage::INT) {
      const int raw[2] = {static_cast<int>(range.lo), static_cast<int>(range.hi)};
      ops::convertRaw(sourceType, raw, target, out, 2);
    } else {
      const long long raw[2] = {range.lo, range.hi};
      ops::convertRaw(sourceType, raw, target, out, 2);
    }
    return out[0] != INT_NULL && out[1] != INT_NULL && out[0] <= out[1];
  };
  int converted[2] = {0, 0};
  const bool pointInTime = from == DT_DATE || from == DT_DATEHOUR || from == DT_DATETIME || from == DT_TIMESTAMP ||
                           from == DT_NANOTIMESTAMP;
  if (pointInTime && (to == DT_MINUTE || to == DT_SECOND)) {
    // The minute or second of the day keeps the order of the times within one day, and
    // lies within a day otherwise.
    int days[2];
    const bool oneDay = range.lo <= range.hi && ends(DT_DATE, days) && days[0] == days[1] && ends(to, converted);
    if (!oneDay) converted[0] = 0, converted[1] = (to == DT_MINUTE ? 24 * 60 : 24 * 3600) - 1;
  } else if (range.lo > range.hi || !ends(to, converted)) {
    // Every other conversion keeps the order of the values (a coarser or finer unit, the
    // month of a date, a count taken as a unit): the range of the converted values is
    // that of the converted ends, when these are not null.
    return false;
  }
  const long long span = static_cast<long long>(converted[1]) - converted[0] + 1;
  secondOffset = converted[0];
  nullCode = range.null ? static_cast<int>(span) : -1;
  secondBound = span + (range.null ? 1 : 0);
  return true;
}

const int* GroupIndex::PairLookup::secondValues(INDEX begin, INDEX end, int* buffer) const {
  if (second) return second + begin;
  ops::convertRaw(sourceType, static_cast<const char*>(source) + static_cast<size_t>(begin) * sourceWidth, type, buffer,
                  end - begin);
  return buffer;
}

void GroupIndex::PairLookup::slots(INDEX begin, INDEX end, long long* out) const {
  int buffer[group_index_detail::kSlotBlock];
  const int* v = secondValues(begin, end, buffer);
  const int* f = first + begin;
  for (INDEX i = 0; i < end - begin; ++i)
    out[i] = static_cast<long long>(code(v[i])) * firstBound + firstCode(f[i]);
}

void GroupIndex::PairLookup::slotsAt(const INDEX* rows, INDEX count, long long* out) const {
  int buffer[group_index_detail::kSlotBlock];
  const int* v = buffer;
  if (second) {
    for (INDEX j = 0; j < count; ++j) buffer[j] = second[rows[j]];
  } else {
    alignas(8) char picked[group_index_detail::kSlotBlock * 8] = {};
    for (INDEX j = 0; j < count; ++j)
      std::memcpy(picked + static_cast<size_t>(j) * sourceWidth,
                  static_cast<const char*>(source) + static_cast<size_t>(rows[j]) * sourceWidth, sourceWidth);
    ops::convertRaw(sourceType, picked, type, buffer, count);
  }
  for (INDEX j = 0; j < count; ++j)
    out[j] = static_cast<long long>(code(v[j])) * firstBound + firstCode(first[rows[j]]);
}

void GroupIndex::PairLookup::groups(INDEX begin, INDEX end, int* out) const {
  using group_index_detail::kSlotBlock;
  int buffer[kSlotBlock];
  const int* __restrict numbers = table.data();
  for (INDEX b = begin; b < end; b += kSlotBlock) {
    const INDEX e = std::min(end, b + kSlotBlock);
    const int* __restrict v = secondValues(b, e, buffer);
    const int* __restrict f = first + b;
    int* __restrict to = out + (b - begin);
    for (INDEX i = 0; i < e - b; ++i) to[i] = numbers[code(v[i]) * firstBound + firstCode(f[i])];
  }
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
