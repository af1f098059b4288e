// Which files of a table a query may need: a file is skipped when a condition cannot
// hold for any of its rows, judged by its partition (VALUE key, RANGE bounds, HASH
// bucket, LIST) and by the value ranges the commit log keeps for the partition and
// sort columns, whose null counts count too: nulls are the least values, so they meet
// `<` and `<=`. Every judgement errs towards keeping the file.
#pragma once

#include "engine/storage/partitioned/database_meta.h"
#include "engine/storage/partitioned/table_meta.h"
#include "engine/storage/partitioned/table_version.h"
#include "engine/tables/scan_request.h"

namespace vlm::storage {

bool fileMayMatch(const DatabaseMeta& database, const TableMeta& table, const DataFile& file,
                  const ScanCondition& condition);

// Whether some of `rows` rows whose values of the condition's column (of type
// `columnType`) lie in `range`, nulls counted, may meet the condition: the same
// judgement for the statistics of a row group.
bool rangeMayMatch(int columnType, const parquet::ValueRange& range, long long rows, const ScanCondition& condition);

}  // namespace vlm::storage
