/*
 * Wraps POSIX file calls so that interrupted calls are retried and other failures become
 * exceptions built from errno. Reads, writes and syncs work on raw descriptors, while FileHandle
 * owns a descriptor and closes it on every exit path. Atomic replacement builds on these: create a
 * temporary file, write, sync, rename, then sync the directory. FileLock keeps its lock by keeping
 * a FileHandle open, so moving or closing that handle moves or ends the lock.
 */
#include "engine/storage/fs/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine_support/exceptions.h"

namespace vlm::storage {

void throwFileError(const std::string& what, const std::string& path) {
  // Taken first, because building the message may itself change errno.
  int code = errno;
  throw RuntimeException(what + " '" + path + "' failed: " + std::strerror(code) + ".");
}

void writeFully(int fd, const void* data, size_t size, const std::string& path) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwFileError("Writing", path);
    }
    // A write may take only part: if 4 of 10 bytes go out, the next call starts at byte 4 with 6
    // left.
    p += n;
    size -= static_cast<size_t>(n);
  }
}

size_t readAt(int fd, void* data, size_t size, long long offset, const std::string& path) {
  char* p = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    // pread takes an explicit offset and leaves the descriptor's own position alone.
    ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + static_cast<long long>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      throwFileError("Reading", path);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void syncData(int fd, const std::string& path) {
  while (::fdatasync(fd) != 0)
    if (errno != EINTR) throwFileError("Syncing", path);
}

void syncFile(int fd, const std::string& path) {
  while (::fsync(fd) != 0)
    if (errno != EINTR) throwFileError("Syncing", path);
}

void syncDirectory(const std::string& directory) {
  FileHandle dir = openFile(directory, O_RDONLY | O_DIRECTORY);
  syncFile(dir.get(), directory);
}

std::string readWholeFile(const std::string& path) {
  FileHandle file = openFile(path, O_RDONLY);
  std::string content;
  char buffer[1 << 16];
  long long offset = 0;
  for (;;) {
    size_t n = readAt(file.get(), buffer, sizeof buffer, offset, path);
    content.append(buffer, n);
    offset += static_cast<long long>(n);
    // A short read means the end. A file of exactly 65536 bytes needs a second read, which returns
    // 0.
    if (n < sizeof buffer) break;
  }
  return content;
}

AtomicFileWriter::AtomicFileWriter(std::string path) : path_(std::move(path)) {
  std::filesystem::path target(path_);
  // A bare name such as "a.txt" has no parent path, so its directory is the current one.
  directory_ = target.has_parent_path() ? target.parent_path().string() : std::string(".");
  // Unique per process, so that two processes never write the same temporary file.
  temporary_ = (std::filesystem::path(directory_) / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid())))
                   .string();
  fd_ = openFile(temporary_, O_WRONLY | O_CREAT | O_TRUNC).release();
}

AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(temporary_.c_str());
  }
}

void AtomicFileWriter::write(std::string_view bytes) { writeFully(fd_, bytes.data(), bytes.size(), temporary_); }

void AtomicFileWriter::commit() {
  // If this sync throws, fd_ is still open, so the destructor closes and removes the temporary
  // file.
  syncFile(fd_, temporary_);
  ::close(fd_);
  // From here the destructor does nothing, so a failed rename must remove the temporary file
  // itself.
  fd_ = -1;
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    // The unlink may overwrite errno, and the message must report why the rename failed.
    int code = errno;
    ::unlink(temporary_.c_str());
    errno = code;
    throwFileError("Renaming the new file over", path_);
  }
  // If this throws, the new content is already in place under the target name.
  syncDirectory(directory_);
}

void atomicReplaceFile(const std::string& path, std::string_view content) {
  AtomicFileWriter writer(path);
  writer.write(content);
  writer.commit();
}

FileHandle::~FileHandle() { close(); }

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this test a self-move would close the descriptor and lose it.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void FileHandle::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a repeated close, including the destructor's, a no-op.
  fd_ = -1;
}

FileHandle openFile(const std::string& path, int flags, int mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throwFileError("Opening", path);
  return FileHandle(fd);
}

namespace files_detail {
int flockMode(FileLock::Mode mode) { return mode == FileLock::Mode::Exclusive ? LOCK_EX : LOCK_SH; }

// flock, waiting or not: true when taken, false when someone holds a conflicting lock
// and `wait` is false.
bool flockFile(int fd, FileLock::Mode mode, bool wait, const std::string& path) {
  for (;;) {
    if (::flock(fd, flockMode(mode) | (wait ? 0 : LOCK_NB)) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK && !wait) return false;
    throwFileError("Locking", path);
  }
}

bool tryFlock(int fd, FileLock::Mode mode, const std::string& path) { return flockFile(fd, mode, false, path); }
}  // namespace files_detail

bool FileLock::tryLock(const std::string& path, Mode mode) {
  // The old lock goes first: flock treats a second open of the same file as another holder, so our
  // own lock could block us. A failed attempt therefore leaves nothing locked.
  unlock();
  FileHandle file = openFile(path, O_RDWR | O_CREAT);
  if (!files_detail::tryFlock(file.get(), mode, path)) return false;
  file_ = std::move(file);
  path_ = path;
  mode_ = mode;
  return true;
}

void FileLock::lock(const std::string& path, Mode mode) {
  unlock();
  FileHandle file = openFile(path, O_RDWR | O_CREAT);
  files_detail::flockFile(file.get(), mode, true, path);
  file_ = std::move(file);
  path_ = path;
  mode_ = mode;
}

bool FileLock::tryChange(Mode mode) {
  if (!file_.valid()) return false;
  if (mode == mode_) return true;
  if (!files_detail::tryFlock(file_.get(), mode, path_)) {
    // A conversion may drop the old lock before it fails: take the old mode again.
    if (!files_detail::tryFlock(file_.get(), mode_, path_)) unlock();
    return false;
  }
  mode_ = mode;
  return true;
}

void FileLock::unlock() {
  // Closing the only descriptor of the open file releases the lock.
  file_.close();
  // mode_ keeps its last value, so it means something only while locked() is true.
  path_.clear();
}

}  // namespace vlm::storage
