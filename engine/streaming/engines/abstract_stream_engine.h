// The stream engine base. A stream engine is a named engine object that computes as
// rows are appended to it, and that also behaves as a table (kind 19): reading it as
// a table gives the columns of its schema and no rows, and appending to it (append!,
// tableInsert, a subscription whose handler it is, another engine writing to it)
// feeds it. Engines are registered by name with the StreamEngineManager.
//
// An append accepts a table (or a view of one) or a list of columns. Columns bind by
// name when the appended value has names, else by position against the schema. The
// base turns every append into a message table and hands it to appendMsg; a failure
// is answered as an error text, sets the status to "ERROR" and keeps the text as the
// last error until the next good append. A batch the memory limit refuses (weighed up
// front, engine_arguments.h), or that the system's memory fails (std::bad_alloc),
// throws MemoryException and changes nothing, the status included. Every engine works
// a batch out before it keeps any of it, its output rows appended: a batch that fails
// leaves the engine's state as it was.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/tables/table.h"

namespace vlm {

class AbstractStreamEngine : public Table {
 public:
  // `schema`: a table whose columns (names, types, scales) the engine presents; its
  // rows are not used.
  AbstractStreamEngine(std::string engineType, std::string name, std::string user, const TablePtr& schema);
  ~AbstractStreamEngine() override;

  const std::string& getEngineName() const noexcept { return engineName_; }
  // The kind's type name ("ReactiveStreamEngine", "TimeSeriesEngine" ...).
  const std::string& getEngineType() const noexcept { return engineType_; }
  const std::string& getEngineCreator() const noexcept { return user_; }
  // "OK", or "ERROR" after a failed append until the next good one.
  std::string getStatus() const;
  std::string getLastError() const;
  // Whether finalize has run: the engine was dropped and accepts no more rows.
  bool isFinalized() const noexcept { return finalized_.load(std::memory_order_acquire); }

  // ---- the table face: the schema's columns, no rows -----------------------------------
  ConstantPtr getValue() const override;  // the engine itself: it is a handle
  using Table::getValue;
  INDEX size() const override { return 0; }
  INDEX columns() const override { return static_cast<INDEX>(columnNames_.size()); }
  const std::string& getColumnName(INDEX index) const override;
  INDEX getColumnIndex(const std::string& name) const override;
  ConstantPtr getColumn(INDEX index) const override;
  using Table::getColumn;
  int getColumnType(INDEX index) const override;
  int getColumnScale(INDEX index) const override;
  TABLE_TYPE getTableType() const override { return STREAMENGINETBL; }
  const std::string& getQualifier() const override { return qualifier_; }
  long long getAllocatedMemory() const override { return 0; }
  ConstantPtr get(INDEX column, INDEX row) const override;
  using Table::get;
  bool isAppendable() const override { return true; }
  // What a query reads (select ... from the engine): a plain table of the table face,
  // its columns taken at one moment.
  TablePtr snapshot() override;
  bool append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg) override;
  using Table::append;
  bool update(std::vector<ConstantPtr>& values, const ConstantPtr& indexes, std::vector<std::string>& colNames,
              std::string& errMsg) override;
  bool remove(const ConstantPtr& indexes, std::string& errMsg) override;
  using Table::remove;
  using Table::update;

  // ---- stream-engine operations ------------------------------------------------------------
  // Feeds the engine with one message (a table); `sequence` is the caller's number for
  // it (the simulators read it as the message kind). Throws on failure.
  virtual void appendMsg(const TablePtr& message, long long sequence) = 0;
  // The engine's statistics as a table of one row; every engine of a kind gives the
  // same columns, "name" first.
  virtual TablePtr generateEngineStatTable() const = 0;
  // Resets the counters the statistics report.
  virtual void initEngineStat() = 0;
  // Ends the engine: it releases its outputs and handlers and refuses further rows.
  // Called once, by the manager after the engine left the registry (or directly by an
  // owner that never registered it), with no registry lock held.
  virtual void finalize();
  // The system-time trigger of an engine that asked the engine timer for one.
  virtual void onTimer(long long nowMillis);
  // Warming up from history is not offered by this engine: false with the reason.
  virtual bool warmupStreamEngine(const ConstantPtr& input, std::string& errMsg);
  // Writing the engine's state out is not offered (snapshots are not supported).
  virtual void serialize(std::string& out) const;
  virtual ConstantPtr getKeyColumn() const;
  // A value of the engine by key; not offered by the base.
  virtual ConstantPtr getEngineValue(const ConstantPtr& key) const;
  virtual TablePtr getSnapshotTable() const;

 protected:
  // The columns of the table face, taken at one moment (snapshot): the schema's, empty.
  virtual std::vector<ConstantPtr> faceColumns() const;
  // The lock held while an append computes. Taken inside a BlockingRegion when
  // another thread holds it.
  std::unique_lock<std::mutex> lockEngine() const;
  // Column `schemaColumn` of the schema as the message gives it: found by name and
  // converted to the schema's type. A message without it: "Column '<c>' is missing
  // from the appended data.".
  ConstantPtr boundColumn(const TablePtr& message, INDEX schemaColumn) const;
  // Every column of the schema, bound as boundColumn does, as a table.
  TablePtr boundMessage(const TablePtr& message) const;
  // Records the end of an append for the statistics.
  void recordSuccess();
  void recordFailure(const std::string& message);

 private:
  std::string engineType_;
  std::string engineName_;
  std::string user_;
  std::string qualifier_;
  std::vector<std::string> columnNames_;
  TablePtr schema_;  // an empty table of the schema's columns
  mutable std::mutex engineMutex_;
  mutable std::mutex statusMutex_;
  bool failed_ = false;
  std::string lastError_;
  std::atomic<bool> finalized_{false};
};

using StreamEnginePtr = ObjectPtr<AbstractStreamEngine>;

// The stream engine a value holds, or nullptr when it is not one.
AbstractStreamEngine* asStreamEngine(const ConstantPtr& value);

}  // namespace vlm
