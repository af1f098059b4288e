// Functions evaluated once per group of rows: builtin aggregates through the per-group
// kernels, anything else by calling the function on each group's slice of the values.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/parallel/parallel.h"
#include "engine/sql/group_index.h"
#include "engine/values/function_def.h"

namespace vlm::sql {

// The aggregate `name` of `args` for every group at once through a typed per-group
// kernel: one value per group. Empty when no kernel serves this function with these
// arguments (the caller then calls the function per group).
ConstantPtr aggregateByKernel(const std::string& name, const std::vector<ConstantPtr>& args, const GroupIndex& groups);

// An aggregate function and its arguments, taken per group.
struct AggregateCall {
  std::string name;
  std::vector<ConstantPtr> args;
};

// The aggregates of `calls` for every group, all taken in one sweep of the rows' groups
// (an index that looks its groups up finds each row's once for all of them): out[i] is
// call i's value per group, the bits aggregateByKernel gives for it alone, or empty
// where no kernel serves the call (count, size, first, last, min, max, sum, avg, mean,
// sum2, std, stdp, var, varp of a column; wsum and wavg of two numeric columns).
std::vector<ConstantPtr> aggregatesTogether(const std::vector<AggregateCall>& calls, const GroupIndex& groups);

// Groups `rows` rows by one key of few values (symbol ids, or 32-bit integers of a
// narrow range) over many rows, taking the aggregates of calls() in the same pass, before
// any group is numbered (calls() is asked for only then): out[i] is call i's value per
// group, the bits aggregatesTogether gives for it, or empty where no kernel serves the
// call. False, with nothing done, for any other key.
bool groupBySlots(const ConstantPtr& key, INDEX rows, parallel::FunctionRef<std::vector<AggregateCall>()> calls,
                  GroupIndex& index, std::vector<ConstantPtr>& out);

// Groups `rows` rows by one key and takes the sums and means of `calls` (any number of
// them) in the same pass, where the key is hashed on several threads and the groups are
// many: out[i] is then call i's value per group, the bits aggregatesTogether gives, and
// the index knows its groups' count and first rows but not the rows' groups. Otherwise (one thread, few groups, a key looked up by
// value, a column not read in place) out is left empty and the index is the one
// GroupIndex::build gives.
GroupIndex groupAndSum(const ConstantPtr& key, INDEX rows, const std::vector<std::pair<std::string, ConstantPtr>>& calls,
                       std::vector<ConstantPtr>& out);

// The number of rows of each group (INT).
ConstantPtr groupSizes(const GroupIndex& groups);

// Calls `fn` once per group; a vector argument of the grouped row count is cut to the
// group's rows (in table order), any other argument is passed whole. Each call must
// give a scalar; the result is the vector of them, one per group.
ConstantPtr callPerGroup(Heap* heap, const FunctionDef& fn, const std::vector<ConstantPtr>& args,
                         const GroupIndex& groups);

// The value of each group's call, in group order.
std::vector<ConstantPtr> callEachGroup(Heap* heap, const FunctionDef& fn, const std::vector<ConstantPtr>& args,
                                       const GroupIndex& groups);

// A vector argument laid out in group order (see GroupIndex::order), whose group g is
// the window [starts[g], starts[g + 1]): each group's slice without copying.
class GroupedValues {
 public:
  GroupedValues(const ConstantPtr& value, const GroupIndex& groups);
  // The value for group `g`: a window of the reordered vector, or the value itself when
  // it is not per row.
  ConstantPtr slice(INDEX g) const;

 private:
  const GroupIndex& groups_;
  ConstantPtr whole_;
  VectorPtr ordered_;  // set when the value is per row
};

// The rows of a value in group order (see GroupIndex::order; a scalar stays as it is).
// A vector of fixed-width elements is written row by row to each row's place, which
// reads it once in order instead of jumping between the groups.
ConstantPtr inGroupOrder(const ConstantPtr& value, const GroupIndex& groups);

// Rows of a scalar or vector at `positions` (a scalar stays as it is).
ConstantPtr gatherRows(const ConstantPtr& value, const std::vector<INDEX>& positions);
ConstantPtr gatherRows(const ConstantPtr& value, const RowNumbers& positions);

}  // namespace vlm::sql
