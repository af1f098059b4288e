// Administration of a database's partitions: finding the partitions a user names
// (partition directories, or values of the first level), the time span of a partition
// for retention and moves between volumes, and extending VALUE and RANGE schemes.
// Partition names a user gives are only ever matched against the partitions a table
// has: they never become paths themselves.
#pragma once

#include <string>
#include <vector>

#include "engine/storage/partitioned/database_meta.h"
#include "engine/storage/partitioned/table_meta.h"
#include "engine/storage/partitioned/table_version.h"

namespace vlm::storage {

// The partitions of a version (directories relative to the table), in order of their
// first file.
std::vector<std::string> partitionsOf(const TableVersion& version);

// The partitions of `version` that `spec` names: texts are partition directories
// ("date=2024-01-02", "/date=2024-01-02/hash3"; a directory of the first levels names
// every partition below it), other values (and texts that name no directory) are
// values of the first level, each naming the partition that holds it. Names that match
// nothing are skipped.
std::vector<std::string> matchPartitions(const DatabaseMeta& database, const TableMeta& table, const TableVersion& version,
                                         const ConstantPtr& spec);

// The time a partition covers on a temporal level, as epoch milliseconds [start, end);
// false when the level is not a date-like level (or the partition is the null one).
bool partitionTimeSpan(const SchemeLevel& level, const LevelPart& part, long long& startMs, long long& endMs);

// The partitions of `version` whose time on the database's retention level ends at or
// before `cutoffMs`, leaving out the active partition.
std::vector<std::string> partitionsEndingBefore(const DatabaseMeta& database, const TableVersion& version, int level,
                                                long long cutoffMs);

// The first date-like level of a database (VALUE or RANGE of DATE, MONTH, DATEHOUR,
// DATETIME, TIMESTAMP or NANOTIMESTAMP values); -1 when it has none.
int temporalLevel(const DatabaseMeta& database);
bool isDateLevel(const SchemeLevel& level);

// Adds the values of `values` that the VALUE level lacks; returns how many.
int addSchemeValues(SchemeLevel& level, const ConstantPtr& values);
// Adds ranges above the last boundary of a RANGE level: `boundaries` ascending, each
// above the last one (a first boundary equal to the last one is skipped); returns the
// number of ranges added.
int addSchemeRanges(SchemeLevel& level, const ConstantPtr& boundaries);

}  // namespace vlm::storage
