// rowGroupby(func, cols, rowGroupIds, [mode="tuple"], [ascending=true]): inside each row,
// the values of cols grouped by the group ids at the same places of rowGroupIds, and
// func (giving a scalar) applied to each group. Rows without a null id form no group.
// The result has, per row, the group ids in ascending (descending) order and func's
// results: a tuple of two array vectors (mode "tuple"), a dictionary of them under
// "keys" and "values" ("dict"), or a table with the columns "key" and "value" ("table").
#include "engine/functions/support/breadth_support.h"
#include "engine/tables/table.h"
#include "engine/functions/registry.h"
#include "engine/functions/rows/row_source.h"
#include "engine/functions/support/sorted_groups.h"
#include "engine/functions/support/tuple_support.h"
#include "engine/functions/windows/window_apply.h"

namespace vlm::row_groupby_functions {

using namespace fnargs;

ConstantPtr rowGroupbyFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const std::string name = "rowGroupby";
  FunctionDefPtr f = window_apply::functionArg(name, a[0]);
  row_source::RowGrid values(name, a[1]), ids(name, a[2]);
  std::string mode = "tuple";
  if (ConstantPtr m = optionalArg(a, 3)) mode = stringParam(name, "mode", m);
  if (mode != "tuple" && mode != "dict" && mode != "table")
    throwArgument(name, "rowGroupby: mode must be \"tuple\", \"dict\" or \"table\".");
  sorted_groups::Options options;
  options.skipNulls = true;
  if (ConstantPtr asc = optionalArg(a, 4)) options.ascending = boolParam(name, "ascending", asc);
  if (values.rows != ids.rows) throwArgument(name, "rowGroupby: cols and rowGroupIds must have the same number of rows.");
  std::vector<INDEX> keyPositions, lengths(static_cast<size_t>(values.rows)), valuePositions, idPositions;
  std::vector<ConstantPtr> results;
  for (INDEX r = 0; r < values.rows; ++r) {
    INDEX w = values.width(r);
    if (ids.width(r) != w) throwArgument(name, "rowGroupby: the rows of cols and rowGroupIds must have the same length.");
    idPositions.resize(static_cast<size_t>(w));
    for (INDEX k = 0; k < w; ++k) idPositions[k] = ids.position(r, k);
    VectorPtr rowIds = ids.flat->getByIndices(idPositions.data(), w);
    std::vector<INDEX> firsts;
    std::vector<std::vector<INDEX>> groups = sorted_groups::sortedGroups(name, rowIds, firsts, options);
    for (size_t g = 0; g < groups.size(); ++g) {
      keyPositions.push_back(idPositions[firsts[g]]);
      valuePositions.clear();
      for (INDEX k : groups[g]) valuePositions.push_back(values.position(r, k));
      std::vector<ConstantPtr> args{values.flat->getByIndices(valuePositions.data(), static_cast<INDEX>(valuePositions.size()))};
      ConstantPtr result = f->call(heap, args);
      if (!result->isScalar()) throwArgument(name, "rowGroupby: func must give a scalar for every group.");
      results.push_back(result);
    }
    lengths[r] = static_cast<INDEX>(groups.size());
  }
  ConstantPtr keys = row_source::arrayVectorOf(ids.flat->getByIndices(keyPositions.data(), static_cast<INDEX>(keyPositions.size())), lengths);
  ConstantPtr out = row_source::arrayVectorOf(window_apply::collectScalars(name, results).as<Vector>(), lengths);
  if (mode == "dict") return breadth::ResultDict().add("keys", keys).add("values", out).result();
  if (mode == "table") return Util::createTable({"key", "value"}, {keys, out});
  return tuple_support::tupleOf({keys, out});
}

const FunctionRegistrar registrars[] = {
    {"rowGroupby", rowGroupbyFn, 3, 5, {"func", "cols", "rowGroupIds", "mode", "ascending"}},
};

}  // namespace vlm::row_groupby_functions
