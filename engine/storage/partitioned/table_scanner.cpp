#include "engine/storage/partitioned/table_scanner.h"

#include <fcntl.h>

#include <cerrno>
#include <map>
#include <numeric>

#include "engine/parallel/parallel.h"
#include "engine/storage/parquet/file_reader.h"
#include "engine/storage/partitioned/database.h"
#include "engine/storage/partitioned/duplicate_merge.h"
#include "engine/storage/partitioned/file_check.h"
#include "engine/storage/partitioned/file_pruning.h"
#include "engine/util/util.h"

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

void TableScanner::readFile(const DataFile& entry, const std::vector<int>& positions,
                            std::vector<std::unique_ptr<parquet::ColumnBuilder>>& into) {
  const TableMeta& meta = store_.meta();
  std::string path = store_.filePath(entry.path);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) throw FileGoneException("The file '" + path + "' of table '" + meta.name + "' is gone.");
    throwFileError("Opening the Parquet file", path);
  }
  ++TableStore::filesOpened_;
  FileHandle handle(fd);
  checkCommittedFile(fd, path, entry);
  parquet::ParquetFile file(std::move(handle), path);
  if (file.rows() != entry.rows)
    throw RuntimeException("The file '" + path + "' holds " + std::to_string(file.rows()) + " rows, not the " +
                           std::to_string(entry.rows) + " its commit records.");
  for (size_t i = 0; i < positions.size(); ++i) {
    int at = file.findColumn(meta.columns[positions[i]].name);
    if (at < 0) throw RuntimeException("The file '" + path + "' lacks column " + meta.columns[positions[i]].name + ".");
    file.readColumn(at, *into[i]);
  }
}

std::vector<VectorPtr> TableScanner::read(const std::vector<DataFilePtr>& files, const std::vector<int>& positions) {
  const TableMeta& meta = store_.meta();
  long long total = 0;
  for (const DataFilePtr& f : files) total += f->rows;
  if (total > 2147483647LL) throw RuntimeException("A read of table '" + meta.name + "' would hold more than 2147483647 rows.");
  std::vector<std::unique_ptr<parquet::ColumnBuilder>> builders;
  bool fixed = true;
  for (int p : positions) {
    builders.push_back(std::make_unique<parquet::ColumnBuilder>(meta.columns[p], static_cast<INDEX>(total)));
    fixed = fixed && builders.back()->fixedWidth();
  }
  if (fixed && files.size() > 1) {
    // Every file at once, each into its own rows of the columns.
    std::vector<INDEX> offsets(files.size() + 1, 0);
    for (size_t f = 0; f < files.size(); ++f) offsets[f + 1] = offsets[f] + static_cast<INDEX>(files[f]->rows);
    for (auto& b : builders) b->sizeTo(static_cast<INDEX>(total));
    auto readFiles = [&](INDEX first, INDEX last) {
      for (size_t f = static_cast<size_t>(first); f != static_cast<size_t>(last); ++f) {
        std::vector<std::unique_ptr<parquet::ColumnBuilder>> slices;
        for (auto& b : builders) slices.push_back(b->slice(offsets[f], offsets[f + 1] - offsets[f]));
        readFile(*files[f], positions, slices);
        for (auto& s : slices)
          if (s->size() != offsets[f + 1] - offsets[f])
            throw RuntimeException("A file of table '" + meta.name + "' holds fewer rows than its commit records.");
      }
    };
    parallel::forRange(static_cast<INDEX>(files.size()), readFiles, 1, 2);
  } else {
    for (const DataFilePtr& f : files) readFile(*f, positions, builders);
  }
  std::vector<VectorPtr> out;
  for (auto& b : builders) out.push_back(b->finish());
  return out;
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
  if (needed.empty()) {
    // A query that reads no column still counts rows: read the narrowest one.
    size_t best = 0;
    for (size_t i = 1; i < meta.columns.size(); ++i) {
      int w = getTypeWidth(meta.columns[i].type), b = getTypeWidth(meta.columns[best].type);
      if (w > 0 && (b == 0 || w < b)) best = i;
    }
    needed.push_back(meta.columns[best].name);
  }
  // The result needs a column to carry its row count.
  if (wanted.empty()) wanted.push_back(needed.front());
  std::vector<DataFilePtr> selected;
  for (const DataFilePtr& f : version.files) {
    bool keep = request.partitions.empty() || inPartitions(f->partition, request.partitions);
    for (const ScanCondition& c : request.conditions)
      if (keep && !fileMayMatch(dbMeta, meta, *f, c)) keep = false;
    if (keep) selected.push_back(f);
  }
  std::vector<INDEX> ends;
  if (merge) selected = groupByPartition(selected, ends);
  std::vector<int> positions = store_.columnPositions(needed);
  std::vector<VectorPtr> columns = read(selected, positions);
  if (merge) {
    bool changed = false;
    std::vector<INDEX> order = mergedOrder(columns, positions, ends, changed);
    if (changed)
      for (VectorPtr& c : columns) c = c->getByIndices(order.data(), static_cast<INDEX>(order.size()));
  }
  std::vector<ConstantPtr> out;
  for (const std::string& n : wanted)
    for (size_t i = 0; i < needed.size(); ++i)
      if (needed[i] == n) out.push_back(columns[i]);
  TablePtr table = Util::createTable(wanted, out);
  table->setName(meta.name);
  return table;
}

}  // namespace vlm::storage
