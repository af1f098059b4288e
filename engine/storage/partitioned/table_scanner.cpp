/*
 * Turns a table's committed Parquet files into column vectors, reading as few files, row groups
 * and rows as a query lets it. scan picks the files by partition and condition, and readColumns
 * then takes one of several routes: test rows while decoding, give each thread whole files, or
 * open every file first and copy cached columns where it can. The routes share one pattern: the
 * place of each row group in the result is settled first, then threads fill separate slices of
 * presized buffers. The lists of files, reads and row counts shrink together, so one index means
 * the same file in each. For engines that merge on read, conditions skip no row groups or rows,
 * and mergedOrder picks the surviving rows afterwards.
 */
#include "engine/storage/partitioned/table_scanner.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <numeric>

#include "engine/parallel/parallel.h"
#include "engine/sql/row_selection.h"
#include "engine/storage/parquet/file_reader.h"
#include "engine/storage/partitioned/database.h"
#include "engine/storage/partitioned/duplicate_merge.h"
#include "engine/storage/partitioned/file_check.h"
#include "engine/storage/partitioned/file_pruning.h"
#include "engine/util/util.h"
#include "engine/values/symbol_base.h"
#include "engine_support/counted_text.h"
#include "engine_support/memory_budget.h"

namespace vlm::storage {

namespace table_scanner_detail {

// A linear search keeps the names in the order they were first added, which a set would lose.
void addOnce(std::vector<std::string>& names, const std::string& n) {
  if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
}

// Files grouped by partition (partitions in order of their first file), each group in
// commit order; `ends` receives the row count at the end of each group.
std::vector<DataFilePtr> groupByPartition(const std::vector<DataFilePtr>& files, std::vector<INDEX>& ends) {
  // Maps a partition to its index in `groups`, so the groups keep the order in which their
  // partitions first appear, not the map's sorted order.
  std::map<std::string, size_t> groupOf;
  std::vector<std::vector<DataFilePtr>> groups;
  for (const DataFilePtr& f : files) {
    // emplace leaves an existing entry alone, so `it` points at the partition's group either way.
    // Files of partitions A, B, A with 10, 5 and 7 rows come out as A, A, B with `ends` 17 and 22.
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

// Matches whole path components: "2024/a" lies in "2024", but "20245" does not, because the
// character after the prefix must be a slash. An empty list matches nothing, so scan tests for "no
// partitions asked" before calling this.
bool inPartitions(const std::string& partition, const std::vector<std::string>& partitions) {
  for (const std::string& p : partitions)
    if (partition.compare(0, p.size(), p) == 0 && (partition.size() == p.size() || partition[p.size()] == '/')) return true;
  return false;
}

using namespace table_scanner_detail;

// What a read knows of one file once openFile has filled it in. `groups` and `groupRows` run in
// parallel.
struct TableScanner::FileRead {
  DataFilePtr file;
  std::string path;  // where it lies
  // Taken by stat before the file is opened. Footers and columns are handed to the cache under it.
  FileStamp stamp;
  parquet::ParquetFooterPtr footer;
  std::vector<size_t> groups;  // the row groups read, in order
  std::vector<INDEX> groupRows;
  INDEX rows = 0;  // of those row groups
  // False once one row group is skipped. Cached columns are used or kept only for whole files, as
  // they hold every row of a file.
  bool whole = true;
  std::unique_ptr<parquet::ParquetFile> opened;  // when asked to stay open
};

// A row group with at least one row that passed the filter. Because an empty `passed` stands for
// "every row", a group that keeps no row must not be stored at all; both makers of these skip it.
struct TableScanner::KeptGroup {
  size_t group;
  INDEX groupRows;
  // Positions count from the start of the row group, not of the file, and ascend.
  std::vector<INDEX> passed;    // the rows it keeps; empty when it keeps every row
  INDEX rows;                   // how many
  std::vector<VectorPtr> part;  // readFiltered: the values of its rows kept, per column (not the late ones)
  INDEX start = 0;              // its first row in the result
};

namespace table_scanner_detail {

// Opens a committed file of the table for reading.
FileHandle openCommitted(const std::string& path, const std::string& table) {
  // A missing file gets an exception type of its own, so callers can tell it from other failures
  // to open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) throw FileGoneException(path, "The file '" + path + "' of table '" + table + "' is gone.");
    throwFileError("Opening the Parquet file", path);
  }
  return FileHandle(fd);
}

// What the C heap takes for the texts of `rows` rows of column `name` in row group
// `group` of a file, estimated from the size of the column's chunk there (each value
// stored with four bytes of length): a text longer than CountedText's inline room has
// a buffer of its own.
long long textBytes(const parquet::ParquetFooter& footer, const std::string& name, size_t group, INDEX rows) {
  // The distance from the start is the column's position; for a name the footer lacks it equals
  // the column count, which the next check turns into an estimate of 0.
  auto column = std::find_if(footer.columns.begin(), footer.columns.end(),
                             [&](const parquet::ColumnSpec& c) { return c.name == name; }) - footer.columns.begin();
  if (rows <= 0 || group >= footer.meta.rowGroups.size() || column >= static_cast<long>(footer.columns.size())) return 0;
  const parquet::ColumnMetaData& chunk = footer.meta.rowGroups[group].columns[static_cast<size_t>(column)];
  if (chunk.numValues <= 0) return 0;
  // The mean length of a text: a chunk of 2,400,000 bytes with 100,000 values gives 24 bytes a
  // value, so 20 once the length prefix is taken off.
  double length = static_cast<double>(chunk.totalUncompressedSize) / static_cast<double>(chunk.numValues) - 4;
  // Judged by the mean alone: a chunk whose mean fits the inline room counts as 0, even if a few
  // of its texts are longer.
  if (!(length > static_cast<double>(CountedText::kInside))) return 0;
  return memory_budget::saturatingMultiply(rows, memory_budget::heapBlockBytes(static_cast<size_t>(length) + 1));
}

// One row group of one file to read, and where its rows go.
struct Unit {
  // Both row offsets are needed: rowInFile finds the rows inside a cached copy of the file's
  // column, rowInResult finds their slice of the buffer being filled.
  size_t file;
  size_t group;
  INDEX rowInFile;  // its first row among the file's rows read
  INDEX rowInResult;
  INDEX rows;
};

// The file of a read opened for reading its columns, its state checked.
std::unique_ptr<parquet::ParquetFile> openForColumns(const std::string& path, const DataFile& entry, const std::string& table,
                                                     const parquet::ParquetFooterPtr& footer) {
  FileHandle handle = openCommitted(path, table);
  // The check runs on the open handle rather than the path, so what was checked is the very file
  // that is read.
  checkCommittedFile(handle.get(), path, entry);
  return std::make_unique<parquet::ParquetFile>(std::move(handle), path, footer);
}

// The rows `at` (ascending) of `values`, a column of `spec` read from a file.
VectorPtr rowsAt(const Vector& values, const parquet::ColumnSpec& spec, const SymbolBasePtr& symbols,
                 const std::vector<INDEX>& at) {
  // Copies straight from the value array where there is one of fixed width, and otherwise leaves
  // the picking to the vector itself.
  auto n = static_cast<INDEX>(at.size());
  const void* data = values.getDataArray();
  parquet::ColumnBuilder out(spec, n, symbols);
  if (!data || !out.fixedWidth()) return values.getByIndices(at.data(), n);
  void* dst = out.reserve(n);
  // The sample argument only carries a type of the right size. Values are moved as bits, so an
  // 8-byte double travels as a long long unchanged.
  auto gather = [&](auto sample) {
    using T = decltype(sample);
    const T* from = static_cast<const T*>(data);
    T* to = static_cast<T*>(dst);
    for (INDEX k = 0; k < n; ++k) to[k] = from[at[k]];
  };
  switch (out.width()) {
    case 1: gather(char()); break;
    case 2: gather(short()); break;
    case 4: gather(int()); break;
    case 8: gather(static_cast<long long>(0)); break;
    default:
      // Widths without a matching integer type, such as 16 bytes, are copied value by value.
      for (INDEX k = 0; k < n; ++k)
        std::memcpy(static_cast<char*>(dst) + static_cast<size_t>(k) * out.width(),
                    static_cast<const char*>(data) + static_cast<size_t>(at[k]) * out.width(), static_cast<size_t>(out.width()));
  }
  // The flag comes from the source as a whole, so it may be set although none of the picked rows
  // is null.
  if (values.getNullFlag()) out.noteNull();
  return out.finish();
}

}  // namespace table_scanner_detail

// Fills `r` in two steps: get the footer, from the cache or by opening and checking the file, then
// choose the row groups that may hold matching rows. With stayOpen the file is left open only if
// it had to be opened for its footer; after a cache hit r.opened is null, and the caller must open
// the file itself.
void TableScanner::openFile(const DataFilePtr& file, const std::vector<ScanCondition>& conditions, ScanCache* cache,
                            bool stayOpen, FileRead& r) {
  const TableMeta& meta = store_.meta();
  const DataFile& entry = *file;
  r.file = file;
  r.path = store_.filePath(entry.path);
  // The stat is made even when the footer is cached: it yields the stamp for the lookup and
  // notices a file that has gone.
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
    auto opened = std::make_unique<parquet::ParquetFile>(std::move(handle), r.path);
    // The footer must agree with the commit log, since the log's counts are used without opening
    // files, for counting rows and for placing them.
    if (opened->rows() != entry.rows)
      throw RuntimeException("The file '" + r.path + "' holds " + std::to_string(opened->rows()) + " rows, not the " +
                             std::to_string(entry.rows) + " its commit records.");
    r.footer = opened->footer();
    if (cache) cache->keepFooter(entry.path, r.stamp, r.footer);
    if (stayOpen) r.opened = std::move(opened);
  }
  const parquet::ParquetFooter& footer = *r.footer;
  for (size_t g = 0; g < footer.meta.rowGroups.size(); ++g) {
    const parquet::RowGroup& group = footer.meta.rowGroups[g];
    bool keep = true;
    // The conditions all have to hold, so one that can't match anywhere in the group is enough to
    // skip it.
    for (const ScanCondition& c : conditions) {
      int column = meta.columnIndex(c.column);
      int at = column < 0 ? -1 : static_cast<int>(std::find_if(footer.columns.begin(), footer.columns.end(), [&](const parquet::ColumnSpec& s) {
                                                      return s.name == c.column;
                                                    }) - footer.columns.begin());
      // A column unknown to the table or absent from this file's footer gives no statistics to
      // judge by, so such a condition never rules out a group here.
      if (at < 0 || at >= static_cast<int>(footer.columns.size())) continue;
      int type = meta.columns[column].type;
      // Statistics only prove absence: a group with values from 1 to 50 can be skipped for a test
      // "over 100", while a group with values from 1 to 200 is read and may still hold no match.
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
  // A file none of whose row groups is read is closed at once, not at the scan's end.
  if (r.groups.empty()) r.opened.reset();
}

// Each file has its own slot in the presized result, so the threads share no element. No file is
// asked to stay open, which keeps a scan of many files from holding a descriptor for each.
std::vector<TableScanner::FileRead> TableScanner::openFiles(const std::vector<DataFilePtr>& files,
                                                            const std::vector<ScanCondition>& conditions,
                                                            ScanCache* cache) {
  std::vector<FileRead> out(files.size());
  parallel::forRange(
      static_cast<INDEX>(files.size()),
      [&](INDEX first, INDEX last) {
        for (auto f = static_cast<size_t>(first); f != static_cast<size_t>(last); ++f)
          openFile(files[f], conditions, cache, false, out[f]);
      },
      1, 2);
  return out;
}

// Rebuilds the three lists side by side, so entry f of each describes the same file. `rows` counts
// the rows of the row groups read, before any single row is filtered out.
void TableScanner::keepReadFiles(std::vector<FileRead>& reads, std::vector<DataFilePtr>& files, std::vector<INDEX>& rows) {
  long long total = 0;
  files.clear();
  rows.clear();
  std::vector<FileRead> kept;
  for (FileRead& r : reads) {
    // A file that records no rows has no row group to rule out and therefore stays listed.
    if (r.groups.empty() && r.file->rows > 0) continue;
    total += r.rows;
    files.push_back(r.file);
    rows.push_back(r.rows);
    kept.push_back(std::move(r));
  }
  reads = std::move(kept);
  TableStore::filesScanned_ += static_cast<long long>(reads.size());
  // The sum is kept in 64 bits because a vector's length is an INDEX; the limit has to be checked
  // before any result is sized from it.
  if (total > 2147483647LL)
    throw RuntimeException("A read of table '" + store_.meta().name + "' would hold more than 2147483647 rows.");
}

// On return `files` and `rows` hold just the files read. `exact` becomes true only if a filter
// decided every row, so that the caller need not test the conditions again.
std::vector<VectorPtr> TableScanner::readColumns(std::vector<DataFilePtr>& files, const std::vector<int>& positions,
                                                 const std::vector<ScanCondition>& conditions, ScanCache* cache,
                                                 std::vector<INDEX>& rows, const RowFilter* filter, bool* exact) {
  bool filteredExactly = false;
  if (exact) *exact = false;
  // Asked first, and at most once per read, because a yes also leaves a mark in the cache that
  // changes the answer for the next query.
  if (filter && leavesOutRows(files, positions, *filter, cache)) {
    std::vector<VectorPtr> out = readFiltered(files, positions, conditions, cache, rows, *filter, filteredExactly);
    if (exact) *exact = filteredExactly;
    return out;
  }
  // This route opens the files itself, so it has to be chosen before openFiles would open them a
  // first time.
  if (readsByFile(files, positions, conditions, cache)) return readByFile(files, positions, cache, rows);
  std::vector<FileRead> reads = openFiles(files, conditions, cache);
  // Files whose every row group the statistics rule out are left out.
  keepReadFiles(reads, files, rows);
  // Texts are read for the rows the filter keeps, also when the tested columns are read
  // whole.
  if (filter && !filter->empty()) {
    std::vector<char> late = lateTexts(positions, *filter);
    if (!late.empty()) {
      std::vector<VectorPtr> out = readNarrowed(reads, positions, cache, rows, *filter, late, filteredExactly);
      if (exact) *exact = filteredExactly;
      return out;
    }
  }
  // Reached without a usable filter or without texts to delay; the caller then gets every row of
  // the row groups read.
  return readWhole(reads, positions, cache, rows);
}

// Gives the columns in the order of `positions`, with rows in the order of `reads`. It tries a
// column cached for exactly these files, then cached rows of single files, and decodes only what
// is left. `reads` is not changed, so readNarrowed can use it afterwards.
std::vector<VectorPtr> TableScanner::readWhole(std::vector<FileRead>& reads, const std::vector<int>& positions,
                                               ScanCache* cache, const std::vector<INDEX>& rows) {
  const TableMeta& meta = store_.meta();
  long long total = 0;
  bool allWhole = true;
  for (const FileRead& r : reads) {
    total += r.rows;
    allWhole = allWhole && r.whole;
  }
  std::vector<std::string> paths;
  for (const FileRead& r : reads) paths.push_back(r.file->path);

  // Columns kept whole for exactly these files are handed on as they are.
  std::vector<VectorPtr> out(positions.size());
  std::vector<size_t> toRead;
  for (size_t i = 0; i < positions.size(); ++i) {
    if (cache && allWhole) out[i] = cache->whole(positions[i], paths);
    if (!out[i]) toRead.push_back(i);
  }
  // With every column served from the cache, no file is opened for its columns.
  if (toRead.empty()) return out;

  std::vector<std::unique_ptr<parquet::ColumnBuilder>> builders(positions.size());
  // The rows of each file kept in the cache, per column read (whole files only).
  std::vector<std::vector<ScanCache::Piece>> pieces(positions.size());
  bool anyDecoded = false;
  for (size_t i : toRead) {
    const parquet::ColumnSpec& spec = meta.columns[positions[i]];
    // SYMBOL values are ids into a symbol base. Taking the cache's base for the column lets cached
    // ids and newly decoded ones stand side by side.
    SymbolBasePtr symbols = cache && spec.type == DT_SYMBOL ? cache->symbols(positions[i]) : SymbolBasePtr();
    builders[i] = std::make_unique<parquet::ColumnBuilder>(spec, static_cast<INDEX>(total), symbols);
    pieces[i].resize(reads.size());
    for (size_t f = 0; f < reads.size(); ++f) {
      if (cache && reads[f].whole) {
        ScanCache::Piece p = cache->piece(positions[i], paths[f]);
        // Cached rows are copied as raw bytes, so the column must be of fixed width, and SYMBOL
        // ids must belong to the same base object; in another base the same id could name another
        // text.
        if (p.column && builders[i]->fixedWidth() && (spec.type != DT_SYMBOL || p.column->getSymbolBase() == symbols))
          pieces[i][f] = p;
      }
      anyDecoded = anyDecoded || !pieces[i][f].column;
    }
  }
  std::vector<Unit> units;
  // Counts rows over all files, while inFile starts again at each one. For a file with row groups
  // of 100 and 50 rows and then one of 70, `at` is 0, 100 and 150 and inFile is 0, 100 and 0.
  INDEX at = 0;
  for (size_t f = 0; f < reads.size(); ++f) {
    INDEX inFile = 0;
    for (size_t k = 0; k < reads[f].groups.size(); ++k) {
      units.push_back(Unit{f, reads[f].groups[k], inFile, at, reads[f].groupRows[k]});
      inFile += reads[f].groupRows[k];
      at += reads[f].groupRows[k];
    }
  }
  // Fixed-width and text columns are filled in place; others are read per row group and
  // joined.
  std::vector<std::vector<VectorPtr>> variable(positions.size());
  long long texts = 0;
  for (size_t i : toRead) {
    // The buffers get their full size before the threads start, as each slice is a window into
    // them.
    if (builders[i]->fillsSlices()) builders[i]->sizeTo(static_cast<INDEX>(total));
    else variable[i].resize(units.size());
    if (parquet::ColumnBuilder::textsInPlace(builders[i]->spec().type))
      for (const Unit& unit : units)
        texts = memory_budget::saturatingAdd(texts, textBytes(*reads[unit.file].footer, builders[i]->spec().name, unit.group, unit.rows));
  }
  // Asked once for the sum over all text columns and row groups, before any text is decoded; each
  // thread alone would see only its own share.
  memory_budget::checkHeadroom(texts);
  auto readUnits = [&](INDEX first, INDEX last) {
    for (size_t u = static_cast<size_t>(first); u != static_cast<size_t>(last); ++u) {
      const Unit& unit = units[u];
      const FileRead& r = reads[unit.file];
      // Opened by the first column that has to be decoded, so a unit served wholly from cached
      // rows opens nothing. Each unit has a handle of its own, and threads share none.
      std::unique_ptr<parquet::ParquetFile> file;
      for (size_t i : toRead) {
        parquet::ColumnBuilder& whole = *builders[i];
        const ScanCache::Piece& p = pieces[i][unit.file];
        if (p.column) {
          size_t width = static_cast<size_t>(whole.width());
          auto into = whole.slice(unit.rowInResult, unit.rows);
          void* dst = into->reserve(unit.rows);
          // The piece says where the file's rows begin in the cached column. With offset 1000,
          // rowInFile 100 and width 8, the copy starts at byte 8800.
          std::memcpy(dst, static_cast<const char*>(p.column->getDataArray()) + (p.offset + unit.rowInFile) * width,
                      static_cast<size_t>(unit.rows) * width);
          if (p.column->getNullFlag()) into->noteNull();
          continue;
        }
        if (!file) file = openForColumns(r.path, *r.file, meta.name, r.footer);
        const std::string& name = meta.columns[positions[i]].name;
        int column = file->findColumn(name);
        if (column < 0) throw RuntimeException("The file '" + r.path + "' lacks column " + name + ".");
        if (whole.fillsSlices()) {
          auto into = whole.slice(unit.rowInResult, unit.rows);
          file->readColumn(column, unit.group, *into);
          // A short column would leave the end of its slice unfilled, so it is an error rather
          // than a shorter result.
          if (into->size() != unit.rows)
            throw RuntimeException("A file of table '" + meta.name + "' holds fewer rows than its commit records.");
        } else {
          // These values have no fixed place in a shared buffer, so the row group is decoded into
          // a vector of its own. The slot [i][u] belongs to this unit alone, and joining by u
          // restores the row order.
          parquet::ColumnBuilder own(whole.spec(), unit.rows);
          file->readColumn(column, unit.group, own);
          variable[i][u] = own.finish();
        }
      }
    }
  };
  parallel::forRange(static_cast<INDEX>(units.size()), readUnits, 1, 2);
  for (size_t i : toRead) {
    // For a column read in parts this is the empty vector that the parts are appended to.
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
      // Cached rows that all come from one kept column add nothing new when kept again. With a
      // single file the loop has nothing to compare, and anyDecoded alone decides.
      bool oneSource = !anyDecoded;
      for (size_t f = 1; f < reads.size() && oneSource; ++f)
        oneSource = pieces[i][f].column == pieces[i][0].column;
      bool fixedWidth = variable[i].empty() && !parquet::ColumnBuilder::textsInPlace(builders[i]->spec().type);
      if (fixedWidth && !oneSource) cache->keep(positions[i], out[i], paths, stamps, rows);
    }
  }
  return out;
}

// Chooses between sharing out files and sharing out row groups. Whole files suit only a read with
// at least as many files as threads; with fewer, some threads would have no work, while row groups
// can still be split among them.
bool TableScanner::readsByFile(const std::vector<DataFilePtr>& files, const std::vector<int>& positions,
                               const std::vector<ScanCondition>& conditions, ScanCache* cache) const {
  if (!conditions.empty() || static_cast<long long>(files.size()) < parallel::concurrency()) return false;
  // readByFile makes no estimate of the memory texts take, so columns with texts go to readWhole,
  // which has the footers at hand before it decodes.
  for (int p : positions)
    if (parquet::ColumnBuilder::textsInPlace(store_.meta().columns[p].type)) return false;
  // One cached piece is enough to decline, because readByFile decodes everything and would not use
  // it.
  if (cache)
    for (int p : positions)
      for (const DataFilePtr& f : files)
        if (cache->piece(p, f->path).column) return false;
  return true;
}

// Takes footer and columns of a file in one visit by one thread, which spares a second opening
// whenever the footer is not cached.
std::vector<VectorPtr> TableScanner::readByFile(std::vector<DataFilePtr>& files, const std::vector<int>& positions,
                                                ScanCache* cache, std::vector<INDEX>& rows) {
  const TableMeta& meta = store_.meta();
  // Every row group is read: the commit log's row counts place each file's rows.
  std::vector<INDEX> firstRow(files.size());
  long long total = 0;
  for (size_t f = 0; f < files.size(); ++f) {
    // The cap keeps the cast in range while the sum grows past the limit; the capped values are
    // never used, since the check below throws first.
    firstRow[f] = static_cast<INDEX>(std::min<long long>(total, 2147483647LL));
    total += files[f]->rows;
  }
  if (total > 2147483647LL)
    throw RuntimeException("A read of table '" + meta.name + "' would hold more than 2147483647 rows.");
  size_t columns = positions.size();
  std::vector<std::unique_ptr<parquet::ColumnBuilder>> builders(columns);
  for (size_t i = 0; i < columns; ++i) {
    const parquet::ColumnSpec& spec = meta.columns[positions[i]];
    SymbolBasePtr symbols = cache && spec.type == DT_SYMBOL ? cache->symbols(positions[i]) : SymbolBasePtr();
    builders[i] = std::make_unique<parquet::ColumnBuilder>(spec, static_cast<INDEX>(total), symbols);
    // Sized from the commit log's total, before any footer has been seen.
    if (builders[i]->fillsSlices()) builders[i]->sizeTo(static_cast<INDEX>(total));
  }
  std::vector<FileRead> reads(files.size());
  // Columns that are not of fixed width: per file, column and row group.
  std::vector<std::vector<std::vector<VectorPtr>>> variable(files.size(), std::vector<std::vector<VectorPtr>>(columns));
  auto readFiles = [&](INDEX first, INDEX last) {
    for (auto f = static_cast<size_t>(first); f != static_cast<size_t>(last); ++f) {
      FileRead& r = reads[f];
      // No conditions are passed on, so every row group is taken and the places worked out from
      // the commit log hold.
      openFile(files[f], {}, cache, true, r);
      // The file's slice was placed by the commit's count. A differing count would leave a gap or
      // run into the rows of the next file. This also covers footers from the cache, for which
      // openFile does not compare the counts.
      if (r.rows != files[f]->rows)
        throw RuntimeException("A file of table '" + meta.name + "' holds fewer rows than its commit records.");
      // The footer came from the cache, so openFile left no open file behind.
      if (!r.groups.empty() && !r.opened) r.opened = openForColumns(r.path, *r.file, meta.name, r.footer);
      INDEX at = firstRow[f];
      for (size_t k = 0; k < r.groups.size(); ++k) {
        for (size_t i = 0; i < columns; ++i) {
          const parquet::ColumnSpec& spec = meta.columns[positions[i]];
          int column = r.opened->findColumn(spec.name);
          if (column < 0) throw RuntimeException("The file '" + r.path + "' lacks column " + spec.name + ".");
          if (builders[i]->fillsSlices()) {
            auto into = builders[i]->slice(at, r.groupRows[k]);
            r.opened->readColumn(column, r.groups[k], *into);
            if (into->size() != r.groupRows[k])
              throw RuntimeException("A file of table '" + meta.name + "' holds fewer rows than its commit records.");
          } else {
            parquet::ColumnBuilder own(spec, r.groupRows[k]);
            r.opened->readColumn(column, r.groups[k], own);
            variable[f][i].push_back(own.finish());
          }
        }
        at += r.groupRows[k];
      }
      // Closing here means a thread holds one file open at a time, however many files the read
      // has.
      r.opened.reset();
    }
  };
  parallel::forRange(static_cast<INDEX>(files.size()), readFiles, 1, 2);
  // Nothing was pruned, so this serves to fill `rows`, count the files and repeat the size check.
  keepReadFiles(reads, files, rows);
  std::vector<VectorPtr> out(columns);
  // Whether a builder is of fixed width is known only until it is finished.
  std::vector<bool> fixed(columns);
  for (size_t i = 0; i < columns; ++i) {
    fixed[i] = builders[i]->fixedWidth();
    out[i] = builders[i]->finish();
    // Files first, then the row groups within each: the same order in which the slices were laid
    // out.
    for (const auto& file : variable)
      for (const VectorPtr& v : file[i])
        if (!out[i]->append(v)) throw RuntimeException("Can't join the rows of column " + builders[i]->spec().name + ".");
  }
  // What was read is kept for the next scan (fixed-width columns).
  if (cache) {
    std::vector<std::string> paths;
    std::vector<FileStamp> stamps;
    for (const FileRead& r : reads) {
      paths.push_back(r.file->path);
      stamps.push_back(r.stamp);
    }
    for (size_t i = 0; i < columns; ++i)
      if (fixed[i]) cache->keep(positions[i], out[i], paths, stamps, rows);
  }
  return out;
}

// Decides whether testing rows while decoding pays off. readFiltered puts no columns in the cache,
// so repeated queries would decode again each time. Hence the first query that tests a column may
// skip rows, and a later one testing it reads whole columns that the cache can keep.
bool TableScanner::leavesOutRows(const std::vector<DataFilePtr>& files, const std::vector<int>& positions,
                                 const RowFilter& filter, ScanCache* cache) {
  if (filter.empty()) return false;
  if (cache) {
    for (size_t i = 0; i < positions.size(); ++i) {
      if (filter.tests(i) && cache->leftOutRowsBefore(positions[i])) return false;
      // A column already cached for one of the files is better copied, which only readWhole does.
      for (const DataFilePtr& f : files)
        if (cache->piece(positions[i], f->path).column) return false;
    }
    // The marks are set only once all checks have passed, so a refusal above leaves none.
    for (size_t i = 0; i < positions.size(); ++i)
      if (filter.tests(i)) cache->noteLeftOutRows(positions[i]);
  }
  return true;
}

// Decodes the tested columns of each row group, keeps the rows that pass, and joins the survivors
// in file and row-group order. The fixed-width parts are copied in parallel, others are appended
// one after another, and the late texts come last.
std::vector<VectorPtr> TableScanner::readFiltered(std::vector<DataFilePtr>& files, const std::vector<int>& positions,
                                                  const std::vector<ScanCondition>& conditions, ScanCache* cache,
                                                  std::vector<INDEX>& rows, const RowFilter& filter, bool& exact) {
  const TableMeta& meta = store_.meta();
  size_t columns = positions.size();
  // Cleared by any row group whose tested values leave a row to the where clause.
  std::atomic<bool> decidedEveryRow{filter.testsEvery()};
  // Every row group's SYMBOL ids are copied as they are: one symbol base for all.
  std::vector<SymbolBasePtr> symbols(columns);
  for (size_t i = 0; i < columns; ++i)
    if (meta.columns[positions[i]].type == DT_SYMBOL)
      symbols[i] = cache ? cache->symbols(positions[i]) : SymbolBasePtr(new SymbolBase());
  // Tested columns first: a row group none of whose rows pass reads no other column.
  std::vector<size_t> order;
  for (size_t i = 0; i < columns; ++i)
    if (filter.tests(i)) order.push_back(i);
  // Splits `order`: entries before this index are tested columns, entries from it on are not.
  size_t tested = order.size();
  for (size_t i = 0; i < columns; ++i)
    if (!filter.tests(i)) order.push_back(i);
  // STRING and BLOB columns that are not tested are read last, once the rows each row
  // group keeps are known: those rows alone, straight into their place in the result.
  std::vector<char> late = lateTexts(positions, filter);
  if (late.empty()) late.assign(columns, 0);
  using Kept = KeptGroup;
  // Each file is opened, checked, pruned by its row groups' statistics and read by one
  // thread; `kept` receives its row groups whose rows pass.
  std::vector<FileRead> reads(files.size());
  // kept[f] belongs to files[f] until the lists are compacted below.
  std::vector<std::vector<Kept>> kept(files.size());
  auto readFiles = [&](INDEX first, INDEX last) {
    std::vector<char> keep;
    std::vector<INDEX> passed;
    for (auto f = static_cast<size_t>(first); f != static_cast<size_t>(last); ++f) {
      FileRead& r = reads[f];
      openFile(files[f], conditions, cache, true, r);
      if (r.groups.empty()) continue;
      if (!r.opened) r.opened = openForColumns(r.path, *r.file, meta.name, r.footer);
      const parquet::ParquetFile& file = *r.opened;
      for (size_t k = 0; k < r.groups.size(); ++k) {
        INDEX groupRows = r.groupRows[k];
        std::vector<VectorPtr> part(columns);
        // One flag per row of the group. Each tested column clears the flags of rows that fail it,
        // so a row survives only if it passes them all.
        keep.assign(static_cast<size_t>(groupRows), 1);
        for (size_t n = 0; n < columns; ++n) {
          size_t i = order[n];
          // The first untested column marks the end of the tests. This has to come before the late
          // check: otherwise a query whose untested columns are all late would go on with `passed`
          // from the group before.
          if (n == tested) {
            passed.clear();
            sql::appendTruePositions(keep.data(), groupRows, 0, nullptr, passed);
            if (passed.empty()) break;
          }
          if (late[i]) continue;
          const parquet::ColumnSpec& spec = meta.columns[positions[i]];
          int column = file.findColumn(spec.name);
          if (column < 0) throw RuntimeException("The file '" + r.path + "' lacks column " + spec.name + ".");
          parquet::ColumnBuilder own(spec, groupRows, symbols[i]);
          file.readColumn(column, r.groups[k], own);
          part[i] = own.finish();
          // A false result means the test left some row undecided. That row stays in the result,
          // and the where clause still has to look at it.
          if (n < tested && !filter.narrow(i, *part[i], keep)) decidedEveryRow.store(false, std::memory_order_relaxed);
        }
        // Without an untested column the loop never reaches the point where `passed` is filled.
        if (tested == columns) {
          passed.clear();
          sql::appendTruePositions(keep.data(), groupRows, 0, nullptr, passed);
        }
        if (passed.empty()) continue;
        auto keptRows = static_cast<INDEX>(passed.size());
        bool all = keptRows == groupRows;
        // Parts that were not read, the late texts, are null here and are skipped.
        if (!all)
          for (size_t i = 0; i < columns; ++i)
            if (part[i]) part[i] = rowsAt(*part[i], meta.columns[positions[i]], symbols[i], passed);
        // When every row is kept the positions are left out, and readers take the empty list as
        // "all rows".
        kept[f].push_back(Kept{r.groups[k], groupRows, all ? std::vector<INDEX>() : passed, keptRows, std::move(part)});
      }
      r.opened.reset();
    }
  };
  parallel::forRange(static_cast<INDEX>(files.size()), readFiles, 1, 2);
  // Files whose every row group the statistics rule out are left out.
  size_t to = 0;
  // Applies the same test as keepReadFiles, so kept[f] and reads[f] go on meaning the same file.
  // It must run first, because keepReadFiles moves the reads away. A file that was read but had no
  // passing row stays, with an empty list.
  for (size_t f = 0; f < files.size(); ++f) {
    if (reads[f].groups.empty() && reads[f].file->rows > 0) continue;
    if (to != f) kept[to] = std::move(kept[f]);
    ++to;
  }
  keepReadFiles(reads, files, rows);
  kept.resize(reads.size());
  // The row groups' rows joined in order: fixed-width values copied into one buffer per
  // column, the row groups side by side, and the late texts read into their places.
  std::vector<Kept*> parts;
  INDEX total = 0;
  for (auto& file : kept)
    for (Kept& part : file) {
      // Groups that keep 3, 0 and 5 rows give two parts, as the middle one was never stored: they
      // start at 0 and 3, and the total is 8.
      part.start = total;
      parts.push_back(&part);
      total += part.rows;
    }
  std::vector<std::unique_ptr<parquet::ColumnBuilder>> wholes(columns);
  std::vector<VectorPtr> out(columns);
  for (size_t i = 0; i < columns; ++i) {
    wholes[i] = std::make_unique<parquet::ColumnBuilder>(meta.columns[positions[i]], total, symbols[i]);
    if (late[i]) continue;
    if (wholes[i]->fixedWidth()) {
      wholes[i]->sizeTo(total);
      continue;
    }
    // Appending depends on order, so these columns are joined on this thread. Setting out[i] also
    // tells the parallel copy below to pass them by.
    out[i] = wholes[i]->finish();
    for (const Kept* part : parts)
      if (!out[i]->append(part->part[i])) throw RuntimeException("Can't join the rows of column " + wholes[i]->spec().name + ".");
  }
  parallel::forRange(
      static_cast<INDEX>(parts.size()),
      [&](INDEX first, INDEX last) {
        for (auto k = static_cast<size_t>(first); k != static_cast<size_t>(last); ++k)
          for (size_t i = 0; i < columns; ++i) {
            if (out[i] || late[i]) continue;
            const Vector& v = *parts[k]->part[i];
            // Slices start at part->start and are as long as the part, so no two threads write the
            // same rows.
            auto into = wholes[i]->slice(parts[k]->start, v.size());
            std::memcpy(into->reserve(v.size()), v.getDataArray(),
                        static_cast<size_t>(v.size()) * static_cast<size_t>(wholes[i]->width()));
            if (v.getNullFlag()) into->noteNull();
          }
      },
      1, 2);
  readKeptTexts(reads, kept, late, wholes, total);
  for (size_t i = 0; i < columns; ++i)
    if (!out[i]) out[i] = wholes[i]->finish();
  exact = decidedEveryRow.load();
  return out;
}

// Marks the columns whose reading can wait until the passing rows are known. The result is empty,
// not a list of zeros, when there are none, so callers test it with empty().
std::vector<char> TableScanner::lateTexts(const std::vector<int>& positions, const RowFilter& filter) const {
  std::vector<char> late(positions.size(), 0);
  bool any = false;
  for (size_t i = 0; i < positions.size(); ++i) {
    late[i] = !filter.tests(i) && parquet::ColumnBuilder::textsInPlace(store_.meta().columns[positions[i]].type);
    any = any || late[i];
  }
  if (!any) late.clear();
  return late;
}

// Decodes the late columns for the kept rows only. Expects a builder in wholes[i] for each late
// column, `kept` lined up with `reads`, and each group's `start` already set; columns that are not
// late are not touched.
void TableScanner::readKeptTexts(const std::vector<FileRead>& reads, const std::vector<std::vector<KeptGroup>>& kept,
                                 const std::vector<char>& late,
                                 std::vector<std::unique_ptr<parquet::ColumnBuilder>>& wholes, INDEX total) {
  const TableMeta& meta = store_.meta();
  long long texts = 0;
  bool any = false;
  for (size_t i = 0; i < late.size(); ++i) {
    if (!late[i]) continue;
    any = true;
    wholes[i]->sizeTo(total);
    // Counts the kept rows, not the group's rows, so a strict filter lowers the memory asked for.
    for (size_t f = 0; f < kept.size(); ++f)
      for (const KeptGroup& part : kept[f])
        texts = memory_budget::saturatingAdd(texts, textBytes(*reads[f].footer, wholes[i]->spec().name, part.group, part.rows));
  }
  if (!any) return;
  memory_budget::checkHeadroom(texts);
  parallel::forRange(
      static_cast<INDEX>(kept.size()),
      [&](INDEX first, INDEX last) {
        for (auto f = static_cast<size_t>(first); f != static_cast<size_t>(last); ++f) {
          // A file without passing rows is not opened again.
          if (kept[f].empty()) continue;
          const FileRead& r = reads[f];
          std::unique_ptr<parquet::ParquetFile> file = openForColumns(r.path, *r.file, meta.name, r.footer);
          for (const KeptGroup& part : kept[f])
            for (size_t i = 0; i < late.size(); ++i) {
              if (!late[i]) continue;
              const std::string& name = wholes[i]->spec().name;
              int column = file->findColumn(name);
              if (column < 0) throw RuntimeException("The file '" + r.path + "' lacks column " + name + ".");
              // The slice covers only the kept rows; the positions tell it which of the group's
              // rows those are, and null means all of them.
              auto into = wholes[i]->slice(part.start, part.rows, part.passed.empty() ? nullptr : part.passed.data());
              file->readColumn(column, part.group, *into);
              // Compared with the rows of the whole group, not those kept: the builder's size
              // counts the rows that went through it, also those it passed over.
              if (into->size() != part.groupRows)
                throw RuntimeException("A file of table '" + meta.name + "' holds fewer rows than its commit records.");
            }
        }
      },
      1, 2);
}

// The route for tested columns that are read whole, so that the cache can serve or keep them. The
// rows are tested in memory, and the late texts are then decoded for the survivors alone.
std::vector<VectorPtr> TableScanner::readNarrowed(std::vector<FileRead>& reads, const std::vector<int>& positions,
                                                  ScanCache* cache, const std::vector<INDEX>& rows,
                                                  const RowFilter& filter, const std::vector<char>& late, bool& exact) {
  const TableMeta& meta = store_.meta();
  size_t columns = positions.size();
  std::vector<int> early;
  for (size_t i = 0; i < columns; ++i)
    if (!late[i]) early.push_back(positions[i]);
  std::vector<VectorPtr> read = readWhole(reads, early, cache, rows);
  std::vector<VectorPtr> out(columns);
  // `read` has no entries for the late columns, so a second index walks it.
  for (size_t i = 0, e = 0; i < columns; ++i)
    if (!late[i]) out[i] = read[e++];
  INDEX total = 0;
  for (const FileRead& r : reads) total += r.rows;
  // The rows that may pass every test.
  std::vector<char> keep(static_cast<size_t>(total), 1);
  exact = filter.testsEvery();
  // A tested column is never late, so out[i] is set wherever it is used here.
  for (size_t i = 0; i < columns; ++i)
    if (filter.tests(i) && !filter.narrow(i, *out[i], keep)) exact = false;
  std::vector<INDEX> passed;
  sql::appendTruePositions(keep.data(), total, 0, nullptr, passed);
  auto kept = static_cast<INDEX>(passed.size());
  // rowsAt builds new vectors, so a column shared with the cache stays whole there.
  if (kept != total)
    for (size_t i = 0; i < columns; ++i)
      if (out[i]) out[i] = rowsAt(*out[i], meta.columns[positions[i]], out[i]->getSymbolBase(), passed);
  // The rows kept of each row group read, in the order readWhole placed them.
  std::vector<std::vector<KeptGroup>> groups(reads.size());
  // `at` is the first row of the current group among all rows read, `next` the first entry of
  // `passed` not yet dealt out. For groups of 100 and 50 rows and passed rows 5, 99 and 120, the
  // first group gets 5 and 99 with start 0, the second gets 20 with start 2.
  INDEX at = 0, next = 0;
  for (size_t f = 0; f < reads.size(); ++f)
    for (size_t k = 0; k < reads[f].groups.size(); ++k) {
      INDEX end = at + reads[f].groupRows[k];
      KeptGroup part{reads[f].groups[k], reads[f].groupRows[k], {}, 0, {}, next};
      for (; next < kept && passed[static_cast<size_t>(next)] < end; ++next)
        part.passed.push_back(passed[static_cast<size_t>(next)] - at);
      part.rows = next - part.start;
      // Brings the group to the form readKeptTexts expects: no positions when all rows stay.
      if (part.rows == part.groupRows) part.passed.clear();
      // Dropping groups without rows is required, as their empty position list would be read as
      // "all rows".
      if (part.rows > 0) groups[f].push_back(std::move(part));
      at = end;
    }
  std::vector<std::unique_ptr<parquet::ColumnBuilder>> wholes(columns);
  for (size_t i = 0; i < columns; ++i)
    if (late[i]) wholes[i] = std::make_unique<parquet::ColumnBuilder>(meta.columns[positions[i]], kept, SymbolBasePtr());
  readKeptTexts(reads, groups, late, wholes, kept);
  for (size_t i = 0; i < columns; ++i)
    if (late[i]) out[i] = wholes[i]->finish();
  return out;
}

// Reads every row of the files, past the cache and without any condition. The list is copied
// because readColumns changes the one it is given.
std::vector<VectorPtr> TableScanner::read(const std::vector<DataFilePtr>& files, const std::vector<int>& positions) {
  std::vector<DataFilePtr> chosen = files;
  std::vector<INDEX> rows;
  return readColumns(chosen, positions, {}, nullptr, rows);
}

// Gives the row numbers that remain after merging duplicates, partition by partition, in their new
// order. `columns` must include the sort columns, and for the Pkey engine the primary key too.
std::vector<INDEX> TableScanner::mergedOrder(const std::vector<VectorPtr>& columns, const std::vector<int>& positions,
                                             const std::vector<INDEX>& partitionEnds, bool& changed) {
  const TableMeta& meta = store_.meta();
  EngineKind engine = store_.database().meta().engine;
  auto columnsNamed = [&](const std::vector<std::string>& names) {
    std::vector<ConstantPtr> out;
    // The outer loop runs over the names, so the key columns come in the order the table's meta
    // gives them, whatever the order of `positions`.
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
  // Rows are merged only within their partition. With ends 17 and 22 the ranges are rows 0 to 16
  // and 17 to 21; equal keys in different ranges both stay.
  for (INDEX end : partitionEnds) {
    merge.mergePartition(begin, end, order);
    begin = end;
  }
  changed = static_cast<INDEX>(order.size()) != rows;
  // The order is unchanged only if no row was dropped and each stands at its own number; callers
  // then save the copying of every column.
  for (INDEX i = 0; i < static_cast<INDEX>(order.size()) && !changed; ++i) changed = order[i] != i;
  return order;
}

// All files passed in are merged as one range, so they must belong to the same partition and come
// in commit order.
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

// Prunes files, reads the needed columns, merges duplicates where the engine asks for it, and
// returns the wanted columns under the table's name.
TablePtr TableScanner::scan(const TableVersion& version, const ScanRequest& request) {
  // Set before anything else, so the early return for a mere row count also reports that the
  // conditions still have to be tested.
  if (request.rowsMeetConditions) *request.rowsMeetConditions = false;
  const TableMeta& meta = store_.meta();
  const DatabaseMeta& dbMeta = store_.database().meta();
  // The columns to give back, in the table's order.
  std::vector<std::string> wanted;
  // Walking the table's columns gives their order, lets a name asked for twice appear once, and
  // ignores names the table lacks.
  for (const parquet::ColumnSpec& c : meta.columns)
    if (request.allColumns || std::find(request.columns.begin(), request.columns.end(), c.name) != request.columns.end())
      wanted.push_back(c.name);
  bool merge = mergesOnRead(dbMeta.engine);
  std::vector<std::string> needed = wanted;
  if (merge) {
    // Merging compares these columns even if the query doesn't ask for them; they are left out
    // again when the result is put together.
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
    // A table needs a column to have a length, so one of zeros stands in for the rows. At least
    // one byte is allocated, also for a count of 0.
    VectorPtr carrier = Util::createVector(DT_BOOL, n, n, true, 0, memory_budget::allocateZeroed(std::max<size_t>(n, 1), 1));
    TablePtr table = Util::createTable({"rows"}, {carrier});
    table->setName(meta.name);
    return table;
  }
  ScanCache& cache = store_.scanCache();
  // Comes before the cache is used for this read, so that it knows which version the scan is
  // working on.
  cache.retain(version);
  std::vector<INDEX> ends, fileRows;
  // mergedOrder needs the rows of a partition side by side, so the files are regrouped before
  // reading. The ends come from the commit log and fit the columns only because a merging read
  // skips no row group.
  if (merge) selected = groupByPartition(selected, ends);
  std::vector<int> positions = store_.columnPositions(needed);
  // Row-group statistics may leave rows out only where no merge needs them; single rows
  // may go only then, and when the query's other tests could not miss them.
  std::unique_ptr<RowFilter> filter;
  // A null filter means that no single row is left out while reading.
  if (!merge && request.rowsMayGo) filter = std::make_unique<RowFilter>(meta, positions, request.conditions);
  bool exact = false;
  // Conditions are withheld from a merging read because a skipped row group could hold the row
  // that replaces another. If key 7 was written with value 5 and later with 50, skipping the later
  // group for "value under 10" would bring the replaced 5 back.
  std::vector<VectorPtr> columns = readColumns(selected, positions, merge ? std::vector<ScanCondition>() : request.conditions,
                                               &cache, fileRows, filter.get(), &exact);
  if (request.rowsMeetConditions) *request.rowsMeetConditions = exact;
  if (merge) {
    bool changed = false;
    std::vector<INDEX> order = mergedOrder(columns, positions, ends, changed);
    if (changed)
      for (VectorPtr& c : columns) c = c->getByIndices(order.data(), static_cast<INDEX>(order.size()));
  }
  // The result needs a column to carry its row count.
  if (wanted.empty()) wanted.push_back(needed.front());
  // Picks the wanted columns by name, which drops those that were read only for merging.
  std::vector<ConstantPtr> out;
  for (const std::string& n : wanted)
    for (size_t i = 0; i < needed.size(); ++i)
      if (needed[i] == n) out.push_back(columns[i]);
  TablePtr table = Util::createTable(wanted, out);
  table->setName(meta.name);
  return table;
}

}  // namespace vlm::storage
