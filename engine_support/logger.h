// The engine's logger. Any thread formats a line and pushes it onto a lock-free queue;
// one consumer thread writes the lines to the log file, or, while no file is set, keeps
// the latest ones in a bounded in-memory ring.
//
// A line is: the time text, a comma, the calling thread's id folded to 16 bits as four
// lower-case hex digits, the level text (" <INFO> :" ...), then the message parts with
// nothing between them. Callers test the level first:
//   if (log_inst.enabled(LOG_INFO)) log_inst.print(LOG_INFO, "opened ", name);
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vlm {

enum LOG_LEVEL : int { LOG_DEBUG = 0, LOG_INFO = 1, LOG_WARNING = 2, LOG_ERROR = 3 };

class LineQueue;

class Logger {
 public:
  static constexpr size_t DEFAULT_RING_CAPACITY = 1000;

  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Lines of a level below this one are not written (callers test `enabled`).
  int getLevel() const noexcept { return level_.load(std::memory_order_relaxed); }
  void setLevel(int level) noexcept { level_.store(level, std::memory_order_relaxed); }
  bool enabled(int level) const noexcept { return level >= getLevel(); }

  // Formats one line from the parts (C strings, strings, string views) and queues it.
  // Does not test the level. Throws MemoryException when the line cannot be queued.
  template <class... Parts>
  void print(int level, const Parts&... parts) {
    const std::array<std::string_view, sizeof...(Parts)> views{partView(parts)...};
    pushLine(formatLine(level, currentThreadId(), getTime(), views.data(), views.size()));
  }

  // ---- line format -------------------------------------------------------------------
  // Local time "2024-01-02 13:30:00.123456".
  static std::string getTime();
  // " <DEBUG> :", " <INFO> :", " <WARNING> :", " <ERROR> :"; " <LEVEL n> :" otherwise.
  static std::string levelText(int level);
  // The kernel's id of the calling thread.
  static uint32_t currentThreadId();
  // The high half XOR the low half of a 32-bit thread id.
  static unsigned foldThreadId(uint32_t id) noexcept { return ((id >> 16) ^ id) & 0xFFFFu; }
  static std::string formatLine(int level, uint32_t threadId, std::string_view time, const std::string_view* parts,
                                size_t count);

  // ---- where lines go ------------------------------------------------------------------
  // Lines written after this call go to the file at `path` (appended); the empty path
  // returns to the in-memory ring. Lines already queued are written first to the old
  // place. Throws RuntimeException when the file cannot be opened.
  void setLogFile(const std::string& path);
  std::string getLogFile() const;
  // The ring keeps the latest `lines` lines (older ones are dropped).
  void setRingCapacity(size_t lines);
  // The lines in the ring, oldest first.
  std::vector<std::string> recentLines() const;
  void clearRing();

  // Blocks until every line queued before the call has been written.
  void flush();
  // Writes what is queued and ends the consumer thread; a later line starts it again.
  void stop();

  // Keeps log_inst usable in the child of a fork, which has none of the parent's
  // threads: a fork waits for a write in progress, and the child starts a consumer of
  // its own with its first line. Lines still queued are the parent's to write.
  void keepAcrossForks();

 private:
  static std::string_view partView(const char* s) noexcept { return s ? std::string_view(s) : std::string_view(); }
  static std::string_view partView(std::string_view s) noexcept { return s; }
  static std::string_view partView(const std::string& s) noexcept { return s; }

  void pushLine(std::string line);
  void startConsumer();
  void consume();
  void writeBatch(std::vector<std::string>& lines);
  void forgetConsumer();

  std::atomic<int> level_{LOG_INFO};
  std::unique_ptr<LineQueue> queue_;
  std::atomic<uint64_t> pushed_{0};   // lines completely queued
  std::atomic<uint64_t> written_{0};  // lines taken off the queue and written
  std::atomic<uint32_t> wake_{0};     // bumped by every push and by stop; the consumer waits on it
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::mutex controlMutex_;  // starting and stopping the consumer
  std::thread consumer_;

  mutable std::mutex sinkMutex_;  // the file and the ring
  std::FILE* file_ = nullptr;
  std::string filePath_;
  std::deque<std::string> ring_;
  size_t ringCapacity_ = DEFAULT_RING_CAPACITY;
};

extern Logger log_inst;

}  // namespace vlm
