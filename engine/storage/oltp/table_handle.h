// A table of the OLTP store as script and Python see it through a connection: a live
// view. It reads the version its connection may see when it was made or last
// refreshed (statements refresh it as they start), so one statement or one Python
// read sees one consistent snapshot. Appends, updates and removes go to the store
// through the connection's transaction, and the handle then sees its own writes.
//
// The handle keeps the row ids of what it read (never positions, which a compaction
// changes). When a compaction dropped versions its read point could see before the
// handle read anything (it was refreshed earlier and is no open transaction's
// snapshot), it reads at its connection's current point instead.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "engine/storage/oltp/mvcc_table.h"
#include "engine/tables/table.h"

namespace vlm::oltp {

class ConnectionState;

class StoreTableHandle : public Table {
 public:
  StoreTableHandle(std::shared_ptr<ConnectionState> connection, std::shared_ptr<MvccTable> table);
  // The handle of some rows only (read at `at`).
  StoreTableHandle(std::shared_ptr<ConnectionState> connection, std::shared_ptr<MvccTable> table, ReadPoint at,
                   MvccTable::View rows);

  INDEX size() const override;
  INDEX columns() const override { return static_cast<INDEX>(table_->columns().size()); }
  const std::string& getName() const override { return table_->name(); }
  const std::string& getColumnName(INDEX index) const override;
  INDEX getColumnIndex(const std::string& name) const override { return table_->columnIndex(name); }
  int getColumnType(INDEX index) const override;
  int getColumnScale(INDEX index) const override;
  // The column of the view the handle reads; it takes no change in place.
  ConstantPtr getColumn(INDEX index) const override;
  using Table::getColumn;
  ConstantPtr getColumnRef(INDEX index) const override { return getColumn(index); }
  TABLE_TYPE getTableType() const override { return OLTPTBL; }
  bool isAppendable() const override { return true; }
  bool isEditable() const override { return true; }
  // A plain in-memory copy of the rows this handle sees.
  ConstantPtr getValue() const override;
  using Table::getValue;

  // Its columns are the store's: they change through update (with its checks and its
  // log), never in place (t.x = v, t.x[i] = v).
  std::string columnChangeRefusal(INDEX index) const override;
  bool append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg) override;
  using Table::append;
  bool update(std::vector<ConstantPtr>& values, const ConstantPtr& indexes, std::vector<std::string>& colNames,
              std::string& errMsg) override;
  bool remove(const ConstantPtr& indexes, std::string& errMsg) override;
  using Table::remove;
  using Table::update;

  // Its changes are statements of the connection: those of `change` become one.
  void changeAsOne(void (*change)(void*), void* context) override;

  void refreshView() override;
  TablePtr indexedRows(const std::vector<std::string>& names, const std::vector<ConstantPtr>& values) const override;

 private:
  // The rows of the pinned version (materialised on first use).
  const MvccTable::View& view() const;
  // Calls `read(at)` under the shared latch at a read point whose versions the table
  // still holds (see above); call with viewMutex_ held.
  template <class Read>
  auto readKept(Read&& read) const;
  // The row ids at positions `indexes` of the view (every row when empty).
  std::vector<INDEX> rowIds(const ConstantPtr& indexes) const;
  void checkColumn(INDEX index) const;

  std::shared_ptr<ConnectionState> connection_;
  std::shared_ptr<MvccTable> table_;
  mutable ReadPoint at_;
  bool subset_ = false;  // the rows of an index lookup (view_ holds them)
  mutable std::mutex viewMutex_;
  mutable MvccTable::View view_;
  mutable long long viewTruncations_ = 0;
};

}  // namespace vlm::oltp
