// The record log: an append-only sequence of records in segment files, the one
// crash-safe write path that the store's write-ahead log, the databases' commit logs
// and persisted stream tables share.
//
// A segment file is named <prefix><first record id><suffix> and starts with an 8-byte
// magic. Each record is framed as
//   u32 length | u32 CRC32C of (the 4 length bytes + the payload) | payload
// (little-endian). A record is present exactly when its frame is complete and its
// checksum matches; opening a writable log cuts the log at the first record that is
// not (the torn tail a crash leaves), so appends always continue after the last good
// record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/fs/files.h"

namespace vlm::storage {

// When appended records reach the disk.
enum class SyncPolicy {
  None,       // write(2) only: survives a process crash, not a power loss
  EachAppend  // fdatasync after every append (and the directory after a new segment)
};

struct LogOptions {
  std::string directory;
  std::string prefix = "log-";
  std::string suffix = ".log";
  uint64_t segmentBytes = 64ull << 20;  // a segment past this size is closed at the next append
  SyncPolicy sync = SyncPolicy::None;
  bool readOnly = false;  // replay only: no file is created, changed or removed
};

struct LogSegment {
  uint64_t firstId;
  std::string path;
};

// How a replay ended.
struct ReplayEnd {
  uint64_t records = 0;    // good records visited
  bool damaged = false;    // stopped at a torn or bad record rather than the end
  std::string reason;      // what was wrong, when damaged
  std::string damagedPath; // the segment holding it
  long long damagedOffset = 0;
  long long endOffset = 0;  // where the good records read end in the segment
};

class RecordLog {
 public:
  // Receives each good record in log order, with the first id of its segment. The
  // view is valid during the call only.
  using Visitor = std::function<void(uint64_t segmentId, std::string_view payload)>;

  // Opens the log: replays every record through `visit` (when given), stopping at the
  // first torn or bad record. A writable log (the directory is created when missing)
  // truncates the segment there and sets later segments aside (renamed to
  // "<name>.orphan") so that nothing is appended after a gap.
  RecordLog(LogOptions options, const Visitor& visit = Visitor());
  RecordLog(const RecordLog&) = delete;
  RecordLog& operator=(const RecordLog&) = delete;

  const ReplayEnd& replayEnd() const noexcept { return replayEnd_; }
  const LogOptions& options() const noexcept { return options_; }

  // Appends one record whose id is `id` (ids grow with every append). When the current
  // segment is full, or there is none, a new segment named by `id` starts first. Syncs
  // as the policy says. Refused on a read-only log.
  void append(uint64_t id, std::string_view payload);
  // Makes the next append start a new segment (named by its id).
  void roll();
  // Syncs what was appended so far (whatever the policy).
  void sync();
  // Removes the segments whose first id is below `id`, except the current one.
  void removeSegmentsBefore(uint64_t id);

  // Bytes appended since the log was opened.
  uint64_t appendedBytes() const noexcept { return appendedBytes_; }
  std::vector<LogSegment> segments() const { return listSegments(options_); }

  // The segments of a log directory in id order (none when the directory is missing).
  static std::vector<LogSegment> listSegments(const LogOptions& options);
  // Replays the good records of one segment file; the end says whether it was damaged.
  static ReplayEnd readSegment(const std::string& path, uint64_t segmentId, const Visitor& visit);
  // The same from byte `offset` of the segment, where an earlier replay's good records
  // ended (its endOffset): a reader that follows a log another process appends to reads
  // each record once.
  static ReplayEnd readSegmentFrom(const std::string& path, uint64_t segmentId, long long offset, const Visitor& visit);
  // The frame of one record (header and payload), as append writes it.
  static std::string frame(std::string_view payload);
  // The bytes that start every segment: a file of this header and framed records is
  // read by readSegment (snapshots are written that way).
  static std::string_view segmentHeader();

 private:
  void openSegment(uint64_t firstId);
  void checkWritable() const;

  LogOptions options_;
  ReplayEnd replayEnd_;
  FileHandle current_;
  std::string currentPath_;
  uint64_t currentFirstId_ = 0;
  long long currentSize_ = 0;
  bool rollPending_ = false;
  uint64_t appendedBytes_ = 0;
  std::string buffer_;
};

}  // namespace vlm::storage
