#include "engine/sql/key_matcher.h"

#include <atomic>
#include <memory>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "engine/functions/support/key_table.h"
#include "engine/parallel/parallel.h"
#include "engine/sql/column_concat.h"
#include "engine/util/util.h"
#include "engine/values/symbol_base.h"
#include "engine/values/vector.h"
#include "engine_support/cancellation.h"
#include "engine_support/memory_budget.h"

namespace vlm::sql {

std::vector<char> nullKeyRows(const std::vector<ConstantPtr>& keys, INDEX rows) {
  std::vector<char> out(rows, 0);
  char flags[Util::BUF_SIZE];
  for (const ConstantPtr& key : keys) {
    if (key->isScalar()) {
      if (key->isNull()) std::fill(out.begin(), out.end(), 1);
      continue;
    }
    for (long long start = 0; start < rows; start += Util::BUF_SIZE) {
      int len = std::min<INDEX>(Util::BUF_SIZE, rows - start);
      if (!key->isNull(start, len, flags))
        for (int k = 0; k < len; ++k) flags[k] = key->isNull(start + k);
      for (int k = 0; k < len; ++k) out[start + k] |= flags[k];
    }
  }
  return out;
}

namespace key_matcher_detail {

constexpr INDEX kBlock = 4096;

// Codes of rows [start, start + count) of one side into out[0 .. count).
using Probe = std::function<void(INDEX, INDEX, int*)>;

// Codes of one matching column on both sides: right[r] numbers the distinct non-null
// right values 0, 1, 2 ... in order of first appearance (-1: null); left gives the code
// of a left row's value, or -1 when no right row has it or it is null; rightProbe gives
// right[r] again, looked up in the same tables. A probe holds the tables it reads
// (shared, so that it can be copied) and its column.
struct KeyCodes {
  Probe left, rightProbe;
  WorkingNumbers right;
  INDEX distinct = 0;
};

enum class KeyKind { Integer, Floating, Text, Other };

KeyKind kindOf(const ConstantPtr& l, const ConstantPtr& r) {
  int scale = 0;
  const int type = commonColumnType({l, r}, scale, "the matching columns");  // throws for keys that cannot meet
  if (l->getType() == DT_VOID || r->getType() == DT_VOID) return KeyKind::Other;
  if (type == DT_FLOAT || type == DT_DOUBLE) return KeyKind::Floating;
  if (type == DT_STRING || type == DT_BLOB || type == DT_SYMBOL) return KeyKind::Text;
  if (type == DT_BOOL || type == DT_CHAR || type == DT_SHORT || type == DT_INT || type == DT_LONG ||
      isTemporalType(type))
    return KeyKind::Integer;
  return KeyKind::Other;
}

// Calls f(values, start, count) over [0, rows) in blocks read by read(start, count, buffer).
template <class T, class Read, class F>
void forBlocks(INDEX rows, Read read, F f) {
  std::vector<T> buffer(static_cast<size_t>(std::min(rows, kBlock)));
  for (long long start = 0; start < rows; start += kBlock) {
    cancellation::check();
    INDEX count = static_cast<INDEX>(std::min<long long>(kBlock, rows - start));
    f(read(static_cast<INDEX>(start), count, buffer.data()), static_cast<INDEX>(start), count);
  }
}

// A probe that reads the left values in blocks (read(start, count, buffer)) and codes
// them (code(values, count, codes)); it only looks values up, so that several threads
// may run it at once.
template <class T, class Read, class Code>
Probe blockProbe(Read read, Code code) {
  return [read, code](INDEX start, INDEX count, int* out) {
    std::vector<T> buffer(static_cast<size_t>(std::min(count, kBlock)));
    for (INDEX done = 0; done < count; done += kBlock) {
      const INDEX n = std::min(kBlock, count - done);
      code(read(start + done, n, buffer.data()), n, out + done);
    }
  };
}

KeyCodes integerCodes(const ConstantPtr& l, const ConstantPtr& r, INDEX nr) {
  KeyCodes out;
  out.right.resize(nr);
  std::vector<long long> rv(nr);
  if (nr > 0) r->getLong(0, nr, rv.data());
  long long lo = LLONG_MAX, hi = LLONG_MIN;
  for (long long v : rv)
    if (v != LONG_NULL) lo = std::min(lo, v), hi = std::max(hi, v);
  auto reader = [](const ConstantPtr& column) {
    return [column](INDEX start, INDEX count, long long* buf) { return column->getLongConst(start, count, buf); };
  };
  const bool any = lo <= hi;
  const unsigned long long span = any ? static_cast<unsigned long long>(hi) - static_cast<unsigned long long>(lo) : 0;
  if (any && span < static_cast<unsigned long long>(4LL * nr + 1024)) {
    // A dense range of right values (ids, dates, small numbers): a table lookup.
    auto codeOf = std::make_shared<std::vector<int>>(static_cast<size_t>(span) + 1, -1);
    for (INDEX i = 0; i < nr; ++i) {
      cancellation::checkEveryBlock(i);
      if (rv[i] == LONG_NULL) {
        out.right[i] = -1;
        continue;
      }
      int& code = (*codeOf)[static_cast<size_t>(rv[i] - lo)];
      if (code < 0) code = out.distinct++;
      out.right[i] = code;
    }
    auto code = [codeOf, lo, span](const long long* v, INDEX count, int* codes) {
      const int* table = codeOf->data();
      for (INDEX i = 0; i < count; ++i) {
        unsigned long long at = static_cast<unsigned long long>(v[i]) - static_cast<unsigned long long>(lo);
        codes[i] = at <= span ? table[static_cast<size_t>(at)] : -1;  // the null lies below lo
      }
    };
    out.left = blockProbe<long long>(reader(l), code);
    out.rightProbe = blockProbe<long long>(reader(r), code);
    return out;
  }
  auto table = std::make_shared<kernels::U64KeyTable>();
  for (INDEX i = 0; i < nr; ++i) {
    cancellation::checkEveryBlock(i);
    out.right[i] = rv[i] == LONG_NULL ? -1 : table->insert(static_cast<uint64_t>(rv[i]));
  }
  out.distinct = table->size();
  auto code = [table](const long long* v, INDEX count, int* codes) {
    for (INDEX i = 0; i < count; ++i) codes[i] = v[i] == LONG_NULL ? -1 : table->find(static_cast<uint64_t>(v[i]));
  };
  out.left = blockProbe<long long>(reader(l), code);
  out.rightProbe = blockProbe<long long>(reader(r), code);
  return out;
}

// A floating key as the bits of its value (-0.0 as 0.0); nulls and NaN match nothing.
bool floatingBits(double v, uint64_t& bits) {
  if (isNullValue(v)) return false;
  if (v == 0) v = 0.0;
  std::memcpy(&bits, &v, sizeof bits);
  return true;
}

KeyCodes floatingCodes(const ConstantPtr& l, const ConstantPtr& r, INDEX nr) {
  KeyCodes out;
  out.right.resize(nr);
  auto table = std::make_shared<kernels::U64KeyTable>();
  auto readRight = [&](INDEX start, INDEX count, double* buf) { return r->getDoubleConst(start, count, buf); };
  forBlocks<double>(nr, readRight, [&](const double* v, INDEX start, INDEX count) {
    for (INDEX i = 0; i < count; ++i) {
      uint64_t bits;
      out.right[start + i] = floatingBits(v[i], bits) ? table->insert(bits) : -1;
    }
  });
  out.distinct = table->size();
  auto probeOf = [table](const ConstantPtr& column) {
    auto read = [column](INDEX start, INDEX count, double* buf) { return column->getDoubleConst(start, count, buf); };
    return blockProbe<double>(read, [table](const double* v, INDEX count, int* codes) {
      for (INDEX i = 0; i < count; ++i) {
        uint64_t bits;
        codes[i] = floatingBits(v[i], bits) ? table->find(bits) : -1;
      }
    });
  };
  out.left = probeOf(l);
  out.rightProbe = probeOf(r);
  return out;
}

// The symbol ids of a SYMBOL vector that stores them, with its pool; null otherwise.
SymbolBasePtr symbolIds(const ConstantPtr& key) {
  if (key->getType() != DT_SYMBOL || !static_cast<const Vector*>(key.get())->getDataArray()) return SymbolBasePtr();
  return key->getSymbolBase();
}

// The largest symbol pool worth translating id by id for a column of `rows` rows.
bool smallPool(long long poolSize, INDEX rows) { return poolSize <= 2LL * rows + 1024; }

KeyCodes textCodes(const ConstantPtr& l, const ConstantPtr& r, INDEX nl, INDEX nr) {
  KeyCodes out;
  out.right.resize(nr);
  // The right texts and their codes; the views point into the right column or its
  // symbol pool, which outlive the matching.
  using CodeOfText = std::unordered_map<std::string_view, int, std::hash<std::string_view>, std::equal_to<std::string_view>,
                                        memory_budget::CountingAllocator<std::pair<const std::string_view, int>>>;
  auto codeOfText = std::make_shared<CodeOfText>();  // counts against the engine's memory limit
  auto codeFor = [&](std::string_view text) {
    auto [it, fresh] = codeOfText->try_emplace(text, static_cast<int>(out.distinct));
    if (fresh) ++out.distinct;
    return it->second;
  };
  SymbolBasePtr rightPool = symbolIds(r);
  std::vector<int> codeOfRightId;  // by id of the right pool, when the right side has one
  if (rightPool && smallPool(rightPool->size(), nr)) {
    codeOfRightId.assign(static_cast<size_t>(rightPool->size()), -2);  // -2: not seen yet
    const int* ids = static_cast<const int*>(static_cast<const Vector*>(r.get())->getDataArray());
    for (INDEX i = 0; i < nr; ++i) {
      cancellation::checkEveryBlock(i);
      int id = ids[i];
      if (id <= 0 || id >= static_cast<int>(codeOfRightId.size())) {
        out.right[i] = -1;
        continue;
      }
      int& code = codeOfRightId[id];
      if (code == -2) code = codeFor(rightPool->getSymbol(id));
      out.right[i] = code;
    }
  } else {
    rightPool = SymbolBasePtr();
    std::vector<std::string_view> views(static_cast<size_t>(nr));
    const std::string_view* texts = nr > 0 ? r->getStringConst(0, nr, views.data()) : views.data();
    if (texts != views.data()) std::copy(texts, texts + nr, views.begin());
    for (INDEX i = 0; i < nr; ++i) {
      cancellation::checkEveryBlock(i);
      out.right[i] = views[i].empty() ? -1 : codeFor(views[i]);
    }
  }
  auto find = [codeOfText](std::string_view text) {
    if (text.empty()) return -1;
    auto it = codeOfText->find(text);
    return it == codeOfText->end() ? -1 : it->second;
  };
  // A column of symbol ids of the right pool, or of a pool small for the column, looks
  // up the code of every id of its pool once, then one id per row; other columns look
  // their texts up.
  auto probeOf = [&](const ConstantPtr& column, INDEX rows) -> Probe {
    SymbolBasePtr pool = symbolIds(column);
    if (!pool || (pool != rightPool && !smallPool(pool->size(), rows))) {
      auto read = [column](INDEX start, INDEX count, std::string_view* buf) { return column->getStringConst(start, count, buf); };
      return blockProbe<std::string_view>(read, [find](const std::string_view* texts, INDEX count, int* codes) {
        for (INDEX i = 0; i < count; ++i) codes[i] = find(texts[i]);
      });
    }
    auto codeOfId = std::make_shared<std::vector<int>>();
    if (pool == rightPool) {
      *codeOfId = codeOfRightId;
      for (int& c : *codeOfId) c = std::max(c, -1);
    } else {
      codeOfId->resize(static_cast<size_t>(pool->size()));
      std::vector<int> ids(codeOfId->size());
      std::iota(ids.begin(), ids.end(), 0);
      std::vector<std::string_view> texts(codeOfId->size());
      pool->getSymbols(ids.data(), static_cast<int>(ids.size()), texts.data());
      for (size_t id = 0; id < texts.size(); ++id) (*codeOfId)[id] = find(texts[id]);
    }
    return [column, codeOfId](INDEX start, INDEX count, int* codes) {
      const int* ids = static_cast<const int*>(static_cast<const Vector*>(column.get())->getDataArray()) + start;
      const int* table = codeOfId->data();
      const unsigned known = static_cast<unsigned>(codeOfId->size());
      for (INDEX i = 0; i < count; ++i) {
        unsigned id = static_cast<unsigned>(ids[i]);
        codes[i] = id < known ? table[id] : -1;  // an id added to the pool since: no right row has it
      }
    };
  };
  out.left = probeOf(l, nl);
  out.rightProbe = probeOf(r, nr);
  return out;
}

// The codes of the next key folded into those of the keys before it: pairs of codes
// numbered again on the right side, looked up on the left.
void combine(KeyCodes& acc, KeyCodes&& next) {
  auto table = std::make_shared<kernels::U64KeyTable>();
  const uint64_t nextDistinct = static_cast<uint64_t>(next.distinct);
  auto pair = [nextDistinct](int a, int b) { return static_cast<uint64_t>(a) * nextDistinct + static_cast<uint64_t>(b); };
  for (size_t i = 0; i < acc.right.size(); ++i) {
    cancellation::checkEveryBlock(static_cast<long long>(i));
    int a = acc.right[i], b = next.right[i];
    acc.right[i] = a < 0 || b < 0 ? -1 : table->insert(pair(a, b));
  }
  acc.distinct = table->size();
  auto fold = [&table, &pair](Probe first, Probe second) -> Probe {
    return [first = std::move(first), second = std::move(second), table, pair](INDEX start, INDEX count, int* out) {
      first(start, count, out);
      std::vector<int> codes(static_cast<size_t>(count));
      second(start, count, codes.data());
      for (INDEX i = 0; i < count; ++i) {
        const int a = out[i], b = codes[i];
        out[i] = a < 0 || b < 0 ? -1 : table->find(pair(a, b));
      }
    };
  };
  acc.left = fold(std::move(acc.left), std::move(next.left));
  acc.rightProbe = fold(std::move(acc.rightProbe), std::move(next.rightProbe));
}

}  // namespace key_matcher_detail

using namespace key_matcher_detail;

KeyMatcher::KeyMatcher(const std::vector<ConstantPtr>& leftKeys, const std::vector<ConstantPtr>& rightKeys,
                       INDEX leftRows, INDEX rightRows, LeftGroups leftGroups, RightGroups rightGroups) {
  if (leftKeys.size() != rightKeys.size() || leftKeys.empty())
    throw RuntimeException("A join needs as many matching columns on the left as on the right, and at least one.");
  std::vector<ConstantPtr> left, right;
  std::vector<KeyKind> kinds;
  bool compact = true;
  for (size_t k = 0; k < leftKeys.size(); ++k) {
    left.push_back(leftKeys[k]->isScalar() ? ConstantPtr(Util::createRepeatingVector(leftKeys[k], leftRows)) : leftKeys[k]);
    right.push_back(rightKeys[k]->isScalar() ? ConstantPtr(Util::createRepeatingVector(rightKeys[k], rightRows))
                                             : rightKeys[k]);
    kinds.push_back(kindOf(left.back(), right.back()));
    compact &= kinds.back() != KeyKind::Other;
  }
  WorkingNumbers rightGroup;
  INDEX groups = 0;
  if (compact) {
    KeyCodes acc;
    for (size_t k = 0; k < kinds.size(); ++k) {
      KeyCodes codes = kinds[k] == KeyKind::Integer  ? integerCodes(left[k], right[k], rightRows)
                       : kinds[k] == KeyKind::Floating ? floatingCodes(left[k], right[k], rightRows)
                                                       : textCodes(left[k], right[k], leftRows, rightRows);
      if (k == 0) acc = std::move(codes);
      else combine(acc, std::move(codes));
    }
    if (leftGroups == LeftGroups::Stored) {
      // The left lookups only read the right side's tables: on every core.
      leftGroup_.resize(leftRows);
      parallel::forRange(leftRows, [&](INDEX begin, INDEX end) { acc.left(begin, end - begin, leftGroup_.data() + begin); });
    } else {
      leftProbe_ = std::move(acc.left);
    }
    rightGroup = std::move(acc.right);
    groups = acc.distinct;
    if (rightGroups == RightGroups::OnDemand) rightProbe_ = std::move(acc.rightProbe);
  } else {
    groupTogether(left, right, leftRows, rightRows, rightGroup, groups);
  }
  groups_ = groups;
  if (rightGroups == RightGroups::Indexed) index(rightGroup, groups, rightRows);
  // Which right rows match is known of stored left groups only.
  if (!leftProbe_) {
    std::vector<char> groupMatched(static_cast<size_t>(groups), 0);
    parallel::forRange(static_cast<INDEX>(leftGroup_.size()), [&](INDEX begin, INDEX end) {
      for (INDEX l = begin; l < end; ++l) {
        const int g = leftGroup_[l];
        if (g < 0) continue;
        std::atomic_ref<char> matched(groupMatched[g]);
        if (!matched.load(std::memory_order_relaxed)) matched.store(1, std::memory_order_relaxed);
      }
    });
    rightMatched_.resize(rightRows);
    for (INDEX r = 0; r < rightRows; ++r) rightMatched_[r] = rightGroup[r] >= 0 && groupMatched[rightGroup[r]];
  }
  // Without a table to look the right groups up in, they stay stored.
  if (rightGroups == RightGroups::OnDemand && !rightProbe_) rightGroup_ = std::move(rightGroup);
}

void KeyMatcher::leftGroups(INDEX start, INDEX count, int* out) const {
  if (leftProbe_) leftProbe_(start, count, out);
  else std::copy(leftGroup_.begin() + start, leftGroup_.begin() + start + count, out);
}

void KeyMatcher::rightGroups(INDEX start, INDEX count, int* out) const {
  if (rightProbe_) rightProbe_(start, count, out);
  else std::copy(rightGroup_.begin() + start, rightGroup_.begin() + start + count, out);
}

void KeyMatcher::groupTogether(const std::vector<ConstantPtr>& leftKeys, const std::vector<ConstantPtr>& rightKeys,
                               INDEX leftRows, INDEX rightRows, WorkingNumbers& rightGroup, INDEX& groups) {
  // Both sides' keys in one vector per key, so that equal values get one group.
  std::vector<ConstantPtr> combined;
  for (size_t k = 0; k < leftKeys.size(); ++k) combined.push_back(concatColumns({leftKeys[k], rightKeys[k]}, "the matching columns"));
  GroupIndex all = GroupIndex::build(combined, leftRows + rightRows);
  std::vector<char> leftNull = nullKeyRows(leftKeys, leftRows);
  std::vector<char> rightNull = nullKeyRows(rightKeys, rightRows);
  const RowNumbers& of = all.groupOfRow();
  groups = all.groupCount();
  rightGroup.resize(rightRows);
  std::vector<char> onRight(static_cast<size_t>(groups), 0);
  for (INDEX r = 0; r < rightRows; ++r) {
    rightGroup[r] = rightNull[r] ? -1 : of[leftRows + r];
    if (rightGroup[r] >= 0) onRight[rightGroup[r]] = 1;
  }
  leftGroup_.resize(leftRows);
  for (INDEX l = 0; l < leftRows; ++l) leftGroup_[l] = leftNull[l] || !onRight[of[l]] ? -1 : of[l];
}

void KeyMatcher::index(const WorkingNumbers& rightGroup, INDEX groups, INDEX rightRows) {
  starts_.assign(static_cast<size_t>(groups) + 1, 0);
  for (int g : rightGroup)
    if (g >= 0) ++starts_[g + 1];
  for (INDEX g = 0; g < groups; ++g) starts_[g + 1] += starts_[g];
  rightRows_.resize(starts_[groups]);
  std::vector<INDEX> next(starts_.begin(), starts_.end() - 1);
  for (INDEX r = 0; r < rightRows; ++r)
    if (rightGroup[r] >= 0) rightRows_[next[rightGroup[r]]++] = r;
}

}  // namespace vlm::sql
