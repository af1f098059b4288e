// The record log: an append-only sequence of records in segment files, the one
// crash-safe write path that the store's write-ahead log, the databases' commit logs
// and persisted stream tables share.
//
// A segment file is named <prefix><first record id><suffix> and starts with an 8-byte
// magic. Each record is framed as
//   u32 length | u32 CRC32C of (the 4 length bytes + the payload) | payload
// (little-endian). A record is present exactly when its frame is complete and its
// checksum matches.
//
// Damage is told apart by what a crash can leave. A crash leaves at most the first
// bytes of the record being written (or zeros where its bytes were to go) at the end
// of the last segment: that torn tail is the end of the log, and opening a writable log
// cuts it off, so appends always continue after the last good record. Anything else —
// a whole record whose checksum does not match, or a bad record that good records
// follow (in its segment or a later one) — is corruption: the log refuses to open
// (LogDamagedException naming the file and the offset) rather than drop the committed
// records after it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/fs/files.h"
#include "engine_support/exceptions.h"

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
  bool corrupt = false;    // damaged other than as a crash leaves a log (see above)
  std::string reason;      // what was wrong, when damaged
  std::string damagedPath; // the segment holding it
  long long damagedOffset = 0;
  long long endOffset = 0;  // where the good records read end in the segment
};

// A log that is damaged where no crash could have damaged it. The message names the
// file and the offset of the first bad record, and how to recover the records before.
class LogDamagedException : public RuntimeException {
 public:
  using RuntimeException::RuntimeException;
};

class RecordLog {
 public:
  // Receives each good record in log order, with the first id of its segment. The
  // view is valid during the call only.
  using Visitor = std::function<void(uint64_t segmentId, std::string_view payload)>;

  // Opens the log: replays every record through `visit` (when given), stopping at the
  // first torn or bad record. A corrupt log throws LogDamagedException and changes
  // nothing. A writable log (the directory is created when missing) cuts a torn tail
  // off so that appends continue right after the last good record.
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
  // Removes the segments whose first id is below `id`, except the current one while
  // appends continue in it (the current one goes too when a roll is pending).
  void removeSegmentsBefore(uint64_t id);

  // Bytes appended since the log was opened.
  uint64_t appendedBytes() const noexcept { return appendedBytes_; }
  std::vector<LogSegment> segments() const { return listSegments(options_); }

  // The segments of a log directory in id order (none when the directory is missing).
  static std::vector<LogSegment> listSegments(const LogOptions& options);
  // Replays the good records of one segment file; the end says whether it was damaged,
  // and whether that damage is corruption as far as this segment shows (a torn tail of
  // one segment is still corruption when a later segment holds records).
  static ReplayEnd readSegment(const std::string& path, uint64_t segmentId, const Visitor& visit);
  // The same for the bytes of a segment already read (`path` names it in the end).
  static ReplayEnd readSegmentBytes(std::string_view data, const std::string& path, uint64_t segmentId,
                                    const Visitor& visit);
  // Replays one segment from byte `offset`, where an earlier replay's good records ended
  // (its endOffset): a reader that follows a log another process appends to reads each
  // record once.
  static ReplayEnd readSegmentFrom(const std::string& path, uint64_t segmentId, long long offset, const Visitor& visit);
  // Replays `segments` (in id order) until the first damage; a damage that later
  // segments' records follow is marked corrupt.
  static ReplayEnd replaySegments(const std::vector<LogSegment>& segments, const Visitor& visit);
  // Throws LogDamagedException for a corrupt end.
  static void refuseCorrupt(const ReplayEnd& end);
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
