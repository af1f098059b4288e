#include "engine/storage/partitioned/file_pruning.h"

#include <algorithm>

#include "engine/ops/operator_imp.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::storage {

namespace file_pruning_detail {

using Op = ScanCondition::Op;

// The conversions whose result never decreases as their argument grows.
int monotoneConversion(const std::string& function) {
  if (function == "date") return DT_DATE;
  if (function == "month") return DT_MONTH;
  if (function == "datehour") return DT_DATEHOUR;
  if (function == "datetime") return DT_DATETIME;
  if (function == "timestamp") return DT_TIMESTAMP;
  if (function == "nanotimestamp") return DT_NANOTIMESTAMP;
  return -1;
}

bool isDateFamily(int type) {
  return type == DT_DATE || type == DT_MONTH || type == DT_DATEHOUR || type == DT_DATETIME || type == DT_TIMESTAMP ||
         type == DT_NANOTIMESTAMP;
}

// An interval of keys in one domain (integers or texts); `lo`/`hi` null means open.
struct Interval {
  bool textual = false;
  LevelKey lo, hi;
  bool hasLo = false, hasHi = false;
};

int compare(bool textual, const LevelKey& a, const LevelKey& b) {
  if (textual) return a.text < b.text ? -1 : (a.text == b.text ? 0 : 1);
  return a.number < b.number ? -1 : (a.number == b.number ? 0 : 1);
}

// Whether some value of [lo, hi] meets `op` against `values` (keys in the same domain).
// `exact` says the keys are the very values compared; otherwise strict comparisons are
// taken loosely, since a value that converted to a key may lie inside it.
bool intervalMeets(const Interval& iv, Op op, const std::vector<LevelKey>& values, bool exact) {
  auto geLo = [&](const LevelKey& v) { return !iv.hasLo || compare(iv.textual, v, iv.lo) >= 0; };
  auto leHi = [&](const LevelKey& v) { return !iv.hasHi || compare(iv.textual, v, iv.hi) <= 0; };
  switch (op) {
    case Op::Eq:
    case Op::In:
      for (const LevelKey& v : values)
        if (geLo(v) && leHi(v)) return true;
      return false;
    case Op::Lt: return !iv.hasLo || compare(iv.textual, iv.lo, values[0]) < (exact ? 0 : 1);
    case Op::Le: return !iv.hasLo || compare(iv.textual, iv.lo, values[0]) <= 0;
    case Op::Gt: return !iv.hasHi || compare(iv.textual, iv.hi, values[0]) > (exact ? 0 : -1);
    case Op::Ge: return !iv.hasHi || compare(iv.textual, iv.hi, values[0]) >= 0;
    case Op::Between:
      return (!iv.hasLo || compare(iv.textual, iv.lo, values[1]) <= 0) && (!iv.hasHi || compare(iv.textual, iv.hi, values[0]) >= 0);
  }
  return true;
}

// Whether a null meets the condition: nulls are the least values, so they are below (or
// at most) any constant that is not null.
bool nullsMeet(Op op) { return op == Op::Lt || op == Op::Le; }

// The constants of a condition as a list (Between: low, high).
std::vector<ConstantPtr> constants(const ScanCondition& c) {
  std::vector<ConstantPtr> out;
  const ConstantPtr& v = c.value;
  if (c.op == Op::In || c.op == Op::Between) {
    if (!(v->isVector() || v->isPair())) {
      out.push_back(v);
    } else {
      for (INDEX i = 0; i < v->size(); ++i) out.push_back(v->get(i));
    }
    if (c.op == Op::Between && out.size() != 2) out.clear();
  } else {
    out.push_back(v);
  }
  for (const ConstantPtr& x : out)
    if (!x->isScalar() || x->isNull()) return {};
  return out;
}

// The keys of the constants in a level's domain (converted to its type), or nothing
// when they do not convert.
bool keysOf(const SchemeLevel& level, const std::vector<ConstantPtr>& values, std::vector<LevelKey>& out, bool& exact) {
  exact = true;
  try {
    for (const ConstantPtr& v : values) {
      LevelKeys k = levelKeys(level, v);
      if (k.nulls[0]) return false;
      out.push_back(k.key(0));
      if (!level.textual() && v->getType() != level.type && !(v->getCategory() == INTEGRAL && level.type <= DT_LONG))
        exact = false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

SchemeLevel domainOf(int type) {
  SchemeLevel l;
  l.type = type == DT_SYMBOL ? DT_STRING : type;
  return l;
}

long long convertScalar(int from, long long value, int to) {
  if (from == to) return value;
  ConstantPtr converted = OperatorImp::cast(Util::createTemporal(from, value), Util::createInt(packTypeAndScale(to, 0)));
  return converted->getLong();
}

// A VALUE, RANGE, HASH or LIST partition against a condition on its column (of
// `columnType`).
bool partitionMeets(const SchemeLevel& level, int columnType, const LevelPart& part, const ScanCondition& c,
                    const std::vector<ConstantPtr>& values) {
  int function = c.function.empty() ? -1 : monotoneConversion(c.function);
  if (!c.function.empty() && function < 0) return true;
  std::vector<LevelKey> keys;
  bool exact;
  if (level.kind == PartitionKind::Value) {
    if (part.key.null) return nullsMeet(c.op);  // f(null) is null too
    Interval iv;
    iv.textual = level.textual();
    iv.lo = iv.hi = part.key;
    iv.hasLo = iv.hasHi = true;
    if (function < 0) {
      if (!keysOf(level, values, keys, exact)) return true;
      // A partition of a coarser type than its column stands for a span of values.
      return intervalMeets(iv, c.op, keys, exact && columnType == level.type);
    }
    // f(column) is one value over the partition when f is no finer than the partition.
    if (!isDateFamily(level.type) || !columnFitsLevel(level.type, domainOf(function))) return true;
    if (!keysOf(domainOf(function), values, keys, exact)) return true;
    iv.lo.number = iv.hi.number = convertScalar(level.type, part.key.number, function);
    return intervalMeets(iv, c.op, keys, exact);
  }
  if (function >= 0 || !keysOf(level, values, keys, exact)) return true;
  if (c.op == Op::Eq || c.op == Op::In) {
    for (const LevelKey& k : keys)
      if (partitionIndexOf(level, k) == part.index) return true;
    return false;
  }
  if (level.kind != PartitionKind::Range) return true;
  // [b(k), b(k+1)), its upper end taken loosely.
  LevelKeys bounds = levelKeys(level, level.values);
  Interval iv;
  iv.textual = level.textual();
  iv.lo = bounds.key(static_cast<size_t>(part.index));
  iv.hi = bounds.key(static_cast<size_t>(part.index) + 1);
  iv.hasLo = iv.hasHi = true;
  return intervalMeets(iv, c.op, keys, false);
}

// A file's value range of the column against a condition.
bool rangeMeets(int columnType, const parquet::ValueRange& range, long long rows, const ScanCondition& c,
                const std::vector<ConstantPtr>& values) {
  using K = parquet::ValueRange::Kind;
  if (range.nullCount() > 0 && nullsMeet(c.op)) return true;
  if (range.kind() == K::None) return range.nullCount() < rows;  // all null, and nulls don't meet it
  if (!range.known()) return true;
  int function = c.function.empty() ? -1 : monotoneConversion(c.function);
  if (!c.function.empty() && (function < 0 || !isDateFamily(columnType))) return true;
  if (range.kind() == K::Floating) {
    if (function >= 0) return true;
    std::vector<double> v;
    for (const ConstantPtr& x : values) {
      DATA_CATEGORY cat = x->getCategory();
      if (cat != INTEGRAL && cat != FLOATING) return true;
      v.push_back(x->getDouble());
    }
    double lo = range.minFloating(), hi = range.maxFloating();
    switch (c.op) {
      case Op::Eq:
      case Op::In:
        for (double x : v)
          if (x >= lo && x <= hi) return true;
        return false;
      case Op::Lt: return lo < v[0];
      case Op::Le: return lo <= v[0];
      case Op::Gt: return hi > v[0];
      case Op::Ge: return hi >= v[0];
      case Op::Between: return lo <= v[1] && hi >= v[0];
    }
    return true;
  }
  Interval iv;
  iv.hasLo = iv.hasHi = true;
  int domain = columnType;
  if (range.kind() == K::Text) {
    iv.textual = true;
    iv.lo.text = range.minText();
    iv.hi.text = range.maxText();
  } else {
    iv.lo.number = range.minInteger();
    iv.hi.number = range.maxInteger();
    if (function >= 0) {
      iv.lo.number = convertScalar(columnType, iv.lo.number, function);
      iv.hi.number = convertScalar(columnType, iv.hi.number, function);
      domain = function;
    }
  }
  if (!isTemporalType(domain) && !iv.textual && !(domain >= DT_CHAR && domain <= DT_LONG)) return true;
  std::vector<LevelKey> keys;
  bool exact;
  if (!keysOf(domainOf(domain), values, keys, exact)) return true;
  return intervalMeets(iv, c.op, keys, exact);
}

}  // namespace file_pruning_detail

using namespace file_pruning_detail;

bool fileMayMatch(const DatabaseMeta& database, const TableMeta& table, const DataFile& file, const ScanCondition& c) {
  int column = table.columnIndex(c.column);
  if (column < 0 || !c.value) return true;
  std::vector<ConstantPtr> values = constants(c);
  if (values.empty()) return true;
  int type = table.columns[column].type;
  for (size_t l = 0; l < table.partitionColumns.size() && l < file.parts.size() && l < database.levels.size(); ++l)
    if (table.partitionColumns[l] == c.column && !partitionMeets(database.levels[l], type, file.parts[l], c, values))
      return false;
  std::vector<std::string> tracked = table.trackedColumns();
  for (size_t t = 0; t < tracked.size() && t < file.ranges.size(); ++t)
    if (tracked[t] == c.column && !rangeMeets(type, file.ranges[t], file.rows, c, values)) return false;
  return true;
}

bool rangeMayMatch(int columnType, const parquet::ValueRange& range, long long rows, const ScanCondition& c) {
  if (!c.value) return true;
  std::vector<ConstantPtr> values = constants(c);
  if (values.empty()) return true;
  return rangeMeets(columnType, range, rows, c, values);
}

}  // namespace vlm::storage
