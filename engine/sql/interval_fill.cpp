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

double intervalStep(const std::string& function, int type, const ConstantPtr& step) {
  if (!step || !step->isScalar() || step->isNull())
    throwArgument(function, function + ": the interval must be a duration such as 5m or a positive number.");
  double v;
  if (step->getType() == DT_DURATION) {
    if (!isTemporalType(type) || type == DT_MONTH)
      throwArgument(function, function + ": a duration interval needs temporal values with a clock or a date.");
    v = static_cast<double>(OperatorImp::add(Util::createTemporal(type, 0), step)->getLong());
  } else {
    int c = step->getCategory();
    if (c != INTEGRAL && c != FLOATING) throwArgument(function, function + ": the interval must be a duration or a number.");
    if (c == FLOATING && getCategoryOf(type) != FLOATING)
      throwArgument(function, function + ": a fractional interval needs floating values.");
    v = step->getDouble();
  }
  if (!(v > 0)) throwArgument(function, function + ": the interval must be positive.");
  return v;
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

// One value column over the output rows: `source` is the table row of each output row
// (-1 for an added one); prev and next are the nearest present rows of its group.
ConstantPtr filledColumn(const ConstantPtr& column, const std::vector<INDEX>& source, const std::vector<INDEX>& prev,
                         const std::vector<INDEX>& next, const std::vector<double>& keys, const std::vector<double>& prevKey,
                         const std::vector<double>& nextKey, Rule rule, const ConstantPtr& fill) {
  size_t n = source.size();
  if (rule == Rule::Linear && (column->getCategory() == INTEGRAL || column->getCategory() == FLOATING ||
                               column->getCategory() == DENARY)) {
    VectorPtr out = Util::createVector(DT_DOUBLE, static_cast<INDEX>(n));
    for (size_t i = 0; i < n; ++i) {
      INDEX r = source[i];
      if (r >= 0) {
        column->isNull(r) ? out->setNull(static_cast<INDEX>(i)) : out->setDouble(static_cast<INDEX>(i), column->getDouble(r));
      } else if (prev[i] >= 0 && next[i] >= 0 && !column->isNull(prev[i]) && !column->isNull(next[i])) {
        double a = column->getDouble(prev[i]), b = column->getDouble(next[i]);
        double t = (keys[i] - prevKey[i]) / (nextKey[i] - prevKey[i]);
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
    if (rule == Rule::Prev) at[i] = prev[i];
    if (rule == Rule::Post) at[i] = next[i];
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

}  // namespace

TablePtr fillIntervals(const TablePtr& table, const std::string& keyName, const std::vector<std::string>& otherKeys,
                       const ConstantPtr& step, const ConstantPtr& fill) {
  if (fill->isScalar() && fill->getCategory() == LITERAL && Util::lower(fill->getString()) == "none") return table;
  Rule rule = ruleOf(fill);
  INDEX keyColumn = table->getColumnIndex(keyName);
  ConstantPtr key = table->getColumn(keyColumn);
  int type = key->getType();
  double width = intervalStep("interval", type, step);
  INDEX rows = table->size();
  std::vector<ConstantPtr> others;
  std::vector<INDEX> otherColumns;
  for (const std::string& name : otherKeys) {
    otherColumns.push_back(table->getColumnIndex(name));
    others.push_back(table->getColumn(otherColumns.back()));
  }
  // The buckets of the grid, from the smallest to the largest present.
  double lo = INFINITY, hi = -INFINITY;
  for (INDEX r = 0; r < rows; ++r)
    if (!key->isNull(r)) lo = std::min(lo, key->getDouble(r)), hi = std::max(hi, key->getDouble(r));
  if (!(lo <= hi)) return table;
  double buckets = std::floor((hi - lo) / width + 1e-9) + 1;
  if (buckets * std::max<size_t>(1, others.empty() ? 1 : static_cast<size_t>(GroupIndex::build(others, rows).groupCount())) > 5e7)
    throw RuntimeException("interval: filling the gaps would make more than 50000000 rows; use a longer interval.");
  size_t count = static_cast<size_t>(buckets);
  GroupIndex groups = others.empty() ? GroupIndex::build({Util::createRepeatingVector(Util::createInt(0), rows)}, rows)
                                     : GroupIndex::build(others, rows);
  // Per group, the row of each bucket.
  std::vector<std::map<long long, INDEX>> present(groups.groupCount());
  std::vector<std::vector<INDEX>> nullKeyRows(groups.groupCount());  // kept after the group's grid
  for (INDEX r = 0; r < rows; ++r) {
    if (key->isNull(r)) {
      nullKeyRows[groups.groupOfRow()[r]].push_back(r);
      continue;
    }
    long long b = std::llround((key->getDouble(r) - lo) / width);
    present[groups.groupOfRow()[r]].emplace(b, r);
  }
  std::vector<INDEX> source, prev, next, groupRow;
  std::vector<double> keys, prevKey, nextKey;
  for (INDEX g = 0; g < groups.groupCount(); ++g) {
    size_t start = source.size();
    INDEX last = -1;
    double lastKey = 0;
    for (size_t b = 0; b < count; ++b) {
      auto it = present[g].find(static_cast<long long>(b));
      INDEX r = it == present[g].end() ? -1 : it->second;
      source.push_back(r);
      keys.push_back(lo + static_cast<double>(b) * width);
      if (r >= 0) last = r, lastKey = keys.back();
      prev.push_back(last);
      prevKey.push_back(lastKey);
      groupRow.push_back(groups.firstRows()[g]);
    }
    next.resize(source.size());
    nextKey.resize(source.size());
    INDEX following = -1;
    double followingKey = 0;
    for (size_t i = source.size(); i-- > start;) {
      if (source[i] >= 0) following = source[i], followingKey = keys[i];
      next[i] = following;
      nextKey[i] = followingKey;
    }
    for (INDEX r : nullKeyRows[g]) {
      source.push_back(r), prev.push_back(r), next.push_back(r), groupRow.push_back(groups.firstRows()[g]);
      keys.push_back(NAN), prevKey.push_back(NAN), nextKey.push_back(NAN);
    }
  }
  std::vector<std::string> names;
  std::vector<ConstantPtr> columns;
  for (INDEX c = 0; c < table->columns(); ++c) {
    names.push_back(table->getColumnName(c));
    ConstantPtr column = table->getColumn(c);
    if (c == keyColumn) {
      VectorPtr k = Util::createVector(type, 0, static_cast<INDEX>(keys.size()));
      for (double v : keys) {
        if (std::isnan(v)) {
          k->append(Util::createNullConstant(type));
          continue;
        }
        ConstantPtr value = getCategoryOf(type) == FLOATING ? Util::createDouble(v)
                            : isTemporalType(type)           ? Util::createTemporal(type, std::llround(v))
                                                             : Util::createLong(std::llround(v));
        if (!k->append(value)) throw RuntimeException("interval: the buckets can't be written as " + getDataTypeName(type) + ".");
      }
      columns.push_back(k);
    } else if (std::find(otherColumns.begin(), otherColumns.end(), c) != otherColumns.end()) {
      columns.push_back(gatherRows(column, groupRow));
    } else {
      columns.push_back(filledColumn(column, source, prev, next, keys, prevKey, nextKey, rule, fill));
    }
  }
  TablePtr out = Util::createTable(names, columns);
  out->setName(table->getName());
  return out;
}

}  // namespace vlm::sql
