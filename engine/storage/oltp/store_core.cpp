/*
 * Runs a store directory: it rebuilds the tables from the newest readable snapshot and the log
 * after it, commits transactions, and writes new snapshots that let the log be cut. A commit takes
 * the next number, goes to the log, stamps its rows under the exclusive latch and then raises
 * lastSeq_, the number readers pin. A read-only core takes no part in this and instead follows the
 * files another process writes. Code that needs several locks takes them in the order write token,
 * ddlMutex_, logMutex_, latch_, tablesMutex_; a new path must keep to it or risk a deadlock.
 * Pinned numbers tell compaction which old versions are still read.
 */
#include "engine/storage/oltp/store_core.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "engine/runtime/blocking_region.h"
#include "engine_support/cancellation.h"
#include "engine_support/exceptions.h"
#include "engine_support/logger.h"
#include "engine_support/memory_budget.h"

namespace vlm::oltp {

namespace store_core_detail {

namespace fs = std::filesystem;

// How long acquireToken() waits for another writer before it reports the store as busy.
constexpr auto kTokenWait = std::chrono::seconds(5);
// The most rows one snapshot record holds, 1,048,576; checkpointHoldingDdl() splits larger tables.
constexpr INDEX kSnapshotChunkRows = 1 << 20;

const char* const kSnapshotPrefix = "snapshot-";
const char* const kSnapshotSuffix = ".snap";

storage::LogOptions logOptions(const std::string& dir, const DBOption& options, bool readOnly) {
  storage::LogOptions o;
  o.directory = dir;
  o.prefix = "wal-";
  o.suffix = ".log";
  // Without a sync at each append, logRecord() still syncs the records for which its caller asks,
  // such as the creation of a table.
  o.sync = options.syncOnTxnCommit ? storage::SyncPolicy::EachAppend : storage::SyncPolicy::None;
  o.readOnly = readOnly;
  return o;
}

// The snapshot files of a store directory, newest first.
std::vector<std::pair<long long, std::string>> snapshotFiles(const std::string& dir) {
  std::vector<std::pair<long long, std::string>> out;
  std::error_code ec;
  // A directory that can't be read gives an error code instead of an exception, and the list stays
  // empty or ends early.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::string prefix = kSnapshotPrefix, suffix = kSnapshotSuffix;
    // The length test demands at least one character between prefix and suffix, so the substr
    // below has something to take: "snapshot-42.snap" leaves "42".
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Numbers of up to 18 digits fit a long long, so std::stoll can't overflow; other names are
    // passed over.
    if (digits.empty() || digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) continue;
    out.emplace_back(std::stoll(digits), it->path().string());
  }
  // Callers count on this order: front() is the newest, and a loop may stop at the first snapshot
  // that is old enough or readable.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  return out;
}

// Gives the write token back when a DDL statement ends, also on failure.
class TokenRelease {
 public:
  // Built after acquireToken() succeeded, so a statement that never got the token has nothing to
  // give back.
  TokenRelease(StoreCore& core, const void* owner) : core_(core), owner_(owner) {}
  ~TokenRelease() { core_.releaseToken(owner_); }

 private:
  StoreCore& core_;
  const void* owner_;
};

}  // namespace store_core_detail

using namespace store_core_detail;

StoreCore::StoreCore(std::string path, std::string canonical, const DBOption& options)
    : path_(std::move(path)), canonical_(std::move(canonical)), options_(options), writable_(!options.readOnly) {
  std::error_code ec;
  if (!writable_) {
    if (!fs::is_directory(canonical_, ec)) throw RuntimeException("The store '" + path_ + "' does not exist.");
  } else {
    fs::create_directories(canonical_, ec);
    if (ec) throw RuntimeException("Creating the store '" + path_ + "' failed: " + ec.message() + ".");
  }
  if (!writable_) {
    // A reader takes no lock: it follows whatever writer there is.
    catchUp();
    return;
  }
  std::string lockFile = (fs::path(canonical_) / "LOCK").string();
  // Taken before recovery, because opening for writing deletes files and appends to the log, which
  // two processes must not do at once.
  if (!lock_.tryLock(lockFile, storage::FileLock::Mode::Exclusive))
    throw RuntimeException("The store '" + path_ + "' is locked by another process.");
  recover();
  // Comes after recovery succeeded: until then an older snapshot may still be the one that loads.
  removeOtherSnapshots(lastCheckpointSeq_);
  dropLogCoveredBySnapshot();
  startCheckpointer();
}

// close() may write a last snapshot and throw; an exception that left a destructor would end the
// process, so it is logged instead.
StoreCore::~StoreCore() {
  try {
    close();
  } catch (const std::exception& e) {
    log_inst.print(LOG_ERROR, "Closing the store ", path_, " failed: ", e.what());
  }
}

void StoreCore::checkOpen() const {
  if (closed_) throw RuntimeException("The engine runtime has been stopped.");
}

// ---- recovery ---------------------------------------------------------------------------------

bool StoreCore::loadSnapshot(const std::string& file, long long seq) {
  // Read into a local list first, so a file that fails halfway leaves tables_ as it was and
  // recover() can try the next older one.
  std::vector<std::shared_ptr<MvccTable>> tables;
  if (!readSnapshot(file, seq, tables)) return false;
  tables_ = std::move(tables);
  return true;
}

// Expects a head record, then each table's create record followed by its rows, then an end record.
// A breach of this order, a decoding failure or a damaged frame ends in a warning and `false`,
// which leaves the choice of another file to the caller.
bool StoreCore::readSnapshot(const std::string& file, long long seq, std::vector<std::shared_ptr<MvccTable>>& tables) const {
  tables.clear();
  bool headSeen = false, complete = false;
  try {
    storage::ReplayEnd end = storage::RecordLog::readSegment(file, 0, [&](uint64_t, std::string_view payload) {
      wal::Record r = wal::decode(payload);
      // Checked before the record is looked at, so even a second end record makes the file
      // unusable.
      if (complete) throw RuntimeException("records follow the end record");
      switch (r.kind) {
        case wal::Kind::SnapshotHead:
          if (headSeen || r.seq != seq) throw RuntimeException("the head record does not match the file name");
          headSeen = true;
          break;
        case wal::Kind::CreateTable:
          if (!headSeen) throw RuntimeException("a table comes before the head record");
          tables.push_back(std::make_shared<MvccTable>(r.schema.name, r.schema.columns, r.schema.primaryKey,
                                                       r.schema.secondary, r.seq));
          break;
        case wal::Kind::SnapshotRows:
          if (tables.empty() || tables.back()->name() != r.table ||
              r.rows.size() != tables.back()->columns().size())
            throw RuntimeException("rows do not follow their table");
          // The rows get one common insert stamp in place of the numbers of the commits that wrote
          // them. A reader older than the snapshot therefore finds none of them in a table loaded
          // this way.
          tables.back()->appendCommitted(r.rows, wal::rowsOf(r.rows), std::max(seq, tables.back()->createdSeq()));
          break;
        case wal::Kind::SnapshotEnd:
          complete = headSeen && r.seq == seq;
          break;
        default:
          throw RuntimeException("a log record appears in a snapshot");
      }
    });
    if (end.damaged) throw RuntimeException(end.reason);
    // A file cut off exactly between two records reads without damage; the lacking end record
    // gives it away.
    if (!complete) throw RuntimeException("the snapshot has no end record");
  } catch (const std::exception& e) {
    log_inst.print(LOG_WARNING, "Snapshot ", file, " is not used: ", e.what());
    return false;
  }
  return true;
}

// The table is built before the lock is taken, so tablesMutex_ covers just the addition to the
// list.
void StoreCore::addTable(const wal::TableSchema& schema, long long createdSeq) {
  auto table = std::make_shared<MvccTable>(schema.name, schema.columns, schema.primaryKey, schema.secondary, createdSeq);
  std::lock_guard<std::mutex> guard(tablesMutex_);
  tables_.push_back(table);
}

// Applies one log record, during recovery or while following another process. Following passes
// `compact` as false, because readers may still use old versions then, and compacts afterwards
// with the oldest pinned snapshot as the horizon.
void StoreCore::applyRecord(const wal::Record& r, bool compact) {
  switch (r.kind) {
    case wal::Kind::CreateTable:
      if (findTable(r.schema.name)) throw RuntimeException("table '" + r.schema.name + "' is created twice");
      addTable(r.schema, r.seq);
      break;
    case wal::Kind::DropTable: {
      std::lock_guard<std::mutex> guard(tablesMutex_);
      // A transaction may still hold the table through its shared pointer, so it is marked before
      // it leaves the list. A name that isn't there changes nothing.
      std::erase_if(tables_, [&](const auto& t) {
        if (t->name() != r.table) return false;
        t->markDropped();
        return true;
      });
      break;
    }
    case wal::Kind::Commit: {
      std::vector<std::shared_ptr<MvccTable>> changed;
      for (const wal::TableChange& c : r.changes) {
        std::shared_ptr<MvccTable> t = findTable(c.table);
        if (!t) throw RuntimeException("a commit changes the unknown table '" + c.table + "'");
        // Deletes come before inserts: an update logs the old key and a new row with the same key,
        // and in the other order the delete would stamp the new row.
        if (!c.deletedKeys.empty()) {
          if (c.deletedKeys.size() != t->primaryKey().size())
            throw RuntimeException("a commit deletes keys of another shape from table '" + c.table + "'");
          t->deleteCommitted(c.deletedKeys, wal::rowsOf(c.deletedKeys), r.seq);
        }
        if (!c.inserted.empty()) {
          if (c.inserted.size() != t->columns().size())
            throw RuntimeException("a commit inserts rows of another shape into table '" + c.table + "'");
          t->appendCommitted(c.inserted, wal::rowsOf(c.inserted), r.seq);
        }
        changed.push_back(t);
      }
      // Nobody reads during recovery: every dead version can go.
      if (compact)
        for (const auto& t : changed)
          if (t->compactionDue()) t->compact(r.seq);
      break;
    }
    default:
      throw RuntimeException("a snapshot record appears in the log");
  }
}

std::string StoreCore::damagedSnapshotMessage(const std::string& snapshot) const {
  return "The snapshot '" + snapshot + "' of the store '" + path_ +
         "' is damaged and the log no longer holds the commits it covers, so the store is not "
         "opened: restore the store's directory from a copy.";
}

// Restores the state in three steps: load a snapshot, make sure the log reaches back to it if a
// newer one was damaged, and replay the records after it. Without a snapshot the replay starts
// from an empty store at number 0.
void StoreCore::recover() {
  long long snapshotSeq = 0;
  std::string damagedSnapshot;  // the newest snapshot, when it could not be read
  for (const auto& [seq, file] : snapshotFiles(canonical_)) {
    if (loadSnapshot(file, seq)) {
      snapshotSeq = seq;
      break;
    }
    if (damagedSnapshot.empty()) damagedSnapshot = file;
  }
  if (!damagedSnapshot.empty()) {
    // Snapshots are written whole or not at all, so a damaged one was changed on disk.
    // An older state serves only when the log still holds every commit after it.
    std::vector<storage::LogSegment> segments = storage::RecordLog::listSegments(logOptions(canonical_, options_, true));
    // If snapshot 90 is damaged and 50 loads, the log has to start at 51 or earlier. If none
    // loads, it has to start at 1; otherwise commits would be lost without notice.
    if (segments.empty() || static_cast<long long>(segments.front().firstId) > snapshotSeq + 1)
      throw RuntimeException(damagedSnapshotMessage(damagedSnapshot));
  }
  lastSeq_ = snapshotSeq;
  lastCheckpointSeq_ = snapshotSeq;
  long long last = snapshotSeq;
  auto visit = [&](uint64_t, std::string_view payload) {
    wal::Record r;
    try {
      r = wal::decode(payload);
      // The log may still hold records the snapshot covers, for instance when a checkpoint stopped
      // before it cut the log.
      if (r.seq <= snapshotSeq) return;
      // Numbers must rise, but may leave gaps: a commit whose new rows it deleted again itself
      // takes a number without writing a record.
      if (r.seq <= last) throw RuntimeException("commit " + std::to_string(r.seq) + " appears out of order");
      applyRecord(r);
    } catch (const std::exception& e) {
      throw RuntimeException("The store '" + path_ + "' is damaged: " + e.what() + ".");
    }
    last = r.seq;
  };
  // Opening the log runs `visit` over its records, so `last` has its final value on the next line.
  auto log = std::make_unique<storage::RecordLog>(logOptions(canonical_, options_, !writable_), visit);
  lastSeq_ = last;
  if (writable_) log_ = std::move(log);
}

// ---- following another process's writes (read-only cores) --------------------------------------

void StoreCore::catchUp() {
  if (writable() || closed_) return;
  auto guard = lockBlocking(followMutex_);
  // Tested again because the core may have become writable while this thread waited for the lock.
  if (writable()) return;
  const storage::LogOptions options = logOptions(canonical_, options_, true);
  for (int attempt = 0;; ++attempt) {
    try {
      std::vector<storage::LogSegment> segments = storage::RecordLog::listSegments(options);
      std::vector<std::pair<long long, std::string>> snapshots = snapshotFiles(canonical_);
      long long newestSnapshot = snapshots.empty() ? 0 : snapshots.front().first;
      std::string tail = segments.empty() ? std::string() : segments.back().path;
      std::error_code ec;
      // Measured before the log is read. What the writer appends in the meantime makes the size
      // differ at the next look, so it is not missed.
      long long tailSize = tail.empty() ? 0 : static_cast<long long>(fs::file_size(tail, ec));
      if (newestSnapshot == followSnapshot_ && tail == followTail_ && tailSize == followTailSize_) return;
      // A checkpoint removes the log up to its snapshot: when the log no longer holds
      // the commit after the last one taken in, only the snapshot does.
      long long seq = lastSeq();
      bool logFollows = !segments.empty() && static_cast<long long>(segments.front().firstId) <= seq + 1;
      // With 40 as the last commit taken in, a snapshot 100 and a log starting at 101, commits 41
      // to 100 exist just in the snapshot. A log starting at 41 or earlier is read instead.
      if (newestSnapshot > seq && !logFollows) {
        adoptNewestSnapshotOrRefuse();
        continue;  // then the log after the snapshot
      }
      applyLogAfterLastSeq(segments);
      // A writer without a log commits only into its snapshots: a snapshot past the end
      // of the log holds commits the log never saw.
      if (newestSnapshot > lastSeq()) {
        adoptNewestSnapshotOrRefuse();
        continue;
      }
      // Noted after everything was applied, so a failed look doesn't count as done and the next
      // one starts over.
      followSnapshot_ = newestSnapshot;
      followTail_ = tail;
      followTailSize_ = tailSize;
      return;
    } catch (const RuntimeException& e) {
      // A file the writer's checkpoint removed meanwhile: look again.
      if (attempt >= 5) throw RuntimeException("Reading the store '" + path_ + "' failed: " + e.what());
      // The pause doubles from try to try; five failures in a row wait 1 + 2 + 4 + 8 + 16 = 31 ms
      // in all, and the sixth is reported.
      std::this_thread::sleep_for(std::chrono::milliseconds(1 << attempt));
    }
  }
}

// Moves a read-only core to the newest readable snapshot past its last commit and returns false if
// there is none. `damaged` receives the newest file that exists but can't be read, for the error
// message.
bool StoreCore::adoptNewestSnapshot(std::string& damaged) {
  long long seq = lastSeq();
  for (const auto& [snapshotSeq, file] : snapshotFiles(canonical_)) {
    // The list runs from new to old, so the remaining files hold nothing new either.
    if (snapshotSeq <= seq) break;
    std::vector<std::shared_ptr<MvccTable>> loaded;
    // Read before the latch is taken, so readers go on during the slow part.
    if (!readSnapshot(file, snapshotSeq, loaded)) {
      std::error_code ec;
      // A file that has vanished was removed by the writer's next checkpoint and is no damage.
      if (damaged.empty() && fs::exists(file, ec)) damaged = file;
      continue;
    }
    {
      // One commit at the snapshot's number replaces the rows of every table it holds:
      // readers at an earlier point keep seeing the versions they saw.
      std::unique_lock<std::shared_mutex> write = lockBlocking(latch_);
      std::lock_guard<std::mutex> tablesGuard(tablesMutex_);
      std::vector<std::shared_ptr<MvccTable>> next;
      for (const auto& fresh : loaded) {
        // A table counts as the same when its name and encoded schema agree; both sides are
        // encoded with number 0, so that creation numbers play no part. A table dropped and
        // created again with the same schema thus continues in its old object.
        auto same = std::find_if(tables_.begin(), tables_.end(), [&](const auto& t) {
          return t->name() == fresh->name() &&
                 wal::encodeCreate(0, schemaOf(*t)) == wal::encodeCreate(0, schemaOf(*fresh));
        });
        if (same == tables_.end()) {
          next.push_back(fresh);
          continue;
        }
        MvccTable& table = **same;
        // The rows visible so far are all deleted at the snapshot's number and the snapshot's rows
        // added at that number. With 40 as the old number and 100 as the new one, a reader at 40
        // sees the old rows and one at 100 the new ones.
        std::vector<ConstantPtr> old = table.snapshotAt(seq);
        if (INDEX n = wal::rowsOf(old); n > 0) {
          std::vector<ConstantPtr> keys;
          for (int c : table.primaryKey()) keys.push_back(old[static_cast<size_t>(c)]);
          // Has to precede the append, or the fresh rows with the same keys would be stamped
          // deleted as well.
          table.deleteCommitted(keys, n, snapshotSeq);
        }
        std::vector<ConstantPtr> rows = fresh->snapshotAt(snapshotSeq);
        if (INDEX n = wal::rowsOf(rows); n > 0) table.appendCommitted(rows, n, snapshotSeq);
        next.push_back(*same);
      }
      // What the snapshot lacks, or holds with another schema, is gone for new readers; the mark
      // makes handles refuse writes to it.
      for (const auto& t : tables_)
        if (std::find(next.begin(), next.end(), t) == next.end()) t->markDropped();
      tables_ = std::move(next);
      lastSeq_.store(snapshotSeq, std::memory_order_release);
    }
    // The list is copied once the latch is free again, because compactWhereDue() takes the latch
    // itself and would wait for its own thread.
    std::vector<std::shared_ptr<MvccTable>> all;
    {
      std::lock_guard<std::mutex> tablesGuard(tablesMutex_);
      all = tables_;
    }
    compactWhereDue(all);
    // The remembered place in the log belongs to the state before the snapshot. Reading starts
    // anew, and records the snapshot covers are skipped by their number.
    followSegment_.clear();
    followOffset_ = 0;
    return true;
  }
  return false;
}

void StoreCore::adoptNewestSnapshotOrRefuse() {
  std::string damaged;
  // An empty name means that no newer file was found damaged, for example because the files
  // vanished while being read, and gives the plainer message.
  if (!adoptNewestSnapshot(damaged))
    throw RuntimeException(damaged.empty() ? std::string("no snapshot of the store could be read")
                                           : damagedSnapshotMessage(damaged));
}

void StoreCore::applyLogAfterLastSeq(const std::vector<storage::LogSegment>& segments) {
  for (size_t i = 0; i < segments.size(); ++i) {
    // Read anew for each segment, since the one before may have raised it. With 40 taken in and
    // segments starting at 1, 31 and 61, the first is skipped because the second starts at or
    // before 41, and reading begins with the second.
    long long seq = lastSeq();
    // Every record of this segment lies below the next segment's first one.
    if (i + 1 < segments.size() && static_cast<long long>(segments[i + 1].firstId) <= seq + 1) continue;
    const storage::LogSegment& segment = segments[i];
    // The segment read last is continued where it ended; another one is read from its start.
    long long from = segment.path == followSegment_ ? followOffset_ : 0;
    std::vector<wal::Record> records;
    // Records are decoded into a list first, so the exclusive latch is held for applying them and
    // not for reading the file.
    storage::ReplayEnd end = storage::RecordLog::readSegmentFrom(segment.path, segment.firstId, from,
                                                                 [&](uint64_t, std::string_view payload) {
                                                                   wal::Record r = wal::decode(payload);
                                                                   if (r.seq > seq) records.push_back(std::move(r));
                                                                 });
    std::vector<std::shared_ptr<MvccTable>> changed;
    if (!records.empty()) {
      std::unique_lock<std::shared_mutex> write = lockBlocking(latch_);
      for (const wal::Record& r : records) {
        // lastSeq() moves with each applied record, so a number that comes twice is applied once.
        if (r.seq <= lastSeq()) continue;
        try {
          applyRecord(r, false);
        } catch (const std::exception& e) {
          throw RuntimeException("The store '" + path_ + "' is damaged: " + e.what() + ".");
        }
        for (const wal::TableChange& c : r.changes)
          if (auto t = findTable(c.table)) changed.push_back(t);
        lastSeq_.store(r.seq, std::memory_order_release);
      }
    }
    // Runs after the latch was given back, since it takes the latch itself.
    compactWhereDue(changed);
    followSegment_ = segment.path;
    // The offset after the last whole record: an unfinished one behind it is read again from its
    // beginning.
    followOffset_ = end.endOffset;
    // A torn record is the one the writer is appending: the next look reads it. A
    // record changed on disk, or damage that records of a later segment follow, is
    // refused as when the store opens for writing.
    if (end.damaged && i + 1 < segments.size()) end.corrupt = true;
    storage::RecordLog::refuseCorrupt(end);
    if (end.damaged) break;
  }
}

// Acts only when the snapshot holds the last commit, so that no record newer than the snapshot can
// be lost.
void StoreCore::dropLogCoveredBySnapshot() {
  // Without a log after the snapshot, the next commit would be appended behind commits
  // that only the snapshot holds, and a reader replaying the log would skip them.
  if (lastCheckpointSeq_ == 0 || lastSeq() != lastCheckpointSeq_ || !log_) return;
  // The new segment comes first, so that the old records lie in finished segments. With a snapshot
  // at 100, the segments holding commits up to 100 can go and the log continues at 101.
  log_->roll();
  log_->removeSegmentsBefore(static_cast<uint64_t>(lastCheckpointSeq_) + 1);
}

// Opens the log without a visitor, because catchUp() has applied its records already; a replay
// here would be a second one.
void StoreCore::openLogWriter() { log_ = std::make_unique<storage::RecordLog>(logOptions(canonical_, options_, false)); }

void StoreCore::removeOtherSnapshots(long long keep) {
  std::error_code ec;
  // Errors are ignored: a file that couldn't be removed costs disk space and is tried again after
  // the next checkpoint.
  for (const auto& [seq, file] : snapshotFiles(canonical_))
    if (seq != keep) fs::remove(file, ec);
  // Temporary files of snapshots that a crash interrupted.
  for (fs::directory_iterator it(canonical_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Matches names that start with ".snapshot-" and contain ".tmp-". The caller must hold the
    // store's file lock and have finished its own snapshot, or a file still being written would be
    // removed.
    if (name.rfind(std::string(".") + kSnapshotPrefix, 0) == 0 && name.find(".tmp-") != std::string::npos) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

// Turns a reader into the writer. The file lock comes first, so the other process can't write any
// more; then its last commits are taken in, and only then is the log opened for appending.
void StoreCore::makeWritable() {
  std::lock_guard<std::mutex> guard(logMutex_);
  if (writable_) return;
  checkOpen();
  std::string lockFile = (fs::path(canonical_) / "LOCK").string();
  // A lock this core holds already is changed to exclusive instead of being taken a second time.
  bool locked = lock_.locked() ? lock_.tryChange(storage::FileLock::Mode::Exclusive)
                               : lock_.tryLock(lockFile, storage::FileLock::Mode::Exclusive);
  if (!locked) throw RuntimeException("The store '" + path_ + "' is locked by another process.");
  // What another process wrote until now, before this one writes.
  catchUp();
  openLogWriter();
  // Takes over the snapshot seen by the last look, so the first checkpoint knows whether there is
  // anything new to write.
  lastCheckpointSeq_ = std::max(followSnapshot_, 0LL);
  dropLogCoveredBySnapshot();
  // Set after catchUp(), which returns at once on a writable core and would have taken in nothing.
  writable_ = true;
  startCheckpointer();
}

void StoreCore::close() {
  // The first call does the work and later ones return, so the destructor can call this after an
  // explicit close.
  if (closed_.exchange(true)) return;
  // Joined before anything is taken down, because a running checkpoint uses the log.
  stopCheckpointer();
  {
    // closed_ is set without this mutex. Taking it before the wake-up keeps a waiter from testing
    // closed_ too early and then sleeping through the call; the woken ones fail in checkOpen().
    std::lock_guard<std::mutex> guard(tokenMutex_);
    tokenFree_.notify_all();
  }
  if (writable_ && !options_.enableWAL && lastSeq() > lastCheckpointSeq_) {
    // Without a log, memory holds the commits since the last snapshot.
    auto ddl = lockBlocking(ddlMutex_);
    checkpointHoldingDdl();
  }
  {
    std::lock_guard<std::mutex> guard(logMutex_);
    log_.reset();
  }
  // Comes last, so another process can't open the store before the final snapshot is written and
  // the log closed.
  lock_.unlock();
}

// With a log there is nothing to do here, since commits are recorded as they happen.
void StoreCore::saveUnlogged() {
  if (closed_ || !writable_ || options_.enableWAL) return;
  checkpoint();
}

// ---- tables -----------------------------------------------------------------------------------

std::shared_ptr<MvccTable> StoreCore::findTable(const std::string& name) const {
  std::lock_guard<std::mutex> guard(tablesMutex_);
  for (const auto& t : tables_)
    if (t->name() == name) return t;
  return nullptr;
}

std::vector<std::string> StoreCore::tableNames() const {
  std::lock_guard<std::mutex> guard(tablesMutex_);
  std::vector<std::string> names;
  for (const auto& t : tables_) names.push_back(t->name());
  return names;
}

wal::TableSchema StoreCore::schemaOf(const MvccTable& table) {
  return wal::TableSchema{table.name(), table.columns(), table.primaryKey(), table.secondary()};
}

// The callers hold logMutex_, which keeps records in the order of their numbers. `sync` forces one
// record to disk when the options don't sync each append; with that option on, a second sync would
// be wasted.
void StoreCore::logRecord(long long seq, const std::string& payload, bool sync) {
  if (!log_) return;
  log_->append(static_cast<uint64_t>(seq), payload);
  if (sync && !options_.syncOnTxnCommit) log_->sync();
  logBytes_ = log_->appendedBytes();
}

void StoreCore::createTable(const wal::TableSchema& schema, const void* owner) {
  checkOpen();
  acquireToken(owner);
  // Declared before the DDL lock, so it is destroyed after it: the token goes back once the lock
  // is free, also when an exception ends the statement.
  TokenRelease release(*this, owner);
  auto ddl = lockBlocking(ddlMutex_);
  if (findTable(schema.name)) throw RuntimeException("Table '" + schema.name + "' already exists.");
  {
    auto logGuard = lockBlocking(logMutex_);
    long long seq = lastSeq() + 1;
    // Logged before the table appears in memory, so a failed append leaves the store without the
    // table and without a used number.
    if (options_.enableWAL) logRecord(seq, wal::encodeCreate(seq, schema), true);
    addTable(schema, seq);
    lastSeq_.store(seq, std::memory_order_release);
  }
  // Without a log, a snapshot is the only lasting record of the new table. ddlMutex_ is held
  // already, which is why checkpoint() can't be called here.
  if (!options_.enableWAL) checkpointHoldingDdl();
}

void StoreCore::dropTable(const std::string& name, const void* owner) {
  checkOpen();
  acquireToken(owner);
  TokenRelease release(*this, owner);
  auto ddl = lockBlocking(ddlMutex_);
  std::shared_ptr<MvccTable> table = findTable(name);
  if (!table) throw RuntimeException("Table '" + name + "' does not exist.");
  {
    auto logGuard = lockBlocking(logMutex_);
    long long seq = lastSeq() + 1;
    // Written before the table leaves the list; if the append fails, the table is still there and
    // usable.
    if (options_.enableWAL) logRecord(seq, wal::encodeDrop(seq, name), true);
    {
      std::lock_guard<std::mutex> guard(tablesMutex_);
      std::erase(tables_, table);
    }
    // A transaction that found the table earlier can still read it through its pointer, but its
    // handles refuse to write.
    table->markDropped();
    lastSeq_.store(seq, std::memory_order_release);
  }
  if (!options_.enableWAL) checkpointHoldingDdl();
}

// ---- transactions -------------------------------------------------------------------------------

void StoreCore::acquireToken(const void* owner) {
  {
    std::lock_guard<std::mutex> guard(tokenMutex_);
    checkOpen();
    // The holder may ask again, for example with each statement of a transaction, and gets the
    // token at once; nothing counts the calls.
    if (tokenHolder_ == owner) return;
    if (!tokenHolder_) {
      tokenHolder_ = owner;
      return;
    }
  }
  // The region encloses the lock, so the lock is let go before the interpreter lock is
  // taken back.
  BlockingRegion region;
  std::unique_lock<std::mutex> lock(tokenMutex_);
  // In short steps, so that a cancelled run stops waiting.
  const auto deadline = std::chrono::steady_clock::now() + kTokenWait;
  bool free = false;
  while (!free && std::chrono::steady_clock::now() < deadline) {
    // The wait also ends when the store closes. Each step lasts up to 100 ms, so a cancelled run
    // notices within about that time and not after the full five seconds.
    free = tokenFree_.wait_for(lock, std::chrono::milliseconds(100), [&] { return !tokenHolder_ || closed_; });
    if (!free) cancellation::check();
  }
  // Comes before the busy test, so that a waiter woken by close() reports the stopped engine; past
  // both tests the token is known to be free.
  checkOpen();
  if (!free) throw RuntimeException("The store is busy: another transaction is writing.");
  tokenHolder_ = owner;
}

void StoreCore::releaseToken(const void* owner) {
  std::lock_guard<std::mutex> guard(tokenMutex_);
  // A release by someone who doesn't hold the token does nothing, so clean-up code may call this
  // without knowing.
  if (tokenHolder_ != owner) return;
  tokenHolder_ = nullptr;
  tokenFree_.notify_one();
}

// Publishes the pending writes of the given tables under one number. The caller holds the write
// token, so nobody else adds pending rows between the steps; on a failure before publishing, the
// writes are rolled back and the exception goes on.
void StoreCore::commit(const std::vector<std::shared_ptr<MvccTable>>& tables) {
  checkOpen();
  bool pending = false;
  for (const auto& t : tables) pending = pending || t->hasPending();
  if (!pending) return;
  // What the log records. A failure here (the memory limit) takes the pending writes
  // back: left pending, the next writer's commit would publish them.
  std::vector<wal::TableChange> changes;
  if (options_.enableWAL) {
    try {
      for (const auto& t : tables) {
        if (!t->hasPending()) continue;
        MvccTable::PendingChange c = t->pendingChange();
        if (!c.deletedKeys.empty() || !c.inserted.empty())
          changes.push_back(wal::TableChange{t->name(), std::move(c.deletedKeys), std::move(c.inserted)});
      }
    } catch (...) {
      rollback(tables);
      throw;
    }
  }
  {
    // Held from choosing the number to publishing it, so log order and number order agree and a
    // checkpoint can't pin a number between the log and memory.
    auto logGuard = lockBlocking(logMutex_);
    long long seq = lastSeq() + 1;
    // `changes` is empty when the transaction deleted all it had inserted. No record is written
    // then, but the stamps still have to be settled below.
    if (!changes.empty() && options_.enableWAL) {
      try {
        logRecord(seq, wal::encodeCommit(seq, changes), false);
      } catch (...) {
        // rollback() takes the exclusive latch, which this function must not hold yet at this
        // point.
        rollback(tables);
        throw;
      }
    }
    std::unique_lock<std::shared_mutex> write = lockBlocking(latch_);
    for (const auto& t : tables) t->commitPending(seq);
    // Raised after the stamps, while the latch is still held, so a reader that pins this number
    // finds its rows stamped.
    lastSeq_.store(seq, std::memory_order_release);
  }
  // Both locks are free again here, so a long compaction doesn't hold up the log, and the latch
  // can be taken anew.
  compactWhereDue(tables);
  if (options_.enableCheckpoint && checkpointDueBySize()) {
    // Notifying under the mutex keeps the wake-up from falling between the checkpointer's test and
    // its sleep.
    std::lock_guard<std::mutex> guard(checkpointerMutex_);
    checkpointerWake_.notify_one();
  }
}

// Works on tables that have become due; the caller must not hold latch_. A failure is logged and
// not passed on, because the commit before it already stands and the table is unchanged.
void StoreCore::compactWhereDue(const std::vector<std::shared_ptr<MvccTable>>& tables) {
  for (const auto& t : tables) {
    if (!t->compactionDue()) continue;
    // The horizon is taken after the commit was published: a snapshot pinned from now on
    // is at least as new.
    long long horizon = oldestSnapshot();
    try {
      // Readers go on while the new storage is built; they wait only for the swap.
      MvccTable::Compaction prepared;
      {
        std::shared_lock<std::shared_mutex> read(latch_);
        prepared = t->prepareCompaction(horizon);
      }
      std::unique_lock<std::shared_mutex> write = lockBlocking(latch_);
      t->applyCompaction(std::move(prepared));
    } catch (const std::exception& e) {
      log_inst.print(LOG_WARNING, "Compacting table '", t->name(), "' of the store ", path_, " failed: ", e.what());
    }
  }
}

long long StoreCore::pinLatest() {
  // Reading the number and pinning it happen under one lock, which oldestSnapshot() takes too.
  // Otherwise a horizon could pass the number before it was pinned, and the reader's versions
  // would be dropped.
  std::lock_guard<std::mutex> guard(pinMutex_);
  long long seq = lastSeq();
  pinned_.insert(seq);
  return seq;
}

void StoreCore::unpin(long long seq) {
  std::lock_guard<std::mutex> guard(pinMutex_);
  // Takes away at most one entry per call and ignores a number that isn't pinned.
  auto it = pinned_.find(seq);
  if (it != pinned_.end()) pinned_.erase(it);
}

long long StoreCore::oldestSnapshot() const {
  std::lock_guard<std::mutex> guard(pinMutex_);
  long long latest = lastSeq();
  // With 40 and 55 pinned and 60 as the last commit, the result is 40; with nothing pinned it is
  // 60.
  return pinned_.empty() ? latest : std::min(*pinned_.begin(), latest);
}

// Takes back everything pending in the given tables, as the zero mark is raised to the start of
// the pending tail. Takes the exclusive latch itself.
void StoreCore::rollback(const std::vector<std::shared_ptr<MvccTable>>& tables) {
  std::unique_lock<std::shared_mutex> write = lockBlocking(latch_);
  for (const auto& t : tables) t->rollbackTo(MvccTable::Mark{0, 0});
}

// ---- checkpoints ------------------------------------------------------------------------------

bool StoreCore::checkpointDueBySize() const {
  uint64_t since = logBytes_.load() - logBytesAtCheckpoint_.load();
  // The threshold is counted in units of 2^20 bytes: a value of 16 means 16,777,216 bytes of log.
  // The test for new bytes keeps a threshold of 0 from asking for checkpoints without end.
  return since > 0 && since >= (options_.checkpointThreshold << 20);
}

void StoreCore::checkpoint() {
  auto ddl = lockBlocking(ddlMutex_);
  checkpointHoldingDdl();
}

// Writes a snapshot while commits go on: it fixes a number under the log lock, then reads each
// table at that number. The caller holds ddlMutex_, so no table is created or dropped before the
// file is finished.
void StoreCore::checkpointHoldingDdl() {
  if (!writable_) return;
  // Without a log the snapshot is what keeps the commits made since the last one: the
  // engine's own work after commits it accepted, which the memory limit counts but
  // does not refuse. (With a log, a checkpoint the limit refuses is only put off.)
  std::optional<memory_budget::CountOnly> unrefused;
  if (!options_.enableWAL) unrefused.emplace();
  long long seq;
  uint64_t bytes;
  {
    // Under the log lock no commit is half done: every logged commit is published.
    auto logGuard = lockBlocking(logMutex_);
    // Nothing was committed since the last snapshot, so there is nothing to write.
    if (lastSeq() == lastCheckpointSeq_) return;
    seq = pinLatest();  // compactions keep what the snapshot writes
    try {
      // Commits after `seq` go into a new segment, so the older segments hold nothing beyond it
      // and can be removed whole at the end.
      if (log_) log_->roll();
    } catch (...) {
      unpin(seq);
      throw;
    }
    // Taken at the same moment as the number: log written while the snapshot is made counts
    // towards the next checkpoint.
    bytes = logBytes_.load();
  }
  struct Unpin {
    StoreCore& core;
    long long seq;
    // Gives the pin back on each way out, also when writing fails; a pin left behind would keep
    // compaction from dropping newer dead versions.
    ~Unpin() { core.unpin(seq); }
  } unpin{*this, seq};
  std::vector<std::shared_ptr<MvccTable>> tables;
  {
    std::lock_guard<std::mutex> guard(tablesMutex_);
    tables = tables_;
  }
  std::string file = (fs::path(canonical_) / (kSnapshotPrefix + std::to_string(seq) + kSnapshotSuffix)).string();
  storage::AtomicFileWriter out(file);
  out.write(storage::RecordLog::segmentHeader());
  out.write(storage::RecordLog::frame(wal::encodeSnapshotHead(seq, static_cast<long long>(tables.size()))));
  for (const auto& t : tables) {
    out.write(storage::RecordLog::frame(wal::encodeCreate(t->createdSeq(), schemaOf(*t))));
    std::vector<ConstantPtr> rows;
    {
      // The latch is shared and held for one table at a time. Commits may fall between two tables,
      // but the pinned number makes them all show the same state.
      std::shared_lock<std::shared_mutex> read(latch_);
      rows = t->snapshotAt(seq);
    }
    INDEX total = wal::rowsOf(rows);
    // 2,500,000 rows become three records of 1,048,576, 1,048,576 and 402,848 rows; an empty table
    // gets none, just its create record.
    for (INDEX start = 0; start < total; start += kSnapshotChunkRows) {
      INDEX length = std::min<INDEX>(kSnapshotChunkRows, total - start);
      std::vector<ConstantPtr> chunk = rows;
      if (length < total)
        for (ConstantPtr& c : chunk) c = c.as<Vector>()->getSubVector(start, length);
      out.write(storage::RecordLog::frame(wal::encodeSnapshotRows(t->name(), chunk)));
    }
  }
  out.write(storage::RecordLog::frame(wal::encodeSnapshotEnd(seq)));
  // From here on the new snapshot counts. Older snapshots and log segments are removed afterwards,
  // so a crash in between leaves a store that can still be opened.
  out.commit();
  lastCheckpointSeq_ = seq;
  // Set on success alone, so after a failure the log size still calls for a checkpoint.
  logBytesAtCheckpoint_ = bytes;
  removeOtherSnapshots(seq);
  auto logGuard = lockBlocking(logMutex_);
  if (log_) log_->removeSegmentsBefore(static_cast<uint64_t>(seq) + 1);
}

void StoreCore::startCheckpointer() {
  // A thread that is already running is left alone; assigning over a joinable std::thread would
  // end the process.
  if (!options_.enableCheckpoint || checkpointer_.joinable()) return;
  stopCheckpointer_ = false;
  checkpointer_ = std::thread([this] { checkpointerLoop(); });
}

void StoreCore::stopCheckpointer() {
  {
    // The flag changes under the mutex the loop waits with, so the thread can't miss it between
    // its test and its sleep.
    std::lock_guard<std::mutex> guard(checkpointerMutex_);
    stopCheckpointer_ = true;
    checkpointerWake_.notify_all();
  }
  if (checkpointer_.joinable()) {
    BlockingRegion region;  // a checkpoint may be running
    checkpointer_.join();
  }
}

void StoreCore::checkpointerLoop() {
  using clock = std::chrono::steady_clock;
  // The cap keeps the deadline from overflowing: a clock that counts nanoseconds in 64 bits
  // reaches about 9.2 billion seconds.
  const auto interval = std::chrono::seconds(std::min<uint64_t>(options_.checkpointInterval, 3'000'000'000ull));
  std::unique_lock<std::mutex> lock(checkpointerMutex_);
  auto last = clock::now();
  while (!stopCheckpointer_) {
    // Ends when the interval is over, when the log has grown enough or when the thread should
    // stop. The first two lead to the same checkpoint, so the result isn't used.
    bool woken = checkpointerWake_.wait_until(lock, last + interval,
                                              [&] { return stopCheckpointer_ || checkpointDueBySize(); });
    if (stopCheckpointer_) break;
    (void)woken;
    // Let go during the checkpoint, so that commits can notify and stopCheckpointer() can set its
    // flag without waiting for the disk.
    lock.unlock();
    try {
      checkpoint();
    } catch (const std::exception& e) {
      log_inst.print(LOG_ERROR, "Checkpoint of the store ", path_, " failed: ", e.what());
      // After a failure the log size may still ask for a checkpoint, and without the pause the
      // loop would repeat the failing work without rest.
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    lock.lock();
    // The interval counts from the end of the last try, so a slow checkpoint isn't followed by
    // another at once.
    last = clock::now();
  }
}

}  // namespace vlm::oltp
