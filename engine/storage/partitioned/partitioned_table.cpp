/*
 * Presents a database table through the engine's Table interface while holding no rows of its own.
 * Names, types and scales come from the store's metadata, and row reads pass through whole() or
 * scan() to the TableStore, so each call asks the store again. A partition list given at
 * construction narrows scans and counts, but append() hands its rows to the store without
 * consulting it.
 */
#include "engine/storage/partitioned/partitioned_table.h"

#include "engine/storage/partitioned/database.h"
#include "engine/storage/partitioned/table_scanner.h"

namespace vlm {
const char* const kDatabaseUpdateRefused = "Update and delete are not supported on database tables yet.";
}  // namespace vlm

namespace vlm::storage {

PartitionedTable::PartitionedTable(std::shared_ptr<Database> database, std::shared_ptr<TableStore> store,
                                   std::vector<std::string> partitions)
    : database_(std::move(database)), store_(std::move(store)), partitions_(std::move(partitions)) {
  Table::setName(store_->meta().name);
}

// An empty partition list means no limit and takes the store's materialised table. Otherwise a
// blank request goes through scan(), which adds the partitions.
TablePtr PartitionedTable::whole() const {
  if (partitions_.empty()) return store_->materialise();
  return scan(ScanRequest());
}

TablePtr PartitionedTable::scan(const ScanRequest& request) const {
  if (partitions_.empty()) return store_->scan(request);
  ScanRequest limited = request;
  limited.partitions = partitions_;
  return store_->scan(limited);
}

ConstantPtr PartitionedTable::getValue() const { return whole()->getValue(); }
ConstantPtr PartitionedTable::getValue(INDEX capacity) const { return whole()->getValue(capacity); }

// For OLAP the count is summed from the version's file entries without reading a column: files of
// 10, 20 and 30 rows with the second outside the partitions give 40. The sum is a long long so
// that it can pass the INDEX limit and be refused instead of wrapping. Other engines need the rows
// read to be counted.
INDEX PartitionedTable::size() const {
  if (database_->meta().engine == EngineKind::Olap) {
    long long rows = 0;
    for (const DataFilePtr& f : store_->version()->files)
      if (partitions_.empty() || inPartitions(f->partition, partitions_)) rows += f->rows;
    if (rows > 2147483647LL) throw RuntimeException("Table '" + store_->meta().name + "' has more than 2147483647 rows.");
    return static_cast<INDEX>(rows);
  }
  return whole()->size();
}

const std::string& PartitionedTable::getColumnName(INDEX index) const {
  checkColumnIndex(index);
  return store_->meta().columns[index].name;
}

std::string PartitionedTable::getColumnComment(INDEX index) const {
  checkColumnIndex(index);
  return store_->comments()[static_cast<size_t>(index)];
}

int PartitionedTable::getColumnType(INDEX index) const {
  checkColumnIndex(index);
  return store_->meta().columns[index].type;
}

int PartitionedTable::getColumnScale(INDEX index) const {
  checkColumnIndex(index);
  return store_->meta().columns[index].scale;
}

ConstantPtr PartitionedTable::getColumn(INDEX index) const {
  checkColumnIndex(index);
  // A column the scans keep for later reads may be the one read.
  return frozenColumn(whole()->getColumn(index), index);
}

bool PartitionedTable::append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg) {
  insertedRows = 0;
  store_->checkLive();  // a table of a stopped runtime (or a dropped one) refuses all use, not only the rows
  try {
    // Assigned only once the store's append returns, so a failed append leaves insertedRows at 0.
    insertedRows = store_->append(values);
    return true;
  } catch (const RuntimeException& e) {
    return appendFailed(e, errMsg);
  }
}

std::string PartitionedTable::columnChangeRefusal(INDEX) const { return kDatabaseUpdateRefused; }

bool PartitionedTable::update(std::vector<ConstantPtr>&, const ConstantPtr&, std::vector<std::string>&, std::string& errMsg) {
  errMsg = kDatabaseUpdateRefused;
  return false;
}

bool PartitionedTable::remove(const ConstantPtr&, std::string& errMsg) {
  errMsg = kDatabaseUpdateRefused;
  return false;
}

}  // namespace vlm::storage
