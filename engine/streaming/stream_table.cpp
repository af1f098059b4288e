/*
 * Keeps an append-only table whose rows carry consecutive ids: memoryOffset_ is the first id still
 * in the segmented columns, total_ the next id to give out, and older ids may be readable from
 * disk. An append converts its values, drops rows by key if keys are set, adds the rows to the
 * columns, gives them ids, passes them to the persistence (queued for a worker or written at once)
 * and wakes the readers after appendMutex_ is released. Table-style reads share one frozen
 * snapshot per version, while read fetches a run of ids from memory or disk. Locks are taken in
 * the order shared table lock, syncWriteMutex_, appendMutex_; methods ending in Locked expect
 * appendMutex_ to be held, save in the constructor, where no other thread has the table yet.
 */
#include "engine/streaming/stream_table.h"

#include <algorithm>

#include "engine/runtime/blocking_region.h"
#include "engine/streaming/persistence_workers.h"
#include "engine/streaming/steady_clock.h"
#include "engine/streaming/stream_persistence.h"
#include "engine/tables/basic_table.h"
#include "engine/tables/column_keys.h"
#include "engine/tables/column_names.h"
#include "engine/tables/rows_in_place.h"
#include "engine/util/util.h"
#include "engine/values/dictionary.h"
#include "engine_support/exceptions.h"

namespace vlm::streaming {

namespace stream_table_detail {

// The append mutex for an append or a read of the segments. Both hold it for
// microseconds: a few microseconds of tries come before the blocking wait, which spares
// the waiter the wait's BlockingRegion (a Python thread lets go of the interpreter lock
// there and takes it back, and each such hand-over restarts the wait of another Python
// thread that asks for that lock) and the holder the wake-up of a sleeping waiter.
// The mutex if it comes free within the tries (not owned otherwise).
std::unique_lock<std::mutex> trySegments(std::mutex& mutex) {
  // A free mutex is taken here without reading the clock.
  std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
  if (lock.owns_lock()) return lock;
  constexpr long long kTryingNanos = 20000;
  long long until = steadyNanos() + kTryingNanos;
  do {
    // 32 pauses lie between two tries, so the waiting core doesn't hammer the mutex. The do loop
    // makes at least one round even if the thread was held up past the deadline.
    for (int i = 0; i < 32; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (lock.try_lock()) return lock;
  } while (steadyNanos() < until);
  // The lock is not owned here: callers have to test owns_lock() before they touch the table's
  // state.
  return lock;
}

// Differs from trySegments in that it goes on to the blocking wait when the tries fail, so callers
// don't test the result.
std::unique_lock<std::mutex> lockSegments(std::mutex& mutex) {
  std::unique_lock<std::mutex> lock = trySegments(mutex);
  return lock.owns_lock() ? std::move(lock) : lockBlocking(mutex);
}

// The current time in the unit of a TIMESTAMP or NANOTIMESTAMP column (both held as
// 64-bit counts).
long long appendTime(int type) { return type == DT_NANOTIMESTAMP ? Util::getNanoEpochTime() : Util::getEpochTime(); }

// Writes one time into every row of a timestamp column.
class TimeWriter final : public ColumnWriter {
 public:
  explicit TimeWriter(long long time) : time_(time) {}
  // The row position is ignored because each row gets the same time; `dst` needs room for `count`
  // 64-bit values.
  bool write(INDEX, INDEX count, void* dst) const override {
    auto* times = static_cast<long long*>(dst);
    std::fill(times, times + count, time_);
    return false;
  }

 private:
  long long time_;
};

// A vector of `rows` copies of the current time in the unit of a TIMESTAMP or
// NANOTIMESTAMP column (both held as 64-bit counts), written straight into its storage.
ConstantPtr appendTimes(int type, INDEX rows) {
  // The clock is read once, so all rows of a batch carry the same time.
  long long now = appendTime(type);
  VectorPtr v = Util::createVector(type, rows, rows);
  auto* times = static_cast<long long*>(v->getDataArray());
  if (!times) throw RuntimeException("Can't fill the timestamp column.");
  std::fill(times, times + rows, now);
  return v;
}

// Gives back reserved persistence room that an append did not use.
struct Reservation {
  // `rows` above 0 means that room is still owed back to `worker`. append sets it to 0 once the
  // queue has taken the room over; otherwise the destructor returns it, for example when an
  // exception leaves append or when the key rule dropped the whole batch.
  int worker = -1;
  long long rows = 0;
  ~Reservation() {
    if (rows > 0) PersistenceWorkers::unreserve(worker, rows);
  }
};

void addEntry(const DictionaryPtr& d, const char* key, const ConstantPtr& value) {
  d->set(Util::createString(key), value);
}

// The values are DT_ANY because the entries mix strings, booleans and longs.
DictionaryPtr newDictionary() { return Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_ANY, SymbolBasePtr(), 0, 0, true); }

// A stream table is only appended to: update and changes of its columns in place.
const char* const kRowsNotUpdated = "Rows of a stream table can't be updated.";

}  // namespace stream_table_detail

using namespace stream_table_detail;

// Gives null for a null value, a non-table or another kind of table. The table type is compared
// first, and the dynamic_cast still turns away a REALTIMETBL table of another class. The pointer
// doesn't own the table, so `value` has to outlive its use.
StreamTable* asStreamTable(const ConstantPtr& value) {
  if (!value || !value->isTable()) return nullptr;
  auto* table = static_cast<Table*>(value.get());
  return table->getTableType() == REALTIMETBL ? dynamic_cast<StreamTable*>(table) : nullptr;
}

// The three vectors run in parallel, one entry per column. `initialRows` null rows take the first
// ids: with 3 of them the ids 0 to 2 are used and the next append starts at id 3.
StreamTable::StreamTable(const std::vector<std::string>& names, const std::vector<int>& types,
                         const std::vector<int>& scales, INDEX initialRows, INDEX capacity)
    : names_(names), types_(types), scales_(scales) {
  if (types.size() != names.size() || scales.size() != names.size())
    throw RuntimeException("A stream table needs one type per column name.");
  column_names::checkUnique(names);
  for (size_t i = 0; i < names.size(); ++i) {
    nameIndex_[names[i]] = static_cast<INDEX>(i);
    if (types[i] == DT_VOID || types[i] == DT_ANY)
      throw RuntimeException("The column '" + names[i] + "' of a stream table can't have the type " +
                             column_values::typeText(types[i], scales[i]) + ".");
    column_values::createColumn(types[i], scales[i], 0, 0);  // refuses types without vectors
    columns_.emplace_back(types[i], scales[i], std::max(capacity, initialRows));
  }
  if (initialRows > 0) {
    std::vector<ConstantPtr> nulls;
    for (size_t i = 0; i < names.size(); ++i) {
      VectorPtr column = column_values::createColumn(types[i], scales[i], 0, initialRows);
      if (!column->resize(initialRows)) throw RuntimeException("Can't make the null rows of a stream table.");
      nulls.push_back(column);
    }
    // appendLocked fills the columns but gives out no ids, so total_ is moved separately below.
    appendLocked(nulls, initialRows);
    total_ = initialRows;
  }
  // An empty list instead of null: the purge, wake and addReader dereference readers_ without a
  // test.
  readers_ = std::make_shared<const Readers>();
  setTemporary(true);
}

StreamTable::~StreamTable() {
  // A table that goes away stops writing; what is queued is still written.
  if (persistence_) persistence_->close();
}

// ---- schema -----------------------------------------------------------------------------

void StreamTable::checkColumn(INDEX index) const {
  // The getters below index their vectors unchecked right after this call, so they rely on
  // checkColumnIndex not returning for an index out of range.
  if (index < 0 || index >= columns()) checkColumnIndex(index);
}

const std::string& StreamTable::getColumnName(INDEX index) const {
  checkColumn(index);
  return names_[index];
}

// An unknown name gives -1 instead of an exception; the setters turn that into their own error.
INDEX StreamTable::getColumnIndex(const std::string& name) const {
  auto it = nameIndex_.find(name);
  return it == nameIndex_.end() ? -1 : it->second;
}

int StreamTable::getColumnType(INDEX index) const {
  checkColumn(index);
  return types_[index];
}

int StreamTable::getColumnScale(INDEX index) const {
  checkColumn(index);
  return scales_[index];
}

// Counts the rows in memory, not all rows ever appended: with total_ 1000 and memoryOffset_ 400
// the size is 600.
INDEX StreamTable::size() const {
  auto guard = lockBlocking(appendMutex_);
  return static_cast<INDEX>(total_.load() - memoryOffset_);
}

long long StreamTable::memoryOffset() const {
  auto guard = lockBlocking(appendMutex_);
  return memoryOffset_;
}

// Adds up the columns' own storage; a cached snapshot is not part of the sum.
long long StreamTable::getAllocatedMemory() const {
  auto guard = lockBlocking(appendMutex_);
  long long bytes = 0;
  for (const SegmentedColumn& column : columns_) bytes += column.memoryBytes();
  return bytes;
}

// ---- reads ------------------------------------------------------------------------------

TablePtr StreamTable::readSnapshot() const {
  {
    // snapshotMutex_ guards the cached view and its version, appendMutex_ guards version_, so the
    // comparison needs both. They are taken in this order; code that holds appendMutex_ must not
    // ask for snapshotMutex_, or the two could deadlock.
    std::lock_guard<std::mutex> guard(snapshotMutex_);
    auto state = lockBlocking(appendMutex_);
    if (snapshot_ && snapshotVersion_ == version_) return snapshot_;
  }
  std::vector<SegmentedColumn::Slice> slices;
  long long version;
  {
    // The version and the slices come from one hold of the mutex and so describe the same rows.
    // Just the slicing happens under it; building the vectors comes after, so that appends don't
    // wait for it. This relies on a slice staying readable while later appends and purges change
    // the columns.
    auto guard = lockBlocking(appendMutex_);
    version = version_;
    INDEX rows = static_cast<INDEX>(total_.load() - memoryOffset_);
    for (const SegmentedColumn& column : columns_) slices.push_back(column.slice(0, rows));
  }
  std::vector<ConstantPtr> columns;
  for (const SegmentedColumn::Slice& slice : slices) columns.push_back(slice.toVector());
  ObjectPtr<BasicTable> frozen = new BasicTable(columns, names_);
  frozen->setName(getName());
  // Every read until the next append shares the snapshot: its columns can't be changed.
  frozen->freezeColumns(kRowsNotUpdated);
  TablePtr view = frozen;
  std::lock_guard<std::mutex> guard(snapshotMutex_);
  // Two threads can build snapshots at once. If one sliced version 7 and another version 8 and
  // stored it first, the slower one finds 7 < 8, leaves the cache alone and just returns its own
  // view.
  if (version >= snapshotVersion_) {
    snapshot_ = view;
    snapshotVersion_ = version;
  }
  return view;
}

TablePtr StreamTable::snapshot() { return readSnapshot(); }

// Each call asks for the current snapshot, as the getters below do, so two calls can see different
// rows when an append falls between them. Code that needs columns of the same length takes
// snapshot() once and reads from that.
ConstantPtr StreamTable::getColumn(INDEX index) const {
  checkColumn(index);
  return readSnapshot()->getColumn(index);
}

ConstantPtr StreamTable::get(INDEX column, INDEX row) const { return readSnapshot()->get(column, row); }
ConstantPtr StreamTable::get(INDEX index) const { return readSnapshot()->get(index); }
ConstantPtr StreamTable::get(const ConstantPtr& index) const { return readSnapshot()->get(index); }
ConstantPtr StreamTable::getWindow(INDEX colStart, int colLength, INDEX rowStart, int rowLength) const {
  return readSnapshot()->getWindow(colStart, colLength, rowStart, rowLength);
}
TablePtr StreamTable::getRows(const ConstantPtr& indexes) const { return readSnapshot()->getRows(indexes); }
TablePtr StreamTable::getSubTable(INDEX start, INDEX length) const { return readSnapshot()->getSubTable(start, length); }
// Iterates over one snapshot: rows appended during the iteration don't show up in it.
ConstantPtr StreamTable::getIterator(const ConstantPtr&) const {
  TablePtr view = readSnapshot();
  return view->getIterator(view);
}
ConstantPtr StreamTable::values() const { return readSnapshot()->values(); }
std::string StreamTable::getString() const { return readSnapshot()->getString(); }
std::string StreamTable::getString(INDEX row) const { return readSnapshot()->getString(row); }
ConstantPtr StreamTable::getValue() const { return readSnapshot()->getValue(); }
ConstantPtr StreamTable::getValue(INDEX capacity) const { return readSnapshot()->getValue(capacity); }

// Returns up to `maxRows` rows from id `from`, out of memory when the id is still there, else from
// the files. A negative `splitAt` gives one run copied into vectors; with 0 or more the columns
// are windows and the run may stop early at a segment end. An id at or past the end gives an empty
// result, not an error.
StreamMessages StreamTable::read(long long from, INDEX maxRows, INDEX splitAt) const {
  StreamMessages out;
  out.firstId = from;
  std::vector<SegmentedColumn::Slice> slices;
  std::shared_ptr<StreamPersistence> persistence;
  long long memoryStart;
  {
    auto guard = lockSegments(appendMutex_);
    long long total = total_.load();
    // Copied under the mutex because a purge can move memoryOffset_ as soon as the mutex is
    // released, and the disk part below still needs the value.
    memoryStart = memoryOffset_;
    if (from >= total || maxRows <= 0) return out;
    if (from >= memoryOffset_) {
      INDEX rows = static_cast<INDEX>(std::min<long long>(maxRows, total - from));
      INDEX start = static_cast<INDEX>(from - memoryOffset_);
      // Every column has the same segment boundaries.
      INDEX before = columns_.empty() ? rows : columns_[0].rowsToSegmentEnd(start);
      INDEX least = std::max<INDEX>(splitAt, 1);
      // Stops at the segment end when both the part read now and the part left over have at least
      // `least` rows. With splitAt 100, 1000 rows to read and 300 up to the segment end, 300 are
      // returned and 700 remain. With 50 rows up to the segment end the run crosses the boundary
      // instead, which avoids a tiny batch.
      if (splitAt >= 0 && before < rows && before >= least && total - from - before >= least) rows = before;
      for (const SegmentedColumn& column : columns_) slices.push_back(column.slice(start, rows));
      out.rows = rows;
    } else {
      // The shared_ptr is copied, not just the reference, so the object outlives a
      // disablePersistence or clearPersistence that runs once the mutex is free.
      persistence = filesLocked();
    }
  }
  // The test on out.rows covers a table without columns, which yields rows but no slices. If both
  // are empty, the id lies before the rows in memory.
  if (!slices.empty() || out.rows > 0) {
    for (const SegmentedColumn::Slice& slice : slices)
      out.columns.push_back(splitAt >= 0 ? slice.toWindow() : slice.toVector());
    return out;
  }
  if (!persistence || from < persistence->diskOffset() || from >= persistence->diskEnd())
    throw RuntimeException("Messages before id " +
                           std::to_string(persistence ? std::max(persistence->diskOffset(), 0LL) : memoryStart) +
                           " are no longer available.");
  // Ends at the first id that was in memory, where the next read can go on without the disk. From
  // id 100 with memoryStart 150 and maxRows 1000, at most 50 rows are asked for. The file is read
  // without appendMutex_, so appends go on meanwhile.
  INDEX rows = static_cast<INDEX>(std::min<long long>(maxRows, memoryStart - from));
  return persistence->read(from, rows);
}

// ---- appends ----------------------------------------------------------------------------

column_values::PreparedRows StreamTable::prepareAppend(const std::vector<ConstantPtr>& values) const {
  // Works on a copy of the list, since unpacking a table and adding the times would otherwise
  // change the caller's vector.
  std::vector<ConstantPtr> list = values;
  // A single table stands for its columns, taken by position; their names are not compared here.
  if (values.size() == 1 && values[0] && values[0]->isTable()) {
    const auto* source = static_cast<const Table*>(values[0].get());
    list.clear();
    for (INDEX i = 0, n = source->columns(); i < n; ++i) list.push_back(source->getColumn(i));
  }
  int stamp = timestampColumn();
  // The timestamp column, when it is the last one, may be left out: the times fill it.
  ConstantPtr times;
  // For columns sym, price and time with time as the timestamp column, two values are enough. A
  // timestamp column in another position has to be passed, though its values are replaced below.
  if (stamp >= 0 && stamp == columns() - 1 && static_cast<INDEX>(list.size()) == columns() - 1 && !list.empty() &&
      list[0]) {
    // The row count comes from the first value; the lower limit of 0 keeps a negative count away
    // from the vector's creation.
    times = appendTimes(types_[stamp], std::max<INDEX>(column_values::rowsOf(list[0], types_[0]), 0));
    list.push_back(times);
  }
  column_values::PreparedRows prepared = column_values::prepareRows(list, names_, types_, scales_);
  // Times the caller passed are overwritten here. The vector made above is kept only if
  // prepareRows handed back that same object; otherwise the times are made again for the final row
  // count.
  if (stamp >= 0 && !(times && prepared.values[stamp].get() == times.get()))
    prepared.values[stamp] = appendTimes(types_[stamp], prepared.rows);
  // Values the caller still holds are copied when the rows go to disk later: the
  // caller may change them meanwhile.
  if (persistedAsynchronously())
    for (size_t i = 0; i < prepared.values.size(); ++i)
      if (prepared.values[i].get() == list[i].get() && !prepared.values[i]->isScalar())
        prepared.values[i] = prepared.values[i]->getValue();
  return prepared;
}

// Picks the rows of a batch that the key rule lets in and returns their positions in order. New
// keys go into `changes` and not into keys_, so an append that fails later leaves the table's keys
// as they were. When keys are set, append and enablePersistence call this under appendMutex_, as
// keys_ is read.
std::vector<INDEX> StreamTable::keptRows(const std::vector<ConstantPtr>& columns, INDEX rows, KeyChanges& changes) const {
  std::vector<INDEX> kept;
  if (keyMode_ == KeyMode::None) return kept;
  std::vector<ColumnKeys> keys;
  for (INDEX c : keyColumns_) keys.emplace_back(columns[c], types_[c], scales_[c], rows, names_[c]);
  std::string key;
  for (INDEX r = 0; r < rows; ++r) {
    key.clear();
    for (const ColumnKeys& k : keys) k.appendKey(r, key);
    // The key as this batch left it, else as the table knows it.
    auto changed = changes.find(key);
    // The table's keys are looked up only if the batch itself hasn't changed this key yet, so a
    // later row is compared with an earlier row of the same batch.
    auto known = changed == changes.end() ? keys_.find(key) : keys_.end();
    bool seen = changed != changes.end() || known != keys_.end();
    if (keyMode_ == KeyMode::FirstPerKey) {
      if (!seen) {
        // In this mode the presence of the key is what counts; the 0 is not compared with
        // anything.
        changes.emplace(key, 0);
        kept.push_back(r);
      }
      continue;
    }
    // A scalar time column holds one value for the whole batch and is read without a row number.
    long long time = columns[keyTimeColumn_]->isScalar() ? columns[keyTimeColumn_]->getLong()
                                                          : columns[keyTimeColumn_]->getLong(r);
    long long latest = changed != changes.end() ? changed->second : (seen ? known->second : 0);
    // Only a strictly later time gets in. If the table knows time 10 for a key and the batch
    // brings 9, 12, 11 and 12 for it, just the first 12 is kept: 9 and 11 are older than the
    // latest time and the second 12 equals it.
    if (!seen || time > latest) {
      changes[key] = time;
      kept.push_back(r);
    }
  }
  return kept;
}

// Called once the rows are certain to stay. Clearing the changes makes a second call do nothing.
void StreamTable::commitKeysLocked(KeyChanges& changes) {
  for (auto& [key, time] : changes) keys_[key] = time;
  changes.clear();
}

// Rebuilds the keys by running the persisted rows through keptRows in id order, up to 65536 rows
// at a time; the returned positions are ignored and just the collected changes matter. Keys whose
// rows have gone from the disk are not found again.
StreamTable::KeyChanges StreamTable::persistedKeys(const StreamPersistence& persistence) const {
  KeyChanges keys;
  if (keyMode_ == KeyMode::None) return keys;
  constexpr INDEX kRowsPerRead = 65536;
  for (long long id = persistence.diskOffset(); id < persistence.recoveredTotal();) {
    StreamMessages rows = persistence.read(id, kRowsPerRead);
    // An empty read would leave `id` where it is and the loop would not end.
    if (rows.rows == 0) break;
    keptRows(rows.columns, rows.rows, keys);
    id += rows.rows;
  }
  return keys;
}

// Adds `rows` rows to each column or to none. If column `done` throws, the columns before it drop
// the rows again, and so do those marked in `held`, which had the rows before the loop began. With
// 4 columns, 0 and 3 held and column 1 throwing, 0 and 3 are cut back while 1 and 2 stay as they
// are. This needs a throwing appendColumn to leave its column unchanged. No ids are given out
// here.
template <class AppendColumn>
void StreamTable::appendEachLocked(INDEX rows, AppendColumn&& appendColumn, const unsigned char* held) {
  size_t done = 0;
  try {
    for (; done < columns_.size(); ++done) appendColumn(done);
  } catch (const std::exception& e) {
    for (size_t c = 0; c < columns_.size(); ++c)
      if (c < done || (held && held[c])) columns_[c].dropBack(rows);
    std::string refusal = "The column '" + names_[done] + "' refused the rows: " + e.what();
    // The memory limit's refusal stays one (MemoryError in Python).
    if (dynamic_cast<const MemoryException*>(&e)) throw MemoryException(refusal);
    throw RuntimeException(refusal);
  }
  changedLocked();
}

// The rows are in the columns afterwards but total_ has not moved. size, read and the snapshot
// count up to total_, so they don't see the rows until the caller takes the ids.
void StreamTable::appendLocked(const std::vector<ConstantPtr>& columns, INDEX rows) {
  appendEachLocked(rows, [&](size_t c) { columns_[c].append(columns[c], 0, rows); });
}

// With total_ at 100, 5 rows get the ids 100 to 104 and total_ becomes 105. It must run after the
// columns hold the rows; the release store pairs with the acquire load in deliverableEnd.
long long StreamTable::takeIdsLocked(INDEX rows) {
  long long firstId = total_.load();
  total_.store(firstId + rows, std::memory_order_release);
  return firstId;
}

// The last step of the appends that don't involve persistence. The ids come first because the
// purge counts the rows in memory from total_. The returned list lets the caller wake the readers
// after it has released the mutex.
std::shared_ptr<const StreamTable::Readers> StreamTable::takeRowsLocked(INDEX rows) {
  takeIdsLocked(rows);
  purgeLocked();
  return readers_;
}

// Called without appendMutex_, which is not recursive: a reader that reads the table from onAppend
// would otherwise block on its own thread. The list is the one taken at the append, so a reader
// removed since then can still be called once.
void StreamTable::wake(const Readers& readers) {
  for (const StreamReaderPtr& reader : readers) reader->onAppend();
}

// An exception from any step is turned into a false result by appendFailed. The values are
// converted before syncWriteMutex_ and appendMutex_ are taken, so that this work doesn't hold up
// readers.
bool StreamTable::append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg) {
  insertedRows = 0;
  try {
    checkNotReadOnly();
    // The shared table's lock first, as the table functions take it: a reader that holds
    // it across several reads sees no append meanwhile.
    std::unique_lock<std::recursive_mutex> shared;
    if (std::recursive_mutex* m = getTableLock()) shared = lockBlocking(*m);
    column_values::PreparedRows prepared = prepareAppend(values);
    Reservation reservation;
    std::shared_ptr<const Readers> readers;
    // Held, before the append mutex, by an append to a table persisted synchronously
    // (and by the switches of persistence): see writeSynchronously.
    std::unique_lock<std::mutex> syncWrite;
    // The mode is read here without appendMutex_ and may have changed by the time that mutex is
    // held, which is why the loop below looks again.
    if (persistsSynchronously()) syncWrite = lockBlocking(syncWriteMutex_);
    std::shared_ptr<StreamPersistence> syncTarget;
    KeyChanges keyChanges;
    long long firstId = 0;
    INDEX rows = prepared.rows;
    std::vector<ConstantPtr> columns = std::move(prepared.values);
    {
      auto lock = lockSegments(appendMutex_);
      // Goes round until the persistence seen under appendMutex_ matches what this append holds:
      // syncWriteMutex_ for synchronous writing, queue room at the right worker for asynchronous
      // writing. Each wait releases appendMutex_, and a switch of persistence can slip in then, so
      // every round starts from persistence_ again.
      for (;;) {
        std::shared_ptr<StreamPersistence> p = persistence_;
        bool asynchronous = p && p->options().asynWrite;
        if (p && !asynchronous && !syncWrite.owns_lock()) {
          // Persisted synchronously since the look above: the locks in their order.
          lock.unlock();
          syncWrite = lockBlocking(syncWriteMutex_);
          lock = lockBlocking(appendMutex_);
          continue;
        }
        // No longer synchronous: the lock is given up, and below its ownership decides which way
        // the rows go.
        if (syncWrite.owns_lock() && (!p || asynchronous)) syncWrite.unlock();
        // Room in the persistence queue first; waiting for it lets the mutex go.
        if (!asynchronous || rows == 0) break;
        // Room belongs to one worker. If persistence_ now names another one, the old room goes
        // back and new room is asked for.
        if (reservation.rows > 0 && reservation.worker == p->worker()) break;
        if (reservation.rows > 0) PersistenceWorkers::unreserve(reservation.worker, reservation.rows);
        reservation.rows = 0;
        lock.unlock();
        PersistenceWorkers::reserve(p->worker(), rows);
        // Set after reserve has returned, so that an exception from it doesn't give back room that
        // was not taken.
        reservation.worker = p->worker();
        reservation.rows = rows;
        lock = lockBlocking(appendMutex_);
      }
      if (persistence_ && persistence_->failed()) throw RuntimeException(persistence_->failure());
      if (keyMode_ != KeyMode::None && rows > 0) {
        std::vector<INDEX> kept = keptRows(columns, rows, keyChanges);
        // The columns are copied only if a row was dropped; a batch without repeats goes on as it
        // is.
        if (static_cast<INDEX>(kept.size()) != rows) {
          for (ConstantPtr& column : columns) {
            if (column->isScalar()) continue;  // one row: kept whole or not at all
            column = static_cast<Vector*>(column.get())->getByIndices(kept.data(), static_cast<INDEX>(kept.size()));
          }
          // Can become 0 when every row repeats a known key. The append then succeeds with
          // insertedRows 0 and wakes no reader.
          rows = static_cast<INDEX>(kept.size());
        }
      }
      if (rows > 0) {
        // Writing the rows is never refused once they are in: the limit weighs it now.
        if (persistence_) StreamPersistence::weighWrite(columns);
        appendLocked(columns, rows);  // refused whole
        // In synchronous mode the rows now sit in the columns without ids, unseen by readers until
        // the write succeeds. The held syncWriteMutex_ keeps other appends out until then, so
        // `firstId` stays the id these rows will get.
        if (syncWrite.owns_lock()) {
          syncTarget = persistence_;
          firstId = total_.load();
        } else {
          commitKeysLocked(keyChanges);
          firstId = takeIdsLocked(rows);
          if (persistence_) {
            // Pushed under appendMutex_, so batches enter the queue in the order of their ids. The
            // full reservation is passed along even if the key rule dropped rows: with 100
            // reserved and 60 kept, the queue gets 60 rows and the room of 100.
            PersistenceWorkers::push(reservation.worker, persistence_, firstId, rows, columns, reservation.rows);
            reservation.rows = 0;
          }
          purgeLocked();
        }
      }
      readers = readers_;
    }
    // The disk write runs without appendMutex_, so readers of earlier rows are not held up by it.
    if (syncTarget) readers = writeSynchronously(*syncTarget, firstId, rows, columns, keyChanges);
    insertedRows = rows;
    if (rows > 0) wake(*readers);
    return true;
  } catch (const std::exception& e) {
    return appendFailed(e, errMsg);
  }
}

// Finishes a synchronous append. The caller holds syncWriteMutex_ and has put the rows at the back
// of the columns without taking ids. Only after the write are the keys committed, the ids taken
// and durableEnd_ moved: a batch of 5 from id 100 sets it to 105.
std::shared_ptr<const StreamTable::Readers> StreamTable::writeSynchronously(StreamPersistence& target, long long firstId,
                                                                           INDEX rows,
                                                                           const std::vector<ConstantPtr>& columns,
                                                                           KeyChanges& keyChanges) {
  try {
    target.write(firstId, rows, columns);
  } catch (...) {
    // Not on disk: the rows go, as if never appended (no reader saw them).
    auto lock = lockSegments(appendMutex_);
    // Cuts exactly the rows of this batch, since syncWriteMutex_ kept any other append from adding
    // rows behind them.
    for (SegmentedColumn& column : columns_) column.dropBack(rows);
    changedLocked();
    throw;
  }
  auto lock = lockSegments(appendMutex_);
  commitKeysLocked(keyChanges);
  takeIdsLocked(rows);
  durableEnd_.store(firstId + rows, std::memory_order_release);
  purgeLocked();
  return readers_;
}

// A short way for tables without persistence and keys: the writers put the values straight into
// the column storage. A false result means that nothing changed, so the caller can go on with
// append. With `waitForLocks` false it also gives up when a lock isn't free at once or within the
// short tries.
bool StreamTable::tryAppendWritten(std::span<const ColumnWriter* const> writers, INDEX rows, bool waitForLocks) {
  if (rows <= 0 || writers.size() != columns_.size() || isReadOnly()) return false;
  int stamp = timestampColumn();
  // A null writer is required for the timestamp column, which is filled here, and refused for the
  // other columns.
  for (size_t c = 0; c < writers.size(); ++c)
    if ((writers[c] == nullptr) != (static_cast<int>(c) == stamp) || !SegmentedColumn::canBeWritten(types_[c]))
      return false;
  // The time of the append, taken before the locks as append takes it.
  TimeWriter times(stamp >= 0 ? appendTime(types_[stamp]) : 0);
  // The locks append takes (the shared table's lock first, as the table functions take
  // it), with their waits or without.
  std::unique_lock<std::recursive_mutex> shared;
  if (std::recursive_mutex* m = getTableLock()) {
    shared = waitForLocks ? lockBlocking(*m) : std::unique_lock<std::recursive_mutex>(*m, std::try_to_lock);
    if (!shared.owns_lock()) return false;
  }
  std::shared_ptr<const Readers> readers;
  {
    std::unique_lock<std::mutex> lock = waitForLocks ? lockSegments(appendMutex_) : trySegments(appendMutex_);
    // Under the mutex: what a setting may have changed meanwhile.
    if (!lock.owns_lock() || persistence_ || keyMode_ != KeyMode::None || timestampColumn() != stamp) return false;
    try {
      appendEachLocked(rows, [&](size_t c) { columns_[c].appendWritten(writers[c] ? *writers[c] : times, rows); });
    } catch (const std::exception&) {
      return false;  // taken back: append, which does the same, reports the refusal
    }
    readers = takeRowsLocked(rows);
  }
  wake(*readers);
  return true;
}

// Decimals are left out because an equal type doesn't say that the scales agree.
bool StreamTable::takesWritten(size_t c, int type) const {
  return type == types_[c] && type != DT_VOID && !isDecimalType(type) && SegmentedColumn::canBeWritten(type);
}

// Lets `fill` write rows directly into the columns' storage. kNotOpened means nothing changed and
// `fill` was not called, so another way of appending can be used; kRefused means the rows were
// taken back and errMsg is set. `fill` runs with appendMutex_ held and so must not call a method
// of this table that locks it.
Table::InPlaceResult StreamTable::appendInPlace(INDEX rows, RowsInPlace& io, const std::vector<ConstantPtr>& values,
                                                void (*fill)(void*), void* context, std::string& errMsg) {
  const size_t n = columns_.size();
  if (rows <= 0 || n == 0 || isReadOnly() || io.types.size() != n || io.room.size() != n || io.nulls.size() != n ||
      values.size() != n)
    return kNotOpened;
  const int stamp = timestampColumn();
  // By column: whether it gets room (on the stack for the usual widths). Checked before
  // anything changes: the others get a vector of their type (and scale) of `rows` rows.
  constexpr size_t kFewColumns = 64;
  // Left uninitialised because the loop below writes the first n entries before they are read. Up
  // to 64 columns use this array; from 65 on the vector does.
  unsigned char few[kFewColumns];
  std::vector<unsigned char> many(n > kFewColumns ? n : 0);
  unsigned char* roomed = many.empty() ? few : many.data();
  for (size_t c = 0; c < n; ++c) {
    roomed[c] = static_cast<int>(c) != stamp && takesWritten(c, io.types[c]);
    if (roomed[c] || static_cast<int>(c) == stamp) continue;
    // The vector must match exactly, as it is appended without conversion once `fill` has run and
    // it is too late to choose another way.
    const Constant* v = values[c].get();
    if (!v || !v->isVector() || v->getType() != types_[c] || v->size() != rows ||
        (isDecimalType(types_[c]) && v->getExtraParamForType() != scales_[c]))
      return kNotOpened;
  }
  // The time of the append, taken before the locks as append takes it.
  TimeWriter times(stamp >= 0 ? appendTime(types_[stamp]) : 0);
  std::unique_lock<std::recursive_mutex> shared;
  if (std::recursive_mutex* m = getTableLock()) shared = lockBlocking(*m);
  std::shared_ptr<const Readers> readers;
  {
    auto lock = lockSegments(appendMutex_);
    // Under the mutex: what a setting may have changed meanwhile. Every column has the
    // same segment boundaries: the rows fit one segment of each or none.
    if (persistence_ || keyMode_ != KeyMode::None || timestampColumn() != stamp || rows > columns_[0].roomInOneSegment())
      return kNotOpened;
    // Drops the opened rows from the columns before `upTo` that got room; the others have taken
    // nothing yet.
    auto takeBackRooms = [&](size_t upTo) {
      for (size_t c = 0; c < upTo; ++c)
        if (roomed[c]) columns_[c].dropBack(rows);
    };
    // `opened` counts the columns passed, `given` the rooms handed out. With room in columns 0 and
    // 2 of 3 they end at 3 and 2. If opening fails, `opened` is the failing column, so just the
    // rooms before it are taken back.
    size_t opened = 0;
    size_t given = 0;
    try {
      for (; opened < n; ++opened) {
        if (!roomed[opened]) continue;
        io.room[opened] = columns_[opened].openRoom(rows);
        if (!io.room[opened]) throw RuntimeException("The column '" + names_[opened] + "' can't take rows in place.");
        ++given;
      }
    } catch (const std::exception& e) {
      takeBackRooms(opened);
      appendRefused(e, errMsg);
      return kRefused;
    }
    // Set before `fill` runs, so that it can see how many rooms it was given.
    io.roomGiven = given;
    try {
      // An exception from `fill` goes on to the caller after the rooms are taken back; it is not
      // turned into kRefused.
      fill(context);
    } catch (...) {
      takeBackRooms(n);
      throw;
    }
    // The columns without room take their rows, whole or not at all; the rooms hold
    // theirs already.
    try {
      appendEachLocked(
          rows,
          [&](size_t c) {
            // io.nulls is read here, after `fill` had its chance to mark the columns into which it
            // wrote nulls. Passing `roomed` as the held columns makes a refusal also cut rooms
            // that the loop hasn't reached.
            if (roomed[c])
              columns_[c].tookRoom(io.nulls[c] != 0);
            else if (static_cast<int>(c) == stamp)
              columns_[c].appendWritten(times, rows);
            else
              columns_[c].append(values[c], 0, rows);
          },
          roomed);
    } catch (const std::exception& e) {
      appendRefused(e, errMsg);
      return kRefused;
    }
    readers = takeRowsLocked(rows);
  }
  // The marks are cleared so that they don't carry over when `io` is used for the next batch.
  for (size_t c = 0; c < n; ++c)
    if (roomed[c]) io.nulls[c] = 0;
  wake(*readers);
  return kAppended;
}

std::string StreamTable::columnChangeRefusal(INDEX) const { return kRowsNotUpdated; }

// Refuses without looking at the arguments, as remove does. Apart from a failed append being taken
// back, rows leave memory only at the front, through purgeLocked.
bool StreamTable::update(std::vector<ConstantPtr>&, const ConstantPtr&, std::vector<std::string>&, std::string& errMsg) {
  errMsg = kRowsNotUpdated;
  return false;
}

bool StreamTable::remove(const ConstantPtr&, std::string& errMsg) {
  errMsg = "Rows of a stream table can't be deleted.";
  return false;
}

// ---- purge ------------------------------------------------------------------------------

long long StreamTable::purgeBoundLocked() const {
  // Rows that the slowest reader hasn't read stay in memory unless they are on disk, from where
  // read can fetch them. With total_ 100 and readers at 40 and 70 the bound is 40; if the disk
  // reaches 60 it rises to 60, and the first reader gets the ids 40 to 59 from the files.
  long long bound = total_.load();
  for (const StreamReaderPtr& reader : *readers_) bound = std::min(bound, reader->nextId());
  // Limited by total_ because in synchronous mode a batch can be on disk a moment before its ids
  // are taken.
  if (persistence_) bound = std::max(bound, std::min(persistence_->diskEnd(), total_.load()));
  return bound;
}

// Drops rows from the front as the cache settings ask, as far as the bound allows; what is held
// back is tried again at a later purge. With memoryOffset_ 100, 50 rows to drop and a bound of
// 130, 30 rows go.
void StreamTable::purgeLocked() {
  if (!purge_.enabled()) return;
  INDEX inMemory = static_cast<INDEX>(total_.load() - memoryOffset_);
  const SegmentedColumn* time = purge_.timeColumn() >= 0 ? &columns_[purge_.timeColumn()] : nullptr;
  INDEX want = purge_.rowsToDrop(inMemory, time, Util::getNanoEpochTime());
  if (want <= 0) return;
  long long target = std::min(memoryOffset_ + want, purgeBoundLocked());
  // The bound can lie before the first row in memory, for example when a reader is still at older
  // ids after persistence was disabled.
  if (target <= memoryOffset_) return;
  // Each column drops the same number of rows, which keeps their segment boundaries equal. The
  // count needs the old memoryOffset_, so that is moved afterwards.
  for (SegmentedColumn& column : columns_) column.dropFront(static_cast<INDEX>(target - memoryOffset_));
  memoryOffset_ = target;
  changedLocked();
}

// ---- settings ---------------------------------------------------------------------------

void StreamTable::setTimestampColumn(const std::string& name) {
  INDEX index = getColumnIndex(name);
  if (index < 0) throw RuntimeException("Column '" + name + "' does not exist.");
  // appendTimes and TimeWriter write 64-bit counts into the column's storage, so other types can't
  // be filled.
  if (types_[index] != DT_TIMESTAMP && types_[index] != DT_NANOTIMESTAMP)
    throw RuntimeException("The timestamp column '" + name + "' must be TIMESTAMP or NANOTIMESTAMP, not " +
                           column_values::typeText(types_[index], scales_[index]) + ".");
  // tryAppendWritten and appendInPlace compare the timestamp column again under this mutex.
  // Storing it under the same mutex means that it can't change between that check and the rows
  // going in.
  auto guard = lockBlocking(appendMutex_);
  timestampColumn_.store(static_cast<int>(index));
}

void StreamTable::setFilterColumn(const std::string& name) {
  INDEX index = getColumnIndex(name);
  if (index < 0) throw RuntimeException("Column '" + name + "' does not exist.");
  filterColumn_.store(static_cast<int>(index));
}

int StreamTable::filterColumn() const { return filterColumn_.load(); }
int StreamTable::timestampColumn() const { return timestampColumn_.load(); }

void StreamTable::setKeys(KeyMode mode, const std::vector<std::string>& keyColumns, const std::string& timeColumn) {
  auto guard = lockBlocking(appendMutex_);
  // Rows already in the table are not in keys_, so their keys could come in a second time. Ids
  // count here even if their rows have been purged from memory.
  if (total_.load() > 0) throw RuntimeException("Keys must be set on an empty stream table.");
  if (keyColumns.empty()) throw RuntimeException("A keyed stream table needs at least one key column.");
  std::vector<INDEX> keys;
  for (const std::string& name : keyColumns) {
    INDEX index = getColumnIndex(name);
    if (index < 0) throw RuntimeException("Column '" + name + "' does not exist.");
    keys.push_back(index);
  }
  INDEX time = -1;
  if (mode == KeyMode::LatestByTime) {
    time = getColumnIndex(timeColumn);
    if (time < 0) throw RuntimeException("Column '" + timeColumn + "' does not exist.");
    int t = types_[time];
    if (!isTemporalType(t) && getCategoryOf(t) != INTEGRAL)
      throw RuntimeException("The time column '" + timeColumn + "' must be temporal or integral.");
    // As part of the key, each new time would make a key of its own and would not be compared with
    // an earlier one.
    if (std::find(keys.begin(), keys.end(), time) != keys.end())
      throw RuntimeException("The time column '" + timeColumn + "' can't be a key column.");
  }
  // Assigned after all checks, so a refused call leaves the former settings in place.
  keyMode_ = mode;
  keyColumns_ = keys;
  keyTimeColumn_ = time;
}

// ---- persistence and purge ----------------------------------------------------------------

bool StreamTable::persistedAsynchronously() const { return writeMode_.load() == WriteMode::Asynchronous; }

bool StreamTable::isPersisted() const {
  auto guard = lockBlocking(appendMutex_);
  return static_cast<bool>(persistence_);
}

// Read without appendMutex_, so the answer can be outdated at once; append compares it with
// persistence_ under the mutex.
bool StreamTable::persistsSynchronously() const { return writeMode_.load() == WriteMode::Synchronous; }

// After persistence is disabled the kept files still serve reads of older ids. The result refers
// to a member, so it has to be copied before appendMutex_ is released.
const std::shared_ptr<StreamPersistence>& StreamTable::filesLocked() const {
  return persistence_ ? persistence_ : disabledPersistence_;
}

long long StreamTable::earliestIdLocked() const {
  long long earliest = memoryOffset_;
  // The files count only if they reach the rows in memory without a gap. With memory starting at
  // 100 and the disk holding 0 to 79, the ids 80 to 99 are gone and the earliest is 100; if the
  // disk goes up to 120, the earliest is 0.
  if (const std::shared_ptr<StreamPersistence>& files = filesLocked(); files && files->diskEnd() >= memoryOffset_)
    earliest = std::min(earliest, files->diskOffset());
  return earliest;
}

long long StreamTable::earliestId() const {
  auto guard = lockBlocking(appendMutex_);
  return earliestIdLocked();
}

// In synchronous mode readers get only rows whose write has finished. writeSynchronously moves
// total_ before durableEnd_, so for a moment they may be 105 and 100; the smaller one keeps the
// new rows back.
long long StreamTable::deliverableEnd() const noexcept {
  long long total = total_.load(std::memory_order_acquire);
  if (writeMode_.load() != WriteMode::Synchronous) return total;
  return std::min(total, durableEnd_.load(std::memory_order_acquire));
}

void StreamTable::enablePersistence(const PersistenceOptions& options, const CachePurgeOptions& purgeOptions) {
  auto syncWrite = lockBlocking(syncWriteMutex_);
  auto guard = lockBlocking(appendMutex_);
  if (persistence_) throw RuntimeException("The stream table '" + getName() + "' is already persisted.");
  // Configured on a copy, so that an exception further down leaves purge_ as it was.
  CachePurge purge = purge_;
  if (!purgeOptions.none()) {
    INDEX timeIndex = purgeOptions.timeColumn.empty() ? -1 : getColumnIndex(purgeOptions.timeColumn);
    purge.configure(purgeOptions, static_cast<int>(timeIndex), timeIndex >= 0 ? types_[timeIndex] : 0);
  }
  // A preCache of 0 loads no rows. With -1 the cache size decides, for example 100000 rows, and
  // without a cache size all rows are loaded.
  long long loadRows = options.preCache >= 0 ? options.preCache : (purge.cacheSize() > 0 ? purge.cacheSize() : -1);
  StreamSchema schema{names_, types_, scales_};
  auto p = std::make_shared<StreamPersistence>(getName(), schema, options, loadRows);
  if (p->recoveredTotal() > 0) {
    if (total_.load() > 0)
      throw RuntimeException("Persisted data of '" + getName() +
                             "' can only be recovered into an empty stream table.");
    // A keyed table goes on dropping the rows of the keys it persisted.
    KeyChanges keys = persistedKeys(*p);
    const StreamMessages& rows = p->recoveredRows();
    if (rows.rows > 0) appendLocked(rows.columns, rows.rows);
    // With 1000 persisted rows and 200 loaded, memory starts at id 800 and read takes the earlier
    // ids from the files.
    memoryOffset_ = p->recoveredTotal() - rows.rows;
    total_.store(p->recoveredTotal(), std::memory_order_release);
    // Frees the second copy of the rows. `rows` refers to that copy and must not be used after
    // this line.
    p->dropRecoveredRows();
    commitKeysLocked(keys);
    // The change noted by appendLocked came before the ids moved, and with no rows loaded there
    // was none.
    changedLocked();
  } else if (total_.load() > memoryOffset_) {
    // Rows already in memory go to disk first, so that disk and ids agree.
    std::vector<ConstantPtr> columns;
    INDEX rows = static_cast<INDEX>(total_.load() - memoryOffset_);
    for (const SegmentedColumn& column : columns_) columns.push_back(column.slice(0, rows).toVector());
    StreamPersistence::weighWrite(columns);
    // The disk starts at the first id still in memory. With memoryOffset_ 300 and total_ 500, the
    // 200 rows with ids 300 to 499 are written.
    p->startAt(memoryOffset_);
    p->write(memoryOffset_, rows, columns);
  } else {
    // Nothing to recover and nothing in memory; the files go on from the current id, which is
    // above 0 if a purge has emptied the memory.
    p->startAt(total_.load());
  }
  purge_ = purge;
  persistence_ = p;
  // Set before the mode: once writeMode_ says synchronous, deliverableEnd limits readers by
  // durableEnd_, and an old value would hide rows already in the table.
  durableEnd_.store(total_.load(), std::memory_order_release);
  writeMode_.store(p->options().asynWrite ? WriteMode::Asynchronous : WriteMode::Synchronous);
  disabledPersistence_.reset();
  // Rows now on disk may leave memory even if a reader has not reached them yet.
  purgeLocked();
}

void StreamTable::disablePersistence() {
  std::shared_ptr<StreamPersistence> p;
  {
    auto syncWrite = lockBlocking(syncWriteMutex_);
    auto guard = lockBlocking(appendMutex_);
    p.swap(persistence_);
    writeMode_.store(WriteMode::None);
    // Kept so that ids already purged from memory stay readable. A second call finds no
    // persistence and leaves the kept files alone.
    if (p) disabledPersistence_ = p;
  }
  if (!p) return;
  // The queue is emptied after the locks are released, so appends go on meanwhile. It comes before
  // close, which makes later writes be ignored and would lose batches still queued.
  PersistenceWorkers::drain(p);
  p->close();
}

// Works on the active persistence or, after a disablePersistence, on the files kept from it. Ids
// that were only on disk can't be read afterwards.
void StreamTable::clearPersistence() {
  std::shared_ptr<StreamPersistence> p;
  {
    auto syncWrite = lockBlocking(syncWriteMutex_);
    auto guard = lockBlocking(appendMutex_);
    p.swap(persistence_);
    writeMode_.store(WriteMode::None);
    if (!p) p.swap(disabledPersistence_);  // the files it kept when it was disabled
    disabledPersistence_.reset();
  }
  if (!p) return;
  PersistenceWorkers::drain(p);
  p->removeFiles();
}

void StreamTable::enableCachePurge(const CachePurgeOptions& options) {
  auto guard = lockBlocking(appendMutex_);
  INDEX timeIndex = options.timeColumn.empty() ? -1 : getColumnIndex(options.timeColumn);
  // Starts from fresh settings, so nothing of an earlier configuration carries over, and purge_ is
  // replaced only after configure has succeeded.
  CachePurge purge;
  purge.configure(options, static_cast<int>(timeIndex), timeIndex >= 0 ? types_[timeIndex] : 0);
  purge_ = purge;
  purgeLocked();
}

// ---- readers ----------------------------------------------------------------------------

long long StreamTable::addReader(const StreamReaderPtr& reader, long long offset, bool pastEndIsEnd) {
  auto guard = lockBlocking(appendMutex_);
  long long total = total_.load();
  long long earliest = earliestIdLocked();
  // -1 stands for the end and 0 for the earliest row available, not for id 0. With ids 300 to 499
  // available, 0 starts at 300, -1 at 500 and 400 at 400; 200 is refused, and 600 is refused or
  // becomes 500 if `pastEndIsEnd` is set.
  long long start = offset;
  if (offset == -1) {
    start = total;
  } else if (offset == 0) {
    start = earliest;
  } else if (offset < -1) {
    throw RuntimeException("Offset " + std::to_string(offset) + " is not a message id.");
  } else if (offset > total) {
    if (!pastEndIsEnd) throw RuntimeException("Offset " + std::to_string(offset) + " is beyond the last message.");
    start = total;
  } else if (offset < earliest) {
    throw RuntimeException("Messages before id " + std::to_string(earliest) + " are no longer available.");
  }
  // Set before the reader joins the list, because purgeBoundLocked reads nextId() of each listed
  // reader to decide what may be dropped.
  reader->setNextId(start);
  // The list is replaced by a changed copy, not edited, since an append may be walking the old one
  // in wake without the mutex.
  auto next = std::make_shared<Readers>(*readers_);
  next->push_back(reader);
  readers_ = next;
  return start;
}

// A reader that isn't in the list is ignored. From the next purge on, rows are no longer held back
// for the removed one.
void StreamTable::removeReader(const StreamReader* reader) {
  auto guard = lockBlocking(appendMutex_);
  auto next = std::make_shared<Readers>(*readers_);
  std::erase_if(*next, [&](const StreamReaderPtr& r) { return r.get() == reader; });
  readers_ = next;
}

size_t StreamTable::readerCount() const {
  auto guard = lockBlocking(appendMutex_);
  return readers_->size();
}

// An empty text means that the table may be unshared.
std::string StreamTable::unshareRefusal() const {
  if (readerCount() == 0) return "";
  return "Shared stream table '" + getName() + "' has subscriptions: cancel them before it is undefined.";
}

// ---- status -----------------------------------------------------------------------------

int StreamTable::persistenceWorker() const {
  auto guard = lockBlocking(appendMutex_);
  return persistence_ ? persistence_->worker() : -1;
}

// The counts are copied in one hold of the mutex, so rowsInMemory and totalRows agree with each
// other. The entries are made after its release because getAllocatedMemory takes the same mutex,
// which is not recursive; memoryUsed can therefore include a later append.
ConstantPtr StreamTable::propertyDictionary() const {
  CachePurge purge;
  long long inMemory, total;
  bool persisted;
  {
    auto guard = lockBlocking(appendMutex_);
    purge = purge_;
    total = total_.load();
    inMemory = total - memoryOffset_;
    persisted = static_cast<bool>(persistence_);
  }
  // An index of -1 means that no such column is set and shows as an empty string.
  auto columnName = [&](int index) { return Util::createString(index >= 0 ? names_[index] : std::string()); };
  DictionaryPtr d = newDictionary();
  addEntry(d, "name", Util::createString(getName()));
  addEntry(d, "shared", Util::createBool(isSharedTable()));
  addEntry(d, "persisted", Util::createBool(persisted));
  addEntry(d, "cachePurgeEnabled", Util::createBool(purge.enabled()));
  addEntry(d, "filterColumn", columnName(filterColumn()));
  addEntry(d, "timeStampColumn", columnName(timestampColumn()));
  addEntry(d, "cacheSize", Util::createLong(purge.cacheSize()));
  addEntry(d, "cachePurgeTimeColumn", columnName(purge.timeColumn()));
  addEntry(d, "cachePurgeInterval", purge.interval());
  addEntry(d, "cacheRetentionTime", purge.retention());
  addEntry(d, "columns", Util::createLong(columns()));
  addEntry(d, "rowsInMemory", Util::createLong(inMemory));
  addEntry(d, "totalRows", Util::createLong(total));
  addEntry(d, "memoryUsed", Util::createLong(getAllocatedMemory()));
  return d;
}

// Describes the active persistence; files kept after disablePersistence are not reported, and the
// entries then show their defaults, such as -1 for hashValue. totalSize is not the sum of the
// other two sizes, as rows can be in both places: with 1000 rows on disk and the last 200 also in
// memory it is 1000.
ConstantPtr StreamTable::persistenceDictionary() const {
  std::shared_ptr<StreamPersistence> p;
  long long memoryStart, total;
  {
    auto guard = lockBlocking(appendMutex_);
    p = persistence_;
    memoryStart = memoryOffset_;
    total = total_.load();
  }
  DictionaryPtr d = newDictionary();
  addEntry(d, "sizeInMemory", Util::createLong(total - memoryStart));
  addEntry(d, "asynWrite", Util::createBool(p && p->options().asynWrite));
  addEntry(d, "totalSize", Util::createLong(total));
  addEntry(d, "compress", Util::createBool(p && p->options().compress));
  addEntry(d, "memoryOffset", Util::createLong(memoryStart));
  addEntry(d, "sizeOnDisk", Util::createLong(p ? p->diskEnd() - p->diskOffset() : 0));
  addEntry(d, "retentionMinutes", Util::createLong(p ? p->options().retentionMinutes : 0));
  addEntry(d, "persistenceDir", Util::createString(p ? p->directory() : std::string()));
  addEntry(d, "hashValue", Util::createLong(p ? p->worker() : -1));
  addEntry(d, "diskOffset", Util::createLong(p ? p->diskOffset() : 0));
  return d;
}

}  // namespace vlm::streaming
