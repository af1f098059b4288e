#include "engine/storage/backup/backup_store.h"

#include <algorithm>
#include <map>
#include <set>

#include "engine/storage/fs/file_copy.h"
#include "engine/storage/fs/files.h"
#include "engine/storage/fs/names.h"
#include "engine/storage/partitioned/database.h"
#include "engine/storage/partitioned/file_check.h"
#include "engine/storage/partitioned/meta_codec.h"
#include "engine/storage/partitioned/table_scanner.h"
#include "engine/storage/partitioned/table_store.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"

namespace vlm::storage::backup {

namespace backup_store_detail {

namespace fs = std::filesystem;

constexpr char kMagic[] = "VLMBK\x01";
constexpr char kBackupMeta[] = "_backup.meta";
constexpr char kTableMeta[] = "_table.meta";
constexpr char kDatabaseMeta[] = "_database.meta";

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace backup_store_detail

using namespace backup_store_detail;

std::string TableBackup::encode() const {
  // Version 1 holds one commit and time for the whole backup; version 2 adds each
  // file's, written only when partitions were taken at different commits, so that a
  // backup taken whole stays readable by builds that know version 1 only.
  bool uniform = std::all_of(files.begin(), files.end(), [&](const BackupFile& f) {
    return f.taken.seq == taken.seq && f.taken.at == taken.at;
  });
  MetaWriter w;
  w.i32(uniform ? 1 : 2);
  w.text(url);
  w.text(table);
  w.i64(taken.seq);
  w.i64(taken.at);
  CommitRecord record;
  record.seq = taken.seq;
  for (const BackupFile& f : files) record.added.push_back(f.file);
  w.text(encodeCommit(record));
  w.i32(static_cast<int>(files.size()));
  for (const BackupFile& f : files) {
    w.i64(f.bytes);
    w.i64(static_cast<long long>(f.crc));
  }
  if (!uniform)
    for (const BackupFile& f : files) {
      w.i64(f.taken.seq);
      w.i64(f.taken.at);
    }
  return w.framed(kMagic);
}

TableBackup TableBackup::decode(const std::string& bytes, const std::string& path) {
  MetaReader r = MetaReader::framed(bytes, kMagic, "backup metadata '" + path + "'");
  int version = r.i32();
  if (version != 1 && version != 2) r.fail("its format version " + std::to_string(version) + " is unknown");
  TableBackup b;
  b.url = r.text();
  b.table = r.text();
  b.taken.seq = r.i64();
  b.taken.at = r.i64();
  CommitRecord record = decodeCommit(r.text(), "backup metadata '" + path + "'");
  int n = r.i32();
  if (n != static_cast<int>(record.added.size())) r.fail("its file list is inconsistent");
  for (int i = 0; i < n; ++i) {
    BackupFile f;
    f.file = record.added[static_cast<size_t>(i)];
    // A backup holds every file under its partition's directory, none on a volume.
    if (!isTablePath(f.file.path, false)) r.fail("the file path '" + f.file.path + "' leaves the backup's directory");
    f.bytes = r.i64();
    long long crc = r.i64();
    if (f.bytes < 0 || crc < 0 || crc > 0xFFFFFFFFLL) r.fail("a file checksum is out of range");
    f.crc = static_cast<uint32_t>(crc);
    // Files are checked against these wherever they are read.
    f.file.bytes = f.bytes;
    f.file.crc = f.crc;
    f.taken = b.taken;
    b.files.push_back(std::move(f));
  }
  if (version == 2)
    for (BackupFile& f : b.files) {
      f.taken.seq = r.i64();
      f.taken.at = r.i64();
    }
  if (!r.atEnd()) r.fail("it has bytes after its end");
  return b;
}

TableVersionPtr TableBackup::version() const {
  auto v = std::make_shared<TableVersion>();
  v->seq = taken.seq;
  for (const BackupFile& f : files) v->files.push_back(std::make_shared<const DataFile>(f.file));
  return v;
}

Taken TableBackup::takenOf(const std::vector<std::string>& partitions) const {
  Taken latest;
  bool found = false;
  for (const BackupFile& f : files) {
    if (!inPartitions(f.file.partition, partitions)) continue;
    latest.seq = found ? std::max(latest.seq, f.taken.seq) : f.taken.seq;
    latest.at = found ? std::max(latest.at, f.taken.at) : f.taken.at;
    found = true;
  }
  return found ? latest : taken;
}

std::string databaseBackupDirectory(const fs::path& backupDir, const std::string& url) {
  return confinedFile(backupDir.string(), databaseNameOf(url));
}

std::string tableBackupDirectory(const fs::path& backupDir, const std::string& url, const std::string& table) {
  checkIdentifierName("table", table);
  return confinedFile(backupDir.string(), databaseNameOf(url) + "/" + table);
}

std::vector<std::string> backedUpTables(const fs::path& backupDir, const std::string& url) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(databaseBackupDirectory(backupDir, url), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (isIdentifierName(name) && exists((it->path() / kBackupMeta).string())) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TableBackup readBackup(const fs::path& backupDir, const std::string& url, const std::string& table) {
  std::string path = confinedFile(tableBackupDirectory(backupDir, url, table), kBackupMeta);
  if (!exists(path))
    throw RuntimeException("There is no backup of table '" + table + "' of database '" + url + "' in " + backupDir.string() + ".");
  return TableBackup::decode(readWholeFile(path), path);
}

DatabaseMeta readDatabaseMeta(const fs::path& backupDir, const std::string& url) {
  std::string path = confinedFile(databaseBackupDirectory(backupDir, url), kDatabaseMeta);
  if (!exists(path)) throw RuntimeException("There is no backup of database '" + url + "' in " + backupDir.string() + ".");
  return DatabaseMeta::decode(readWholeFile(path), path);
}

TableMeta readTableMeta(const fs::path& backupDir, const std::string& url, const std::string& table) {
  std::string path = confinedFile(tableBackupDirectory(backupDir, url, table), kTableMeta);
  if (!exists(path))
    throw RuntimeException("There is no backup of table '" + table + "' of database '" + url + "' in " + backupDir.string() + ".");
  return TableMeta::decode(readWholeFile(path), path);
}

BackupOutcome backupTable(const fs::path& backupDir, Database& database, TableStore& table,
                          const std::vector<std::string>& partitions, bool force) {
  const std::string& name = table.meta().name;
  std::string dbDir = databaseBackupDirectory(backupDir, database.url());
  std::string dir = tableBackupDirectory(backupDir, database.url(), name);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw RuntimeException("Can't create the backup directory '" + dir + "': " + ec.message() + ".");
  // What the backup holds already: files whose names match are the same bytes.
  TableBackup previous;
  if (exists(confinedFile(dir, kBackupMeta))) previous = readBackup(backupDir, database.url(), name);
  std::map<std::string, BackupFile> held;
  for (const BackupFile& f : previous.files) held[f.file.path] = f;
  // Superseded files stay while this process copies them.
  std::shared_ptr<void> pin = table.pinFiles();
  BackupOutcome outcome;
  TableBackup next;
  // A file that another process's compaction superseded since the version was taken
  // is gone: the copy starts again from the newer version, keeping what it copied.
  table.readLatest([&](const TableVersionPtr& version) {
    outcome = BackupOutcome();
    outcome.seq = version->seq;
    next = TableBackup();
    next.url = database.url();
    next.table = name;
    // Only the partitions this backup takes move to this commit: the others keep the
    // commit and time they were taken at, and so does the backup when it takes none.
    next.taken = previous.taken;
    Taken now{version->seq, Util::getEpochTime()};
    if (partitions.empty()) next.taken = now;
    for (const BackupFile& f : previous.files)
      if (!partitions.empty() && !inPartitions(f.file.partition, partitions)) next.files.push_back(f);
    for (const DataFilePtr& f : version->files) {
      if (!partitions.empty() && !inPartitions(f->partition, partitions)) continue;
      next.taken = now;
      BackupFile entry;
      entry.file = *f;
      entry.taken = now;
      // In the backup every file lies under its partition, wherever the table keeps it.
      entry.file.path = f->partition + "/" + fs::path(f->path).filename().string();
      std::string source = table.filePath(f->path), target = confinedFile(dir, entry.file.path);
      auto h = held.find(entry.file.path);
      bool intact = false;
      if (!force && h != held.end() && exists(target)) {
        // Held already: kept when its bytes still match their checksum.
        CopiedFile now = checksumFile(target);
        intact = now.bytes == h->second.bytes && now.crc == h->second.crc;
      }
      if (intact) {
        entry.bytes = h->second.bytes;
        entry.crc = h->second.crc;
      } else {
        CopiedFile copied;
        try {
          copied = copyFileDurably(source, target);
        } catch (const RuntimeException&) {
          if (!exists(source)) throw FileGoneException(source, "The file '" + source + "' is gone.");
          throw;
        }
        // A backup holds the committed bytes or nothing: a copy that differs from
        // what the commit recorded is of a damaged file.
        checkCopy(source, *f, copied);
        entry.bytes = copied.bytes;
        entry.crc = copied.crc;
        ++outcome.copied;
        outcome.bytes += copied.bytes;
        held[entry.file.path] = entry;  // a retry after a newer version keeps this copy
      }
      next.files.push_back(std::move(entry));
      ++outcome.files;
    }
  });
  // The directories of the copies, then the metadata (the backup's own last).
  std::set<std::string> directories;
  for (const BackupFile& f : next.files) directories.insert(fs::path(confinedFile(dir, f.file.path)).parent_path().string());
  for (const std::string& d : directories) syncDirectory(d);
  atomicReplaceFile(confinedFile(dbDir, kDatabaseMeta), database.meta().encode());
  atomicReplaceFile(confinedFile(dir, kTableMeta), table.meta().encode());
  atomicReplaceFile(confinedFile(dir, kBackupMeta), next.encode());
  // Files the backup no longer names go.
  std::set<std::string> kept;
  for (const BackupFile& f : next.files) kept.insert(f.file.path);
  for (const BackupFile& f : previous.files)
    if (!kept.count(f.file.path)) fs::remove(confinedFile(dir, f.file.path), ec);
  return outcome;
}

std::vector<FileProblem> checkBackup(const fs::path& backupDir, const std::string& url, const std::vector<std::string>& tables) {
  std::vector<FileProblem> problems;
  for (const std::string& table : tables) {
    std::string dir = tableBackupDirectory(backupDir, url, table);
    TableBackup b;
    try {
      b = readBackup(backupDir, url, table);
      readTableMeta(backupDir, url, table);
    } catch (const RuntimeException& e) {
      problems.push_back({table, "", kBackupMeta, "corrupted", 0, 0});
      continue;
    }
    for (const BackupFile& f : b.files) {
      FileProblem p{table, f.file.partition, f.file.path, "", static_cast<long long>(f.crc), 0};
      std::string path = confinedFile(dir, f.file.path);
      if (!exists(path)) {
        p.status = "missing";
        problems.push_back(p);
        continue;
      }
      CopiedFile actual = checksumFile(path);
      p.actual = static_cast<long long>(actual.crc);
      if (actual.crc != f.crc || actual.bytes != f.bytes) {
        p.status = "corrupted";
        problems.push_back(p);
      }
    }
  }
  return problems;
}

}  // namespace vlm::storage::backup
