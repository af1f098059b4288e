/*
 * Parses partition schemes and places values in them. Scheme values and column values alike go
 * through levelKeys(), which brings them to the level's type as numbers or texts with null flags;
 * lookup, routing and directory naming then work on those keys. parseSchemeLevel() establishes
 * what the lookups rely on: ascending RANGE boundaries without nulls, at least one bucket, and no
 * value in two lists. partitionIndexOf() places one key and routeLevel() a whole column, and the
 * two must agree, or rows would be sought in a partition they were not written to.
 */
#include "engine/storage/partitioned/partition_scheme.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "engine/codecs/checksums.h"
#include "engine/ops/operator_imp.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::storage {

namespace partition_scheme_detail {

constexpr int kMaxBuckets = 65536;
constexpr size_t kMaxDirectoryValueBytes = 96;

// The range test relies on the type constants from DT_CHAR to DT_LONG being consecutive integral
// types.
bool isIntegral(int type) { return type >= DT_CHAR && type <= DT_LONG; }
bool isText(int type) { return type == DT_SYMBOL || type == DT_STRING; }

// Temporal types by family (dates and times of day) and fineness: a finer type
// converts to a coarser one of its family by flooring.
int dateRank(int type) {
  switch (type) {
    case DT_NANOTIMESTAMP: return 0;
    case DT_TIMESTAMP: return 1;
    case DT_DATETIME: return 2;
    case DT_DATEHOUR: return 3;
    case DT_DATE: return 4;
    case DT_MONTH: return 5;
    default: return -1;
  }
}
int timeRank(int type) {
  switch (type) {
    case DT_NANOTIME: return 0;
    case DT_TIME: return 1;
    case DT_SECOND: return 2;
    case DT_MINUTE: return 3;
    default: return -1;
  }
}

// Whether values of `type` may form a scheme.
bool schemeType(int type) { return isIntegral(type) || isTemporalType(type) || isText(type); }

VectorPtr asVector(const ConstantPtr& v) {
  if (v->isVector() || v->isPair()) return v.as<Vector>();
  VectorPtr out = Util::createRepeatingVector(v, 1);
  if (!out) throw RuntimeException("A " + getDataTypeName(v->getType()) + " value can't be a partition value.");
  return out;
}

// `values` in the level's own type.
ConstantPtr converted(const SchemeLevel& level, const ConstantPtr& values) {
  // VOID passes for every level type, because levelKeys() turns it into null keys. Integral values
  // are not cast either: levelKeys() reads them all as long long, so INT values compare directly
  // with a LONG level.
  int from = values->getType();
  if (level.textual()) {
    if (!isText(from) && !(from == DT_VOID))
      throw RuntimeException("A " + getDataTypeName(from) + " value can't be compared with " + getDataTypeName(level.type) +
                             " partitions.");
    return values;
  }
  if (isIntegral(level.type)) {
    if (!isIntegral(from) && from != DT_VOID && from != DT_BOOL)
      throw RuntimeException("A " + getDataTypeName(from) + " value can't be compared with " + getDataTypeName(level.type) +
                             " partitions.");
    return values;
  }
  if (from == level.type || from == DT_VOID) return values;
  // Dates and times of day don't mix. Within a family the cast is tried in both directions, so
  // this is looser than columnFitsLevel(), which wants the column to be at least as fine as the
  // level.
  bool sameFamily = (dateRank(from) >= 0 && dateRank(level.type) >= 0) || (timeRank(from) >= 0 && timeRank(level.type) >= 0);
  if (!sameFamily)
    throw RuntimeException("A " + getDataTypeName(from) + " value can't be compared with " + getDataTypeName(level.type) +
                           " partitions.");
  return OperatorImp::cast(values, Util::createInt(packTypeAndScale(level.type, 0)));
}

// Nulls are not looked at here, so callers must sort them out first; a null key would otherwise
// compare by its unset number or text.
int compareKeys(bool textual, const LevelKey& a, const LevelKey& b) {
  if (textual) return a.text < b.text ? -1 : (a.text == b.text ? 0 : 1);
  return a.number < b.number ? -1 : (a.number == b.number ? 0 : 1);
}

// ISO-8601 text of a temporal value from the engine's text form: 2024.01.02 becomes
// 2024-01-02, 2024.01M 2024-01, 13:30m 13:30.
std::string isoText(int type, std::string text) {
  if (dateRank(type) >= 0) {
    // Only two dots before the 'T' are replaced, so the dot of a fraction survives:
    // 2024.01.02T13:30:00.123 becomes 2024-01-02T13:30:00.123.
    size_t end = text.find('T');
    if (end == std::string::npos) end = text.size();
    int dots = 0;
    for (size_t i = 0; i < end && dots < 2; ++i)
      if (text[i] == '.') {
        text[i] = '-';
        ++dots;
      }
  }
  if ((type == DT_MONTH && !text.empty() && text.back() == 'M') || (type == DT_MINUTE && !text.empty() && text.back() == 'm'))
    text.pop_back();
  return text;
}

// Percent-escapes the bytes outside [A-Za-z0-9_.-], and a leading '.' (and, unless
// `leadingUnderscore`, a leading '_').
std::string escapeDirectoryText(std::string_view text, bool leadingUnderscore) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The byte must be unsigned: with a negative char, the shift below would index outside the hex
    // table.
    unsigned char c = static_cast<unsigned char>(text[i]);
    // '%' is not in the plain set, so it is escaped too and an escape can't be confused with
    // literal text: "a/b" becomes "a%2Fb", while "a%2Fb" becomes "a%252Fb". Escaping '/' also
    // keeps a value within one directory level.
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 ((c == '.' || c == '_') && i > 0) || (c == '_' && leadingUnderscore);
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// The RANGE partition holding `key`, -1 for none.
int rangeIndex(const SchemeLevel& level, const LevelKeys& bounds, const LevelKey& key) {
  if (key.null) return -1;
  // Ranges include their lower boundary and exclude their upper one. With boundaries 0, 10, 20,
  // 30, key 10 gives index 1; key 30 and key -1 give -1. After this test the key is known to lie
  // between boundaries lo and hi, and the loop keeps that true until they are neighbours.
  int lo = 0, hi = static_cast<int>(bounds.size()) - 1;
  if (compareKeys(level.textual(), key, bounds.key(0)) < 0 || compareKeys(level.textual(), key, bounds.key(hi)) >= 0)
    return -1;
  while (hi - lo > 1) {  // the last boundary not above the key
    int mid = (lo + hi) / 2;
    if (compareKeys(level.textual(), bounds.key(mid), key) <= 0) lo = mid;
    else hi = mid;
  }
  return lo;
}

}  // namespace partition_scheme_detail

using namespace partition_scheme_detail;

const char* partitionKindName(PartitionKind kind) {
  switch (kind) {
    case PartitionKind::Seq: return "SEQ";
    case PartitionKind::Value: return "VALUE";
    case PartitionKind::Range: return "RANGE";
    case PartitionKind::List: return "LIST";
    case PartitionKind::Compo: return "COMPO";
    case PartitionKind::Hash: return "HASH";
  }
  return "?";
}

PartitionKind parsePartitionKind(const ConstantPtr& value) {
  int code = -1;
  if (value->isScalar() && value->getCategory() == INTEGRAL && !value->isNull()) {
    code = value->getInt();
  } else if (value->isScalar() && value->getCategory() == LITERAL) {
    std::string name = Util::upper(value->getString());
    // An unknown name leaves the code at -1 and meets the general error below. SEQ is matched as
    // well, so that its name gets the same specific message as its code. COMPO passes here but is
    // refused by parseSchemeLevel() as a single level.
    for (int k = 0; k <= 5; ++k)
      if (name == partitionKindName(static_cast<PartitionKind>(k))) code = k;
  }
  if (code == 0) throw RuntimeException("SEQ partitions are not supported.");
  if (code < 1 || code > 5)
    throw RuntimeException("The partition type must be VALUE, RANGE, LIST, COMPO or HASH, not " + value->getString() + ".");
  return static_cast<PartitionKind>(code);
}

int SchemeLevel::partitionCount() const {
  switch (kind) {
    // A RANGE of n boundaries encloses n - 1 partitions. A VALUE level reports 0, so routeLevel()
    // must deal with it before it sizes its slot table by this count.
    case PartitionKind::Range: return values->size() - 1;
    case PartitionKind::Hash: return buckets;
    case PartitionKind::List: return values->size();
    default: return 0;
  }
}

SchemeLevel parseSchemeLevel(PartitionKind kind, const ConstantPtr& scheme) {
  SchemeLevel level;
  level.kind = kind;
  const char* name = partitionKindName(kind);
  switch (kind) {
    case PartitionKind::Value:
    case PartitionKind::Range: {
      if (!(scheme->isVector() || scheme->isPair()) || scheme->getType() == DT_ANY || !schemeType(scheme->getType()))
        throw RuntimeException(std::string("A ") + name + " scheme must be a vector of integral, temporal, SYMBOL or STRING values.");
      // SYMBOL is stored as STRING, so the later code has one text type to handle. The type must
      // be set before levelKeys() is called, since it converts to it.
      level.type = scheme->getType() == DT_SYMBOL ? DT_STRING : scheme->getType();
      level.values = scheme.as<Vector>()->getValue().as<Vector>();
      if (kind == PartitionKind::Value) {
        if (level.values->size() == 0) throw RuntimeException("A VALUE scheme needs at least one value.");
        break;
      }
      if (level.values->size() < 2) throw RuntimeException("A RANGE scheme needs at least two boundaries.");
      LevelKeys keys = levelKeys(level, level.values);
      for (size_t i = 0; i < keys.size(); ++i) {
        if (keys.nulls[i]) throw RuntimeException("RANGE boundaries must not be null.");
        // Strict order is what makes the binary search in rangeIndex() valid, and it rules out
        // empty ranges.
        if (i > 0 && compareKeys(level.textual(), keys.key(i - 1), keys.key(i)) >= 0)
          throw RuntimeException("RANGE boundaries must be strictly ascending.");
      }
      break;
    }
    case PartitionKind::Hash: {
      bool ok = (scheme->isVector() || scheme->isPair()) && scheme->size() == 2 && scheme->getCategory() == INTEGRAL;
      if (ok) {
        level.type = scheme->getInt(0);
        level.buckets = scheme->getInt(1);
        if (level.type == DT_SYMBOL) level.type = DT_STRING;
      }
      // The bucket count is a divisor in partitionIndexOf() and routeLevel(), so it must be at
      // least 1. The type is that of the values to be hashed, which the scheme itself does not
      // hold.
      if (!ok || !schemeType(level.type) || level.buckets < 1 || level.buckets > kMaxBuckets)
        throw RuntimeException("A HASH scheme is [type, buckets] with an integral, temporal, SYMBOL or STRING type and 1 to 65536 buckets.");
      break;
    }
    case PartitionKind::List: {
      if (!scheme->isVector() || scheme->getType() != DT_ANY || scheme->size() == 0)
        throw RuntimeException("A LIST scheme must be a list of value vectors.");
      VectorPtr lists = Util::createVector(DT_ANY, 0, scheme->size());
      for (INDEX i = 0; i < scheme->size(); ++i) {
        ConstantPtr list = scheme->get(i);
        int type = list->getType() == DT_SYMBOL ? DT_STRING : list->getType();
        if (!schemeType(type) || !(list->isVector() || list->isScalar()))
          throw RuntimeException("A LIST scheme must be a list of value vectors of integral, temporal, SYMBOL or STRING values.");
        // The first list fixes the type for the others. SYMBOL and STRING lists may be mixed, as
        // both count as STRING by now; INT and LONG lists may not.
        if (i == 0) level.type = type;
        if (type != level.type) throw RuntimeException("The lists of a LIST scheme must hold values of one type.");
        lists->append(asVector(list)->getValue());
      }
      level.values = lists;
      // No value may stand in two lists.
      std::map<std::pair<long long, std::string>, int> seen;
      // Each value is mapped to the list it was first met in. A repeat within one list is
      // harmless, so [[1, 2, 2], [3]] passes, while [[1, 2], [2, 3]] is refused because 2 would
      // have two partitions.
      for (INDEX i = 0; i < lists->size(); ++i) {
        LevelKeys keys = levelKeys(level, lists->get(i));
        for (size_t k = 0; k < keys.size(); ++k) {
          LevelKey key = keys.key(k);
          if (key.null) throw RuntimeException("The lists of a LIST scheme must not hold null.");
          auto [at, fresh] = seen.emplace(std::make_pair(key.number, key.text), static_cast<int>(i));
          if (!fresh && at->second != i) throw RuntimeException("A value stands in two lists of a LIST scheme.");
        }
      }
      break;
    }
    default: throw RuntimeException(std::string("A ") + name + " scheme can't be a level of a partition scheme.");
  }
  return level;
}

bool columnFitsLevel(int columnType, const SchemeLevel& level) {
  if (level.textual()) return isText(columnType);
  if (isIntegral(level.type)) return isIntegral(columnType);
  int c = dateRank(columnType), s = dateRank(level.type);
  // A lower rank is finer, and a column must be at least as fine as the level. TIMESTAMP (1) fits
  // a DATE level (4), as each timestamp falls in one day; MONTH (5) does not, as a month doesn't
  // tell the day.
  if (c >= 0 && s >= 0) return c <= s;
  c = timeRank(columnType);
  s = timeRank(level.type);
  return c >= 0 && s >= 0 && c <= s;
}

LevelKey LevelKeys::key(size_t i) const {
  LevelKey k;
  k.null = nulls[i] != 0;
  if (k.null) return k;
  // The text is copied out of the view, so a key stays valid after the LevelKeys it came from is
  // gone.
  if (!texts.empty()) k.text.assign(texts[i]);
  else k.number = numbers[i];
  return k;
}

LevelKeys levelKeys(const SchemeLevel& level, const ConstantPtr& values) {
  LevelKeys out;
  VectorPtr v = asVector(converted(level, values));
  // The texts are views that may point into this vector, so the holder has to live as long as they
  // are used.
  out.holder = v;
  INDEX n = v->size();
  out.nulls.assign(static_cast<size_t>(n), 0);
  if (level.textual()) {
    out.texts.resize(static_cast<size_t>(n));
    if (v->getType() == DT_VOID) {
      std::fill(out.nulls.begin(), out.nulls.end(), 1);
      return out;
    }
    const std::string_view* texts = v->getStringConst(0, n, out.texts.data());
    // getStringConst() may return a pointer to other storage instead of filling the buffer it was
    // given; the views are then copied, so that out.texts is complete in both cases.
    if (texts != out.texts.data()) std::copy(texts, texts + n, out.texts.begin());
    // On a text level the empty string is the null.
    for (INDEX i = 0; i < n; ++i) out.nulls[i] = out.texts[i].empty();
    return out;
  }
  out.numbers.resize(static_cast<size_t>(n));
  // When the bulk read is refused, the values are fetched one by one with explicit null checks.
  // After a successful bulk read, nulls are recognised by LONG_NULL instead.
  if (v->getType() == DT_VOID || !v->getLong(0, n, out.numbers.data())) {
    for (INDEX i = 0; i < n; ++i) {
      out.nulls[i] = v->isNull(i);
      out.numbers[i] = out.nulls[i] ? 0 : v->getLong(i);
    }
    return out;
  }
  for (INDEX i = 0; i < n; ++i) out.nulls[i] = out.numbers[i] == LONG_NULL;
  return out;
}

int partitionIndexOf(const SchemeLevel& level, const LevelKey& key) {
  switch (level.kind) {
    case PartitionKind::Hash: {
      // Nulls have a home on a HASH level, bucket 0, whereas RANGE and LIST give -1 for them.
      // routeLevel() follows the same rule.
      if (key.null) return 0;
      if (level.textual()) return static_cast<int>(codecs::xxhash64(key.text, 0) % static_cast<uint64_t>(level.buckets));
      long long b = level.buckets;
      // The remainder of a negative number is negative in C++, so the count is added and the
      // remainder taken again: for -3 and 8 buckets, -3 becomes 5.
      return static_cast<int>(((key.number % b) + b) % b);
    }
    case PartitionKind::Range: return rangeIndex(level, levelKeys(level, level.values), key);
    case PartitionKind::List: {
      if (key.null) return -1;
      for (INDEX i = 0; i < level.values->size(); ++i) {
        LevelKeys keys = levelKeys(level, level.values->get(i));
        for (size_t k = 0; k < keys.size(); ++k)
          if (keys.key(k) == key) return static_cast<int>(i);
      }
      return -1;
    }
    default: return -1;
  }
}

std::string valueDirectoryName(const std::string& keyName, int type, const LevelKey& key) {
  bool keyed = !keyName.empty();
  std::string value;
  if (key.null) {
    // '@' is escaped in ordinary values, so without a key name the null directory can't clash with
    // the text "@null", which becomes "%40null".
    value = keyed ? "__null__" : "@null";
  } else {
    std::string text = key.text;
    if (isTemporalType(type)) text = isoText(type, Util::createTemporal(type, key.number)->getString());
    else if (!isText(type)) text = std::to_string(key.number);
    value = escapeDirectoryText(text, keyed);
    // The limit applies to the escaped form, where one byte can take three: 40 spaces make 120
    // bytes and are over it. The name is then '~' and 16 hex digits of the hash of the unescaped
    // text; since '~' is escaped elsewhere, no ordinary value has such a name.
    if (value.size() > kMaxDirectoryValueBytes) {
      char hex[17];
      std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(codecs::xxhash64(text, 0)));
      value = std::string("~") + hex;
    }
  }
  return keyed ? keyName + "=" + value : value;
}

std::string indexDirectoryName(PartitionKind kind, int index) {
  const char* prefix = kind == PartitionKind::Range ? "range" : kind == PartitionKind::Hash ? "hash" : "list";
  return prefix + std::to_string(index);
}

LevelRouting routeLevel(const SchemeLevel& level, const ConstantPtr& column, const std::string& columnName,
                        const std::string& keyName) {
  LevelRouting out;
  LevelKeys keys = levelKeys(level, column);
  size_t n = keys.size();
  out.slotOfRow.resize(n);
  // The message shows the value as it stands in the column, not the key converted to the level's
  // type. The call does not return.
  auto refuse = [&](size_t row) {
    std::string shown = keys.nulls[row] ? "NULL" : column->getString(static_cast<INDEX>(row));
    throw RuntimeException("Value " + shown + " of column '" + columnName + "' is outside the " +
                           (level.kind == PartitionKind::Range ? "range" : "list") + " partitions.");
  };
  // The values listed in a VALUE scheme are not consulted: each distinct value gets a partition,
  // and nulls share one of their own. The column [5, 7, 5] gives parts 5 and 7 and slotOfRow [0,
  // 1, 0].
  if (level.kind == PartitionKind::Value) {
    std::unordered_map<long long, int> byNumber;
    std::unordered_map<std::string_view, int> byText;
    int nullSlot = -1;
    for (size_t i = 0; i < n; ++i) {
      int* slot;
      if (keys.nulls[i]) slot = &nullSlot;
      else if (level.textual()) slot = &byText.try_emplace(keys.texts[i], -1).first->second;
      else slot = &byNumber.try_emplace(keys.numbers[i], -1).first->second;
      if (*slot < 0) {
        *slot = static_cast<int>(out.parts.size());
        LevelPart part;
        part.key = keys.key(i);
        out.directories.push_back(valueDirectoryName(keyName, level.type, part.key));
        out.parts.push_back(std::move(part));
      }
      out.slotOfRow[i] = *slot;
    }
    return out;
  }
  // RANGE, HASH, LIST: the partition index, then one slot per index met.
  std::vector<int> slotOfIndex(static_cast<size_t>(level.partitionCount()), -1);
  // Boundaries and lists are converted once, ahead of the row loop; calling partitionIndexOf() for
  // each row would convert them again every time.
  LevelKeys bounds;
  if (level.kind == PartitionKind::Range) bounds = levelKeys(level, level.values);
  std::unordered_map<long long, int> listOfNumber;
  std::unordered_map<std::string, int> listOfText;
  if (level.kind == PartitionKind::List)
    for (INDEX l = 0; l < level.values->size(); ++l) {
      LevelKeys lk = levelKeys(level, level.values->get(l));
      for (size_t k = 0; k < lk.size(); ++k) {
        if (level.textual()) listOfText.emplace(std::string(lk.texts[k]), static_cast<int>(l));
        else listOfNumber.emplace(lk.numbers[k], static_cast<int>(l));
      }
    }
  for (size_t i = 0; i < n; ++i) {
    int index = -1;
    // The bucket arithmetic must stay identical to that in partitionIndexOf(), which is used to
    // find the partition of a single value.
    if (level.kind == PartitionKind::Hash) {
      if (keys.nulls[i]) index = 0;
      else if (level.textual())
        index = static_cast<int>(codecs::xxhash64(keys.texts[i], 0) % static_cast<uint64_t>(level.buckets));
      else index = static_cast<int>(((keys.numbers[i] % level.buckets) + level.buckets) % level.buckets);
    } else if (keys.nulls[i]) {
      refuse(i);
    } else if (level.kind == PartitionKind::Range) {
      index = rangeIndex(level, bounds, keys.key(i));
    } else {
      if (level.textual()) {
        auto it = listOfText.find(std::string(keys.texts[i]));
        index = it == listOfText.end() ? -1 : it->second;
      } else {
        auto it = listOfNumber.find(keys.numbers[i]);
        index = it == listOfNumber.end() ? -1 : it->second;
      }
    }
    if (index < 0) refuse(i);
    // Slots are numbered in the order in which partitions are first met, so a partition that gets
    // no row has no entry. With 4 buckets, the rows 6, 1, 2 have the indices 2, 1, 2 and the slots
    // 0, 1, 0, with the directories hash2 and hash1.
    int& slot = slotOfIndex[static_cast<size_t>(index)];
    if (slot < 0) {
      slot = static_cast<int>(out.parts.size());
      LevelPart part;
      part.index = index;
      out.parts.push_back(part);
      out.directories.push_back(indexDirectoryName(level.kind, index));
    }
    out.slotOfRow[i] = slot;
  }
  return out;
}

}  // namespace vlm::storage
