/*
 * Carries each formatted line from the printing thread through queue_ to one consumer thread,
 * which writes batches to the file or the ring. pushLine starts that thread on demand and stop
 * ends it. pushed_ and written_ tell flush how far the consumer has come, and wake_ tells the
 * consumer that something changed. The consumer takes sinkMutex_ but never controlMutex_, so stop
 * can join it while holding the latter.
 */
#include "engine_support/logger.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "engine_support/exceptions.h"
#include "engine_support/fork_safety.h"
#include "engine_support/line_queue.h"
#include "engine_support/local_time.h"

namespace vlm {

Logger log_inst;

namespace {
const bool logForksHandled = (log_inst.keepAcrossForks(), true);
}  // namespace

Logger::Logger() : queue_(std::make_unique<LineQueue>()) {}

Logger::~Logger() {
  stop();
  std::lock_guard<std::mutex> lock(sinkMutex_);
  if (file_) std::fclose(file_);
}

std::string Logger::getTime() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  local_time::fields(now.tv_sec, local);
  char buf[40];
  int n = std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d.%06ld", local.tm_year + 1900,
                        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                        static_cast<long>(now.tv_nsec / 1000));
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string Logger::levelText(int level) {
  switch (level) {
    case LOG_DEBUG: return " <DEBUG> :";
    case LOG_INFO: return " <INFO> :";
    case LOG_WARNING: return " <WARNING> :";
    case LOG_ERROR: return " <ERROR> :";
    default: return " <LEVEL " + std::to_string(level) + "> :";
  }
}

uint32_t Logger::currentThreadId() {
  thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
  return id;
}

std::string Logger::formatLine(int level, uint32_t threadId, std::string_view time, const std::string_view* parts,
                               size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string levelTextValue = levelText(level);
  size_t length = time.size() + 5 + levelTextValue.size();
  for (size_t i = 0; i < count; ++i) length += parts[i].size();
  std::string line;
  line.reserve(length);
  line.append(time);
  line.push_back(',');
  // For id 0x00012345 this is 0x0001 ^ 0x2345 = 0x2344, written as 2344, high digit first.
  unsigned folded = foldThreadId(threadId);
  for (int shift = 12; shift >= 0; shift -= 4) line.push_back(kHex[(folded >> shift) & 0xF]);
  line.append(levelTextValue);
  for (size_t i = 0; i < count; ++i) line.append(parts[i]);
  return line;
}

void Logger::pushLine(std::string line) {
  if (!running_.load(std::memory_order_acquire)) startConsumer();
  queue_->push(std::move(line));
  // Counted only once the line is in the queue; written_ can be briefly ahead, which flush allows
  // for by comparing with less-than.
  pushed_.fetch_add(1, std::memory_order_seq_cst);
  wake_.fetch_add(1, std::memory_order_seq_cst);
  wake_.notify_one();
}

void Logger::startConsumer() {
  std::lock_guard<std::mutex> lock(controlMutex_);
  // Looked at again under the lock: two producers may both have seen false, and assigning over a
  // joinable std::thread terminates the process.
  if (running_.load(std::memory_order_acquire)) return;
  stopping_.store(false);
  consumer_ = std::thread([this] { consume(); });
  running_.store(true, std::memory_order_release);
}

void Logger::consume() {
  std::vector<std::string> batch;
  std::string line;
  for (;;) {
    // Both flags are read before the queue is drained. A push after the drain changes wake_, so
    // the wait below returns at once instead of sleeping on that line, and a pass that sees the
    // stop still drains the queue before it returns.
    uint32_t seen = wake_.load(std::memory_order_seq_cst);
    bool stopping = stopping_.load(std::memory_order_seq_cst);
    while (queue_->pop(line)) {
      batch.push_back(std::move(line));
      // writeBatch clears the batch, so a backlog of 600 lines goes out as 256, 256 and 88.
      if (batch.size() >= 256) writeBatch(batch);
    }
    writeBatch(batch);
    if (stopping) return;
    wake_.wait(seen, std::memory_order_seq_cst);
  }
}

void Logger::writeBatch(std::vector<std::string>& lines) {
  if (lines.empty()) return;
  {
    std::lock_guard<std::mutex> lock(sinkMutex_);
    if (file_) {
      for (const std::string& l : lines) {
        std::fwrite(l.data(), 1, l.size(), file_);
        std::fputc('\n', file_);
      }
      std::fflush(file_);
    } else {
      for (std::string& l : lines) {
        if (ringCapacity_ == 0) break;
        if (ring_.size() == ringCapacity_) ring_.pop_front();
        ring_.push_back(std::move(l));
      }
    }
  }
  // Lines the ring dropped count too, or flush would wait for them forever. The size is read
  // before clear resets it.
  written_.fetch_add(lines.size(), std::memory_order_seq_cst);
  written_.notify_all();
  lines.clear();
}

void Logger::flush() {
  uint64_t target = pushed_.load(std::memory_order_seq_cst);
  uint64_t done = written_.load(std::memory_order_seq_cst);
  // A line that raced with stop() may wait in the queue with no consumer: start one.
  if (done < target && !running_.load(std::memory_order_acquire)) startConsumer();
  while (done < target) {
    written_.wait(done, std::memory_order_seq_cst);
    done = written_.load(std::memory_order_seq_cst);
  }
}

void Logger::stop() {
  std::lock_guard<std::mutex> lock(controlMutex_);
  if (!running_.load(std::memory_order_acquire)) return;
  // Set before wake_ is bumped: a consumer that saw the new wake_ but not the stop would sleep
  // again, and the join would never return.
  stopping_.store(true, std::memory_order_seq_cst);
  wake_.fetch_add(1, std::memory_order_seq_cst);
  wake_.notify_one();
  consumer_.join();
  running_.store(false, std::memory_order_release);
}

void Logger::keepAcrossForks() {
  fork_safety::guard(sinkMutex_, [] { log_inst.forgetConsumer(); });
}

void Logger::forgetConsumer() {
  // Rebuilt in place without destroying the old objects: the mutex may be held by a thread the
  // child lacks, and destroying a joinable std::thread terminates the process.
  new (&controlMutex_) std::mutex();
  new (&consumer_) std::thread();  // the parent's consumer, which the child does not have
  // A producer on another thread may have left the queue half linked: the child starts
  // an empty one (the old one, which the parent empties, is left as it is).
  (void)queue_.release();
  queue_ = std::make_unique<LineQueue>();
  // With the counts equal, a flush in the child does not wait for lines the parent will write.
  written_.store(pushed_.load());
  stopping_.store(false);
  running_.store(false);
}

void Logger::setLogFile(const std::string& path) {
  // Done before sinkMutex_ is taken, since the consumer needs that mutex to write the lines flush
  // waits for.
  flush();
  std::FILE* opened = nullptr;
  if (!path.empty()) {
    opened = std::fopen(path.c_str(), "a");
    if (!opened) throw RuntimeException("Failed to open the log file " + path + ": " + std::strerror(errno));
  }
  std::lock_guard<std::mutex> lock(sinkMutex_);
  if (file_) std::fclose(file_);
  file_ = opened;
  filePath_ = path;
}

std::string Logger::getLogFile() const {
  std::lock_guard<std::mutex> lock(sinkMutex_);
  return filePath_;
}

void Logger::setRingCapacity(size_t lines) {
  std::lock_guard<std::mutex> lock(sinkMutex_);
  ringCapacity_ = lines;
  while (ring_.size() > ringCapacity_) ring_.pop_front();
}

std::vector<std::string> Logger::recentLines() const {
  std::lock_guard<std::mutex> lock(sinkMutex_);
  return std::vector<std::string>(ring_.begin(), ring_.end());
}

void Logger::clearRing() {
  std::lock_guard<std::mutex> lock(sinkMutex_);
  ring_.clear();
}

}  // namespace vlm
