// The table base. Tables are constants of form TABLE whose columns are vectors.
// Derived tables (in-memory, keyed, indexed, stream tables, stream engines, the
// module's own tables) implement what they support; the rest answers with the
// defaults below ("Table::...() not supported").
//
// Everything a table can do through its columns alone (rows as dictionaries, row
// selections, windows, indexing, text) is implemented here once over `columns`,
// `getColumnName`, `getColumn` and `get(column, row)`, so every derived table has it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/values/vector.h"

namespace vlm {

class SQLContext;  // the evaluation context of a SQL statement (owned by the interpreter)
struct RowsInPlace;  // engine/tables/rows_in_place.h
using SQLContextPtr = SmartPointer<SQLContext>;

// Table kinds reported by getTableType.
enum TABLE_TYPE : int {
  BASICTBL = 0,
  REALTIMETBL = 1,  // a stream table
  SNAPTBL = 2,
  JOINTBL = 3,
  SEGTBL = 4,
  COMPRESSTBL = 5,
  LOGROWTBL = 6,
  CACHEDTBL = 7,
  SUBTBL = 8,
  DFSTBL = 9,
  KEYEDTBL = 10,
  INDEXEDTBL = 11,
  OLTPTBL = 12,  // a table of the embedded OLTP store, seen through a connection
  STREAMENGINETBL = 19,
};

namespace tableflags {
constexpr unsigned char SHARED = 0x01;
constexpr unsigned char READONLY = 0x08;
constexpr unsigned char EXPIRED = 0x10;
constexpr unsigned char NAME_PENDING = 0x20;  // the name is a placeholder still to be checked
}  // namespace tableflags

class Table : public Constant {
 public:
  Table() : Constant(DF_TABLE, DT_DICTIONARY, MIXED) {}
  ~Table() override = default;

  // ---- constant overrides ------------------------------------------------------------
  std::string getScript() const override { return getName(); }
  ConstantPtr getColumnRef(INDEX index) const override;
  int getRawType() const override { return DT_DICTIONARY; }
  INDEX size() const override = 0;  // number of rows
  INDEX rows() const override { return size(); }
  INDEX columns() const override = 0;
  // Renames a temporary table or one whose name is a placeholder; false otherwise.
  virtual bool rename(const std::string& name);

  // A copy with room for `capacity` rows, and an empty table of the same columns with
  // `size` rows (zeroed / empty values); getInstance() is getInstance(0).
  using Constant::getValue;
  virtual ConstantPtr getValue(INDEX capacity) const { return getValue(); }
  ConstantPtr getInstance() const override { return getInstance(0); }
  virtual ConstantPtr getInstance(INDEX size) const;

  // ---- flags -------------------------------------------------------------------------
  // The flags are read by every session's readers and writers of a shared table, and
  // changed while they run (sharing, read-only): each bit is set or cleared atomically.
  unsigned char getTableFlags() const noexcept { return tableFlags_.load(std::memory_order_acquire); }
  void setTableFlags(unsigned char f) noexcept { tableFlags_.store(f, std::memory_order_release); }
  bool isSharedTable() const noexcept { return getTableFlags() & tableflags::SHARED; }
  bool isNamePending() const noexcept { return getTableFlags() & tableflags::NAME_PENDING; }
  void setNamePending(bool p) noexcept { setFlag(tableflags::NAME_PENDING, p); }
  // Sets or clears the expired bit and returns the new flag byte.
  unsigned char setExpired(bool e) noexcept { return setFlag(tableflags::EXPIRED, e); }
  bool isExpired() const noexcept { return getTableFlags() & tableflags::EXPIRED; }
  bool isReadOnly() const noexcept { return getTableFlags() & tableflags::READONLY; }

  // ---- naming ------------------------------------------------------------------------
  virtual const std::string& getName() const { return name_; }
  // Stores the name and clears the placeholder bit.
  virtual void setName(const std::string& name) {
    name_ = name;
    setNamePending(false);
  }
  virtual const std::string& getQualifier() const { return getName(); }

  // ---- columns -----------------------------------------------------------------------
  virtual const std::string& getColumnName(INDEX index) const = 0;
  // A comment on the column (database tables keep them; "" for none).
  virtual std::string getColumnComment(INDEX) const { return std::string(); }
  virtual void setColumnName(INDEX index, const std::string& name);
  virtual INDEX getColumnIndex(const std::string& name) const;  // -1 when absent
  virtual bool contain(const std::string& name) const { return getColumnIndex(name) >= 0; }
  virtual int getColumnType(INDEX index) const;
  virtual int getColumnScale(INDEX index) const;
  // Column `index`; the base throws ("Table::getColumn() not supported"), so a table that
  // has columns must give them.
  ConstantPtr getColumn(INDEX index) const override;
  // The column of that name; a name that is not a column throws.
  virtual ConstantPtr getColumn(const std::string& name) const;
  virtual ConstantPtr getColumn(const std::string& qualifier, const std::string& name) const { return getColumn(name); }
  // Column `index` restricted to the rows of `rowFilter` (an index vector); an empty
  // filter gives the whole column.
  virtual ConstantPtr getColumn(INDEX index, const ConstantPtr& rowFilter) const;
  virtual ConstantPtr getColumn(const std::string& name, const ConstantPtr& rowFilter) const;
  // Column `index` for a caller that changes it in place (t.x = v, t.x[i] = v,
  // nullFill!(t.x, 0), a writable numpy view): a column this table shares with another
  // table is copied first, so that the change shows in this table alone. Throws
  // RuntimeException with columnChangeRefusal when the table can't take the change.
  virtual ConstantPtr columnToChange(INDEX index);
  // Why the values of column `index` can't be changed in place, empty when they can. A
  // table whose columns are not its own storage (the base: a view, a stream table, a
  // store or database table, whose columns are copies or snapshots) refuses, so that no
  // change is made to a copy and lost; a keyed table refuses its key columns, which its
  // index reads. Readers that hand a column out to be changed later read a refused one
  // as it is (getColumn).
  virtual std::string columnChangeRefusal(INDEX index) const;
  virtual TABLE_TYPE getTableType() const = 0;
  // Key columns of a keyed or indexed table.
  virtual int getKeyColumnCount() const { return 0; }
  virtual int getKeyColumnIndex(int index) const;
  virtual int getKeyTimeColumnIndex() const;

  // ---- capabilities ------------------------------------------------------------------
  virtual bool isAppendable() const { return false; }
  virtual bool isEditable() const { return false; }
  virtual bool isSchemaEditable() const { return false; }

  // ---- structural edits: false when unsupported ----------------------------------------
  virtual bool join(const std::vector<ConstantPtr>& columns) { return false; }
  virtual bool clear() { return false; }
  virtual bool reorderColumns(const std::vector<int>& newOrder) { return false; }
  // Column `index` becomes `column`, or a copy of it when anything else holds it or its
  // storage, so that later changes to the vector given do not reach the table.
  virtual bool replaceColumn(INDEX index, const ConstantPtr& column) { return false; }
  virtual bool drop(std::vector<int>& columns) { return false; }

  // ---- rows ------------------------------------------------------------------------
  // Appends rows given as a list of columns (or a table), all or none; sets errMsg and
  // answers false on refusal, except that a refusal of the memory limit throws
  // MemoryException (appendFailed). The base refuses ("Table::append() not supported").
  virtual bool append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg);
  // For an append that failed with `failure`: a refusal of the memory limit goes on as
  // the MemoryException it is (MemoryError in Python, as the limit is everywhere), so
  // that no caller takes it for a refusal of the rows; any other failure is reported as
  // appendRefused reports it. Every table kind reports its append failures through here.
  bool appendFailed(const std::exception& failure, std::string& errMsg) const;
  // Writes the text of `failure` to errMsg, or one that names the table when it has none
  // (an append never fails without saying why), and answers false: for the writes in
  // place below, whose writers report every refusal, the memory limit's included, in
  // their own words.
  bool appendRefused(const std::exception& failure, std::string& errMsg) const;
  // The form with a heap forwards to the plain form.
  virtual bool append(Heap* heap, std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg) {
    return append(values, insertedRows, errMsg);
  }
  // Appends `rows` rows that a writer writes straight into the columns' storage where
  // the table can give it room (engine/tables/rows_in_place.h says what each side sets):
  // each column i the table gives room gets io.room[i] (io.roomGiven counts them); then
  // `fill(context)` writes every new row: into the room of each column given one
  // (setting io.nulls[i] when it writes a null there) and into values[i] for the others
  // (a vector of the column's type and scale, of `rows` rows, held by the writer alone);
  // then the table takes the rows, whole or not at all, and clears io.nulls[i] of the
  // columns filled in place. `fill` must not touch the table; what it throws comes
  // through, the table's rows as they were. Answers kNotOpened, without calling `fill`
  // and with no row changed, when the table can't take the rows so now (the base never
  // can): the caller appends its values instead; kAppended; or kRefused, no row changed
  // and the reason in `errMsg`.
  enum InPlaceResult { kNotOpened, kAppended, kRefused };
  virtual InPlaceResult appendInPlace(INDEX rows, RowsInPlace& io, const std::vector<ConstantPtr>& values,
                                      void (*fill)(void*), void* context, std::string& errMsg) {
    return kNotOpened;
  }
  // Sets the named columns at the rows `indexes` (an index vector; empty for every row)
  // to `values` (one scalar or vector per name).
  virtual bool update(std::vector<ConstantPtr>& values, const ConstantPtr& indexes,
                      std::vector<std::string>& colNames, std::string& errMsg);
  // Removes the rows at `indexes` (an index vector).
  virtual bool remove(const ConstantPtr& indexes, std::string& errMsg);
  virtual bool upsert(std::vector<ConstantPtr>& values, bool ignoreNull, INDEX& insertedRows, std::string& errMsg);
  virtual bool upsert(std::vector<ConstantPtr>& values, bool ignoreNull, INDEX& insertedRows, INDEX& updatedRows,
                      std::string& errMsg);
  // SQL forms (filter and expressions evaluated by the interpreter); the base throws.
  virtual void remove(Heap* heap, const SQLContextPtr& context, const ConstantPtr& filterExprs);
  virtual void update(Heap* heap, const SQLContextPtr& context, const ConstantPtr& updateColNames,
                      const ConstantPtr& updateValues, const ConstantPtr& filterExprs);
  // Runs change(context), several changes of this table that stand or fall together
  // (the append and the update of an upsert). A table whose changes are statements of a
  // store runs them as one statement, taken back whole when one of them fails; the
  // others check each change before they write it, and the base just runs it.
  virtual void changeAsOne(void (*change)(void*), void* context) { change(context); }
  // Sorts the rows in place by `sortKeys` (column names, or key vectors of the table's
  // row count); `sortOrder` is one BOOL (true: ascending) or one per key.
  virtual void sortBy(Heap* heap, const ConstantPtr& sortKeys, const ConstantPtr& sortOrder);

  // One row as an ordered dictionary of column name to value.
  ConstantPtr getRow(INDEX row) const;
  // Rows at the given positions (an index vector) as a new in-memory table.
  virtual TablePtr getRows(const ConstantPtr& indexes) const;
  // A window [start, start + length) of rows as a new table sharing nothing.
  virtual TablePtr getSubTable(INDEX start, INDEX length) const;

  ConstantPtr get(INDEX index) const override { return getRow(index); }
  // The cell of a column and a row.
  ConstantPtr get(INDEX column, INDEX row) const override;
  // A column name gives the column, a vector of names a table of copies of those
  // columns, a row number the row, an index vector a table of those rows.
  ConstantPtr get(const ConstantPtr& index) const override;
  ConstantPtr getMember(const ConstantPtr& key) const override { return get(key); }
  // Columns [colStart, colStart + colLength) and rows [rowStart, rowStart + rowLength)
  // as a new table.
  ConstantPtr getWindow(INDEX colStart, int colLength, INDEX rowStart, int rowLength) const override;
  // Iterates the rows, each as getRow gives it, as a for loop over a table does.
  ConstantPtr getIterator(const ConstantPtr& self) const override;
  ConstantPtr keys() const override;    // the column names (STRING vector)
  ConstantPtr values() const override;  // the columns (ANY vector)
  // A text grid: a header line of names, a line of dashes, one line per row. Long
  // tables show their first and last rows and a count.
  std::string getString() const override;
  std::string getString(INDEX row) const override;  // the cells of one row, comma separated

  // ---- storage queries -----------------------------------------------------------------
  // The domain that partitions the table and the column it partitions by; tables that
  // are not partitioned have none and refuse one.
  virtual ConstantPtr getGlobalPartition() const { return ConstantPtr(); }
  virtual void setGlobalPartition(const ConstantPtr& domain, const std::string& partitionColumn);
  virtual int getPartitionCount() const;
  virtual bool segmentExists(const ConstantPtr& partition) const;
  // The rows of one partition, all columns or those named in `columns`.
  virtual TablePtr getSegment(Heap* heap, const ConstantPtr& partition);
  virtual TablePtr getSegment(Heap* heap, const ConstantPtr& partition, const ConstantPtr& columns);
  // A table of the same columns and no rows, standing for a partition without data.
  virtual TablePtr getEmptySegment() const;
  // The row filter a filtered view of a table applies.
  virtual ConstantPtr getFilter() const;
  // The number of blocks the rows are stored in.
  virtual INDEX getBlockStartIdxsSize() const;
  // The positions of the `k` first rows of `vector` (a column of this table) in sort order.
  virtual ConstantPtr filterTopKVector(const ConstantPtr& vector, INDEX k, bool ascending) const;
  // Whether columns of ANY values are cast to the type of their values when read.
  virtual void setCastIotAnyCol(bool cast);
  virtual ConstantPtr retrieveMessage(long long offset, int length, bool asTable, const ConstantPtr& filter,
                                      long long& messageId);
  virtual void transferAsString(bool transfer);
  virtual bool isSortedOnColumn(INDEX column) const;

  // ---- live views ----------------------------------------------------------------------
  // A table that is a live view onto stored data (a store table handle) takes the latest
  // version its reader may see; reads between two calls see one consistent version.
  // Statements call it when they start. Other tables have nothing to do.
  virtual void refreshView() {}
  // The rows whose columns `names` equal the scalars `values`, found through an index, as
  // a table of the same kind whose updates and removes take positions in it; empty when
  // no index covers exactly these columns. The rows may include some that do not match
  // (callers test their conditions on them again), never leave one out that does.
  virtual TablePtr indexedRows(const std::vector<std::string>& names, const std::vector<ConstantPtr>& values) const {
    return TablePtr();
  }

  // ---- sharing -------------------------------------------------------------------------
  // What a query reads: a table whose columns stay as they are while other sessions
  // change this one (see BasicTable); this table itself unless it is shared.
  virtual TablePtr snapshot() { return this; }
  // Why the table may not stop being shared now ("" when it may): a stream table with
  // subscriptions refuses.
  virtual std::string unshareRefusal() const { return ""; }
  // The lock of a shared table (nullptr otherwise). Table operations take it
  // themselves; a caller may hold it across several operations (it is recursive).
  std::recursive_mutex* getTableLock() const { return isSharedTable() ? &lock_ : nullptr; }
  // The lock a writer holds around the appends of one record (nullptr when the table has
  // none): the shared table's lock by default. Recursive, and the table's own append
  // may take it again.
  virtual std::recursive_mutex* getLock() const { return getTableLock(); }
  void setShared(bool shared) noexcept { setFlag(tableflags::SHARED, shared); }

  // ---- read-only ------------------------------------------------------------------------
  // Makes the table refuse every change from now on, from any session and path: its own
  // operations (appends, updates, deletes, sorts, column changes) refuse with
  // readOnlyRefusal, and so does a change made in place to one of its columns from
  // outside (Vector::checkChange). Reads go on as before. For good: a table shared
  // read-only stays read-only.
  virtual void makeReadOnly();
  // Why a read-only table refuses a change.
  std::string readOnlyRefusal() const;
  // Throws RuntimeException with readOnlyRefusal when the table is read-only.
  void checkNotReadOnly() const {
    if (isReadOnly()) throwReadOnly();
  }

 protected:
  // Holds the table lock for the lifetime of the guard when the table is shared.
  std::unique_lock<std::recursive_mutex> lockIfShared() const {
    return isSharedTable() ? std::unique_lock<std::recursive_mutex>(lock_) : std::unique_lock<std::recursive_mutex>();
  }
  [[noreturn]] void throwReadOnly() const;
  // Sets or clears `bit`; gives the new flag byte.
  unsigned char setFlag(unsigned char bit, bool on) noexcept {
    unsigned char flags = on ? tableFlags_.fetch_or(bit, std::memory_order_acq_rel) | bit
                             : tableFlags_.fetch_and(static_cast<unsigned char>(~bit), std::memory_order_acq_rel) & ~bit;
    return flags;
  }
  // Throws a clear error for a column position outside the table.
  void checkColumnIndex(INDEX index) const;
  void checkRowIndex(INDEX row) const;
  // Throws RuntimeException with columnChangeRefusal(index) when it is not empty.
  void checkColumnChangeable(INDEX index) const;
  // `column`, column `index` handed out by a table whose columns are snapshots of rows it
  // keeps and reads again itself (a database table's read, a stream engine's latest
  // rows): frozen for good (Vector::freezeAsColumn), refusing every change from outside
  // with columnChangeRefusal(index), so that none shows in the table's later reads or is
  // made to a copy and lost.
  ConstantPtr frozenColumn(ConstantPtr column, INDEX index) const;

  std::string name_;
  std::atomic<unsigned char> tableFlags_{0};
  mutable std::recursive_mutex lock_;
};

}  // namespace vlm
