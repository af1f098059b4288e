#include "engine/storage/partitioned/commit_log.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "engine/storage/fs/files.h"
#include "engine_support/exceptions.h"
#include "engine_support/logger.h"

namespace vlm::storage {

namespace commit_log_detail {

constexpr char kCheckpointPrefix[] = "checkpoint-";
constexpr char kCheckpointSuffix[] = ".meta";

std::string checkpointName(long long seq) {
  char name[64];
  std::snprintf(name, sizeof(name), "%s%012lld%s", kCheckpointPrefix, seq, kCheckpointSuffix);
  return name;
}

// Checkpoint files of the directory, newest first.
std::vector<std::pair<long long, std::string>> checkpoints(const std::string& directory) {
  std::vector<std::pair<long long, std::string>> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    size_t p = sizeof(kCheckpointPrefix) - 1, s = sizeof(kCheckpointSuffix) - 1;
    if (name.size() <= p + s || name.compare(0, p, kCheckpointPrefix) != 0 || name.compare(name.size() - s, s, kCheckpointSuffix) != 0)
      continue;
    std::string digits = name.substr(p, name.size() - p - s);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    out.emplace_back(std::stoll(digits), it->path().string());
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  return out;
}

long long fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace commit_log_detail

using namespace commit_log_detail;

CommitLog::CommitLog(std::string directory) : directory_(std::move(directory)) {}

LogOptions CommitLog::options(bool readOnly) const {
  LogOptions o;
  o.directory = directory_;
  o.sync = SyncPolicy::EachAppend;
  o.readOnly = readOnly;
  return o;
}

TableVersionPtr CommitLog::newestCheckpoint() const {
  for (const auto& [seq, path] : checkpoints(directory_)) {
    try {
      return decodeCheckpoint(readWholeFile(path), path);
    } catch (const RuntimeException&) {
      // A damaged checkpoint: an older one and the log still hold the state.
    }
  }
  return TableVersionPtr();
}

TableVersionPtr CommitLog::refresh(const TableVersionPtr& known) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (int attempt = 0;; ++attempt) {
    std::vector<LogSegment> segments = RecordLog::listSegments(options(true));
    long long tailSize = segments.empty() ? 0 : fileSize(segments.back().path);
    std::string tail = segments.empty() ? std::string() : segments.back().path;
    // Nothing changed since the last refresh.
    if (known && known->seq == lastSeq_ && tail == lastSegment_ && tailSize == lastSegmentSize_ &&
        segments.size() == lastSegmentCount_)
      return known;
    TableVersionPtr version = known;
    // Records older than the first segment are only in a checkpoint; so is every
    // record while there is no segment: a checkpoint removes the segments before it,
    // and the next commit starts the next one.
    long long firstInLog = segments.empty() ? -1 : static_cast<long long>(segments.front().firstId);
    if (!version || segments.empty() || firstInLog > version->seq + 1) {
      TableVersionPtr checkpoint = newestCheckpoint();
      if (checkpoint && (!version || checkpoint->seq > version->seq)) version = checkpoint;
    }
    if (!version) version = std::make_shared<TableVersion>();
    try {
      // Every record of a segment is below the next segment's first id.
      std::vector<LogSegment> unread;
      for (size_t i = 0; i < segments.size(); ++i)
        if (i + 1 == segments.size() || static_cast<long long>(segments[i + 1].firstId) > version->seq + 1)
          unread.push_back(segments[i]);
      // A torn tail is the commit being written, not there yet; corruption is refused.
      RecordLog::refuseCorrupt(RecordLog::replaySegments(unread, [&](uint64_t segment, std::string_view payload) {
        std::string path;
        for (const LogSegment& s : unread)
          if (s.firstId == segment) path = s.path;
        CommitRecord record = decodeCommit(payload, "commit record in '" + path + "'");
        if (record.seq > version->seq) version = applyCommit(version, record);
      }));
    } catch (const LogDamagedException&) {
      throw;
    } catch (const RuntimeException&) {
      // A segment removed under us by a checkpoint: start again from the checkpoint.
      if (attempt < 3) continue;
      throw;
    }
    lastSeq_ = version->seq;
    lastSegment_ = tail;
    lastSegmentSize_ = tailSize;
    lastSegmentCount_ = segments.size();
    return version;
  }
}

void CommitLog::openForWriting() {
  if (writer_) return;
  std::filesystem::create_directories(directory_);
  writer_ = std::make_unique<RecordLog>(options(false));
  writable_.store(true, std::memory_order_release);
}

void CommitLog::closeForWriting() {
  writable_.store(false, std::memory_order_release);
  writer_.reset();
}

void CommitLog::repairTail() {
  if (writer_) return;
  std::error_code ec;
  if (!std::filesystem::is_directory(directory_, ec)) return;
  RecordLog repaired(options(false));
}

void CommitLog::append(const CommitRecord& record, const TableVersion& version) {
  if (!writer_) throw RuntimeException("Internal error: the commit log is not open for writing.");
  writer_->append(static_cast<uint64_t>(record.seq), encodeCommit(record));
  if (record.seq % kCheckpointEvery != 0) return;
  // The commit is durable: a checkpoint that fails leaves the log whole, and the next
  // one is due a hundred commits on.
  try {
    writeCheckpoint(version);
  } catch (const std::exception& e) {
    try {
      log_inst.print(LOG_WARNING, "The checkpoint of the commit log ", directory_, " failed: ", e.what());
    } catch (...) {
    }
  }
}

void CommitLog::writeCheckpoint(const TableVersion& version) {
  atomicReplaceFile(directory_ + "/" + checkpointName(version.seq), encodeCheckpoint(version));
  // Later records start a new segment; the segments and checkpoints before go.
  writer_->roll();
  writer_->removeSegmentsBefore(static_cast<uint64_t>(version.seq) + 1);
  for (const auto& [seq, path] : checkpoints(directory_))
    if (seq < version.seq) std::remove(path.c_str());
}

}  // namespace vlm::storage
