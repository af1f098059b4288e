// Crash-safe file operations of the storage layer. Every failure is a
// RuntimeException that names the file and the system's reason.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vlm::storage {

// "<what> '<path>' failed: <errno text>." for the current errno.
[[noreturn]] void throwFileError(const std::string& what, const std::string& path);

// Writes all of `data` to the descriptor (retrying short writes and interrupts).
void writeFully(int fd, const void* data, size_t size, const std::string& path);
// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
size_t readAt(int fd, void* data, size_t size, long long offset, const std::string& path);
// fdatasync / fsync of an open descriptor.
void syncData(int fd, const std::string& path);
void syncFile(int fd, const std::string& path);
// fsync of a directory, so that names created, renamed or removed in it are durable.
void syncDirectory(const std::string& directory);

// The whole content of a file.
std::string readWholeFile(const std::string& path);
// Writes a file that replaces `path` all at once when committed: the bytes go to a
// temporary file in the same directory (dot-prefixed, so directory readers skip it);
// commit syncs it, renames it over `path` and syncs the directory. A writer dropped
// without commit removes its temporary file. A crash leaves the old file or the new one.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::string path);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  void write(std::string_view bytes);
  void commit();

 private:
  std::string path_;
  std::string temporary_;
  std::string directory_;
  int fd_ = -1;
};

// Replaces `path` by `content` all at once: the content goes to a temporary file in the
// same directory, which is synced and renamed over `path`, and the directory is synced.
// A crash leaves either the old file or the new one, never a mix.
void atomicReplaceFile(const std::string& path, std::string_view content);

// A descriptor closed when the holder goes.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  void close();
  // Gives up ownership: the caller closes the descriptor.
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens a file with open(2) flags; throws on failure.
FileHandle openFile(const std::string& path, int flags, int mode = 0644);

// An advisory whole-file lock (flock) on a lock file that is created when missing. The
// lock is held by this object's open file: other processes, and other FileLock objects
// of this process, see it. Released when the object goes.
class FileLock {
 public:
  enum class Mode { Shared, Exclusive };
  FileLock() = default;
  // Tries to take the lock without waiting; false when someone else holds a
  // conflicting lock. Creating or opening the lock file may throw.
  bool tryLock(const std::string& path, Mode mode);
  // Takes the lock, waiting as long as someone else holds a conflicting one (callers
  // that may hold the interpreter lock try first and wait inside a BlockingRegion).
  void lock(const std::string& path, Mode mode);
  // Changes a held lock to `mode` without waiting; false when that conflicts.
  bool tryChange(Mode mode);
  void unlock();
  bool locked() const noexcept { return file_.valid(); }
  Mode mode() const noexcept { return mode_; }
  // The open lock file (-1 when not locked), for what its holder records in it.
  int descriptor() const noexcept { return file_.get(); }

 private:
  FileHandle file_;
  std::string path_;
  Mode mode_ = Mode::Shared;
};

}  // namespace vlm::storage
