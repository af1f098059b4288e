#include "engine/sql/interval_fill.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/functions/support/function_args.h"
#include "engine/ops/operator_imp.h"
#include "engine/sql/group_aggregates.h"
#include "engine/sql/group_index.h"
#include "engine/util/util.h"

namespace vlm::sql {

using fnargs::throwArgument;

namespace {

// The step of interval(X, step, ...) checked: a LONG count of X's unit (a duration, or
// an integral step), or a DOUBLE (a fractional step, for floating X only).
ConstantPtr checkedStep(const std::string& function, int type, const ConstantPtr& step) {
  if (!step || !step->isScalar() || step->isNull())
    throwArgument(function, function + ": the interval must be a duration such as 5m or a positive number.");
  ConstantPtr v;
  if (step->getType() == DT_DURATION) {
    if (!isTemporalType(type) || type == DT_MONTH)
      throwArgument(function, function + ": a duration interval needs temporal values with a clock or a date.");
    v = Util::createLong(OperatorImp::add(Util::createTemporal(type, 0), step)->getLong());
  } else {
    int c = step->getCategory();
    if (c != INTEGRAL && c != FLOATING) throwArgument(function, function + ": the interval must be a duration or a number.");
    if (c == FLOATING && getCategoryOf(type) != FLOATING)
      throwArgument(function, function + ": a fractional interval needs floating values.");
    v = c == INTEGRAL ? Util::createLong(step->getLong()) : Util::createDouble(step->getDouble());
  }
  if (!(v->getDouble() > 0)) throwArgument(function, function + ": the interval must be positive.");
  return v;
}

}  // namespace

double intervalStep(const std::string& function, int type, const ConstantPtr& step) {
  return checkedStep(function, type, step)->getDouble();
}

long long intervalTicks(const std::string& function, int type, const ConstantPtr& step) {
  return checkedStep(function, type, step)->getLong();
}

namespace {

enum class Rule { Prev, Post, Linear, Null, Value };

Rule ruleOf(const ConstantPtr& fill) {
  if (fill->isScalar() && fill->getCategory() == LITERAL) {
    std::string f = Util::lower(fill->getString());
    if (f == "prev") return Rule::Prev;
    if (f == "post") return Rule::Post;
    if (f == "linear") return Rule::Linear;
    if (f == "null") return Rule::Null;
  }
  return Rule::Value;
}

// The output rows: `source` is the table row of each (-1 for an added one), `bucket` its
// bucket (-1 for a row whose key is null), prev and next the nearest present rows of its
// group (-1 for none) and prevBucket and nextBucket their buckets.
struct OutputRows {
  std::vector<INDEX> source, prev, next, groupRow;
  std::vector<long long> bucket, prevBucket, nextBucket;
};

// One value column over the output rows, its added rows filled by the rule.
ConstantPtr filledColumn(const ConstantPtr& column, const OutputRows& rows, Rule rule, const ConstantPtr& fill) {
  const std::vector<INDEX>& source = rows.source;
  size_t n = source.size();
  if (rule == Rule::Linear && (column->getCategory() == INTEGRAL || column->getCategory() == FLOATING ||
                               column->getCategory() == DENARY)) {
    VectorPtr out = Util::createVector(DT_DOUBLE, static_cast<INDEX>(n));
    for (size_t i = 0; i < n; ++i) {
      INDEX r = source[i], before = rows.prev[i], after = rows.next[i];
      if (r >= 0) {
        column->isNull(r) ? out->setNull(static_cast<INDEX>(i)) : out->setDouble(static_cast<INDEX>(i), column->getDouble(r));
      } else if (before >= 0 && after >= 0 && !column->isNull(before) && !column->isNull(after)) {
        double a = column->getDouble(before), b = column->getDouble(after);
        double t = static_cast<double>(rows.bucket[i] - rows.prevBucket[i]) /
                   static_cast<double>(rows.nextBucket[i] - rows.prevBucket[i]);
        out->setDouble(static_cast<INDEX>(i), a + t * (b - a));
      } else {
        out->setNull(static_cast<INDEX>(i));
      }
    }
    return out;
  }
  std::vector<INDEX> at(n);
  for (size_t i = 0; i < n; ++i) {
    at[i] = source[i];
    if (at[i] >= 0) continue;
    if (rule == Rule::Prev) at[i] = rows.prev[i];
    if (rule == Rule::Post) at[i] = rows.next[i];
  }
  ConstantPtr out = gatherRows(column, at);
  if (rule != Rule::Value) return out;
  VectorPtr values = out.as<Vector>();
  for (size_t i = 0; i < n; ++i)
    if (source[i] < 0 && !values->set(static_cast<INDEX>(i), fill))
      throw RuntimeException("interval: the fill value " + fill->getString() + " doesn't fit the column type " +
                             getDataTypeName(column->getType()) + ".");
  return out;
}

// The buckets of a key of integral or temporal values: the multiples of an exact step
// counted from the smallest key, in the key's own integers (no value is rounded).
class WholeGrid {
 public:
  WholeGrid(const ConstantPtr& key, long long step) : key_(key), type_(key->getType()), step_(step) {}
  // Whether the key holds a value; lo_ and hi_ its smallest and largest.
  bool span() {
    bool any = false;
    for (INDEX r = 0; r < key_->size(); ++r) {
      if (key_->isNull(r)) continue;
      const long long v = key_->getLong(r);
      lo_ = any ? std::min(lo_, v) : v;
      hi_ = any ? std::max(hi_, v) : v;
      any = true;
    }
    return any;
  }
  // The buckets from lo_ to hi_ (a double: their number may pass every integer type).
  double buckets() const { return std::floor(static_cast<double>(distance(hi_) / step())) + 1; }
  // The nearest bucket (the buckets' keys are multiples of the step apart).
  long long bucketOf(INDEX r) const {
    const unsigned long long d = distance(key_->getLong(r)), past = d % step();
    return static_cast<long long>(d / step() + (past >= step() - past ? 1 : 0));
  }
  ConstantPtr keyOf(long long b) const {
    const long long v = static_cast<long long>(static_cast<unsigned long long>(lo_) + static_cast<unsigned long long>(b) * step());
    return isTemporalType(type_) ? Util::createTemporal(type_, v) : Util::createLong(v);
  }

 private:
  // v - lo_, which may pass the LONG range: unsigned.
  unsigned long long distance(long long v) const { return static_cast<unsigned long long>(v) - static_cast<unsigned long long>(lo_); }
  unsigned long long step() const { return static_cast<unsigned long long>(step_); }
  ConstantPtr key_;
  int type_;
  long long step_, lo_ = 0, hi_ = 0;
};

// The buckets of a key of floating values (or decimals, read as doubles): lo_ + b * step.
class RealGrid {
 public:
  RealGrid(const ConstantPtr& key, double step) : key_(key), type_(key->getType()), step_(step) {}
  bool span() {
    lo_ = INFINITY, hi_ = -INFINITY;
    for (INDEX r = 0; r < key_->size(); ++r)
      if (!key_->isNull(r)) lo_ = std::min(lo_, key_->getDouble(r)), hi_ = std::max(hi_, key_->getDouble(r));
    return lo_ <= hi_;
  }
  double buckets() const { return std::floor((hi_ - lo_) / step_ + 1e-9) + 1; }
  long long bucketOf(INDEX r) const { return std::llround((key_->getDouble(r) - lo_) / step_); }
  ConstantPtr keyOf(long long b) const {
    const double v = lo_ + static_cast<double>(b) * step_;
    return getCategoryOf(type_) == FLOATING ? Util::createDouble(v) : Util::createLong(std::llround(v));
  }

 private:
  ConstantPtr key_;
  int type_;
  double step_, lo_ = 0, hi_ = 0;
};

template <class Grid>
TablePtr fillGrid(const TablePtr& table, INDEX keyColumn, const std::vector<std::string>& otherKeys, Grid grid,
                  Rule rule, const ConstantPtr& fill) {
  ConstantPtr key = table->getColumn(keyColumn);
  int type = key->getType();
  INDEX rows = table->size();
  std::vector<ConstantPtr> others;
  std::vector<INDEX> otherColumns;
  for (const std::string& name : otherKeys) {
    otherColumns.push_back(table->getColumnIndex(name));
    others.push_back(table->getColumn(otherColumns.back()));
  }
  // The buckets of the grid, from the smallest to the largest present.
  if (!grid.span()) return table;
  GroupIndex groups = others.empty() ? GroupIndex::build({Util::createRepeatingVector(Util::createInt(0), rows)}, rows)
                                     : GroupIndex::build(others, rows);
  if (grid.buckets() * static_cast<double>(std::max<INDEX>(1, groups.groupCount())) > 5e7)
    throw RuntimeException("interval: filling the gaps would make more than 50000000 rows; use a longer interval.");
  const long long count = static_cast<long long>(grid.buckets());
  // Per group, the row of each bucket.
  std::vector<std::map<long long, INDEX>> present(groups.groupCount());
  std::vector<std::vector<INDEX>> nullKeyRows(groups.groupCount());  // kept after the group's grid
  for (INDEX r = 0; r < rows; ++r) {
    if (key->isNull(r)) nullKeyRows[groups.groupOfRow()[r]].push_back(r);
    else present[groups.groupOfRow()[r]].emplace(grid.bucketOf(r), r);
  }
  OutputRows out;
  for (INDEX g = 0; g < groups.groupCount(); ++g) {
    size_t start = out.source.size();
    INDEX last = -1;
    long long lastBucket = 0;
    for (long long b = 0; b < count; ++b) {
      auto it = present[g].find(b);
      INDEX r = it == present[g].end() ? -1 : it->second;
      out.source.push_back(r);
      out.bucket.push_back(b);
      if (r >= 0) last = r, lastBucket = b;
      out.prev.push_back(last);
      out.prevBucket.push_back(lastBucket);
      out.groupRow.push_back(groups.firstRows()[g]);
    }
    out.next.resize(out.source.size());
    out.nextBucket.resize(out.source.size());
    INDEX following = -1;
    long long followingBucket = 0;
    for (size_t i = out.source.size(); i-- > start;) {
      if (out.source[i] >= 0) following = out.source[i], followingBucket = out.bucket[i];
      out.next[i] = following;
      out.nextBucket[i] = followingBucket;
    }
    for (INDEX r : nullKeyRows[g]) {
      out.source.push_back(r), out.prev.push_back(r), out.next.push_back(r), out.groupRow.push_back(groups.firstRows()[g]);
      out.bucket.push_back(-1), out.prevBucket.push_back(-1), out.nextBucket.push_back(-1);
    }
  }
  std::vector<std::string> names;
  std::vector<ConstantPtr> columns;
  for (INDEX c = 0; c < table->columns(); ++c) {
    names.push_back(table->getColumnName(c));
    ConstantPtr column = table->getColumn(c);
    if (c == keyColumn) {
      VectorPtr k = Util::createVector(type, 0, static_cast<INDEX>(out.bucket.size()));
      for (long long b : out.bucket) {
        ConstantPtr value = b < 0 ? Util::createNullConstant(type) : grid.keyOf(b);
        if (!k->append(value)) throw RuntimeException("interval: the buckets can't be written as " + getDataTypeName(type) + ".");
      }
      columns.push_back(k);
    } else if (std::find(otherColumns.begin(), otherColumns.end(), c) != otherColumns.end()) {
      columns.push_back(gatherRows(column, out.groupRow));
    } else {
      columns.push_back(filledColumn(column, out, rule, fill));
    }
  }
  TablePtr result = Util::createTable(names, columns);
  result->setName(table->getName());
  return result;
}

}  // namespace

TablePtr fillIntervals(const TablePtr& table, const std::string& keyName, const std::vector<std::string>& otherKeys,
                       const ConstantPtr& step, const ConstantPtr& fill) {
  if (fill->isScalar() && fill->getCategory() == LITERAL && Util::lower(fill->getString()) == "none") return table;
  Rule rule = ruleOf(fill);
  INDEX keyColumn = table->getColumnIndex(keyName);
  ConstantPtr key = table->getColumn(keyColumn);
  const int type = key->getType();
  // Integral and temporal keys are bucketed in their own integers: a double holds no
  // more than 53 bits of a nanosecond time.
  if (getCategoryOf(type) == FLOATING || getCategoryOf(type) == DENARY)
    return fillGrid(table, keyColumn, otherKeys, RealGrid(key, intervalStep("interval", type, step)), rule, fill);
  return fillGrid(table, keyColumn, otherKeys, WholeGrid(key, intervalTicks("interval", type, step)), rule, fill);
}

}  // namespace vlm::sql
