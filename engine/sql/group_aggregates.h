// Functions evaluated once per group of rows: builtin aggregates through the per-group
// kernels, anything else by calling the function on each group's slice of the values.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/sql/group_index.h"
#include "engine/values/function_def.h"

namespace vlm::sql {

// The aggregate `name` of `args` for every group at once through a typed per-group
// kernel: one value per group. Empty when no kernel serves this function with these
// arguments (the caller then calls the function per group).
ConstantPtr aggregateByKernel(const std::string& name, const std::vector<ConstantPtr>& args, const GroupIndex& groups);

// The sums and means (sum, avg, mean) of several per-row numeric columns over many
// groups, in one sweep of the rows' groups for all of them (an index that looks its
// groups up finds each row's once): calls[i] is (function, column) and out[i] its
// value per group, as aggregateByKernel gives it, or empty for a call left to it (or
// all of them, when fewer than two are taken or the groups are few).
std::vector<ConstantPtr> sumsTogether(const std::vector<std::pair<std::string, ConstantPtr>>& calls,
                                      const GroupIndex& groups);

// Groups `rows` rows by one key and takes the sums and means of `calls` (as
// sumsTogether takes them, any number of them) in the same pass, where the key is
// hashed on several threads and the groups are many: out[i] is then call i's value per
// group, the bits sumsTogether gives, and the index knows its groups' count and first
// rows but not the rows' groups. Otherwise (one thread, few groups, a key looked up by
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
