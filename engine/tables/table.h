// The table base. Tables are constants of form TABLE whose columns are vectors.
// Derived tables (in-memory, keyed, indexed, stream tables, stream engines, the
// module's own tables) implement what they support; the rest answers with the
// defaults below ("Table::...() not supported").
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/values/vector.h"

namespace vlm {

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

  // ---- flags -------------------------------------------------------------------------
  unsigned char getTableFlags() const noexcept { return tableFlags_; }
  void setTableFlags(unsigned char f) noexcept { tableFlags_ = f; }
  bool isSharedTable() const noexcept { return tableFlags_ & tableflags::SHARED; }
  bool isNamePending() const noexcept { return tableFlags_ & tableflags::NAME_PENDING; }
  void setNamePending(bool p) noexcept {
    tableFlags_ = p ? (tableFlags_ | tableflags::NAME_PENDING) : (tableFlags_ & ~tableflags::NAME_PENDING);
  }
  // Sets or clears the expired bit and returns the new flag byte.
  unsigned char setExpired(bool e) noexcept {
    tableFlags_ = e ? (tableFlags_ | tableflags::EXPIRED) : (tableFlags_ & ~tableflags::EXPIRED);
    return tableFlags_;
  }
  bool isExpired() const noexcept { return tableFlags_ & tableflags::EXPIRED; }
  bool isReadOnly() const noexcept { return tableFlags_ & tableflags::READONLY; }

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
  virtual void setColumnName(INDEX index, const std::string& name);
  virtual INDEX getColumnIndex(const std::string& name) const;  // -1 when absent
  virtual bool contain(const std::string& name) const { return getColumnIndex(name) >= 0; }
  virtual int getColumnType(INDEX index) const;
  virtual int getColumnScale(INDEX index) const;
  using Constant::getColumn;
  virtual ConstantPtr getColumn(const std::string& name) const;
  virtual ConstantPtr getColumn(const std::string& qualifier, const std::string& name) const { return getColumn(name); }
  // Column `index` restricted to the rows of `rowFilter` (an index vector).
  virtual ConstantPtr getColumn(INDEX index, const ConstantPtr& rowFilter) const;
  virtual TABLE_TYPE getTableType() const = 0;
  // Key columns of a keyed or indexed table.
  virtual int getKeyColumnCount() const { return 0; }
  virtual int getKeyColumnIndex(int index) const;
  virtual int getKeyTimeColumnIndex() const;

  // ---- structural edits: false when unsupported ----------------------------------------
  virtual bool join(const std::vector<ConstantPtr>& columns) { return false; }
  virtual bool clear() { return false; }
  virtual bool reorderColumns(const std::vector<int>& newOrder) { return false; }
  virtual bool replaceColumn(INDEX index, const ConstantPtr& column) { return false; }
  virtual bool drop(std::vector<int>& columns) { return false; }

  // ---- rows ------------------------------------------------------------------------
  // Appends rows given as a list of columns (or a table); sets errMsg and answers false
  // on refusal.
  virtual bool append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg);
  virtual bool update(std::vector<ConstantPtr>& values, const ConstantPtr& indexes,
                      std::vector<std::string>& colNames, std::string& errMsg);
  virtual bool remove(const ConstantPtr& indexes, std::string& errMsg);
  virtual bool upsert(std::vector<ConstantPtr>& values, bool ignoreNull, INDEX& insertedRows, std::string& errMsg);
  // One row as a dictionary of column name to value.
  ConstantPtr getRow(INDEX row) const;
  // Rows at the given positions as a new in-memory table.
  virtual TablePtr getRows(const ConstantPtr& indexes) const;
  // A window [start, start + length) of rows as a new table sharing nothing.
  virtual TablePtr getSubTable(INDEX start, INDEX length) const;

  ConstantPtr get(INDEX index) const override { return getRow(index); }
  ConstantPtr get(const ConstantPtr& index) const override;
  ConstantPtr getMember(const ConstantPtr& key) const override;
  ConstantPtr keys() const override;
  ConstantPtr values() const override;
  std::string getString() const override;
  std::string getString(INDEX row) const override;

  // Optional lock held while a shared table is read or written.
  std::mutex* getTableLock() const { return isSharedTable() ? &lock_ : nullptr; }
  void setShared(bool shared) noexcept {
    tableFlags_ = shared ? (tableFlags_ | tableflags::SHARED) : (tableFlags_ & ~tableflags::SHARED);
  }

 protected:
  std::string name_;
  unsigned char tableFlags_ = 0;
  mutable std::mutex lock_;
};

}  // namespace vlm
