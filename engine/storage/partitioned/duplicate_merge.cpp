/*
 * Picks which rows of a partition a read sees and in what order. The constructor numbers the key
 * columns over all rows once, equal keys sharing an id, and mergePartition then resolves one row
 * range per call through those ids; with no ids every row stays. last_ is scratch that calls
 * overwrite, so calls on one object must not overlap.
 */
#include "engine/storage/partitioned/duplicate_merge.h"

#include <numeric>

#include "engine/functions/support/row_keys.h"
#include "engine/sql/row_order.h"

namespace vlm::storage {

bool mergesOnRead(EngineKind engine) { return engine != EngineKind::Olap; }

DuplicateMerge::DuplicateMerge(EngineKind engine, KeepDuplicates keep, const std::vector<ConstantPtr>& sortKeys,
                               const std::vector<ConstantPtr>& dedupKeys, INDEX rows)
    : engine_(engine), keep_(keep), sortKeys_(sortKeys) {
  bool dedup = engine == EngineKind::Pkey || keep != KeepDuplicates::All;
  if (dedup && !dedupKeys.empty() && rows > 0) {
    INDEX distinct = row_keys::numberRows("merge", dedupKeys, rows, ids_);
    last_.assign(static_cast<size_t>(distinct), -1);
  }
}

void DuplicateMerge::mergePartition(INDEX begin, INDEX end, std::vector<INDEX>& out) {
  if (end <= begin) return;
  INDEX rows = sortKeys_.empty() ? 0 : sortKeys_[0]->size();
  std::vector<INDEX> positions;
  if (engine_ == EngineKind::Pkey && !ids_.empty()) {
    // The latest committed row of each key.
    for (INDEX i = begin; i < end; ++i) last_[ids_[i]] = i;
    // Rows 5, 6, 7 with ids 0, 1, 0 leave last_ at 7 and 6, so rows 6 and 7 stay; entries from
    // earlier ranges are overwritten before they are read.
    for (INDEX i = begin; i < end; ++i)
      if (last_[ids_[i]] == i) positions.push_back(i);
  } else {
    positions.resize(static_cast<size_t>(end - begin));
    std::iota(positions.begin(), positions.end(), begin);
  }
  if (!sortKeys_.empty()) {
    sql::RowOrder order(sortKeys_, std::vector<bool>(sortKeys_.size(), true), rows);
    order.sort(positions.begin(), positions.end());
  }
  if (engine_ == EngineKind::Pkey || keep_ == KeepDuplicates::All || ids_.empty()) {
    out.insert(out.end(), positions.begin(), positions.end());
    return;
  }
  // Rows of one sort key lie together, in commit order.
  for (size_t i = 0; i < positions.size();) {
    size_t j = i + 1;
    while (j < positions.size() && ids_[positions[j]] == ids_[positions[i]]) ++j;
    // A run at 4, 6, 9 gives 4 for FIRST and 9 for LAST.
    out.push_back(keep_ == KeepDuplicates::First ? positions[i] : positions[j - 1]);
    i = j;
  }
}

}  // namespace vlm::storage
