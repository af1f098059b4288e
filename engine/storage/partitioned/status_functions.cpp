// Script functions that report and tend what the storage holds: the files, partitions
// and tables of the databases under the data root (getTabletsMeta, getChunksMeta,
// getTSDBMetaData, getPKEYMetaData, getTSDBDataStat, getChunkPath, getTablet), the
// in-memory caches (getOLAPCacheEngineStat, the symbol-base and index cache sizes,
// clearAllCache, clearAllTSDBSymbolBaseCache), compaction (triggerTSDBCompaction,
// enable/disableTSDBAsyncSorting and the compaction task tables) and flushes.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "engine/functions/registry.h"
#include "engine/functions/support/function_args.h"
#include "engine/runtime/storage_settings.h"
#include "engine/storage/datasource/data_source.h"
#include "engine/storage/fs/files.h"
#include "engine/storage/partitioned/database.h"
#include "engine/storage/partitioned/database_functions.h"
#include "engine/storage/partitioned/partition_admin.h"
#include "engine/storage/partitioned/partitioned_table.h"
#include "engine/storage/partitioned/result_columns.h"
#include "engine/storage/partitioned/scan_cache.h"
#include "engine/storage/partitioned/table_store.h"
#include "engine/storage/partitioned/table_writer.h"
#include "engine/storage/partitioned/task_log.h"
#include "engine/util/util.h"
#include "engine/values/symbol_base.h"

namespace vlm::storage::status_functions {

using namespace database_functions_detail;
using fnargs::optionalArg;
using fnargs::throwArgument;
namespace fs = std::filesystem;
namespace rc = result_columns;

// The texts double as filter values: fileRows and indexCacheTable compare them with the engine
// they are given, so a changed spelling here must be changed in their callers too. An engine kind
// other than Olap and Tsdb reads as PKEY.
const char* engineName(EngineKind e) { return e == EngineKind::Olap ? "OLAP" : e == EngineKind::Tsdb ? "TSDB" : "PKEY"; }

// Whether `text` matches a pattern in which % stands for any run of characters.
bool likeMatch(const std::string& text, const std::string& pattern) {
  // The match is greedy with one point of return: star is the place of the last % met, mark the
  // place in the text where the run it stands for ends. With "/a/b/a" and "%/a", the first "/a"
  // fits but text is left over, so the run grows a character at a time until mark is 4 and the
  // last "/a" ends both.
  size_t t = 0, p = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    // The test for % comes first so that a % in the pattern stays a wildcard even where the text
    // has a % at the same place.
    if (p < pattern.size() && pattern[p] != '%' && pattern[p] == text[t]) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '%') {
      // The run starts out empty. Only the latest % is remembered: what stands before it has
      // matched already, and a longer run for an earlier % could gain nothing.
      star = p++;
      mark = t;
    } else if (star != std::string::npos) {
      // Lets the run of the last % take one more character, then tries the rest of the pattern
      // again from just after it.
      p = star + 1;
      t = ++mark;
    } else {
      // A mismatch before the first %: the pattern must fit from the start of the text, so "b%"
      // does not match "ab".
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  // Pattern left over after trailing % signs means the text ended too early, as "ab" does for
  // "abc". An empty pattern fits only an empty text, which is why fileRows tests for one before it
  // asks.
  return p == pattern.size();
}

// The databases a status function looks at: the one given (a handle or a path), or
// every database under the data root.
std::vector<std::shared_ptr<Database>> databasesArg(const char* function, const ConstantPtr& v) {
  // A null handle means the argument was not given; a given one yields a list of exactly one
  // database.
  if (v) return {databaseArg(function, v, true)};
  std::vector<std::shared_ptr<Database>> out;
  // Opens each database found, so these reports also cover ones not yet in use, unlike
  // forOpenTables, which visits only what is already open.
  for (const std::string& url : Database::allUrls()) out.push_back(Database::open(url));
  return out;
}

// Asks with an error code so that a file that is gone or unreadable gives LONG_NULL for its size
// instead of ending the whole report with an exception. Whoever adds sizes up must leave that
// value out.
long long fileBytes(const std::string& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? LONG_NULL : static_cast<long long>(size);
}

// One row per file of the tables of `databases` (of `engine` only, when given).
struct FileRows {
  // The vectors run in parallel: entry i of each describes the same file. A new field has to be
  // filled in fileRows for each file, or the columns of the result differ in length.
  std::vector<std::string> urls, tables, chunks, partitions, files, ranges;
  std::vector<long long> rows, bytes, seqs;
};

// Gives one column's range as text, such as "qty: 3 .. 9". A question mark says the range is not
// known, while null says it is known but has no bounds.
std::string rangeText(const parquet::ColumnSpec& column, const parquet::ValueRange& r) {
  using K = parquet::ValueRange::Kind;
  // Must come before the switch, which would otherwise ask for the kind and bounds of a range that
  // is not known.
  if (!r.known()) return column.name + ": ?";
  auto shown = [&](long long v) {
    // Temporal columns keep their bounds as integers, so these are turned back into a value of the
    // column's type to read as a date or time rather than a bare count.
    return isTemporalType(column.type) ? Util::createTemporal(column.type, v)->getString() : std::to_string(v);
  };
  switch (r.kind()) {
    case K::Integer: return column.name + ": " + shown(r.minInteger()) + " .. " + shown(r.maxInteger());
    // std::to_string writes six decimals, so a bound of 0.5 shows as 0.500000.
    case K::Floating: return column.name + ": " + std::to_string(r.minFloating()) + " .. " + std::to_string(r.maxFloating());
    case K::Text: return column.name + ": " + r.minText() + " .. " + r.maxText();
    case K::None: break;
  }
  return column.name + ": null";
}

// Gathers the rows behind the file, chunk and table reports. A null engine, an empty table name
// and an empty pattern each mean no filter; a name that fits nothing gives no rows, not an error.
// Rows come grouped by database, then table, in the order of the version's file list, and the
// functions that total them rely on no order.
FileRows fileRows(const std::vector<std::shared_ptr<Database>>& databases, const char* engine, const std::string& tableName,
                  const std::string& chunkPattern) {
  FileRows out;
  for (const auto& db : databases) {
    // Both sides are character pointers in origin, so one is made a string to compare the text and
    // not the addresses.
    if (engine && std::string(engine) != engineName(db->meta().engine)) continue;
    for (const std::string& name : db->tableNames()) {
      if (!tableName.empty() && name != tableName) continue;
      std::shared_ptr<TableStore> store = db->table(name);
      // A file's ranges carry no column names: range i belongs to tracked column i, so the order
      // trackedColumns gives must be the one the ranges were stored in.
      std::vector<std::string> tracked = store->meta().trackedColumns();
      for (const DataFilePtr& f : store->version()->files) {
        std::string chunk = store->directory() + "/" + f->partition;
        // The pattern is held against the whole directory path, table directory included, so a
        // partition's name alone matches only with a % before it.
        if (!chunkPattern.empty() && !likeMatch(chunk, chunkPattern)) continue;
        std::string ranges;
        // Stops at the shorter of the two lists, so a file with fewer ranges than tracked columns
        // shows just those it has.
        for (size_t i = 0; i < tracked.size() && i < f->ranges.size(); ++i) {
          // Counts on each tracked name being a column of the table: columnIndex gives -1 for an
          // unknown one, which would index far outside the columns.
          const parquet::ColumnSpec& c = store->meta().columns[static_cast<size_t>(store->meta().columnIndex(tracked[i]))];
          // The separator goes before each range but the first, as in "day: 3 .. 5; sym: A .. C".
          ranges += (i ? "; " : "") + rangeText(c, f->ranges[i]);
        }
        out.urls.push_back(db->url());
        out.tables.push_back(name);
        out.chunks.push_back(chunk);
        out.partitions.push_back(f->partition);
        out.files.push_back(fs::path(f->path).filename().string());
        out.ranges.push_back(ranges);
        out.rows.push_back(f->rows);
        // The size is asked of the disk now, whereas rows and commit come from the table's
        // metadata, so it alone can be null.
        out.bytes.push_back(fileBytes(store->filePath(f->path)));
        out.seqs.push_back(f->seq);
      }
    }
  }
  return out;
}

// Names and columns are paired by position, so both lists must be changed together.
ConstantPtr fileTable(const FileRows& r) {
  return Util::createTable({"dbName", "tableName", "chunkPath", "partition", "fileName", "rows", "bytes", "commitSeq", "ranges"},
                           {rc::texts(r.urls), rc::texts(r.tables), rc::texts(r.chunks), rc::texts(r.partitions),
                            rc::texts(r.files), rc::longs(r.rows), rc::longs(r.bytes), rc::longs(r.seqs), rc::texts(r.ranges)});
}

// The first `top` rows of a table (all when top is absent or negative).
ConstantPtr firstRows(const char* function, const ConstantPtr& t, const ConstantPtr& top) {
  if (!top) return t;
  long long n = fnargs::integerParam(function, "top", top);
  // Also keeps the sub-table within the rows there are, and compares before n is narrowed to
  // INDEX. Of 5 rows, a top of 2 gives the first two, while 9 or -1 gives the table itself.
  if (n < 0 || n >= t->size()) return t;
  return static_cast<Table*>(t.get())->getSubTable(0, static_cast<INDEX>(n));
}

// An argument left out becomes the empty text that fileRows takes as no filter.
std::string textOr(const char* function, const char* param, const ConstantPtr& v) {
  return v ? textArg(function, param, v) : std::string();
}

// getTabletsMeta([chunkPath], [dbPath], [top=-1]): one row per file of every table.
ConstantPtr getTabletsMetaFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* fn = "getTabletsMeta";
  // The pattern is the first argument and the database the second, the reverse of what the other
  // reports might suggest. All files are gathered before top cuts the result, so a small top saves
  // no work.
  FileRows r = fileRows(databasesArg(fn, optionalArg(a, 1)), nullptr, "", textOr(fn, "chunkPath", optionalArg(a, 0)));
  ConstantPtr t = fileTable(r);
  return firstRows(fn, t, optionalArg(a, 2));
}

// getTSDBMetaData([dbPath], [tableName]) and getPKEYMetaData: the files of TSDB (PKEY)
// tables with their value ranges of partition and sort columns.
ConstantPtr engineFiles(const char* fn, const char* engine, std::vector<ConstantPtr>& a) {
  return fileTable(fileRows(databasesArg(fn, optionalArg(a, 0)), engine, textOr(fn, "tableName", optionalArg(a, 1)), ""));
}
ConstantPtr getTSDBMetaDataFn(Heap*, std::vector<ConstantPtr>& a) { return engineFiles("getTSDBMetaData", "TSDB", a); }
ConstantPtr getPKEYMetaDataFn(Heap*, std::vector<ConstantPtr>& a) { return engineFiles("getPKEYMetaData", "PKEY", a); }

// One row per partition (chunk) of the files given.
ConstantPtr chunkTable(const FileRows& r, bool withEngine, const std::vector<std::shared_ptr<Database>>& databases) {
  std::vector<std::string> urls, tables, chunks, partitions, engines;
  std::vector<long long> files, rows, bytes, seqs;
  std::map<std::string, size_t> rowOf;  // one row per database, table and partition
  for (size_t i = 0; i < r.files.size(); ++i) {
    // The size of urls before the row is added is the index that row will have; for a key already
    // there, emplace changes nothing and hands back the earlier index. The line breaks keep the
    // parts apart, so "a" with "bc" is not taken for "ab" with "c".
    auto [it, fresh] = rowOf.emplace(r.urls[i] + '\n' + r.tables[i] + '\n' + r.partitions[i], urls.size());
    if (fresh) {
      urls.push_back(r.urls[i]);
      tables.push_back(r.tables[i]);
      chunks.push_back(r.chunks[i]);
      partitions.push_back(r.partitions[i]);
      files.push_back(0);
      rows.push_back(0);
      bytes.push_back(0);
      seqs.push_back(0);
      // The databases must be those the file rows came from, each url once: a missing or repeated
      // one would put engines out of step with the other columns.
      for (const auto& db : databases)
        if (db->url() == r.urls[i]) engines.push_back(engineName(db->meta().engine));
    }
    size_t k = it->second;
    ++files[k];
    rows[k] += r.rows[i];
    // A size that could not be read counts as 0, since adding the null marker itself would ruin
    // the sum.
    bytes[k] += r.bytes[i] == LONG_NULL ? 0 : r.bytes[i];
    // Keeps the highest commit among the partition's files: commits 4, 9 and 7 give 9.
    seqs[k] = std::max(seqs[k], r.seqs[i]);
  }
  std::vector<std::string> names{"dbName", "tableName", "chunkPath", "partition", "files", "rows", "bytes", "commitSeq"};
  std::vector<ConstantPtr> columns{rc::texts(urls), rc::texts(tables), rc::texts(chunks), rc::texts(partitions),
                                   rc::longs(files), rc::longs(rows), rc::longs(bytes), rc::longs(seqs)};
  if (withEngine) {
    names.push_back("engine");
    columns.push_back(rc::texts(engines));
  }
  return Util::createTable(names, columns);
}

// getChunksMeta([chunkPath], [top=-1]): one row per partition of every table.
ConstantPtr getChunksMetaFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* fn = "getChunksMeta";
  // The list is kept in a variable because it is needed twice: to gather the files, and to look up
  // each partition's engine.
  std::vector<std::shared_ptr<Database>> databases = databasesArg(fn, ConstantPtr());
  ConstantPtr t = chunkTable(fileRows(databases, nullptr, "", textOr(fn, "chunkPath", optionalArg(a, 0))), true, databases);
  return firstRows(fn, t, optionalArg(a, 1));
}

// getTSDBDataStat([dbPath], [tableName]): per TSDB table, its partitions, files, rows
// and bytes.
ConstantPtr getTSDBDataStatFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* fn = "getTSDBDataStat";
  FileRows r = fileRows(databasesArg(fn, optionalArg(a, 0)), "TSDB", textOr(fn, "tableName", optionalArg(a, 1)), "");
  std::vector<std::string> urls, tables;
  std::vector<long long> partitions, files, rows, bytes;
  std::map<std::string, size_t> rowOf;
  std::set<std::string> seen;
  // Groups by table as chunkTable does by partition, with a set beside it to count distinct
  // partitions. A table without files has no row.
  for (size_t i = 0; i < r.files.size(); ++i) {
    auto [it, fresh] = rowOf.emplace(r.urls[i] + '\n' + r.tables[i], urls.size());
    if (fresh) {
      urls.push_back(r.urls[i]);
      tables.push_back(r.tables[i]);
      partitions.push_back(0);
      files.push_back(0);
      rows.push_back(0);
      bytes.push_back(0);
    }
    size_t k = it->second;
    // The insert succeeds only for the first file of a partition, so files in partitions A, A and
    // B count as 2 partitions and 3 files.
    if (seen.insert(r.urls[i] + '\n' + r.tables[i] + '\n' + r.partitions[i]).second) ++partitions[k];
    ++files[k];
    rows[k] += r.rows[i];
    bytes[k] += r.bytes[i] == LONG_NULL ? 0 : r.bytes[i];
  }
  return Util::createTable({"dbName", "tableName", "partitions", "files", "rows", "bytes"},
                           {rc::texts(urls), rc::texts(tables), rc::longs(partitions), rc::longs(files), rc::longs(rows),
                            rc::longs(bytes)});
}

// getChunkPath(ds): the directories of the partitions data sources read.
ConstantPtr getChunkPathFn(Heap*, std::vector<ConstantPtr>& a) {
  std::vector<std::string> out;
  for (const DataSourcePtr& ds : dataSourcesArg("getChunkPath", a[0])) {
    auto* t = dynamic_cast<const PartitionedTable*>(ds->table().get());
    // A source on some other kind of table gives one empty text. A source on a database table adds
    // one path per partition, so entries do not line up with sources one to one.
    if (!t) {
      out.push_back("");
      continue;
    }
    for (const std::string& p : t->partitions()) out.push_back(t->store()->directory() + "/" + p);
  }
  return rc::texts(out);
}

// getTablet(table, partition): the rows of partitions of a database table, in memory.
ConstantPtr getTabletFn(Heap*, std::vector<ConstantPtr>& a) {
  // The cast tells a database table from an in-memory one, which is a table too but has no
  // partitions to pick.
  auto* t = a[0]->isTable() ? dynamic_cast<PartitionedTable*>(a[0].get()) : nullptr;
  if (!t) throwArgument("getTablet", "getTablet: the first argument must be a database table.");
  std::vector<std::string> chosen =
      matchPartitions(t->database()->meta(), t->store()->meta(), *t->store()->version(), a[1]);
  // When nothing matches, the list gets one name meant to fit no partition, so that the table
  // below is still a limited one and is not built on an empty list.
  if (chosen.empty()) chosen.push_back("\x01none");
  // A second view of the same store, limited to the chosen partitions; the caller's table stays as
  // it is.
  PartitionedTable limited(t->database(), t->store(), chosen);
  return limited.getValue();
}

// Every loaded table with its database.
template <class Use>
void forOpenTables(Use&& use) {
  // Opens nothing by itself, so a table not loaded in this process is passed over. The references
  // are handed out for the length of the call and should not be kept beyond it.
  for (const auto& db : Database::openDatabases())
    for (const auto& store : db->openTables()) use(*db, *store);
}

long long symbolBaseBytes(const TablePtr& table) {
  long long bytes = 0;
  // The test of table in the condition makes a null table, one with nothing cached, count as 0
  // bytes.
  for (INDEX c = 0; table && c < table->columns(); ++c) {
    SymbolBasePtr base = table->getColumn(c)->getSymbolBase();
    if (!base) continue;
    // An estimate: the length of each symbol plus one string object, so a symbol of 3 characters
    // counts 35 where that object takes 32 bytes.
    for (int i = 0; i < base->size(); ++i) bytes += static_cast<long long>(base->getSymbol(i).size() + sizeof(std::string));
  }
  return bytes;
}

// getOLAPCacheEngineStat(): the tables read whole into memory (once per version) and
// those whose columns scans keep: the rows of the whole table (else of the longest kept
// column) and the bytes of every column kept, once.
ConstantPtr getOLAPCacheEngineStatFn(Heap*, std::vector<ConstantPtr>&) {
  std::vector<std::string> urls, tables, engines;
  std::vector<long long> seqs, rows, memory;
  forOpenTables([&](Database& db, TableStore& store) {
    long long seq = -1;
    // The call also sets seq to the version the cached table was read at, which may be older than
    // the current one; seq means nothing when no table comes back.
    TablePtr cached = store.cachedTable(seq);
    const ScanCache& kept = store.scanCache();
    long long bytes = kept.bytes();
    // A loaded table that keeps neither a whole copy nor scan columns is left out of the result.
    if (!cached && bytes == 0) return;
    urls.push_back(db.url());
    tables.push_back(store.meta().name);
    engines.push_back(engineName(db.meta().engine));
    seqs.push_back(cached ? seq : store.version()->seq);
    rows.push_back(cached ? cached->size() : kept.rows());
    for (INDEX c = 0; cached && c < cached->columns(); ++c) {
      ConstantPtr column = cached->getColumn(c);
      // The whole table may share columns with the scan cache, whose bytes are in the sum already.
      // With column A of 100 bytes in both and B of 50 only in the table, the result is 150, not
      // 250.
      if (!kept.holds(static_cast<const Vector*>(column.get()))) bytes += column->getAllocatedMemory();
    }
    memory.push_back(bytes);
  });
  return Util::createTable({"dbName", "tableName", "engine", "commitSeq", "rows", "memoryUsed"},
                           {rc::texts(urls), rc::texts(tables), rc::texts(engines), rc::longs(seqs), rc::longs(rows),
                            rc::longs(memory)});
}

long long cachedSymbolBytes(EngineKind engine) {
  long long bytes = 0;
  forOpenTables([&](Database& db, TableStore& store) {
    // Needed only to receive the version from cachedTable. Symbol bases count here only for tables
    // read whole, not for columns the scan cache alone keeps.
    long long seq;
    if (db.meta().engine == engine) bytes += symbolBaseBytes(store.cachedTable(seq));
  });
  return bytes;
}

ConstantPtr getOLAPCachedSymbolBaseMemSizeFn(Heap*, std::vector<ConstantPtr>&) {
  return Util::createLong(cachedSymbolBytes(EngineKind::Olap));
}
ConstantPtr getTSDBCachedSymbolBaseMemSizeFn(Heap*, std::vector<ConstantPtr>&) {
  return Util::createLong(cachedSymbolBytes(EngineKind::Tsdb));
}

// getLevelFileIndexCacheStatus() and getTSDBTableIndexCacheStatus(): the file lists
// (table versions) this process keeps in memory, per loaded table.
ConstantPtr indexCacheTable(const char* engine) {
  std::vector<std::string> urls, tables;
  std::vector<long long> files, memory;
  forOpenTables([&](Database& db, TableStore& store) {
    if (engine && std::string(engine) != engineName(db.meta().engine)) return;
    // Holding the pointer keeps this one version alive while its files are counted, even if a
    // commit gives the table a new one meanwhile.
    TableVersionPtr v = store.version();
    // An estimate from object sizes, text lengths and ranges; spare capacity and the allocator's
    // own overhead are not in it.
    long long bytes = sizeof(TableVersion);
    for (const DataFilePtr& f : v->files)
      bytes += static_cast<long long>(sizeof(DataFile) + f->path.size() + f->partition.size() +
                                      f->ranges.size() * sizeof(parquet::ValueRange));
    urls.push_back(db.url());
    tables.push_back(store.meta().name);
    files.push_back(static_cast<long long>(v->files.size()));
    memory.push_back(bytes);
  });
  return Util::createTable({"dbName", "tableName", "files", "memoryUsed"},
                           {rc::texts(urls), rc::texts(tables), rc::longs(files), rc::longs(memory)});
}
// Passes no engine, so the result lists the loaded tables of each engine, not OLAP ones alone.
ConstantPtr getLevelFileIndexCacheStatusFn(Heap*, std::vector<ConstantPtr>&) { return indexCacheTable(nullptr); }
ConstantPtr getTSDBTableIndexCacheStatusFn(Heap*, std::vector<ConstantPtr>&) { return indexCacheTable("TSDB"); }

// clearAllCache(): drops every table read whole into memory and the columns scans
// keep; the next read reads again.
ConstantPtr clearAllCacheFn(Heap*, std::vector<ConstantPtr>&) {
  // Visiting loaded tables is enough, as the caches live in their stores.
  forOpenTables([](Database&, TableStore& store) { store.clearCache(); });
  return Util::voidConstant();
}

// clearAllTSDBSymbolBaseCache(): drops the cached TSDB tables, and with them their
// symbol bases.
ConstantPtr clearAllTSDBSymbolBaseCacheFn(Heap*, std::vector<ConstantPtr>&) {
  forOpenTables([](Database& db, TableStore& store) {
    // PKEY tables keep their caches; only clearAllCache drops those.
    if (db.meta().engine == EngineKind::Tsdb) store.clearCache();
  });
  return Util::voidConstant();
}

// flushOLAPCache() / flushTSDBCache(): every commit is on disk when it returns; these
// sync the file system of the data root once more.
ConstantPtr flushFn(Heap*, std::vector<ConstantPtr>&) {
  std::string root = storage_settings::dataRoot();
  // Without a data root directory there is nothing to sync, which is not an error.
  if (!fs::is_directory(root)) return Util::voidConstant();
  FileHandle dir = openFile(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // syncfs takes a descriptor of anything on the file system, here the root directory, and writes
  // out all of that file system, so the time it takes also depends on data written by others.
  if (::syncfs(dir.get()) != 0) throwFileError("Syncing the file system of", root);
  return Util::voidConstant();
}

// triggerTSDBCompaction([dbPath], [tableName]): merges now the files of every partition
// of the TSDB and PKEY tables that has two or more; the number of partitions compacted.
ConstantPtr triggerTSDBCompactionFn(Heap*, std::vector<ConstantPtr>& a) {
  const char* fn = "triggerTSDBCompaction";
  // A table name without a database picks the tables of that name in all databases; one that
  // matches none leaves the count at 0.
  std::string only = textOr(fn, "tableName", optionalArg(a, 1));
  long long compacted = 0;
  for (const auto& db : databasesArg(fn, optionalArg(a, 0))) {
    if (db->meta().engine == EngineKind::Olap) continue;
    // The empty list passed on stands for all partitions of the table. Tables are compacted one
    // after another, and the call returns when the last is done.
    for (const std::string& name : db->tableNames())
      if (only.empty() || name == only) compacted += static_cast<long long>(TableWriter(*db->table(name)).compactPartitions({}));
  }
  return Util::createLong(compacted);
}

ConstantPtr enableTSDBAsyncSortingFn(Heap*, std::vector<ConstantPtr>&) {
  // The switch is static on TableWriter, so it holds for the whole process and not for one
  // database or table.
  TableWriter::deferCompaction(true);
  return Util::voidConstant();
}
ConstantPtr disableTSDBAsyncSortingFn(Heap*, std::vector<ConstantPtr>&) {
  TableWriter::deferCompaction(false);
  return Util::voidConstant();
}

ConstantPtr getTSDBCompactionTaskStatusFn(Heap*, std::vector<ConstantPtr>&) { return task_log::table("COMPACTION", "TSDB"); }
ConstantPtr getPKEYCompactionTaskStatusFn(Heap*, std::vector<ConstantPtr>&) { return task_log::table("COMPACTION", "PKEY"); }

// Each entry gives the script name, the function, the least and most arguments, and the parameter
// names in the order of the indexes the function reads. getChunkPath and getTablet read their
// arguments without a test, so their minimum counts must stay. The clearing, flushing and
// switching functions carry the command flag; triggerTSDBCompaction does not, as it returns a
// count.
const FunctionRegistrar registrars[] = {
    {"getTabletsMeta", getTabletsMetaFn, 0, 3, {"chunkPath", "dbPath", "top"}},
    {"getChunksMeta", getChunksMetaFn, 0, 2, {"chunkPath", "top"}},
    {"getTSDBMetaData", getTSDBMetaDataFn, 0, 2, {"dbPath", "tableName"}},
    {"getPKEYMetaData", getPKEYMetaDataFn, 0, 2, {"dbPath", "tableName"}},
    {"getTSDBDataStat", getTSDBDataStatFn, 0, 2, {"dbPath", "tableName"}},
    {"getChunkPath", getChunkPathFn, 1, 1, {"ds"}},
    {"getTablet", getTabletFn, 2, 2, {"table", "partition"}},
    {"getOLAPCacheEngineStat", getOLAPCacheEngineStatFn, 0, 0, {}},
    {"getOLAPCachedSymbolBaseMemSize", getOLAPCachedSymbolBaseMemSizeFn, 0, 0, {}},
    {"getTSDBCachedSymbolBaseMemSize", getTSDBCachedSymbolBaseMemSizeFn, 0, 0, {}},
    {"getLevelFileIndexCacheStatus", getLevelFileIndexCacheStatusFn, 0, 0, {}},
    {"getTSDBTableIndexCacheStatus", getTSDBTableIndexCacheStatusFn, 0, 0, {}},
    {"clearAllCache", clearAllCacheFn, 0, 0, {}, FunctionFlags::commandFn()},
    {"clearAllTSDBSymbolBaseCache", clearAllTSDBSymbolBaseCacheFn, 0, 0, {}, FunctionFlags::commandFn()},
    {"flushOLAPCache", flushFn, 0, 0, {}, FunctionFlags::commandFn()},
    {"flushTSDBCache", flushFn, 0, 0, {}, FunctionFlags::commandFn()},
    {"triggerTSDBCompaction", triggerTSDBCompactionFn, 0, 2, {"dbPath", "tableName"}},
    {"enableTSDBAsyncSorting", enableTSDBAsyncSortingFn, 0, 0, {}, FunctionFlags::commandFn()},
    {"disableTSDBAsyncSorting", disableTSDBAsyncSortingFn, 0, 0, {}, FunctionFlags::commandFn()},
    {"getTSDBCompactionTaskStatus", getTSDBCompactionTaskStatusFn, 0, 0, {}},
    {"getPKEYCompactionTaskStatus", getPKEYCompactionTaskStatusFn, 0, 0, {}},
};

// Keyed by script name, so a function added or renamed above needs the same change here.
const FunctionDescriptions descriptions{
    {"getTabletsMeta", "One row per data file of the database tables: partition, rows, bytes, commit and value ranges."},
    {"getChunksMeta", "One row per partition of the database tables: files, rows, bytes and last commit."},
    {"getTSDBMetaData", "The data files of TSDB tables with the value ranges of their partition and sort columns."},
    {"getPKEYMetaData", "The data files of PKEY tables with the value ranges of their partition and key columns."},
    {"getTSDBDataStat", "Per TSDB table: its partitions, files, rows and bytes on disk."},
    {"getChunkPath", "The directories of the partitions that data sources read."},
    {"getTablet", "The rows of partitions of a database table, in memory."},
    {"getOLAPCacheEngineStat", "The database tables this process keeps read whole in memory, with their size."},
    {"getOLAPCachedSymbolBaseMemSize", "Bytes of the symbol bases of OLAP tables kept in memory."},
    {"getTSDBCachedSymbolBaseMemSize", "Bytes of the symbol bases of TSDB tables kept in memory."},
    {"getLevelFileIndexCacheStatus", "The file lists of the loaded database tables, with the memory they take."},
    {"getTSDBTableIndexCacheStatus", "The file lists of the loaded TSDB tables, with the memory they take."},
    {"clearAllCache", "Drops the database tables kept in memory; the next read reads the files again."},
    {"clearAllTSDBSymbolBaseCache", "Drops the TSDB tables kept in memory, and their symbol bases."},
    {"flushOLAPCache", "Syncs the data root's file system (every commit is on disk when it returns)."},
    {"flushTSDBCache", "Syncs the data root's file system (every commit is on disk when it returns)."},
    {"triggerTSDBCompaction", "Merges now the files of every partition of TSDB and PKEY tables that has several."},
    {"enableTSDBAsyncSorting", "Appends to TSDB and PKEY tables leave compaction to triggerTSDBCompaction."},
    {"disableTSDBAsyncSorting", "Appends to TSDB and PKEY tables compact partitions again as they reach 16 files."},
    {"getTSDBCompactionTaskStatus", "The compactions of TSDB partitions this process ran, with their outcome."},
    {"getPKEYCompactionTaskStatus", "The compactions of PKEY partitions this process ran, with their outcome."},
};

}  // namespace vlm::storage::status_functions
