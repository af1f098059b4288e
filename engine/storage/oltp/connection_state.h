// The transaction state of one store connection, shared by the connection and the
// table handles it gives out.
//
// Without an explicit transaction each statement commits on its own. In a transaction,
// reads see the commits up to its beginning plus its own writes (snapshot isolation);
// its first write takes the store's write token, which it keeps until it ends. A
// statement that fails undoes only itself; the transaction stays open.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/storage/oltp/db.h"
#include "engine/storage/oltp/mvcc_table.h"
#include "engine/storage/oltp/wal_records.h"

namespace vlm::oltp {

class ConnectionState {
 public:
  explicit ConnectionState(std::shared_ptr<DB> db) : db_(std::move(db)) {}
  ~ConnectionState();

  StoreCore& core() const { return *db_->core(); }
  const std::shared_ptr<DB>& db() const { return db_; }
  // The table of that name ("Table '<t>' does not exist.").
  std::shared_ptr<MvccTable> table(const std::string& name) const;

  void begin();
  void commit();
  void rollback();
  bool active() const;
  // What a statement that starts now reads.
  ReadPoint readPoint() const;

  // DDL: refused inside a transaction and on read-only connections.
  void createTable(const wal::TableSchema& schema);
  void dropTable(const std::string& name);

  // Statements on a table (rows are the row ids the caller read at its point).
  void insert(const std::shared_ptr<MvccTable>& table, const std::vector<ConstantPtr>& values, INDEX rows);
  void remove(const std::shared_ptr<MvccTable>& table, const std::vector<INDEX>& rows);
  // Writes new versions of `rows` whose columns are `values` (one per table column, in
  // the column's type, `rows.size()` values each) and deletes the old versions.
  void update(const std::shared_ptr<MvccTable>& table, const std::vector<INDEX>& rows,
              const std::vector<ConstantPtr>& values);
  // Runs `statements`, which write `table` through this connection, as one statement: when
  // one of them fails every write they made is taken back (an open transaction stays
  // open), and without a transaction they commit together once all are done. Reads
  // meanwhile see the writes made so far.
  void asOneStatement(const std::shared_ptr<MvccTable>& table, const std::function<void()>& statements);

 private:
  void checkWritable() const;
  // Before a write of `table`: checks that it may be written, takes the write token and
  // counts the table among those the transaction touched.
  void beginWrite(const std::shared_ptr<MvccTable>& table);
  // Runs one statement: takes the token, marks where the table stands, applies, and
  // commits at once without a transaction. A failure undoes the statement only.
  template <class Apply>
  void write(const std::shared_ptr<MvccTable>& table, Apply&& apply);
  void finish(bool commit);

  std::shared_ptr<DB> db_;
  mutable std::recursive_mutex mutex_;
  bool active_ = false;
  long long snapshot_ = 0;
  bool holdsToken_ = false;
  int grouped_ = 0;  // the asOneStatement calls under way: their writes neither commit nor end alone
  std::vector<std::shared_ptr<MvccTable>> touched_;
};

}  // namespace vlm::oltp
