// A database table as an engine table: a lazy view of the table's latest version.
// Reading its size or columns reads the whole table (once per version); SQL reads go
// through scan() with the columns and conditions of the query; appends (append!,
// tableInsert, insert into) commit to the database. Update and delete are refused.
// A table may be limited to some partitions (loadTable with a partition list, the data
// sources of sqlDS): it then reads and counts the rows of those partitions only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/storage/partitioned/table_store.h"
#include "engine/tables/scan_request.h"

namespace vlm::storage {

class Database;

class PartitionedTable : public Table, public ScanSource {
 public:
  PartitionedTable(std::shared_ptr<Database> database, std::shared_ptr<TableStore> store,
                   std::vector<std::string> partitions = {});

  const std::shared_ptr<TableStore>& store() const noexcept { return store_; }
  const std::shared_ptr<Database>& database() const noexcept { return database_; }
  // The partitions the table is limited to (empty: all).
  const std::vector<std::string>& partitions() const noexcept { return partitions_; }

  ConstantPtr getValue() const override;
  ConstantPtr getValue(INDEX capacity) const override;
  using Table::getValue;
  bool isDatabase() const override { return true; }
  INDEX size() const override;
  INDEX columns() const override { return static_cast<INDEX>(store_->meta().columns.size()); }
  const std::string& getName() const override { return store_->meta().name; }
  const std::string& getColumnName(INDEX index) const override;
  std::string getColumnComment(INDEX index) const override;
  INDEX getColumnIndex(const std::string& name) const override { return store_->meta().columnIndex(name); }
  int getColumnType(INDEX index) const override;
  int getColumnScale(INDEX index) const override;
  // The column's rows, read; it takes no change in place (Vector::checkChange).
  ConstantPtr getColumn(INDEX index) const override;
  using Table::getColumn;
  ConstantPtr getColumnRef(INDEX index) const override { return getColumn(index); }
  TABLE_TYPE getTableType() const override { return DFSTBL; }
  bool isAppendable() const override { return true; }

  bool append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg) override;
  using Table::append;
  // Its rows are the database's: not updated, nor changed in place (t.x = v), which
  // would change a column read from the files and lose the change.
  std::string columnChangeRefusal(INDEX index) const override;
  bool update(std::vector<ConstantPtr>& values, const ConstantPtr& indexes, std::vector<std::string>& colNames,
              std::string& errMsg) override;
  bool remove(const ConstantPtr& indexes, std::string& errMsg) override;
  using Table::remove;
  using Table::update;

  TablePtr scan(const ScanRequest& request) const override;

 private:
  TablePtr whole() const;

  std::shared_ptr<Database> database_;  // keeps the database open while the table is used
  std::shared_ptr<TableStore> store_;
  std::vector<std::string> partitions_;
};

}  // namespace vlm::storage
