#include "engine/tables/row_sort.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <string_view>

#include "engine/parallel/parallel.h"
#include "engine/tables/column_values.h"
#include "engine/tables/radix_sort.h"
#include "engine/values/symbol_base.h"
#include "engine_support/cancellation.h"
#include "engine_support/memory_budget.h"

namespace vlm::row_sort_detail {

constexpr uint64_t kSign = uint64_t(1) << 63;
constexpr uint64_t kTop = ~uint64_t(0);

// The smallest and largest codes of a column and whether the special codes 0 and all
// ones occur.
struct CodeRange {
  uint64_t lo = kTop, hi = 0;
  bool zero = false, top = false;
  bool ok = true;  // false: the column could not give its codes

  void add(const uint64_t* codes, INDEX n, bool specialEnds) {
    uint64_t l = lo, h = hi;
    bool z = false, t = false;
    if (!specialEnds) {
      for (INDEX i = 0; i < n; ++i) {
        l = std::min(l, codes[i]);
        h = std::max(h, codes[i]);
      }
    } else {
      for (INDEX i = 0; i < n; ++i) {
        uint64_t c = codes[i];
        z |= c == 0;
        t |= c == kTop;
        // The special codes take no part in the range.
        l = std::min(l, c == 0 ? kTop : c);
        h = std::max(h, c == kTop ? 0 : c);
      }
    }
    lo = l, hi = h, zero |= z, top |= t;
  }

  static CodeRange merge(CodeRange a, const CodeRange& b) {
    a.lo = std::min(a.lo, b.lo);
    a.hi = std::max(a.hi, b.hi);
    a.zero |= b.zero;
    a.top |= b.top;
    a.ok &= b.ok;
    return a;
  }
};

// Codes shifted down by their smallest value, and the bits the largest then needs.
// With `specialEnds`, the codes 0 (the null) and all ones (NaN) keep their places
// below and above the others without widening their range: a column with a null
// still packs into few bits.
class Rebase {
 public:
  Rebase(const CodeRange& range, bool specialEnds) : specialEnds_(specialEnds) {
    uint64_t lo = range.lo, hi = range.hi;
    if (lo > hi) lo = hi = 0;  // no ordinary code
    lo_ = lo;
    // Ordinary codes go to [base, base + hi - lo]; the null stays 0, NaN goes above.
    base_ = specialEnds && range.zero ? 1 : 0;
    const uint64_t span = hi - lo;
    nanCode_ = base_ + span + 1;
    bits_ = radix::bitWidth(!specialEnds ? span : (range.top ? nanCode_ : base_ + span));
  }

  int bits() const noexcept { return bits_; }
  uint64_t operator()(uint64_t c) const noexcept {
    if (!specialEnds_) return c - lo_;
    return c == 0 ? 0 : (c == kTop ? nanCode_ : c - lo_ + base_);
  }

 private:
  bool specialEnds_;
  uint64_t lo_ = 0, base_ = 0, nanCode_ = 0;
  int bits_ = 0;
};

// Shifts codes down by their smallest value; returns the bits the largest then needs.
int rebase(std::vector<uint64_t>& codes) {
  CodeRange range;
  range.add(codes.data(), static_cast<INDEX>(codes.size()), false);
  Rebase shift(range, false);
  for (uint64_t& c : codes) c = shift(c);
  return shift.bits();
}

// Integral values in order as unsigned numbers: the sign bit flipped (the null, the
// type's smallest value, comes first).
void orderIntegers(uint64_t* codes, INDEX n) {
  for (INDEX i = 0; i < n; ++i) codes[i] ^= kSign;
}

// Floating values (read as doubles) in order: the null first, then -inf ... -0.0 and
// 0.0 as one value ... inf, then every NaN as one value.
void orderFloats(uint64_t* codes, INDEX n) {
  for (INDEX i = 0; i < n; ++i) {
    uint64_t& c = codes[i];
    double v;
    std::memcpy(&v, &c, sizeof v);
    if (v == DOUBLE_NULL) c = 0;
    else if (std::isnan(v)) c = ~uint64_t(0);
    else if (v == 0) c = kSign;
    else c = (c & kSign) ? ~c : (c | kSign);
  }
}

// The first eight bytes of a text as a big-endian number (zeros past its end), so
// that numbers order as the texts' first bytes do.
uint64_t textPrefix(std::string_view s) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, s.data(), std::min<size_t>(8, s.size()));
  uint64_t out = 0;
  for (unsigned char b : bytes) out = (out << 8) | b;
  return out;
}

// Dense ranks of texts (equal texts share a rank, 0 for the smallest) by a radix sort
// on their first eight bytes and, where those tie, a comparison of the rest. Returns
// the number of distinct texts.
INDEX rankTexts(const std::string_view* texts, INDEX n, std::vector<uint64_t>& ranks) {
  ranks.resize(static_cast<size_t>(n));
  if (n == 0) return 0;
  std::vector<uint64_t> keys(static_cast<size_t>(n));
  for (INDEX i = 0; i < n; ++i) keys[i] = textPrefix(texts[i]);
  int bits = rebase(keys);
  std::vector<INDEX> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  radix::sortPairs(keys.data(), order.data(), n, bits);
  // Runs of one prefix hold equal texts unless some text differs from the first.
  for (INDEX begin = 0, runs = 0; begin < n; ++runs) {
    cancellation::checkEveryBlock(runs);
    INDEX end = begin + 1;
    while (end < n && keys[end] == keys[begin]) ++end;
    std::string_view first = texts[order[begin]];
    bool same = true;
    for (INDEX i = begin + 1; i < end && same; ++i) same = texts[order[i]] == first;
    if (!same) {
      cancellation::check();
      std::stable_sort(order.begin() + begin, order.begin() + end, [texts](INDEX a, INDEX b) { return texts[a] < texts[b]; });
    }
    begin = end;
  }
  uint64_t rank = 0;
  ranks[order[0]] = 0;
  for (INDEX k = 1; k < n; ++k) {
    if (texts[order[k]] != texts[order[k - 1]]) ++rank;
    ranks[order[k]] = rank;
  }
  return static_cast<INDEX>(rank + 1);
}

[[noreturn]] void unordered(const ConstantPtr& column, const std::string& name) {
  throw RuntimeException("The column '" + name + "' of type " +
                         column_values::typeText(column->getType(), column->getScale()) +
                         " can't be used as a key or sort column.");
}

// Codes of the texts of a column: their dense ranks.
void textCodes(const ConstantPtr& column, INDEX rows, std::vector<uint64_t>& codes) {
  std::vector<std::string_view> buffer(static_cast<size_t>(rows));
  const std::string_view* texts = rows > 0 ? column->getStringConst(0, rows, buffer.data()) : buffer.data();
  rankTexts(texts, rows, codes);
}

// The ranks of the texts of a symbol base (sorted once), by id; empty when the base
// is much larger than the column, whose texts are then ranked instead.
std::vector<uint64_t> symbolRanks(const ConstantPtr& column, INDEX rows) {
  SymbolBasePtr base = column->getSymbolBase();
  long long baseSize = base ? base->size() : 0;
  std::vector<uint64_t> ranks;
  if (!base || baseSize > 2LL * rows + 1024) return ranks;
  std::vector<int> all(static_cast<size_t>(baseSize));
  std::iota(all.begin(), all.end(), 0);
  std::vector<std::string_view> texts(static_cast<size_t>(baseSize));
  base->getSymbols(all.data(), static_cast<int>(baseSize), texts.data());
  rankTexts(texts.data(), static_cast<INDEX>(baseSize), ranks);
  return ranks;
}

// Rows read and coded per step of a thread: the codes stay in the first-level cache.
constexpr INDEX kBlock = 2048;

// Calls step(begin, count) over blocks of at most kBlock rows covering [0, rows), on
// every core when `everyCore`.
template <class Step>
void forBlocks(INDEX rows, bool everyCore, Step&& step) {
  parallel::forRange(
      rows,
      [&](INDEX begin, INDEX end) {
        for (INDEX at = begin; at < end; at += kBlock) step(at, std::min<INDEX>(kBlock, end - at));
      },
      parallel::kMorsel, everyCore ? parallel::kMinParallel : std::numeric_limits<INDEX>::max());
}

// Whether several threads may read the column at once: a plain vector over one array
// (other forms may keep state while they are read).
bool readsOnEveryCore(const ConstantPtr& column) {
  return column->isVector() && column->getForm() == DF_VECTOR &&
         static_cast<const Vector*>(column.get())->getDataArray() != nullptr;
}

}  // namespace vlm::row_sort_detail

namespace vlm {

using namespace row_sort_detail;

bool RowSort::orders(int type) {
  return type == DT_BOOL || (getCategoryOf(type) == INTEGRAL && type != DT_COMPRESS) || isTemporalType(type) ||
         type == DT_FLOAT || type == DT_DOUBLE || type == DT_SYMBOL || type == DT_STRING || type == DT_BLOB ||
         type == DT_DECIMAL32 || type == DT_DECIMAL64 || type == DT_DECIMAL128 || getCategoryOf(type) == BINARY;
}

void RowSort::addColumn(const ConstantPtr& column, bool ascending, const std::string& name) {
  if (column->isScalar()) return;
  cancellation::check();
  const int type = column->getType();
  const INDEX n = rows_;
  const bool everyCore = readsOnEveryCore(column);
  bool ok = true;
  if (type == DT_BOOL || (getCategoryOf(type) == INTEGRAL && type != DT_COMPRESS) || isTemporalType(type)) {
    ok = addCoded(
        [&](INDEX begin, INDEX count, uint64_t* codes) {
          if (!column->getLong(begin, count, reinterpret_cast<long long*>(codes))) return false;
          orderIntegers(codes, count);
          return true;
        },
        true, ascending, everyCore);
  } else if (type == DT_FLOAT || type == DT_DOUBLE) {
    ok = addCoded(
        [&](INDEX begin, INDEX count, uint64_t* codes) {
          if (!column->getDouble(begin, count, reinterpret_cast<double*>(codes))) return false;
          orderFloats(codes, count);
          return true;
        },
        true, ascending, everyCore);
  } else if (type == DT_SYMBOL || type == DT_STRING || type == DT_BLOB) {
    // Symbols by the ranks of their base's texts, looked up by id.
    std::vector<uint64_t> ranks;
    if (type == DT_SYMBOL) ranks = symbolRanks(column, n);
    const auto known = static_cast<long long>(ranks.size());
    bool byId = !ranks.empty() &&
                addCoded(
                    [&](INDEX begin, INDEX count, uint64_t* codes) {
                      int ids[kBlock];
                      if (!column->getInt(begin, count, ids)) return false;
                      // An id outside the base reads as the smallest text.
                      for (INDEX i = 0; i < count; ++i)
                        codes[i] = ids[i] >= 0 && ids[i] < known ? ranks[static_cast<size_t>(ids[i])] : 0;
                      return true;
                    },
                    false, ascending, everyCore);
    if (!byId) {
      std::vector<uint64_t> codes;
      textCodes(column, n, codes);
      addCodes(codes.data(), ascending);
    }
  } else if (type == DT_DECIMAL32 || type == DT_DECIMAL64 || type == DT_DECIMAL128 || getCategoryOf(type) == BINARY) {
    // Two words, high then low: decimals as their unscaled values with the sign bit
    // flipped, 16-byte values as unsigned numbers of their bytes (the last most
    // significant).
    std::vector<uint64_t> high(static_cast<size_t>(n)), low(static_cast<size_t>(n));
    if (getCategoryOf(type) == BINARY) {
      memory_budget::ScratchArray<unsigned char> bytes(static_cast<size_t>(n) * 16);
      ok = n == 0 || column->getBinary(0, n, 16, bytes.data());
      for (INDEX i = 0; ok && i < n; ++i) {
        std::memcpy(&low[i], &bytes[static_cast<size_t>(i) * 16], 8);
        std::memcpy(&high[i], &bytes[static_cast<size_t>(i) * 16 + 8], 8);
      }
    } else {
      std::vector<int128> values(static_cast<size_t>(n));
      ok = n == 0 || column->getDecimal128(0, n, column->getScale(), values.data());
      for (INDEX i = 0; ok && i < n; ++i) {
        auto bits = static_cast<uint128>(values[i]);
        high[i] = static_cast<uint64_t>(bits >> 64) ^ kSign;
        low[i] = static_cast<uint64_t>(bits);
      }
    }
    if (ok) {
      addCodes(high.data(), ascending);
      addCodes(low.data(), ascending);
    }
  } else {
    ok = false;
  }
  if (!ok) unordered(column, name);
}

void RowSort::addNumbers(const int* numbers, INDEX bound) {
  (void)bound;
  addCoded(
      [numbers](INDEX begin, INDEX count, uint64_t* codes) {
        for (INDEX i = 0; i < count; ++i) codes[i] = static_cast<uint64_t>(static_cast<unsigned>(numbers[begin + i]));
        return true;
      },
      false, true, true);
}

void RowSort::addCodes(const uint64_t* codes, bool ascending) {
  addCoded(
      [codes](INDEX begin, INDEX count, uint64_t* out) {
        std::memcpy(out, codes + begin, static_cast<size_t>(count) * sizeof(uint64_t));
        return true;
      },
      false, ascending, true);
}

bool RowSort::addCoded(CodeBlocks codesOf, bool specialEnds, bool ascending, bool everyCore) {
  // The range of the codes, then the codes again, rebased and packed: the column's
  // codes are never held whole.
  CodeRange range = parallel::reduce(
      rows_, CodeRange(),
      [&](INDEX begin, INDEX end) {
        CodeRange part;
        uint64_t codes[kBlock];
        for (INDEX at = begin; at < end && part.ok; at += kBlock) {
          INDEX count = std::min<INDEX>(kBlock, end - at);
          part.ok = codesOf(at, count, codes);
          if (part.ok) part.add(codes, count, specialEnds);
        }
        return part;
      },
      CodeRange::merge, parallel::kMorsel, everyCore ? parallel::kMinParallel : std::numeric_limits<INDEX>::max());
  if (!range.ok) return false;
  const Rebase shift(range, specialEnds);
  const int bits = shift.bits();
  if (bits == 0) return true;  // one value throughout: orders nothing
  const uint64_t flip = ascending ? 0 : (bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1);
  // Packed after the codes of the keys before when they fit in one word with them.
  const bool packed = !words_.empty() && words_.back().bits + bits <= 64;
  if (!packed) {
    words_.emplace_back();
    words_.back().codes.resize(static_cast<size_t>(rows_));
  }
  Word& word = words_.back();
  uint64_t* out = word.codes.data();
  forBlocks(rows_, everyCore, [&](INDEX begin, INDEX count) {
    uint64_t codes[kBlock];
    codesOf(begin, count, codes);
    // Descending: the codes counted down from the top of their range.
    if (packed) {
      for (INDEX i = 0; i < count; ++i) out[begin + i] = (out[begin + i] << bits) | (shift(codes[i]) ^ flip);
    } else {
      for (INDEX i = 0; i < count; ++i) out[begin + i] = shift(codes[i]) ^ flip;
    }
  });
  word.bits = packed ? word.bits + bits : bits;
  return true;
}

void RowSort::sort(INDEX* begin, INDEX* end) const {
  const INDEX n = static_cast<INDEX>(end - begin);
  if (words_.empty() || n < 2) return;
  // Least significant word first; each pass is stable, so the more significant words
  // sorted later keep the order of the less significant ones among their ties.
  memory_budget::ScratchArray<uint64_t> wide;
  memory_budget::ScratchArray<uint32_t> narrow;
  for (size_t w = words_.size(); w-- > 0;) {
    cancellation::check();
    const Word& word = words_[w];
    const uint64_t* codes = word.codes.data();
    if (word.bits <= 32) {
      if (!narrow.data()) narrow = memory_budget::ScratchArray<uint32_t>(static_cast<size_t>(n));
      uint32_t* keys = narrow.data();
      parallel::forRange(n, [&](INDEX from, INDEX to) {
        for (INDEX i = from; i < to; ++i) keys[i] = static_cast<uint32_t>(codes[begin[i]]);
      });
      radix::sortPairs(keys, begin, n, word.bits);
    } else {
      if (!wide.data()) wide = memory_budget::ScratchArray<uint64_t>(static_cast<size_t>(n));
      uint64_t* keys = wide.data();
      parallel::forRange(n, [&](INDEX from, INDEX to) {
        for (INDEX i = from; i < to; ++i) keys[i] = codes[begin[i]];
      });
      radix::sortPairs(keys, begin, n, word.bits);
    }
  }
}

std::vector<INDEX> RowSort::sorted() const {
  std::vector<INDEX> order(static_cast<size_t>(rows_));
  parallel::forRange(rows_, [&](INDEX from, INDEX to) { std::iota(order.begin() + from, order.begin() + to, from); });
  sort(order.data(), order.data() + order.size());
  return order;
}

}  // namespace vlm
