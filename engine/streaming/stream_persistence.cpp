/*
 * Keeps the rows of one stream table on disk as a log of records, each holding a run of
 * consecutive row ids, and reads them back. Construction checks the stored schema, replays the log
 * to find the id range and the last rows, then drops expired segments. After that, writes are
 * encoded, appended and move the disk end forward, while retention moves the disk offset up; reads
 * serve the ids between the two straight from the files. A mutex covers appending, closing and the
 * failure text, while the offset, the end and the failed flag are atomics.
 */
#include "engine/streaming/stream_persistence.h"

#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <sstream>

#include "engine/codecs/compression.h"
#include "engine/marshal/constant_marshal.h"
#include "engine/marshal/data_stream.h"
#include "engine/runtime/storage_settings.h"
#include "engine/storage/fs/files.h"
#include "engine/storage/fs/names.h"
#include "engine/storage/log/record_log.h"
#include "engine/streaming/persistence_workers.h"
#include "engine/tables/column_values.h"
#include "engine_support/exceptions.h"
#include "engine_support/logger.h"
#include "engine_support/memory_budget.h"

namespace vlm::streaming {

namespace stream_persistence_detail {

constexpr uint64_t kSegmentBytes = 8ull << 20;
constexpr char kCompressed = 1;
// These 17 bytes are written by encode and read by readHead, field by field. A change to one needs
// the same change in the other two.
constexpr size_t kHeaderBytes = 1 + 8 + 4 + 4;  // flags, first id, rows, raw size
const char* const kSchemaFile = "schema";

// Writing and reading share these options, so both find the same files by directory, prefix and
// suffix. read() passes false for the sync choice, as it only lists segments.
storage::LogOptions logOptions(const std::string& directory, bool syncEachWrite) {
  storage::LogOptions o;
  o.directory = directory;
  o.prefix = "data-";
  o.suffix = ".log";
  o.segmentBytes = kSegmentBytes;
  o.sync = syncEachWrite ? storage::SyncPolicy::EachAppend : storage::SyncPolicy::None;
  return o;
}

// Writes a heading line, then one line per column with name, type and scale. The constructor
// compares the whole text, so a renamed, reordered or retyped column counts as another schema.
std::string schemaText(const StreamSchema& schema) {
  std::ostringstream out;
  out << "stream-schema 1\n";
  for (size_t i = 0; i < schema.names.size(); ++i)
    out << schema.names[i] << ' ' << schema.types[i] << ' ' << schema.scales[i] << '\n';
  return out.str();
}

// The steady clock is enough for timing the gap between retention checks and isn't disturbed when
// the system time is set.
long long nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct RecordHead {
  char flags = 0;
  long long firstId = 0;
  int rows = 0;
  uint32_t rawSize = 0;
};

// Reads only the uncompressed front of a record, which lets recover() and read() learn its id
// range without decoding the columns. A short payload, a negative row count or a negative id
// throws.
RecordHead readHead(std::string_view payload) {
  if (payload.size() < kHeaderBytes) throw RuntimeException("A stream table record is truncated.");
  RecordHead h;
  DataInputStream in(payload.data(), static_cast<int>(kHeaderBytes));
  int raw = 0;
  in.readChar(h.flags);
  in.readLong(h.firstId);
  in.readInt(h.rows);
  in.readInt(raw);
  h.rawSize = static_cast<uint32_t>(raw);
  if (h.rows < 0 || h.firstId < 0) throw RuntimeException("A stream table record has an invalid header.");
  return h;
}

// The concatenation of decoded batches, cut to [from, from + maxRows).
StreamMessages joinBatches(const std::vector<StreamMessages>& batches, const StreamSchema& schema, long long from,
                           INDEX maxRows) {
  StreamMessages out;
  out.firstId = from;
  std::vector<VectorPtr> columns;
  for (size_t c = 0; c < schema.names.size(); ++c)
    columns.push_back(column_values::createColumn(schema.types[c], schema.scales[c], 0, 0));
  for (const StreamMessages& batch : batches) {
    // Works out the overlap of the batch with the wanted range. With from 100, maxRows 50 and a
    // batch of ids 90 to 109, start is 100 and end is 110, so 10 rows are copied from offset 10 of
    // the batch.
    long long start = std::max(from, batch.firstId);
    long long end = std::min(from + maxRows, batch.firstId + batch.rows);
    if (start >= end) continue;
    for (size_t c = 0; c < columns.size(); ++c)
      if (!columns[c]->append(batch.columns[c], static_cast<INDEX>(start - batch.firstId),
                              static_cast<INDEX>(end - start)))
        throw RuntimeException("A stream table record holds a column of another type.");
    out.rows += static_cast<INDEX>(end - start);
  }
  out.columns.assign(columns.begin(), columns.end());
  return out;
}

}  // namespace stream_persistence_detail

using namespace stream_persistence_detail;

StreamPersistence::StreamPersistence(const std::string& tableName, const StreamSchema& schema,
                                     const PersistenceOptions& options, long long loadRows)
    : tableName_(tableName), schema_(schema), options_(options) {
  // The table name becomes a directory name, so it is checked before any path is built from it.
  storage::checkIdentifierName("stream table", tableName);
  std::string root = storage_settings::persistenceDir();
  directory_ = storage::confinedPath(root, {tableName}, "stream table", tableName);
  worker_ = PersistenceWorkers::workerFor(tableName);
  std::error_code ec;
  std::filesystem::create_directories(directory_, ec);
  if (ec) throw RuntimeException("Creating the directory '" + directory_ + "' failed: " + ec.message() + ".");
  std::string schemaPath = (std::filesystem::path(directory_) / kSchemaFile).string();
  std::string expected = schemaText(schema_);
  if (std::filesystem::exists(schemaPath, ec)) {
    // This comparison has to come before recover(), which decodes the records by this schema.
    if (storage::readWholeFile(schemaPath) != expected)
      throw RuntimeException("Persisted data of '" + tableName + "' has another schema.");
  } else {
    storage::atomicReplaceFile(schemaPath, expected);
  }
  recover(loadRows);
  lastRetentionCheck_ = nowSeconds();
  applyRetention();
}

StreamPersistence::~StreamPersistence() = default;

// Replays the log once to set the id range and collect the last rows. A loadRows of 0 loads
// nothing, a negative value loads everything, and a positive one loads at most that many rows.
void StreamPersistence::recover(long long loadRows) {
  std::deque<std::string> kept;  // payloads of the last records, enough for loadRows
  long long keptRows = 0, total = -1, first = -1;
  auto visit = [&](uint64_t, std::string_view payload) {
    RecordHead head = readHead(payload);
    if (first < 0) first = head.firstId;
    total = head.firstId + head.rows;
    if (loadRows == 0) return;
    kept.emplace_back(payload);
    keptRows += head.rows;
    // Drops the oldest record while the others still hold enough rows. With loadRows 100 and
    // records of 60 rows, two are kept (120); a third makes 180, and the first goes because 120
    // remain.
    while (loadRows > 0 && kept.size() > 1 && keptRows - readHead(kept.front()).rows >= loadRows) {
      keptRows -= readHead(kept.front()).rows;
      kept.pop_front();
    }
  };
  log_ = std::make_unique<storage::RecordLog>(logOptions(directory_, options_.syncEachWrite), visit);
  std::vector<storage::LogSegment> segments = log_->segments();
  segmentsSeen_ = segments.size();
  recoveredTotal_ = total < 0 ? 0 : total;
  long long offset = segments.empty() ? recoveredTotal_ : static_cast<long long>(segments.front().firstId);
  if (first >= 0 && first > offset) offset = first;
  diskOffset_ = offset;
  diskEnd_ = recoveredTotal_;
  if (kept.empty()) return;
  std::vector<StreamMessages> batches;
  for (const std::string& payload : kept) batches.push_back(decode(payload));
  long long end = recoveredTotal_;
  // Whole records were kept, so the start is moved up to the exact row: 120 kept rows ending at id
  // 180 with loadRows 100 start at 80. If the disk holds fewer rows, the first kept id is used.
  long long from = loadRows < 0 ? batches.front().firstId : std::max(batches.front().firstId, end - loadRows);
  recoveredRows_ = joinBatches(batches, schema_, from, static_cast<INDEX>(end - from));
}

// Marshals the columns one after another in schema order and puts the header in front. The header
// stays uncompressed and carries the raw size, which decode needs to decompress the body.
std::string StreamPersistence::encode(long long firstId, INDEX rows, const std::vector<ConstantPtr>& columns) const {
  DataOutputStream body;
  for (const ConstantPtr& column : columns) marshalConstant(column, body);
  std::string_view raw(body.data(), body.size());
  std::string packed;
  char flags = 0;
  if (options_.compress) {
    packed = codecs::compress(codecs::Codec::LZ4, raw);
    flags = kCompressed;
  }
  DataOutputStream out;
  out.writeChar(flags);
  out.writeLong(firstId);
  out.writeInt(rows);
  out.writeInt(static_cast<int>(raw.size()));
  if (flags & kCompressed)
    out.writeBytes(packed.data(), packed.size());
  else
    out.writeBytes(raw.data(), raw.size());
  return std::string(out.data(), out.size());
}

StreamMessages StreamPersistence::decode(std::string_view payload) const {
  RecordHead head = readHead(payload);
  std::string_view body = payload.substr(kHeaderBytes);
  std::string raw;
  // The record's own flag decides, not the current option, so a log can hold both compressed and
  // plain records after the setting has changed.
  if (head.flags & kCompressed) {
    if (!codecs::decompress(codecs::Codec::LZ4, body, head.rawSize, raw))
      throw RuntimeException("A stream table record of '" + tableName_ + "' is damaged.");
    body = raw;
  }
  DataInputStream in(body.data(), static_cast<int>(body.size()));
  StreamMessages out;
  out.firstId = head.firstId;
  out.rows = head.rows;
  for (size_t c = 0; c < schema_.names.size(); ++c) {
    ConstantPtr column = unmarshalConstant(in);
    if (!column || column->size() != head.rows)
      throw RuntimeException("A stream table record of '" + tableName_ + "' holds a column of another length.");
    out.columns.push_back(column);
  }
  return out;
}

// Makes the range on disk empty at the given id, so offset and end agree before the first write.
void StreamPersistence::startAt(long long id) {
  diskOffset_.store(id, std::memory_order_release);
  diskEnd_.store(id, std::memory_order_release);
}

// Offers the size of the columns to the memory budget ahead of the write. write() itself only
// counts its memory, so a refusal has to come from here.
void StreamPersistence::weighWrite(const std::vector<ConstantPtr>& columns) {
  long long bytes = 0;
  for (const ConstantPtr& column : columns) bytes += column->getAllocatedMemory();
  memory_budget::checkHeadroom(bytes);
}

void StreamPersistence::write(long long firstId, INDEX rows, const std::vector<ConstantPtr>& columns) {
  if (rows <= 0) return;
  // The engine's own work on rows already accepted: a refusal here would lose them.
  memory_budget::CountOnly accepted;
  std::string payload = encode(firstId, rows, columns);
  bool checkRetention = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) return;
    log_->append(static_cast<uint64_t>(firstId), payload);
    // The end moves only after the append has succeeded, so a reader that sees the new end can
    // find the rows in the log.
    diskEnd_.store(firstId + rows, std::memory_order_release);
    long long now = nowSeconds();
    if (now - lastRetentionCheck_ >= 60) {
      lastRetentionCheck_ = now;
      checkRetention = true;
    }
  }
  // Runs after the lock is released, because applyRetention() takes the same mutex and would
  // otherwise block itself. The check is made at most once in 60 seconds.
  if (checkRetention) applyRetention();
}

// Turns a failed write into a lasting state: later calls return at once, so the log doesn't go on
// behind a gap in the ids. The text is stored before the flag, so whoever sees failed() can fetch
// the reason.
void StreamPersistence::writeAccepted(long long firstId, INDEX rows, const std::vector<ConstantPtr>& columns) noexcept {
  if (failed()) return;
  // Saying why a write failed is the engine's own work too.
  memory_budget::CountOnly accepted;
  try {
    write(firstId, rows, columns);
  } catch (const std::exception& e) {
    std::string text = "Persisting stream table '" + tableName_ + "' failed at id " + std::to_string(firstId) + ": " +
                       e.what() + " Its rows from that id on are not written.";
    log_inst.print(LOG_ERROR, text);
    std::lock_guard<std::mutex> guard(mutex_);
    failure_ = std::move(text);
    failed_.store(true, std::memory_order_release);
  }
}

std::string StreamPersistence::failure() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return failure_;
}

void StreamPersistence::applyRetention() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (closed_ || !log_) return;
  std::vector<storage::LogSegment> segments = log_->segments();
  if (segments.size() < 2) return;
  auto cutoff = std::chrono::system_clock::now() - std::chrono::minutes(options_.retentionMinutes);
  long long cutoffSeconds = std::chrono::duration_cast<std::chrono::seconds>(cutoff.time_since_epoch()).count();
  size_t expired = 0;  // a prefix of the segments: they were written in order
  // The last segment is left out, as it is the one being appended to. If the segments start at ids
  // 0, 1000 and 2000 and the first two are too old, expired is 2 and the offset becomes 2000.
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    struct stat st;
    if (::stat(segments[i].path.c_str(), &st) != 0 || st.st_mtime >= cutoffSeconds) break;
    expired = i + 1;
  }
  if (expired == 0) return;
  log_->removeSegmentsBefore(segments[expired].firstId);
  diskOffset_.store(static_cast<long long>(segments[expired].firstId), std::memory_order_release);
}

// Works from the files without taking the mutex, so a long read doesn't hold up writes. The end is
// cut to the disk end, which keeps out a record still being appended.
StreamMessages StreamPersistence::read(long long from, INDEX maxRows) const {
  storage::LogOptions options = logOptions(directory_, false);
  std::vector<storage::LogSegment> segments = storage::RecordLog::listSegments(options);
  long long end = std::min(diskEnd(), from + maxRows);
  size_t first = segments.size();
  // Picks the last segment that starts at or before from: with starts 0, 1000 and 2000, id 1500 is
  // looked up in the second.
  for (size_t i = 0; i < segments.size(); ++i)
    if (static_cast<long long>(segments[i].firstId) <= from) first = i;
  if (from < diskOffset() || first == segments.size())
    throw RuntimeException("Messages before id " + std::to_string(diskOffset()) +
                           " are no longer available.");
  std::vector<StreamMessages> batches;
  long long reached = from;
  for (size_t i = first; i < segments.size() && reached < end; ++i) {
    storage::ReplayEnd damage =
        storage::RecordLog::readSegment(segments[i].path, segments[i].firstId, [&](uint64_t, std::string_view payload) {
          if (reached >= end) return;
          RecordHead head = readHead(payload);
          // Skips records that lie wholly before the wanted ids or start past them; joinBatches
          // trims the ones that overlap an edge.
          if (head.firstId + head.rows <= reached || head.firstId >= end) return;
          batches.push_back(decode(payload));
          reached = head.firstId + head.rows;
        });
    // Rows below the disk end were written whole: a bad record among them is damage.
    if (damage.damaged && reached < end)
      throw RuntimeException("The rows from id " + std::to_string(reached) + " of stream table '" + tableName_ +
                             "' can't be read: the log file '" + damage.damagedPath + "' is damaged at offset " +
                             std::to_string(damage.damagedOffset) + " (" + damage.reason + ").");
  }
  // A from beyond the disk end would give a negative count, so it is raised to 0 and the result
  // has typed columns without rows.
  return joinBatches(batches, schema_, from, static_cast<INDEX>(std::max(0LL, end - from)));
}

// Later writes and retention checks see closed_ under the same mutex and return without touching
// the released log. Rows passed to write() after this are dropped without an error.
void StreamPersistence::close() {
  std::lock_guard<std::mutex> guard(mutex_);
  closed_ = true;
  log_.reset();
}

void StreamPersistence::removeFiles() {
  // Closing first makes sure no write appends to the log while its directory is being removed.
  close();
  std::error_code ec;
  std::filesystem::remove_all(directory_, ec);
  if (ec) throw RuntimeException("Removing the directory '" + directory_ + "' failed: " + ec.message() + ".");
}

}  // namespace vlm::streaming
