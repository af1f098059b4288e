#include "engine/tables/row_sort.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string_view>

#include "engine/tables/column_values.h"
#include "engine/tables/radix_sort.h"
#include "engine/values/symbol_base.h"
#include "engine_support/cancellation.h"
#include "engine_support/memory_budget.h"

namespace vlm::row_sort_detail {

constexpr uint64_t kSign = uint64_t(1) << 63;

// Shifts codes down by their smallest value; returns the bits the largest then needs.
// With `specialEnds`, the codes 0 (the null) and all ones (NaN) keep their places
// below and above the others without widening their range: a column with a null
// still packs into few bits.
int rebase(std::vector<uint64_t>& codes, bool specialEnds = false) {
  if (codes.empty()) return 0;
  constexpr uint64_t kTop = ~uint64_t(0);
  uint64_t lo = kTop, hi = 0;
  bool zero = false, top = false;
  for (uint64_t c : codes) {
    bool special = specialEnds && (c == 0 || c == kTop);
    zero |= special && c == 0;
    top |= special && c == kTop;
    if (!special) {
      lo = std::min(lo, c);
      hi = std::max(hi, c);
    }
  }
  if (lo > hi) lo = hi = 0;  // only special codes
  // Ordinary codes go to [base, base + hi - lo]; the null stays 0, NaN goes above.
  const uint64_t base = zero ? 1 : 0;
  const uint64_t span = hi - lo;
  const uint64_t nanCode = base + span + 1;
  if (!specialEnds) {
    if (lo != 0)
      for (uint64_t& c : codes) c -= lo;
    return radix::bitWidth(span);
  }
  for (uint64_t& c : codes) c = c == 0 ? 0 : (c == kTop ? nanCode : c - lo + base);
  return radix::bitWidth(top ? nanCode : base + span);
}

// Integral values in order as unsigned numbers: the sign bit flipped (the null, the
// type's smallest value, comes first).
void orderIntegers(std::vector<uint64_t>& codes) {
  for (uint64_t& c : codes) c ^= kSign;
}

// Floating values (read as doubles) in order: the null first, then -inf ... -0.0 and
// 0.0 as one value ... inf, then every NaN as one value.
void orderFloats(std::vector<uint64_t>& codes) {
  for (uint64_t& c : codes) {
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
int textCodes(const ConstantPtr& column, INDEX rows, std::vector<uint64_t>& codes) {
  std::vector<std::string_view> buffer(static_cast<size_t>(rows));
  const std::string_view* texts = rows > 0 ? column->getStringConst(0, rows, buffer.data()) : buffer.data();
  INDEX distinct = rankTexts(texts, rows, codes);
  return radix::bitWidth(static_cast<uint64_t>(std::max<INDEX>(distinct, 1) - 1));
}

// Codes of a SYMBOL column: the ranks of the texts of its symbol base, sorted once,
// looked up by id. A base much larger than the column is ranked through the column's
// texts instead.
int symbolCodes(const ConstantPtr& column, INDEX rows, std::vector<uint64_t>& codes) {
  SymbolBasePtr base = column->getSymbolBase();
  long long baseSize = base ? base->size() : 0;
  std::vector<int> ids(static_cast<size_t>(rows));
  if (!base || baseSize > 2LL * rows + 1024 || (rows > 0 && !column->getInt(0, rows, ids.data())))
    return textCodes(column, rows, codes);
  std::vector<int> all(static_cast<size_t>(baseSize));
  std::iota(all.begin(), all.end(), 0);
  std::vector<std::string_view> texts(static_cast<size_t>(baseSize));
  base->getSymbols(all.data(), static_cast<int>(baseSize), texts.data());
  std::vector<uint64_t> ranks;
  INDEX distinct = rankTexts(texts.data(), static_cast<INDEX>(baseSize), ranks);
  codes.resize(static_cast<size_t>(rows));
  for (INDEX i = 0; i < rows; ++i) {
    int id = ids[i];
    codes[i] = id >= 0 && id < baseSize ? ranks[id] : 0;  // an id outside the base reads as the null text
  }
  return radix::bitWidth(static_cast<uint64_t>(std::max<INDEX>(distinct, 1) - 1));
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
  std::vector<uint64_t> codes(static_cast<size_t>(n));
  bool ok = true;
  if (type == DT_BOOL || (getCategoryOf(type) == INTEGRAL && type != DT_COMPRESS) || isTemporalType(type)) {
    ok = n == 0 || column->getLong(0, n, reinterpret_cast<long long*>(codes.data()));
    orderIntegers(codes);
    int bits = rebase(codes, true);
    addCodes(std::move(codes), bits, ascending);
  } else if (type == DT_FLOAT || type == DT_DOUBLE) {
    ok = n == 0 || column->getDouble(0, n, reinterpret_cast<double*>(codes.data()));
    orderFloats(codes);
    int bits = rebase(codes, true);
    addCodes(std::move(codes), bits, ascending);
  } else if (type == DT_SYMBOL) {
    int bits = symbolCodes(column, n, codes);
    addCodes(std::move(codes), bits, ascending);
  } else if (type == DT_STRING || type == DT_BLOB) {
    int bits = textCodes(column, n, codes);
    addCodes(std::move(codes), bits, ascending);
  } else if (type == DT_DECIMAL32 || type == DT_DECIMAL64 || type == DT_DECIMAL128 || getCategoryOf(type) == BINARY) {
    // Two words, high then low: decimals as their unscaled values with the sign bit
    // flipped, 16-byte values as unsigned numbers of their bytes (the last most
    // significant).
    std::vector<uint64_t> low(static_cast<size_t>(n));
    if (getCategoryOf(type) == BINARY) {
      memory_budget::ScratchArray<unsigned char> bytes(static_cast<size_t>(n) * 16);
      ok = n == 0 || column->getBinary(0, n, 16, bytes.data());
      for (INDEX i = 0; ok && i < n; ++i) {
        std::memcpy(&low[i], &bytes[static_cast<size_t>(i) * 16], 8);
        std::memcpy(&codes[i], &bytes[static_cast<size_t>(i) * 16 + 8], 8);
      }
    } else {
      std::vector<int128> values(static_cast<size_t>(n));
      ok = n == 0 || column->getDecimal128(0, n, column->getScale(), values.data());
      for (INDEX i = 0; ok && i < n; ++i) {
        auto bits = static_cast<uint128>(values[i]);
        codes[i] = static_cast<uint64_t>(bits >> 64) ^ kSign;
        low[i] = static_cast<uint64_t>(bits);
      }
    }
    int highBits = rebase(codes), lowBits = rebase(low);
    addCodes(std::move(codes), highBits, ascending);
    addCodes(std::move(low), lowBits, ascending);
  } else {
    ok = false;
  }
  if (!ok) unordered(column, name);
}

void RowSort::addNumbers(const int* numbers, INDEX bound) {
  std::vector<uint64_t> codes(numbers, numbers + rows_);
  addCodes(std::move(codes), radix::bitWidth(static_cast<uint64_t>(std::max<INDEX>(bound, 1) - 1)), true);
}

void RowSort::addCodes(std::vector<uint64_t>&& codes, int bits, bool ascending) {
  if (bits == 0) return;  // one value throughout: orders nothing
  if (!ascending) {
    const uint64_t top = bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
    for (uint64_t& c : codes) c = top - c;
  }
  if (!words_.empty() && words_.back().bits + bits <= 64) {
    Word& word = words_.back();
    for (INDEX i = 0; i < rows_; ++i) word.codes[i] = (word.codes[i] << bits) | codes[i];
    word.bits += bits;
    return;
  }
  words_.push_back(Word{std::move(codes), bits});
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
      for (INDEX i = 0; i < n; ++i) narrow[i] = static_cast<uint32_t>(codes[begin[i]]);
      radix::sortPairs(narrow.data(), begin, n, word.bits);
    } else {
      if (!wide.data()) wide = memory_budget::ScratchArray<uint64_t>(static_cast<size_t>(n));
      for (INDEX i = 0; i < n; ++i) wide[i] = codes[begin[i]];
      radix::sortPairs(wide.data(), begin, n, word.bits);
    }
  }
}

std::vector<INDEX> RowSort::sorted() const {
  std::vector<INDEX> order(static_cast<size_t>(rows_));
  std::iota(order.begin(), order.end(), 0);
  sort(order.data(), order.data() + order.size());
  return order;
}

}  // namespace vlm
