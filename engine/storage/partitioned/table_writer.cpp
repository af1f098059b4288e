/*
 * Carries out the writes of a partitioned table: appending, replacing, truncating, merging small
 * files, and moving, dropping or restoring partitions. An operation opens a TableWriteScope, which
 * locks the table and fixes the base version, prepares any new files, and calls commit, which logs
 * the record before it publishes the version; compact instead works inside its caller's scope.
 * Files that a commit removes are retired only after it. When preparing files or committing
 * throws, the new files are deleted again, while retention and compaction after an append run
 * through runAfterCommit, so their failure does not undo the append.
 */
#include "engine/storage/partitioned/table_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <numeric>
#include <map>
#include <set>
#include <unordered_map>

#include "engine/runtime/blocking_region.h"
#include "engine/sql/row_order.h"
#include "engine/storage/fs/crc32c.h"
#include "engine/storage/fs/file_copy.h"
#include "engine/storage/fs/files.h"
#include "engine/storage/fs/names.h"
#include "engine/storage/parquet/file_writer.h"
#include "engine/storage/partitioned/file_check.h"
#include "engine/storage/partitioned/database.h"
#include "engine/storage/partitioned/table_scanner.h"
#include "engine/storage/partitioned/task_log.h"
#include "engine/tables/basic_table.h"
#include "engine/util/util.h"
#include "engine_support/logger.h"
#include "engine_support/memory_budget.h"

namespace vlm::storage {

namespace table_writer_detail {

namespace fs = std::filesystem;

// Above this many files an append syncs the file system once instead of each file.
constexpr size_t kSyncEachFileUpTo = 8;
// A dimension table has no partition levels, so append puts all its rows into this one directory,
// with an empty list of parts.
constexpr char kDimensionPartition[] = "dim";

// Sequence 7 and file 2 give "part-000000000007-0002.parquet". The widths are minimums, so larger
// numbers lengthen the name instead of being cut, and the buffer has room for the longest one.
// Within a commit k keeps the names apart, between commits seq does.
std::string fileName(long long seq, int k) {
  char name[64];
  std::snprintf(name, sizeof(name), "part-%012lld-%04d.parquet", seq, k);
  return name;
}

// The appended values as columns of the table's types (the table's own conversions
// and messages), in vectors this append owns.
std::vector<VectorPtr> preparedColumns(const TableMeta& meta, const std::vector<ConstantPtr>& values) {
  std::vector<std::string> names;
  std::vector<int> types, scales;
  for (const parquet::ColumnSpec& c : meta.columns) {
    names.push_back(c.name);
    types.push_back(c.type);
    scales.push_back(c.scale);
  }
  TablePtr staging = Util::createTable(names, types, 0, 0, scales);
  // The staging table gets a list of its own, so the caller's list of values is not changed by the
  // append.
  std::vector<ConstantPtr> copy = values;
  INDEX inserted = 0;
  std::string error;
  if (!staging->append(copy, inserted, error)) throw RuntimeException(error);
  std::vector<VectorPtr> columns;
  for (INDEX i = 0; i < staging->columns(); ++i) columns.push_back(staging->getColumn(i).as<Vector>());
  return columns;
}

// The same row list is applied to each column, so the values of a row stay together, in the order
// the list gives.
std::vector<VectorPtr> rowsOf(const std::vector<VectorPtr>& columns, const std::vector<INDEX>& rows) {
  std::vector<VectorPtr> out;
  for (const VectorPtr& c : columns) out.push_back(c->getByIndices(rows.data(), static_cast<INDEX>(rows.size())));
  return out;
}

// The result is ignored because the clean-up lists may name files that were never created or have
// since been renamed.
void removeQuietly(const std::string& path) { std::remove(path.c_str()); }

}  // namespace table_writer_detail

using namespace table_writer_detail;

// The inner handler logs what went wrong; the outer one takes exceptions of other types and a
// failure of the logging itself. Without it, such an exception would leave a noexcept function and
// end the process.
void runAfterCommit(const TableStore& store, const char* work, const std::function<void()>& run) noexcept {
  try {
    memory_budget::CountOnly unrefused;
    try {
      run();
    } catch (const std::exception& e) {
      log_inst.print(LOG_WARNING, work, " of table '", store.meta().name, "' of database '", store.database().url(),
                     "' after a commit failed (a later write does it again): ", e.what());
    }
  } catch (...) {
    // Not even the warning could be written: the commit stands all the same.
  }
}

INDEX TableStore::append(const std::vector<ConstantPtr>& values, bool compact) {
  // The writer's scope ends inside this call, so the retention work below starts after the append
  // has let go of the table.
  INDEX rows = TableWriter(*this).append(values, compact);
  // Partitions past the database's retention go as data arrives.
  if (rows > 0) runAfterCommit(*this, "Dropping the partitions past the retention", [this] { applyRetention(); });
  return rows;
}

INDEX TableStore::replace(const std::vector<ConstantPtr>& values) {
  // The flags ask for compaction and for replacement. With no rows to write, append truncates the
  // table and returns 0, and the retention step is skipped.
  INDEX rows = TableWriter(*this).append(values, true, true);
  if (rows > 0) runAfterCommit(*this, "Dropping the partitions past the retention", [this] { applyRetention(); });
  return rows;
}

void TableStore::truncate() { TableWriter(*this).truncate(); }

// Lets the constructor run the check from its initializer list: if checkLive throws, the
// constructor's body does not run, and the log is neither refreshed nor opened.
Database& TableWriteScope::liveDatabase(TableStore& store) {
  store.checkLive();
  return store.database();
}

TableWriteScope::TableWriteScope(TableStore& store)
    : store_(store), mutex_(lockBlocking(store.writerMutex_)), database_(liveDatabase(store)) {
  // Another process may have committed since this one last looked.
  store_.publish(store_.log_.refresh(store_.version()));
  store_.log_.openForWriting();
  // Taken after the refresh, so that the base includes commits of other processes and base->seq +
  // 1 is the next free number.
  base_ = store_.version();
}

// A destructor's body runs before the members are destroyed, so the log is closed while mutex_ is
// still held.
TableWriteScope::~TableWriteScope() { store_.log_.closeForWriting(); }

// The order matters: if appending to the log throws, publish is not reached and readers stay on
// the old version. The caller must hold a TableWriteScope and pass the version the record was
// built on.
TableVersionPtr TableWriter::commit(const TableVersionPtr& base, const CommitRecord& record) {
  TableVersionPtr next = applyCommit(base, record);
  store_.log_.append(record, *next);
  store_.publish(next);
  return next;
}

// Writes one Parquet file under a temporary name and returns its entry, whose path is already the
// final one; the caller has to do the rename. The partition's directory must exist. With sync
// false, the caller must make the data durable by other means, as append does with syncfs.
DataFile TableWriter::writeFile(const std::string& partition, const std::vector<LevelPart>& parts,
                                const std::vector<VectorPtr>& columns, long long seq, int k, bool sync,
                                std::vector<std::string>& written) {
  const TableMeta& meta = store_.meta();
  std::string dir = store_.directory() + "/" + partition;
  std::string name = fileName(seq, k);
  std::string temporary = dir + "/." + name + ".tmp";
  parquet::FileWriteOptions options;
  options.tableName = meta.name;
  options.encodings = meta.encodings;
  // Noted before the file is opened, so that a failure halfway through writing still leaves the
  // name in the caller's clean-up list.
  written.push_back(temporary);
  // A failed write does not use up its sequence number, so a later one may come to the same name;
  // O_TRUNC then discards whatever is left there.
  FileHandle file = openFile(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
  DataFile entry;
  // The default of -1 means "not recorded", so the count has to start from 0 before the sizes of
  // the chunks are added.
  entry.bytes = 0;
  parquet::WrittenFile info = parquet::writeParquet(meta.columns, columns, options, [&](const char* p, size_t n) {
    writeFully(file.get(), p, n, temporary);
    // The CRC is carried from chunk to chunk, which gives the checksum of the whole file without
    // reading it back.
    entry.crc = crc32c(p, n, entry.crc);
    entry.bytes += static_cast<long long>(n);
  });
  if (sync) syncFile(file.get(), temporary);
  file.close();
  entry.path = partition + "/" + name;
  entry.partition = partition;
  entry.rows = info.rows;
  entry.seq = seq;
  entry.parts = parts;
  // The writer reports a range for each column of the table; only those of the tracked columns are
  // kept, in the order trackedColumns gives.
  for (const std::string& c : meta.trackedColumns()) entry.ranges.push_back(info.ranges[static_cast<size_t>(meta.columnIndex(c))]);
  return entry;
}

// Converts, routes and sorts the rows before taking the scope, so bad input is refused early and
// the table is locked only for writing files and committing. One file is written per partition
// touched, and all of them enter the table in a single commit.
INDEX TableWriter::append(const std::vector<ConstantPtr>& values, bool compactTouched, bool replace) {
  const TableMeta& meta = store_.meta();
  const DatabaseMeta& dbMeta = store_.database().meta();
  std::vector<VectorPtr> columns = preparedColumns(meta, values);
  INDEX rows = columns.empty() ? 0 : columns[0]->size();
  if (rows == 0) {
    // truncate opens its own scope, which is possible here because this method has not opened one
    // yet.
    if (replace) truncate();
    return 0;
  }

  // Rows per partition, in the order partitions first appear.
  std::vector<std::string> partitionDirs;
  // The three lists run in parallel: index p means the same partition in each of them, and later
  // also in record.added and in the file's number.
  std::vector<std::vector<LevelPart>> partitionParts;
  std::vector<std::vector<INDEX>> partitionRows;
  if (meta.dimension) {
    partitionDirs.push_back(kDimensionPartition);
    partitionParts.emplace_back();
    partitionRows.emplace_back(static_cast<size_t>(rows));
    std::iota(partitionRows[0].begin(), partitionRows[0].end(), 0);
  } else {
    std::vector<LevelRouting> routes;
    for (size_t l = 0; l < dbMeta.levels.size(); ++l) {
      const std::string& column = meta.partitionColumns[l];
      routes.push_back(routeLevel(dbMeta.levels[l], columns[static_cast<size_t>(meta.columnIndex(column))], column,
                                  dbMeta.directoryKey(column)));
    }
    // A row's partition: its slots on every level as one number.
    std::vector<long long> stride(routes.size(), 1);
    // With 3 parts on level 0 and 4 on level 1 the strides are 1 and 3, so slots 2 and 1 give 2 +
    // 3 = 5. Slots are smaller than the number of parts on their level, so different combinations
    // get different codes.
    for (size_t l = 1; l < routes.size(); ++l) stride[l] = stride[l - 1] * static_cast<long long>(routes[l - 1].parts.size());
    std::unordered_map<long long, size_t> partitionOf;
    for (INDEX r = 0; r < rows; ++r) {
      long long code = 0;
      for (size_t l = 0; l < routes.size(); ++l) code += stride[l] * routes[l].slotOfRow[r];
      // The map's value is the partition's index in the three lists. It is taken as the current
      // size, so the lists must grow by one exactly when the code is new.
      auto [it, fresh] = partitionOf.try_emplace(code, partitionDirs.size());
      if (fresh) {
        std::string dir;
        std::vector<LevelPart> parts;
        for (size_t l = 0; l < routes.size(); ++l) {
          int slot = routes[l].slotOfRow[r];
          dir += (l ? "/" : "") + routes[l].directories[slot];
          parts.push_back(routes[l].parts[slot]);
        }
        partitionDirs.push_back(dir);
        partitionParts.push_back(std::move(parts));
        partitionRows.emplace_back();
      }
      partitionRows[it->second].push_back(r);
    }
  }

  // TSDB and PKEY files are sorted by the sort columns (stably: later rows stay later).
  if (dbMeta.engine != EngineKind::Olap && !meta.sortColumns.empty()) {
    std::vector<ConstantPtr> keys;
    for (const std::string& c : meta.sortColumns) keys.push_back(columns[static_cast<size_t>(meta.columnIndex(c))]);
    sql::RowOrder order(keys, std::vector<bool>(keys.size(), true), rows);
    // Only row numbers are sorted, within each partition; rowsOf gathers the column values in that
    // order later.
    for (auto& p : partitionRows) order.sort(p.begin(), p.end());
  }

  TableWriteScope scope(store_);
  TableVersionPtr base = scope.base();
  long long seq = base->seq + 1;
  // Up to 8 partitions sync their files and directories one by one; from 9 on, a single syncfs
  // takes the place of all those calls.
  bool syncEach = partitionDirs.size() <= kSyncEachFileUpTo;
  // What to remove if the append fails before it commits: the files written and the
  // partition directories made, so that a refused append leaves nothing behind.
  std::vector<std::string> written;
  std::set<std::string> created;
  auto removeWritten = [&] {
    for (const std::string& f : written) removeQuietly(f);
    // The error code overload keeps remove from throwing, and a directory that is not empty stays.
    // A parent's path sorts before its children's, so walking the set backwards meets the children
    // first.
    std::error_code ec;
    for (auto d = created.rbegin(); d != created.rend(); ++d) fs::remove(*d, ec);  // innermost first
  };
  CommitRecord record;
  record.seq = seq;
  try {
    std::set<std::string> directories;
    for (size_t p = 0; p < partitionDirs.size(); ++p) {
      // Create the partition's directories, remembering the new ones.
      fs::path dir = fs::path(store_.directory()) / partitionDirs[p];
      std::vector<fs::path> chain;
      // Climbs from the partition's directory to the first one that exists. This has to happen
      // before create_directories, after which new and old directories look alike.
      for (fs::path d = dir; d != fs::path(store_.directory()) && !fs::exists(d); d = d.parent_path()) chain.push_back(d);
      fs::create_directories(dir);
      for (const fs::path& d : chain) created.insert(d.string());
      directories.insert(dir.string());
      // When a single partition takes all rows in their original order, the prepared columns are
      // used directly and no copy is made. The order has to be tested too, because sorting may
      // have rearranged the row numbers.
      std::vector<VectorPtr> part = partitionRows.size() == 1 && static_cast<INDEX>(partitionRows[0].size()) == rows &&
                                            std::is_sorted(partitionRows[0].begin(), partitionRows[0].end())
                                        ? columns
                                        : rowsOf(columns, partitionRows[p]);
      record.added.push_back(writeFile(partitionDirs[p], partitionParts[p], part, seq, static_cast<int>(p), syncEach, written));
    }
    // Files are renamed before they are synced: until the commit record is durable
    // they are not part of the table, and a crash leaves them to the clean-up.
    for (size_t p = 0; p < record.added.size(); ++p) {
      std::string dir = store_.directory() + "/" + partitionDirs[p];
      std::string final = store_.directory() + "/" + record.added[p].path;
      std::string temporary = dir + "/." + fileName(seq, static_cast<int>(p)) + ".tmp";
      if (std::rename(temporary.c_str(), final.c_str()) != 0) throwFileError("Renaming", temporary);
      // The temporary name stays in the list as well, which does no harm, since removing a missing
      // file is ignored.
      written.push_back(final);
    }
    if (syncEach) {
      // New directories are durable once their parents are synced.
      for (const std::string& d : created) directories.insert(fs::path(d).parent_path().string());
      for (const std::string& d : directories) syncDirectory(d);
    } else {
      // One sync of the file system covers every file and directory written.
      FileHandle any = openFile(store_.directory(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (::syncfs(any.get()) != 0) throwFileError("Syncing the file system of", store_.directory());
    }
  } catch (...) {
    removeWritten();
    throw;
  }
  // Replacing, the same commit removes every file the table had.
  if (replace)
    for (const DataFilePtr& f : base->files) record.removed.push_back(f->path);
  // Declared outside the try block because the compactions after the commit continue from this
  // version.
  TableVersionPtr next;
  try {
    next = commit(base, record);
  } catch (...) {
    removeWritten();
    throw;
  }
  store_.retireFiles(record.removed);
  // Partitions that reached the compaction threshold are merged in a further commit.
  if (!compactTouched || (dbMeta.engine != EngineKind::Olap && compactionDeferred())) return rows;
  // Each merge builds on the version the previous one returned. If a merge throws, the assignment
  // to next does not happen, and the next partition continues from the last version that was
  // assigned.
  std::set<std::string> touched(partitionDirs.begin(), partitionDirs.end());
  for (const std::string& partition : touched)
    runAfterCommit(store_, "Compacting", [&] { next = compact(next, partition); });
  return rows;
}

// Returns the version unchanged when there are fewer than atLeast files to merge, or fewer than
// two; otherwise commits the merge and returns the new version. The caller must hold the scope,
// and version must be the current one.
TableVersionPtr TableWriter::compact(TableVersionPtr version, const std::string& partition, size_t atLeast) {
  // The partition's small files at its end (in commit order); the full files before
  // them stay as they are, so a partition's rows are rewritten about once, and the
  // merged files take the place of the ones they replace.
  std::vector<DataFilePtr> files;
  for (const DataFilePtr& f : version->files)
    if (f->partition == partition) files.push_back(f);
  // Walks back from the newest file and stops at the first full one. With sizes small, full,
  // small, small it stops at index 2, so the last two are merged and the first small file stays.
  // applyCommit adds new files at the end, so replacing only the partition's last files keeps its
  // order.
  size_t first = files.size();
  while (first > 0 && files[first - 1]->rows < kCompactedRows) --first;
  files.erase(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(first));
  if (files.size() < atLeast || files.size() < 2) return version;
  task_log::Task task;
  task.kind = "COMPACTION";
  task.url = store_.database().url();
  task.table = store_.meta().name;
  task.partition = partition;
  EngineKind engine = store_.database().meta().engine;
  task.engine = engine == EngineKind::Olap ? "OLAP" : engine == EngineKind::Tsdb ? "TSDB" : "PKEY";
  long long id = task_log::start(task);
  std::vector<std::string> written;
  CommitRecord record;
  record.seq = version->seq + 1;
  long long rows = 0;
  try {
    // OLAP rows keep their order: a run of files at a time becomes one file of about
    // kCompactedRows rows, so a compaction holds one such run, whatever the partition's
    // size. TSDB and PKEY files merge by key all at once.
    size_t begin = 0;
    while (begin < files.size()) {
      // For OLAP, files are taken until the run reaches kCompactedRows: three files of 0.6, 0.6
      // and 0.3 times that number form a run of the first two and a run of the third. Other
      // engines take all files in one run.
      size_t end = begin;
      long long runRows = 0;
      while (end < files.size() && (engine != EngineKind::Olap || runRows < kCompactedRows)) runRows += files[end++]->rows;
      std::vector<DataFilePtr> run(files.begin() + static_cast<std::ptrdiff_t>(begin), files.begin() + static_cast<std::ptrdiff_t>(end));
      std::vector<VectorPtr> columns = TableScanner(store_).readPartition(run);
      int k = static_cast<int>(record.added.size());
      // The files belong to one partition, so the parts of the first describe the merged file too.
      // The number of files added so far serves as k and keeps the names of the runs apart.
      record.added.push_back(writeFile(partition, files.front()->parts, columns, record.seq, k, true, written));
      // Releases the rows before the next run is read, so that two runs are not held at once.
      columns.clear();
      std::string final = store_.directory() + "/" + record.added.back().path;
      if (std::rename(written.back().c_str(), final.c_str()) != 0) throwFileError("Renaming", written.back());
      // writeFile put the temporary name last in the list; after the rename it is replaced, so the
      // clean-up deletes the file under its present name.
      written.back() = final;
      rows += record.added.back().rows;
      // The buffers of these rows serve no later allocation of their size: give them
      // back rather than keep them resident.
      memory_budget::releaseRetained();
      begin = end;
    }
    syncDirectory(store_.directory() + "/" + partition);
    for (const DataFilePtr& f : files) record.removed.push_back(f->path);
    // If commit throws, version keeps its old value, and the handler below deletes the merged
    // files; the inputs are untouched, as they are retired only after the try block.
    version = commit(version, record);
  } catch (const std::exception& e) {
    for (const std::string& f : written) removeQuietly(f);
    task_log::finish(id, static_cast<long long>(files.size()), 0, 0, 0, e.what());
    throw;
  }
  task_log::finish(id, static_cast<long long>(files.size()), rows, 0, record.seq, "");
  // The superseded files go; readers that mapped them keep reading.
  store_.retireFiles(record.removed);
  return version;
}

// Copies the files of each partition to volume k and commits partition by partition, so a failure
// leaves the partitions already moved in place. k must be a valid index into the database's
// volumes. Returns the number of files moved, not of partitions.
size_t TableWriter::moveToVolume(const std::vector<std::string>& partitions, size_t k) {
  TableWriteScope scope(store_);
  TableVersionPtr version = scope.base();
  std::string volume = store_.volumeDirectory(k), root = store_.database().meta().volumes[k];
  size_t moved = 0;
  for (const std::string& partition : partitions) {
    CommitRecord record;
    record.seq = version->seq + 1;
    std::vector<std::string> written;
    try {
      for (const DataFilePtr& f : version->files) {
        size_t onVolume;
        std::string rest;
        // Files that already carry a volume mark are skipped, whichever volume it names, so
        // repeating a move does nothing and files are not moved from one volume to another.
        if (f->partition != partition || f->path.empty() || splitVolumePath(f->path, onVolume, rest)) continue;
        DataFile entry = *f;
        // Only the path changes: on volume 2, "a/f" becomes "@2/a/f", while the rows, ranges and
        // original seq come along from the copied entry.
        entry.path = "@" + std::to_string(k) + "/" + f->path;
        std::string source = store_.filePath(f->path), target = store_.filePath(entry.path);
        written.push_back(target);
        CopiedFile copied = copyFileDurably(source, target);
        checkCopy(source, *f, copied);
        // An entry that had no recorded size and checksum gains them here, from the copy.
        entry.bytes = copied.bytes;
        entry.crc = copied.crc;
        record.removed.push_back(f->path);
        record.added.push_back(std::move(entry));
      }
      // The copies and the directories up to the volume are durable before the commit
      // names them; until then a crash leaves them to the clean-up.
      if (!written.empty())
        for (fs::path d = fs::path(written.front()).parent_path(); d.string().size() >= root.size(); d = d.parent_path())
          syncDirectory(d.string());
    } catch (...) {
      for (const std::string& f : written) removeQuietly(f);
      throw;
    }
    // With nothing to move there is no commit and no task entry, and version->seq stays free for
    // the next partition.
    if (record.added.empty()) continue;
    task_log::Task task;
    task.kind = "MOVE";
    task.url = store_.database().url();
    task.table = store_.meta().name;
    task.partition = partition;
    task.directory = volume;
    long long id = task_log::start(task);
    try {
      // The next partition builds its record on the version returned here, so its sequence number
      // follows on.
      version = commit(version, record);
    } catch (const std::exception& e) {
      for (const std::string& f : written) removeQuietly(f);
      task_log::finish(id, 0, 0, 0, 0, e.what());
      throw;
    }
    task_log::finish(id, static_cast<long long>(record.added.size()), 0, 0, record.seq, "");
    // The originals go once the commit names the copies.
    store_.retireFiles(record.removed);
    moved += record.added.size();
  }
  return moved;
}

// An empty list means the whole table. Returns how many partitions were really merged, which may
// be fewer than were looked at.
size_t TableWriter::compactPartitions(const std::vector<std::string>& partitions, size_t atLeast) {
  TableWriteScope scope(store_);
  TableVersionPtr version = scope.base();
  size_t compacted = 0;
  // The names are collected before merging begins, because each merge replaces version and with it
  // the file list; seen keeps a partition from being listed twice.
  std::vector<std::string> all;
  std::set<std::string> seen;
  for (const DataFilePtr& f : version->files)
    if ((partitions.empty() || inPartitions(f->partition, partitions)) && seen.insert(f->partition).second)
      all.push_back(f->partition);
  for (const std::string& p : all) {
    long long before = version->seq;
    version = compact(version, p, atLeast);
    // compact returns the same version when there was too little to merge, so a changed sequence
    // number shows that it committed.
    if (version->seq != before) ++compacted;
  }
  return compacted;
}

// Removes the matching partitions in one commit and returns the number of files removed; if none
// match, nothing is committed.
size_t TableWriter::dropPartitions(const std::vector<std::string>& partitions) {
  TableWriteScope scope(store_);
  TableVersionPtr base = scope.base();
  CommitRecord record;
  record.seq = base->seq + 1;
  std::set<std::string> emptied;
  for (const DataFilePtr& f : base->files)
    if (inPartitions(f->partition, partitions)) {
      record.removed.push_back(f->path);
      emptied.insert(f->partition);
    }
  if (record.removed.empty()) return 0;
  commit(base, record);
  store_.retireFiles(record.removed);
  // Emptied directories go too, innermost first; a directory that still holds
  // something stays.
  for (const std::string& partition : emptied) {
    // For partition "a/b" this tries a/b and then a, and stops before the table's own directory.
    // The first directory that is not removed ends the climb, since its parents cannot be empty
    // then.
    std::error_code ec;
    for (fs::path d = fs::path(store_.directory()) / partition; d != fs::path(store_.directory()); d = d.parent_path())
      if (!fs::remove(d, ec)) break;
  }
  return record.removed.size();
}

void TableWriter::truncate() {
  TableWriteScope scope(store_);
  TableVersionPtr base = scope.base();
  // An empty table is left alone, so truncating twice does not write a second record.
  if (base->files.empty()) return;
  CommitRecord record;
  record.seq = base->seq + 1;
  for (const DataFilePtr& f : base->files) record.removed.push_back(f->path);
  commit(base, record);
  store_.retireFiles(record.removed);
}

// Copies the given files into the table and, in the same commit, removes what the listed
// partitions held, so readers see either the old contents or the restored ones. Returns the number
// of files added.
size_t TableWriter::restoreFiles(const std::vector<std::string>& partitions, const std::vector<DataFile>& files,
                                 const std::string& sourceDirectory) {
  TableWriteScope scope(store_);
  TableVersionPtr base = scope.base();
  CommitRecord record;
  record.seq = base->seq + 1;
  std::vector<std::string> written;
  std::set<std::string> directories;
  try {
    for (size_t k = 0; k < files.size(); ++k) {
      DataFile entry = files[k];
      // Files get new names from this commit's sequence number and their position in the list, so
      // they do not depend on the names at the source. The path is built from the partition alone,
      // so a volume mark in the source path is dropped and the file lands in the table's own
      // directory.
      entry.path = entry.partition + "/" + fileName(record.seq, static_cast<int>(k));
      entry.seq = record.seq;
      std::string source = confinedFile(sourceDirectory, files[k].path);
      std::string target = confinedFile(store_.directory(), entry.path);
      // Listed before the copy starts, so that a partial target is deleted on failure too.
      written.push_back(target);
      CopiedFile copied = copyFileDurably(source, target);
      checkCopy(source, files[k], copied);
      entry.bytes = copied.bytes;
      entry.crc = copied.crc;
      // Collects the directories from the file's own up to and including the table's, since any of
      // them may be new; the set lets shared parents be synced once.
      for (fs::path d = fs::path(target).parent_path(); d != fs::path(store_.directory()).parent_path(); d = d.parent_path())
        directories.insert(d.string());
      record.added.push_back(std::move(entry));
    }
    for (const std::string& d : directories) syncDirectory(d);
  } catch (...) {
    for (const std::string& f : written) removeQuietly(f);
    throw;
  }
  for (const DataFilePtr& f : base->files)
    if (inPartitions(f->partition, partitions)) record.removed.push_back(f->path);
  // A restore without files still commits if the listed partitions hold some, which empties them;
  // only when there is nothing to add or remove is the commit left out.
  if (record.added.empty() && record.removed.empty()) return 0;
  try {
    commit(base, record);
  } catch (...) {
    for (const std::string& f : written) removeQuietly(f);
    throw;
  }
  // Retired only once the commit has succeeded, so a failed restore leaves the files of the base
  // version in place.
  store_.retireFiles(record.removed);
  return record.added.size();
}

}  // namespace vlm::storage
