#include "engine/storage/log/record_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/storage/fs/crc32c.h"
#include "engine_support/exceptions.h"
#include "engine_support/logger.h"

namespace vlm::storage {

namespace record_log_detail {

constexpr char kMagic[8] = {'V', 'L', 'M', 'L', 'O', 'G', '1', '\n'};
constexpr size_t kMagicSize = sizeof kMagic;
constexpr size_t kHeaderSize = 8;  // length and checksum
// Larger lengths are damage, not records: a record is at most 1 GiB.
constexpr uint32_t kMaxRecord = 1u << 30;

void putU32(char* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t getU32(const char* in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return v;
}

// The header of a record: its length and the checksum of the length bytes and payload.
void makeHeader(char* header, std::string_view payload) {
  putU32(header, static_cast<uint32_t>(payload.size()));
  uint32_t crc = crc32c(header, 4);
  putU32(header + 4, crc32c(payload.data(), payload.size(), crc));
}

bool parseSegmentName(const std::string& name, const LogOptions& options, uint64_t& id) {
  const std::string& p = options.prefix;
  const std::string& s = options.suffix;
  if (name.size() <= p.size() + s.size() || name.compare(0, p.size(), p) != 0 ||
      name.compare(name.size() - s.size(), s.size(), s) != 0)
    return false;
  std::string digits = name.substr(p.size(), name.size() - p.size() - s.size());
  if (digits.empty() || digits.size() > 20) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  errno = 0;
  unsigned long long v = std::strtoull(digits.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  id = v;
  return true;
}

// Writes the header and payload with as few system calls as possible.
void writeRecord(int fd, const char* header, std::string_view payload, const std::string& path) {
  iovec parts[2] = {{const_cast<char*>(header), kHeaderSize},
                    {const_cast<char*>(payload.data()), payload.size()}};
  int first = 0;
  while (first < 2) {
    ssize_t n = ::writev(fd, parts + first, 2 - first);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwFileError("Writing", path);
    }
    size_t left = static_cast<size_t>(n);
    while (first < 2 && left >= parts[first].iov_len) {
      left -= parts[first].iov_len;
      ++first;
    }
    if (first < 2) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
}

ReplayEnd damagedAt(ReplayEnd end, const std::string& path, long long offset, const std::string& reason) {
  end.damaged = true;
  end.damagedPath = path;
  end.damagedOffset = offset;
  end.reason = reason;
  return end;
}

// The length a header at `pos` gives, when it is one a record may have and its frame
// ends within the data (0 otherwise).
uint32_t fittingLength(std::string_view data, size_t pos) {
  if (pos > data.size() || data.size() - pos < kHeaderSize) return 0;
  uint32_t length = getU32(data.data() + pos);
  if (length == 0 || length > kMaxRecord || data.size() - pos - kHeaderSize < length) return 0;
  return length;
}

// Whether the frame at `pos`, taken to hold `length` payload bytes, has a checksum that
// matches.
bool checksumMatches(std::string_view data, size_t pos, uint32_t length) {
  char lengthBytes[4];
  putU32(lengthBytes, length);
  uint32_t crc = crc32c(lengthBytes, 4);
  crc = crc32c(data.data() + pos + kHeaderSize, length, crc);
  return crc == getU32(data.data() + pos + 4);
}

// Whether a good record starts somewhere after a bad one at `pos`: records that a crash
// cannot leave behind a torn one. Every offset is a candidate; those whose frames chain
// on to the end of the data, or through several more frames that fit, are checked in
// that order (the records after a damaged header chain on to the end; other bytes
// rarely chain at all), within a bound on the bytes checksummed, so that a long torn
// tail costs little to clear.
bool goodRecordFollows(std::string_view data, size_t pos) {
  constexpr int kChainLinks = 3;
  constexpr uint64_t kChecksumBudget = 256ull << 20;
  std::vector<size_t> reachingEnd, chaining;
  for (size_t q = pos + 1; q + kHeaderSize <= data.size(); ++q) {
    if (fittingLength(data, q) == 0) continue;
    int links = 0;
    size_t at = q;
    bool end = false;
    for (uint32_t length; links < kChainLinks && (length = fittingLength(data, at)) != 0;) {
      at += kHeaderSize + length;
      ++links;
      if (at == data.size()) {
        end = true;
        break;
      }
    }
    if (end) reachingEnd.push_back(q);
    else if (links >= kChainLinks) chaining.push_back(q);
  }
  uint64_t budget = kChecksumBudget;
  for (const std::vector<size_t>* candidates : {&reachingEnd, &chaining})
    for (size_t q : *candidates) {
      uint32_t length = fittingLength(data, q);
      if (length > budget) return false;
      budget -= length;
      if (checksumMatches(data, q, length)) return true;
    }
  return false;
}

// Reads the segment bytes `data` (of file `path`) that start at file offset `base`:
// the whole segment when `base` is 0, else the bytes from a record boundary an earlier
// read ended at. Visits the good records, notes where they end and classifies the
// first damage.
ReplayEnd readRecords(std::string_view data, const std::string& path, uint64_t segmentId,
                      const RecordLog::Visitor& visit, long long base = 0) {
  ReplayEnd end;
  size_t pos = base == 0 ? kMagicSize : 0;
  std::string reason;
  if (base == 0 && data.size() < kMagicSize) {
    pos = 0;
    reason = "the segment header is incomplete";
  } else if (base == 0 && std::memcmp(data.data(), kMagic, kMagicSize) != 0) {
    pos = 0;
    reason = "the file is not a log segment";
  }
  end.endOffset = base + static_cast<long long>(pos);
  while (reason.empty() && pos < data.size()) {
    if (data.size() - pos < kHeaderSize) {
      reason = "a record header is incomplete";
      break;
    }
    uint32_t length = getU32(data.data() + pos);
    if (length == 0 || length > kMaxRecord) {
      reason = "a record length is invalid";
      break;
    }
    if (data.size() - pos - kHeaderSize < length) {
      reason = "a record is incomplete";
      break;
    }
    if (!checksumMatches(data, pos, length)) {
      // A whole record is never what a crash leaves: it was written and then changed.
      end = damagedAt(end, path, base + static_cast<long long>(pos), "a record checksum does not match");
      end.corrupt = true;
      return end;
    }
    if (visit) visit(segmentId, data.substr(pos + kHeaderSize, length));
    ++end.records;
    pos += kHeaderSize + length;
    end.endOffset = base + static_cast<long long>(pos);
  }
  if (reason.empty()) return end;
  end = damagedAt(end, path, base + static_cast<long long>(pos), reason);
  // A crash leaves the first bytes of one record. The last record whole but for its
  // length, or good records after the damage, say the bytes were changed instead.
  size_t rest = data.size() - pos;
  bool lastWithBadLength = (base > 0 || pos >= kMagicSize) && rest > kHeaderSize && rest - kHeaderSize <= kMaxRecord &&
                           checksumMatches(data, pos, static_cast<uint32_t>(rest - kHeaderSize));
  end.corrupt = lastWithBadLength || goodRecordFollows(data, pos);
  return end;
}

}  // namespace record_log_detail

using namespace record_log_detail;

std::string RecordLog::frame(std::string_view payload) {
  std::string out(kHeaderSize, '\0');
  makeHeader(out.data(), payload);
  out.append(payload);
  return out;
}

std::string_view RecordLog::segmentHeader() { return std::string_view(kMagic, kMagicSize); }

std::vector<LogSegment> RecordLog::listSegments(const LogOptions& options) {
  std::vector<LogSegment> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(options.directory, ec), end; !ec && it != end; it.increment(ec)) {
    uint64_t id;
    if (parseSegmentName(it->path().filename().string(), options, id)) out.push_back({id, it->path().string()});
  }
  std::sort(out.begin(), out.end(), [](const LogSegment& a, const LogSegment& b) { return a.firstId < b.firstId; });
  return out;
}

ReplayEnd RecordLog::readSegment(const std::string& path, uint64_t segmentId, const Visitor& visit) {
  return readSegmentBytes(readWholeFile(path), path, segmentId, visit);
}

ReplayEnd RecordLog::readSegmentFrom(const std::string& path, uint64_t segmentId, long long offset,
                                     const Visitor& visit) {
  if (offset <= static_cast<long long>(kMagicSize)) return readSegment(path, segmentId, visit);
  FileHandle file = openFile(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (::fstat(file.get(), &st) != 0) throwFileError("Reading", path);
  std::string data;
  if (st.st_size > offset) {
    data.resize(static_cast<size_t>(st.st_size - offset));
    data.resize(readAt(file.get(), data.data(), data.size(), offset, path));
  }
  return readRecords(data, path, segmentId, visit, offset);
}

ReplayEnd RecordLog::readSegmentBytes(std::string_view data, const std::string& path, uint64_t segmentId,
                                      const Visitor& visit) {
  return readRecords(data, path, segmentId, visit);
}

ReplayEnd RecordLog::replaySegments(const std::vector<LogSegment>& segments, const Visitor& visit) {
  ReplayEnd total;
  for (size_t i = 0; i < segments.size(); ++i) {
    ReplayEnd end = readSegment(segments[i].path, segments[i].firstId, visit);
    total.records += end.records;
    if (!end.damaged) continue;
    end.records = total.records;
    // Records in a later segment were written after the damaged one was complete.
    for (size_t j = i + 1; j < segments.size() && !end.corrupt; ++j) {
      std::string later = readWholeFile(segments[j].path);
      end.corrupt = readRecords(later, segments[j].path, segments[j].firstId, Visitor()).records > 0 ||
                    goodRecordFollows(later, 0);
    }
    return end;
  }
  return total;
}

void RecordLog::refuseCorrupt(const ReplayEnd& end) {
  if (!end.corrupt) return;
  const std::string offset = std::to_string(end.damagedOffset);
  throw LogDamagedException("The log file '" + end.damagedPath + "' is damaged at offset " + offset + " (" + end.reason +
                            ") and records follow the damage, so it is not opened. To keep the records before the "
                            "damage, save a copy of the log, truncate that file to " + offset +
                            " bytes and move the log's later files aside.");
}

RecordLog::RecordLog(LogOptions options, const Visitor& visit) : options_(std::move(options)) {
  namespace fs = std::filesystem;
  if (!options_.readOnly) {
    std::error_code ec;
    fs::create_directories(options_.directory, ec);
    if (ec) throw RuntimeException("Creating the directory '" + options_.directory + "' failed: " + ec.message() + ".");
  }
  std::vector<LogSegment> segments = listSegments(options_);
  replayEnd_ = replaySegments(segments, visit);
  refuseCorrupt(replayEnd_);
  size_t kept = segments.size();
  if (replayEnd_.damaged)
    for (size_t i = 0; i < segments.size(); ++i)
      if (segments[i].path == replayEnd_.damagedPath) kept = i + 1;
  if (options_.readOnly) return;
  if (replayEnd_.damaged) {
    const size_t cutIndex = kept - 1;
    const LogSegment& cut = segments[cutIndex];
    log_inst.print(LOG_WARNING, "Record log ", cut.path, ": the torn tail a crash left at offset ",
                   std::to_string(replayEnd_.damagedOffset), " (", replayEnd_.reason, ") is cut off");
    if (replayEnd_.damagedOffset <= static_cast<long long>(kMagicSize)) {
      if (::unlink(cut.path.c_str()) != 0) throwFileError("Removing", cut.path);
      --kept;
    } else {
      FileHandle file = openFile(cut.path, O_WRONLY);
      if (::ftruncate(file.get(), replayEnd_.damagedOffset) != 0) throwFileError("Truncating", cut.path);
      syncFile(file.get(), cut.path);
    }
    for (size_t i = cutIndex + 1; i < segments.size(); ++i) {
      std::string aside = segments[i].path + ".orphan";
      if (::rename(segments[i].path.c_str(), aside.c_str()) != 0) throwFileError("Setting aside", segments[i].path);
    }
    syncDirectory(options_.directory);
  }
  if (kept > 0) {
    const LogSegment& last = segments[kept - 1];
    current_ = openFile(last.path, O_WRONLY | O_APPEND);
    struct stat st;
    if (::fstat(current_.get(), &st) != 0) throwFileError("Reading the size of", last.path);
    currentSize_ = st.st_size;
    currentPath_ = last.path;
    currentFirstId_ = last.firstId;
  }
}

void RecordLog::checkWritable() const {
  if (options_.readOnly) throw RuntimeException("The log '" + options_.directory + "' is opened read-only.");
}

void RecordLog::openSegment(uint64_t firstId) {
  std::string path =
      (std::filesystem::path(options_.directory) / (options_.prefix + std::to_string(firstId) + options_.suffix)).string();
  FileHandle file = openFile(path, O_WRONLY | O_CREAT | O_EXCL | O_APPEND);
  try {
    writeFully(file.get(), kMagic, kMagicSize, path);
    if (options_.sync == SyncPolicy::EachAppend) {
      syncData(file.get(), path);
      syncDirectory(options_.directory);
    }
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
  current_ = std::move(file);
  currentPath_ = path;
  currentFirstId_ = firstId;
  currentSize_ = static_cast<long long>(kMagicSize);
  rollPending_ = false;
}

void RecordLog::append(uint64_t id, std::string_view payload) {
  checkWritable();
  if (payload.empty() || payload.size() > kMaxRecord)
    throw RuntimeException("A log record must hold 1 byte to 1 GiB, not " + std::to_string(payload.size()) + ".");
  if (!current_.valid() || rollPending_ || currentSize_ >= static_cast<long long>(options_.segmentBytes))
    openSegment(id);
  char header[kHeaderSize];
  makeHeader(header, payload);
  try {
    writeRecord(current_.get(), header, payload, currentPath_);
  } catch (...) {
    // A partial record would hide every later one: cut it off again. If even that
    // fails, the segment is given up so that no append lands behind the torn bytes.
    if (::ftruncate(current_.get(), currentSize_) != 0) {
      current_.close();
      rollPending_ = true;
    }
    throw;
  }
  if (options_.sync == SyncPolicy::EachAppend) {
    try {
      syncData(current_.get(), currentPath_);
    } catch (...) {
      // A record that may not be durable is not appended: callers treat the failure
      // as "not written", so it must not be replayed later either.
      if (::ftruncate(current_.get(), currentSize_) != 0) {
        current_.close();
        rollPending_ = true;
      }
      throw;
    }
  }
  currentSize_ += static_cast<long long>(kHeaderSize + payload.size());
  appendedBytes_ += kHeaderSize + payload.size();
}

void RecordLog::roll() {
  checkWritable();
  rollPending_ = true;
}

void RecordLog::sync() {
  if (current_.valid()) syncData(current_.get(), currentPath_);
}

void RecordLog::removeSegmentsBefore(uint64_t id) {
  checkWritable();
  bool removed = false;
  for (const LogSegment& s : listSegments(options_)) {
    // Appends go on in the current segment, unless a roll is pending: then nothing was
    // appended since the roll and the segment is as finished as the ones before it.
    if (s.firstId >= id || (s.path == currentPath_ && !rollPending_)) continue;
    if (::unlink(s.path.c_str()) != 0 && errno != ENOENT) throwFileError("Removing", s.path);
    if (s.path == currentPath_) {
      current_.close();
      currentPath_.clear();
    }
    removed = true;
  }
  if (removed) syncDirectory(options_.directory);
}

}  // namespace vlm::storage
