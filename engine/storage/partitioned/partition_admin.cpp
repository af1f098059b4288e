/*
 * Finds, dates and extends the partitions of a table. The existing partitions are read off the
 * files of a table version, so a partition without files does not appear in a result. One path
 * narrows that set by the directories or values a user names, the other by the time span derived
 * from the scheme and a cutoff. The functions that extend a scheme compare old and new values as
 * keys of the level's type, so both sides are converted first.
 */
#include "engine/storage/partitioned/partition_admin.h"

#include <algorithm>
#include <set>

#include "engine/storage/partitioned/table_scanner.h"
#include "engine/types/calendar.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::storage {

namespace partition_admin_detail {

constexpr long long kMsPerHour = 3600000LL;
constexpr long long kMsPerDay = 24 * kMsPerHour;

// Milliseconds of one unit of a date-like type, 0 for MONTH (months differ) and for
// other types.
long long unitMs(int type) {
  switch (type) {
    case DT_DATE: return kMsPerDay;
    case DT_DATEHOUR: return kMsPerHour;
    case DT_DATETIME: return 1000;
    case DT_TIMESTAMP: return 1;
    default: return 0;
  }
}

// MONTH and NANOTIMESTAMP are listed by hand because unitMs() gives 0 for both: a month has no
// fixed length and a nanosecond is less than one millisecond.
bool dateLike(int type) { return type == DT_MONTH || type == DT_NANOTIMESTAMP || unitMs(type) > 0; }

// The epoch milliseconds at which value `v` of a date-like type starts, and where the
// next unit starts.
void unitSpan(int type, long long v, long long& start, long long& end) {
  if (type == DT_MONTH) {
    // Months are counted from year 0: 24289 gives year 2024 and month 2, so the span runs from 1
    // February to 1 March 2024. December has to step into January of the next year.
    long long year = calendar::floorDiv(v, 12);
    int month = static_cast<int>(calendar::floorMod(v, 12)) + 1;
    start = calendar::daysFromCivil(year, month, 1) * kMsPerDay;
    long long nextYear = month == 12 ? year + 1 : year;
    end = calendar::daysFromCivil(nextYear, month == 12 ? 1 : month + 1, 1) * kMsPerDay;
  } else if (type == DT_NANOTIMESTAMP) {
    // Flooring keeps times before the epoch in the right millisecond: -1 ns gives the span [-1,
    // 0), where plain division would give [0, 1). The span is a whole millisecond, the finest this
    // function can express.
    start = calendar::floorDiv(v, 1000000);
    end = start + 1;
  } else {
    start = v * unitMs(type);
    end = start + unitMs(type);
  }
}

std::string stripSlashes(std::string text) {
  while (!text.empty() && text.front() == '/') text.erase(0, 1);
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace partition_admin_detail

using namespace partition_admin_detail;

std::vector<std::string> partitionsOf(const TableVersion& version) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const DataFilePtr& f : version.files)
    if (seen.insert(f->partition).second) out.push_back(f->partition);
  return out;
}

std::vector<std::string> matchPartitions(const DatabaseMeta& database, const TableMeta& table, const TableVersion& version,
                                         const ConstantPtr& spec) {
  std::vector<std::string> existing = partitionsOf(version), prefixes;
  if (!spec || spec->getType() == DT_VOID) return {};
  if (table.dimension) throw RuntimeException("Table '" + table.name + "' is a dimension table: it has no partitions.");
  VectorPtr values = spec->isScalar() ? Util::createRepeatingVector(spec, 1) : spec.as<Vector>();
  if (!values || !(spec->isScalar() || spec->isVector()))
    throw RuntimeException("Partitions are named by directories or by values of the first partition level.");
  // The first level is used even when the database has several, so a value names the partitions
  // under its first-level directory, whatever their deeper levels are.
  const SchemeLevel& level = database.levels[0];
  for (INDEX i = 0; i < values->size(); ++i) {
    ConstantPtr element = values->get(i);
    if (element->getCategory() == LITERAL) {
      std::string path = stripSlashes(element->getString());
      std::vector<std::string> one{path};
      // A text is tried as a directory first and as a value second, so on a text level a directory
      // wins over a value that is spelled the same.
      bool found = std::any_of(existing.begin(), existing.end(), [&](const std::string& p) { return inPartitions(p, one); });
      if (found) {
        prefixes.push_back(path);
        continue;
      }
      // Text is a value only of a text level; elsewhere it names a directory, here none.
      if (!level.textual()) continue;
    }
    // A value of the first level: the partition that holds it.
    LevelKeys keys = levelKeys(level, element);
    LevelKey key = keys.key(0);
    // The directory name is computed, not looked up. A value the table has no files for gives a
    // prefix that matches nothing in the final loop, and so needs no check here.
    if (level.kind == PartitionKind::Value) {
      prefixes.push_back(valueDirectoryName(database.directoryKey(table.partitionColumns[0]), level.type, key));
    } else if (int index = partitionIndexOf(level, key); index >= 0) {
      prefixes.push_back(indexDirectoryName(level.kind, index));
    }
  }
  // Filtering the existing partitions, instead of returning the prefixes, keeps their order and
  // lists a partition once even if it was named twice.
  std::vector<std::string> out;
  for (const std::string& p : existing)
    if (inPartitions(p, prefixes)) out.push_back(p);
  return out;
}

bool partitionTimeSpan(const SchemeLevel& level, const LevelPart& part, long long& startMs, long long& endMs) {
  if (!dateLike(level.type)) return false;
  if (level.kind == PartitionKind::Value) {
    if (part.key.null) return false;
    unitSpan(level.type, part.key.number, startMs, endMs);
    return true;
  }
  if (level.kind != PartitionKind::Range) return false;
  LevelKeys bounds = levelKeys(level, level.values);
  size_t k = static_cast<size_t>(part.index);
  // Partition k lies between boundaries k and k + 1, so the last boundary starts no partition.
  if (k + 1 >= bounds.size()) return false;
  long long ignored;
  // Both ends are the starts of their boundary's unit, because the upper boundary is exclusive.
  // DATE boundaries 2024.01.01 and 2024.02.01 give midnight of 1 January up to midnight of 1
  // February.
  unitSpan(level.type, bounds.numbers[k], startMs, ignored);
  unitSpan(level.type, bounds.numbers[k + 1], endMs, ignored);
  return true;
}

bool isDateLevel(const SchemeLevel& level) {
  return (level.kind == PartitionKind::Value || level.kind == PartitionKind::Range) && dateLike(level.type);
}

int temporalLevel(const DatabaseMeta& database) {
  for (size_t l = 0; l < database.levels.size(); ++l)
    if (isDateLevel(database.levels[l])) return static_cast<int>(l);
  return -1;
}

std::vector<std::string> partitionsEndingBefore(const DatabaseMeta& database, const TableVersion& version, int level,
                                                long long cutoffMs) {
  std::vector<std::string> out;
  // A level of -1, which temporalLevel() returns when there is none, gives an empty result here.
  if (level < 0 || level >= static_cast<int>(database.levels.size())) return out;
  const SchemeLevel& scheme = database.levels[static_cast<size_t>(level)];
  // The active partition's span: never touched.
  long long activeStart = 0, activeEnd = 0;
  bool active = false;
  if (database.activePartition && !database.activePartition->isNull()) {
    LevelKeys keys = levelKeys(scheme, database.activePartition);
    if (keys.size() == 1 && !keys.nulls[0]) {
      LevelPart part;
      part.key = keys.key(0);
      if (scheme.kind == PartitionKind::Range) part.index = partitionIndexOf(scheme, part.key);
      // The index is tested before the span is asked for: an active value outside the RANGE
      // boundaries has index -1 and no span, and then nothing is held back.
      active = part.index >= 0 && partitionTimeSpan(scheme, part, activeStart, activeEnd);
    }
  }
  std::set<std::string> seen;
  for (const DataFilePtr& f : version.files) {
    // The files of a partition share its span, so the first one decides and the others are
    // skipped.
    if (static_cast<size_t>(level) >= f->parts.size() || !seen.insert(f->partition).second) continue;
    long long start, end;
    if (!partitionTimeSpan(scheme, f->parts[static_cast<size_t>(level)], start, end)) continue;
    // Spans are compared, not names, so every partition that shares the active time slot is kept,
    // whatever its other levels are.
    if (active && start == activeStart && end == activeEnd) continue;
    // The end is exclusive, so a partition ending exactly at the cutoff holds nothing at or after
    // it and is included.
    if (end <= cutoffMs) out.push_back(f->partition);
  }
  return out;
}

int addSchemeValues(SchemeLevel& level, const ConstantPtr& values) {
  if (level.kind != PartitionKind::Value) throw RuntimeException("addValuePartitions needs a VALUE partition level.");
  LevelKeys have = levelKeys(level, level.values), fresh = levelKeys(level, values);
  // A key fills either the number or the text, so a set of pairs serves both numeric and text
  // levels.
  std::set<std::pair<long long, std::string>> known;
  for (size_t i = 0; i < have.size(); ++i) known.emplace(have.key(i).number, have.key(i).text);
  VectorPtr all = level.values->getValue().as<Vector>();
  ConstantPtr convertedHolder = fresh.holder;
  int added = 0;
  for (size_t i = 0; i < fresh.size(); ++i) {
    if (fresh.nulls[i]) throw RuntimeException("A VALUE partition can't be added for a null value.");
    // The set also takes in values accepted in this call, so duplicates within the input count
    // once: adding [3, 3, 4] to a scheme that has 3 returns 1.
    if (!known.emplace(fresh.key(i).number, fresh.key(i).text).second) continue;
    // The element comes from the converted vector, so the value appended is in the level's type,
    // not in the type the caller passed.
    ConstantPtr one = convertedHolder->get(static_cast<INDEX>(i));
    if (!all->append(one)) throw RuntimeException("A " + getDataTypeName(one->getType()) + " value can't be added to the scheme.");
    ++added;
  }
  level.values = all;
  return added;
}

int addSchemeRanges(SchemeLevel& level, const ConstantPtr& boundaries) {
  if (level.kind != PartitionKind::Range) throw RuntimeException("addRangePartitions needs a RANGE partition level.");
  LevelKeys have = levelKeys(level, level.values), fresh = levelKeys(level, boundaries);
  LevelKey last = have.key(have.size() - 1);
  VectorPtr all = level.values->getValue().as<Vector>();
  int added = 0;
  for (size_t i = 0; i < fresh.size(); ++i) {
    LevelKey key = fresh.key(i);
    if (key.null) throw RuntimeException("RANGE boundaries must not be null.");
    // Only the first boundary may repeat the last one. With a last boundary of 30, [30, 40, 50]
    // adds the ranges [30, 40) and [40, 50) and returns 2; a repeat further on fails the ascending
    // test below.
    if (i == 0 && key == last) continue;
    bool above = level.textual() ? key.text > last.text : key.number > last.number;
    if (!above) throw RuntimeException("New range boundaries must be ascending and above the last boundary.");
    if (!all->append(fresh.holder->get(static_cast<INDEX>(i))))
      throw RuntimeException("The boundaries can't be added to the scheme.");
    // Each accepted boundary becomes the one to beat, which keeps the whole scheme strictly
    // ascending, as the binary search over its boundaries requires.
    last = key;
    ++added;
  }
  level.values = all;
  return added;
}

}  // namespace vlm::storage
