// How TSDB and PKEY partitions read: the rows of a partition's files, in commit order,
// sorted by the sort columns (ties keep commit order), with duplicates resolved — a
// TSDB table with keepDuplicates FIRST or LAST keeps the earliest or latest row of each
// full sort key, a PKEY table the latest row of each primary key. Compaction applies
// the same merge when it rewrites a partition.
#pragma once

#include <vector>

#include "engine/storage/partitioned/database_meta.h"
#include "engine/storage/partitioned/table_meta.h"

namespace vlm::storage {

class DuplicateMerge {
 public:
  // `sortKeys` are the sort columns and `dedupKeys` the columns that identify a row
  // (the sort columns of TSDB, the primary key of PKEY), over all `rows` rows.
  DuplicateMerge(EngineKind engine, KeepDuplicates keep, const std::vector<ConstantPtr>& sortKeys,
                 const std::vector<ConstantPtr>& dedupKeys, INDEX rows);
  // Appends the kept rows of the partition [begin, end) to `out`, in read order.
  void mergePartition(INDEX begin, INDEX end, std::vector<INDEX>& out);

 private:
  EngineKind engine_;
  KeepDuplicates keep_;
  std::vector<ConstantPtr> sortKeys_;
  std::vector<int> ids_;
  std::vector<INDEX> last_;
};

// Whether reads merge partitions: TSDB and PKEY tables do, OLAP tables read as their
// files lie.
bool mergesOnRead(EngineKind engine);

}  // namespace vlm::storage
