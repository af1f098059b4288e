#include "engine/storage/partitioned/table_scanner.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <numeric>

#include "engine/parallel/parallel.h"
#include "engine/storage/parquet/file_reader.h"
#include "engine/storage/partitioned/database.h"
#include "engine/storage/partitioned/duplicate_merge.h"
#include "engine/storage/partitioned/file_check.h"
#include "engine/storage/partitioned/file_pruning.h"
#include "engine/util/util.h"
#include "engine_support/memory_budget.h"

namespace vlm::storage {

namespace table_scanner_detail {

void addOnce(std::vector<std::string>& names, const std::string& n) {
  if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
}

// Files grouped by partition (partitions in order of their first file), each group in
// commit order; `ends` receives the row count at the end of each group.
std::vector<DataFilePtr> groupByPartition(const std::vector<DataFilePtr>& files, std::vector<INDEX>& ends) {
  std::map<std::string, size_t> groupOf;
  std::vector<std::vector<DataFilePtr>> groups;
  for (const DataFilePtr& f : files) {
    auto [it, fresh] = groupOf.emplace(f->partition, groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(f);
  }
  std::vector<DataFilePtr> out;
  INDEX rows = 0;
  for (const auto& g : groups) {
    for (const DataFilePtr& f : g) {
      out.push_back(f);
      rows += static_cast<INDEX>(f->rows);
    }
    ends.push_back(rows);
  }
  return out;
}

}  // namespace table_scanner_detail

bool inPartitions(const std::string& partition, const std::vector<std::string>& partitions) {
  for (const std::string& p : partitions)
    if (partition.compare(0, p.size(), p) == 0 && (partition.size() == p.size() || partition[p.size()] == '/')) return true;
  return false;
}

using namespace table_scanner_detail;

struct TableScanner::FileRead {
  DataFilePtr file;
  std::string path;  // where it lies
  FileStamp stamp;
  parquet::ParquetFooterPtr footer;
  std::vector<size_t> groups;  // the row groups read, in order
  std::vector<INDEX> groupRows;
  INDEX rows = 0;  // of those row groups
  bool whole = true;
};

namespace table_scanner_detail {

// Opens a committed file of the table for reading.
FileHandle openCommitted(const std::string& path, const std::string& table) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) throw FileGoneException(path, "The file '" + path + "' of table '" + table + "' is gone.");
    throwFileError("Opening the Parquet file", path);
  }
  return FileHandle(fd);
}

// One row group of one file to read, and where its rows go.
struct Unit {
  size_t file;
  size_t group;
  INDEX rowInFile;  // its first row among the file's rows read
  INDEX rowInResult;
  INDEX rows;
};

}  // namespace table_scanner_detail

std::vector<TableScanner::FileRead> TableScanner::openFiles(const std::vector<DataFilePtr>& files,
                                                            const std::vector<ScanCondition>& conditions,
                                                            ScanCache* cache) {
  const TableMeta& meta = store_.meta();
  std::vector<FileRead> out(files.size());
  auto open = [&](INDEX first, INDEX last) {
    for (size_t f = static_cast<size_t>(first); f != static_cast<size_t>(last); ++f) {
      FileRead& r = out[f];
      const DataFile& entry = *files[f];
      r.file = files[f];
      r.path = store_.filePath(entry.path);
      struct stat st;
      if (::stat(r.path.c_str(), &st) != 0) {
        if (errno == ENOENT) throw FileGoneException(r.path, "The file '" + r.path + "' of table '" + meta.name + "' is gone.");
        throwFileError("Reading the size of", r.path);
      }
      r.stamp = stampOf(st);
      if (cache) r.footer = cache->footer(entry.path, r.stamp);
      if (!r.footer) {
        FileHandle handle = openCommitted(r.path, meta.name);
        checkCommittedFile(handle.get(), r.path, entry);
        parquet::ParquetFile file(std::move(handle), r.path);
        if (file.rows() != entry.rows)
          throw RuntimeException("The file '" + r.path + "' holds " + std::to_string(file.rows()) + " rows, not the " +
                                 std::to_string(entry.rows) + " its commit records.");
        r.footer = file.footer();
        if (cache) cache->keepFooter(entry.path, r.stamp, r.footer);
      }
      const parquet::ParquetFooter& footer = *r.footer;
      for (size_t g = 0; g < footer.meta.rowGroups.size(); ++g) {
        const parquet::RowGroup& group = footer.meta.rowGroups[g];
        bool keep = true;
        for (const ScanCondition& c : conditions) {
          int column = meta.columnIndex(c.column);
          int at = column < 0 ? -1 : static_cast<int>(std::find_if(footer.columns.begin(), footer.columns.end(), [&](const parquet::ColumnSpec& s) {
                                                          return s.name == c.column;
                                                        }) - footer.columns.begin());
          if (at < 0 || at >= static_cast<int>(footer.columns.size())) continue;
          int type = meta.columns[column].type;
          if (!rangeMayMatch(type, parquet::statisticsRange(group.columns[at], type), group.numRows, c)) {
            keep = false;
            break;
          }
        }
        if (!keep) {
          r.whole = false;
          continue;
        }
        r.groups.push_back(g);
        r.groupRows.push_back(static_cast<INDEX>(group.numRows));
        r.rows += static_cast<INDEX>(group.numRows);
      }
    }
  };
  parallel::forRange(static_cast<INDEX>(files.size()), open, 1, 2);
  return out;
}

std::vector<VectorPtr> TableScanner::readColumns(std::vector<DataFilePtr>& files, const std::vector<int>& positions,
                                                 const std::vector<ScanCondition>& conditions, ScanCache* cache,
                                                 std::vector<INDEX>& rows) {
  const TableMeta& meta = store_.meta();
  std::vector<FileRead> reads = openFiles(files, conditions, cache);
  // Files whose every row group the statistics rule out are left out.
  long long total = 0;
  bool allWhole = true;
  files.clear();
  rows.clear();
  std::vector<FileRead> kept;
  for (FileRead& r : reads) {
    if (r.groups.empty() && r.file->rows > 0) continue;
    total += r.rows;
    allWhole = allWhole && r.whole;
    files.push_back(r.file);
    rows.push_back(r.rows);
    kept.push_back(std::move(r));
  }
  reads = std::move(kept);
  TableStore::filesScanned_ += static_cast<long long>(reads.size());
  if (total > 2147483647LL) throw RuntimeException("A read of table '" + meta.name + "' would hold more than 2147483647 rows.");
  std::vector<std::string> paths;
  for (const FileRead& r : reads) paths.push_back(r.file->path);

  // Columns kept whole for exactly these files are handed on as they are.
  std::vector<VectorPtr> out(positions.size());
  std::vector<size_t> toRead;
  for (size_t i = 0; i < positions.size(); ++i) {
    if (cache && allWhole) out[i] = cache->whole(positions[i], paths);
    if (!out[i]) toRead.push_back(i);
  }
  if (toRead.empty()) return out;

  std::vector<std::unique_ptr<parquet::ColumnBuilder>> builders(positions.size());
  // The rows of each file kept in the cache, per column read (whole files only).
  std::vector<std::vector<ScanCache::Piece>> pieces(positions.size());
  bool anyDecoded = false;
  for (size_t i : toRead) {
    const parquet::ColumnSpec& spec = meta.columns[positions[i]];
    SymbolBasePtr symbols = cache && spec.type == DT_SYMBOL ? cache->symbols(positions[i]) : SymbolBasePtr();
    builders[i] = std::make_unique<parquet::ColumnBuilder>(spec, static_cast<INDEX>(total), symbols);
    pieces[i].resize(reads.size());
    for (size_t f = 0; f < reads.size(); ++f) {
      if (cache && reads[f].whole) {
        ScanCache::Piece p = cache->piece(positions[i], paths[f]);
        if (p.column && builders[i]->fixedWidth() && (spec.type != DT_SYMBOL || p.column->getSymbolBase() == symbols))
          pieces[i][f] = p;
      }
      anyDecoded = anyDecoded || !pieces[i][f].column;
    }
  }
  std::vector<Unit> units;
  INDEX at = 0;
  for (size_t f = 0; f < reads.size(); ++f) {
    INDEX inFile = 0;
    for (size_t k = 0; k < reads[f].groups.size(); ++k) {
      units.push_back(Unit{f, reads[f].groups[k], inFile, at, reads[f].groupRows[k]});
      inFile += reads[f].groupRows[k];
      at += reads[f].groupRows[k];
    }
  }
  // Fixed-width columns are filled in place; others are read per row group and joined.
  std::vector<std::vector<VectorPtr>> variable(positions.size());
  for (size_t i : toRead) {
    if (builders[i]->fixedWidth()) builders[i]->sizeTo(static_cast<INDEX>(total));
    else variable[i].resize(units.size());
  }
  auto readUnits = [&](INDEX first, INDEX last) {
    for (size_t u = static_cast<size_t>(first); u != static_cast<size_t>(last); ++u) {
      const Unit& unit = units[u];
      const FileRead& r = reads[unit.file];
      std::unique_ptr<parquet::ParquetFile> file;
      for (size_t i : toRead) {
        parquet::ColumnBuilder& whole = *builders[i];
        const ScanCache::Piece& p = pieces[i][unit.file];
        if (p.column) {
          size_t width = static_cast<size_t>(whole.width());
          auto into = whole.slice(unit.rowInResult, unit.rows);
          void* dst = into->reserve(unit.rows);
          std::memcpy(dst, static_cast<const char*>(p.column->getDataArray()) + (p.offset + unit.rowInFile) * width,
                      static_cast<size_t>(unit.rows) * width);
          if (p.column->getNullFlag()) into->noteNull();
          continue;
        }
        if (!file) {
          FileHandle handle = openCommitted(r.path, meta.name);
          checkCommittedFile(handle.get(), r.path, *r.file);
          file = std::make_unique<parquet::ParquetFile>(std::move(handle), r.path, r.footer);
        }
        const std::string& name = meta.columns[positions[i]].name;
        int column = file->findColumn(name);
        if (column < 0) throw RuntimeException("The file '" + r.path + "' lacks column " + name + ".");
        if (whole.fixedWidth()) {
          auto into = whole.slice(unit.rowInResult, unit.rows);
          file->readColumn(column, unit.group, *into);
          if (into->size() != unit.rows)
            throw RuntimeException("A file of table '" + meta.name + "' holds fewer rows than its commit records.");
        } else {
          parquet::ColumnBuilder own(whole.spec(), unit.rows);
          file->readColumn(column, unit.group, own);
          variable[i][u] = own.finish();
        }
      }
    }
  };
  parallel::forRange(static_cast<INDEX>(units.size()), readUnits, 1, 2);
  for (size_t i : toRead) {
    out[i] = builders[i]->finish();
    for (const VectorPtr& v : variable[i])
      if (!out[i]->append(v)) throw RuntimeException("Can't join the rows of column " + builders[i]->spec().name + ".");
  }
  // What was read whole is kept for the next scan; a column copied from one kept
  // column alone is left as it is.
  if (cache && allWhole) {
    std::vector<FileStamp> stamps;
    for (const FileRead& r : reads) stamps.push_back(r.stamp);
    for (size_t i : toRead) {
      bool oneSource = !anyDecoded;
      for (size_t f = 1; f < reads.size() && oneSource; ++f)
        oneSource = pieces[i][f].column == pieces[i][0].column;
      if (variable[i].empty() && !oneSource) cache->keep(positions[i], out[i], paths, stamps, rows);
    }
  }
  return out;
}

std::vector<VectorPtr> TableScanner::read(const std::vector<DataFilePtr>& files, const std::vector<int>& positions) {
  std::vector<DataFilePtr> chosen = files;
  std::vector<INDEX> rows;
  return readColumns(chosen, positions, {}, nullptr, rows);
}

std::vector<INDEX> TableScanner::mergedOrder(const std::vector<VectorPtr>& columns, const std::vector<int>& positions,
                                             const std::vector<INDEX>& partitionEnds, bool& changed) {
  const TableMeta& meta = store_.meta();
  EngineKind engine = store_.database().meta().engine;
  auto columnsNamed = [&](const std::vector<std::string>& names) {
    std::vector<ConstantPtr> out;
    for (const std::string& n : names)
      for (size_t i = 0; i < positions.size(); ++i)
        if (meta.columns[positions[i]].name == n) out.push_back(columns[i]);
    return out;
  };
  INDEX rows = columns.empty() ? 0 : columns[0]->size();
  DuplicateMerge merge(engine, meta.keep, columnsNamed(meta.sortColumns),
                       columnsNamed(engine == EngineKind::Pkey ? meta.primaryKey : meta.sortColumns), rows);
  std::vector<INDEX> order;
  order.reserve(static_cast<size_t>(rows));
  INDEX begin = 0;
  for (INDEX end : partitionEnds) {
    merge.mergePartition(begin, end, order);
    begin = end;
  }
  changed = static_cast<INDEX>(order.size()) != rows;
  for (INDEX i = 0; i < static_cast<INDEX>(order.size()) && !changed; ++i) changed = order[i] != i;
  return order;
}

std::vector<VectorPtr> TableScanner::readPartition(const std::vector<DataFilePtr>& files) {
  std::vector<int> all(store_.meta().columns.size());
  std::iota(all.begin(), all.end(), 0);
  std::vector<VectorPtr> columns = read(files, all);
  if (!mergesOnRead(store_.database().meta().engine)) return columns;
  bool changed = false;
  std::vector<INDEX> order = mergedOrder(columns, all, {columns.empty() ? 0 : columns[0]->size()}, changed);
  if (changed)
    for (VectorPtr& c : columns) c = c->getByIndices(order.data(), static_cast<INDEX>(order.size()));
  return columns;
}

TablePtr TableScanner::scan(const TableVersion& version, const ScanRequest& request) {
  const TableMeta& meta = store_.meta();
  const DatabaseMeta& dbMeta = store_.database().meta();
  // The columns to give back, in the table's order.
  std::vector<std::string> wanted;
  for (const parquet::ColumnSpec& c : meta.columns)
    if (request.allColumns || std::find(request.columns.begin(), request.columns.end(), c.name) != request.columns.end())
      wanted.push_back(c.name);
  bool merge = mergesOnRead(dbMeta.engine);
  std::vector<std::string> needed = wanted;
  if (merge) {
    for (const std::string& n : meta.sortColumns) addOnce(needed, n);
    if (dbMeta.engine == EngineKind::Pkey)
      for (const std::string& n : meta.primaryKey) addOnce(needed, n);
  }
  std::vector<DataFilePtr> selected;
  for (const DataFilePtr& f : version.files) {
    bool keep = request.partitions.empty() || inPartitions(f->partition, request.partitions);
    for (const ScanCondition& c : request.conditions)
      if (keep && !fileMayMatch(dbMeta, meta, *f, c)) keep = false;
    if (keep) selected.push_back(f);
  }
  if (needed.empty()) {
    // A query that reads no column counts rows (every table that merges on read needs
    // its sort columns): the commit log has them.
    long long rows = 0;
    for (const DataFilePtr& f : selected) rows += f->rows;
    if (rows > 2147483647LL) throw RuntimeException("A read of table '" + meta.name + "' would hold more than 2147483647 rows.");
    auto n = static_cast<INDEX>(rows);
    VectorPtr carrier = Util::createVector(DT_BOOL, n, n, true, 0, memory_budget::allocateZeroed(std::max<size_t>(n, 1), 1));
    TablePtr table = Util::createTable({"rows"}, {carrier});
    table->setName(meta.name);
    return table;
  }
  ScanCache& cache = store_.scanCache();
  cache.retain(version);
  std::vector<INDEX> ends, fileRows;
  if (merge) selected = groupByPartition(selected, ends);
  std::vector<int> positions = store_.columnPositions(needed);
  // Row-group statistics may leave rows out only where no merge needs them.
  std::vector<VectorPtr> columns = readColumns(selected, positions, merge ? std::vector<ScanCondition>() : request.conditions,
                                               &cache, fileRows);
  if (merge) {
    bool changed = false;
    std::vector<INDEX> order = mergedOrder(columns, positions, ends, changed);
    if (changed)
      for (VectorPtr& c : columns) c = c->getByIndices(order.data(), static_cast<INDEX>(order.size()));
  }
  // The result needs a column to carry its row count.
  if (wanted.empty()) wanted.push_back(needed.front());
  std::vector<ConstantPtr> out;
  for (const std::string& n : wanted)
    for (size_t i = 0; i < needed.size(); ++i)
      if (needed[i] == n) out.push_back(columns[i]);
  TablePtr table = Util::createTable(wanted, out);
  table->setName(meta.name);
  return table;
}

}  // namespace vlm::storage
