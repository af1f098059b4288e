/*
 * Carries a connection's transaction from begin, through its writes, to finish. A write passes
 * beginWrite, which checks the table and takes the token, then changes the table under the store's
 * exclusive latch, with a mark to return to on failure. Outside a transaction or group, the write
 * itself calls finish. mutex_ guards this state and is taken before the latch; it must be
 * recursive, because asOneStatement holds it while its callback re-enters write.
 */
#include "engine/storage/oltp/connection_state.h"

#include <shared_mutex>

#include "engine/runtime/blocking_region.h"
#include "engine/storage/oltp/store_core.h"
#include "engine_support/exceptions.h"
#include "engine_support/logger.h"

namespace vlm::oltp {

// An open transaction is rolled back, never committed. An exception leaving a destructor would
// terminate the process, so a failure is only logged.
ConnectionState::~ConnectionState() {
  try {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (holdsToken_ || active_) finish(false);
  } catch (const std::exception& e) {
    log_inst.print(LOG_ERROR, "Rolling back a store transaction failed: ", e.what());
  }
}

std::shared_ptr<MvccTable> ConnectionState::table(const std::string& name) const {
  core().checkOpen();
  core().catchUp();
  std::shared_ptr<MvccTable> t = core().findTable(name);
  if (!t) throw RuntimeException("Table '" + name + "' does not exist.");
  return t;
}

bool ConnectionState::active() const {
  auto lock = lockBlocking(mutex_);
  return active_;
}

ReadPoint ConnectionState::readPoint() const {
  // A reader of a store that another process writes sees its last commit.
  core().catchUp();
  auto lock = lockBlocking(mutex_);
  core().checkOpen();
  // Inside a transaction the point stays at the pinned snapshot; outside, it moves to the latest
  // commit with each call. The second value tells whether this connection holds the write token.
  return ReadPoint{active_ ? snapshot_ : core().lastSeq(), holdsToken_};
}

void ConnectionState::begin() {
  core().catchUp();
  auto lock = lockBlocking(mutex_);
  core().checkOpen();
  if (active_) throw RuntimeException("A transaction is already active.");
  snapshot_ = core().pinLatest();  // compactions keep what the snapshot sees
  // Set only after the pin succeeded, since finish unpins whenever active_ is true.
  active_ = true;
}

void ConnectionState::finish(bool commit) {
  // The snapshot is given up first: the commit's compaction may drop what only it saw.
  if (active_) core().unpin(snapshot_);
  // The transaction ends whatever happens; the token goes back last.
  struct End {
    ConnectionState& s;
    ~End() {
      if (s.holdsToken_) s.core().releaseToken(&s);
      s.holdsToken_ = false;
      s.active_ = false;
      s.touched_.clear();
    }
  } end{*this};
  // Without the token nothing was written, so a transaction that only read ends here; the guard
  // above still clears its state.
  if (!holdsToken_) return;
  if (commit) core().commit(touched_);
  else core().rollback(touched_);
}

void ConnectionState::commit() {
  auto lock = lockBlocking(mutex_);
  core().checkOpen();
  if (!active_) throw RuntimeException("No active transaction.");
  finish(true);
}

void ConnectionState::rollback() {
  auto lock = lockBlocking(mutex_);
  core().checkOpen();
  if (!active_) throw RuntimeException("No active transaction.");
  finish(false);
}

void ConnectionState::checkWritable() const {
  core().checkOpen();
  if (db_->readOnly() || !core().writable()) throw RuntimeException("The store is opened read-only.");
}

void ConnectionState::createTable(const wal::TableSchema& schema) {
  auto lock = lockBlocking(mutex_);
  checkWritable();
  if (active_) throw RuntimeException("Tables cannot be created or dropped inside a transaction.");
  core().createTable(schema, this);
}

void ConnectionState::dropTable(const std::string& name) {
  auto lock = lockBlocking(mutex_);
  checkWritable();
  if (active_) throw RuntimeException("Tables cannot be created or dropped inside a transaction.");
  core().dropTable(name, this);
}

void ConnectionState::beginWrite(const std::shared_ptr<MvccTable>& table) {
  checkWritable();
  if (table->dropped()) throw RuntimeException("Table '" + table->name() + "' does not exist.");
  if (!holdsToken_) {
    core().acquireToken(this);
    // Set only once acquireToken has returned: if it throws, finish must not release a token that
    // was not obtained.
    holdsToken_ = true;
  }
  // Each table is listed once, however many statements write it, as commit and rollback receive
  // this list.
  if (std::find(touched_.begin(), touched_.end(), table) == touched_.end()) touched_.push_back(table);
}

template <class Apply>
void ConnectionState::write(const std::shared_ptr<MvccTable>& table, Apply&& apply) {
  auto lock = lockBlocking(mutex_);
  beginWrite(table);
  {
    std::unique_lock<std::shared_mutex> exclusive = lockBlocking(core().latch());
    // The mark is taken under the same latch as the change, so going back to it undoes this
    // statement and keeps the transaction's earlier writes.
    MvccTable::Mark mark = table->mark();
    try {
      apply(*table);
    } catch (...) {
      table->rollbackTo(mark);
      // finish runs with the latch released, here as on the success path, where the block has
      // already ended.
      exclusive.unlock();
      if (!active_ && grouped_ == 0) finish(false);
      throw;
    }
  }
  if (!active_ && grouped_ == 0) finish(true);
}

// The latch is held only to take the mark and to roll back, not while the statements run: each
// write locks it itself, and a shared_mutex cannot be locked twice by one thread.
void ConnectionState::asOneStatement(const std::shared_ptr<MvccTable>& table, const std::function<void()>& statements) {
  auto lock = lockBlocking(mutex_);
  beginWrite(table);
  MvccTable::Mark mark{};
  {
    std::unique_lock<std::shared_mutex> exclusive = lockBlocking(core().latch());
    mark = table->mark();
  }
  // While the count is above zero, inner writes skip finish. With two inserts and no transaction,
  // both see 1 and leave their rows pending; the count then drops to 0 and one finish(true)
  // commits both. Nested groups leave the ending to the outermost.
  ++grouped_;
  try {
    statements();
  } catch (...) {
    --grouped_;
    {
      std::unique_lock<std::shared_mutex> exclusive = lockBlocking(core().latch());
      table->rollbackTo(mark);
    }
    if (!active_ && grouped_ == 0) finish(false);
    throw;
  }
  --grouped_;
  if (!active_ && grouped_ == 0) finish(true);
}

void ConnectionState::insert(const std::shared_ptr<MvccTable>& table, const std::vector<ConstantPtr>& values, INDEX rows) {
  write(table, [&](MvccTable& t) { t.appendPending(values, rows); });
}

void ConnectionState::remove(const std::shared_ptr<MvccTable>& table, const std::vector<INDEX>& rows) {
  write(table, [&](MvccTable& t) {
    for (INDEX r : rows) t.deletePending(r);
  });
}

void ConnectionState::update(const std::shared_ptr<MvccTable>& table, const std::vector<INDEX>& rows,
                             const std::vector<ConstantPtr>& values) {
  // Deletes and appends share one mark, so a failing append also brings the old versions back.
  write(table, [&](MvccTable& t) {
    // The old versions go first, so that a new version may keep its key.
    for (INDEX r : rows) t.deletePending(r);
    t.appendPending(values, static_cast<INDEX>(rows.size()));
  });
}

}  // namespace vlm::oltp
