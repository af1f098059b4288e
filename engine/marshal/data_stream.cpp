/*
 * Implements the byte streams beneath the codec, each with an in-memory path and a path through
 * subclass hooks. For input, a non-null memory_ selects the memory path; for output, inMemory_
 * does. Typed reads and writes all end in readBytes and writeBytes, which keep the position
 * counters. A hook output stream holds bytes back until its buffer is full and more arrive, so a
 * flush must follow the last write.
 */
#include "engine/marshal/data_stream.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "engine_support/memory_budget.h"

namespace vlm {

static_assert(std::endian::native == std::endian::little,
              "the marshal format is little-endian and the streams copy numbers as they are in memory");

const char* ioErrorText(IO_ERR status) {
  switch (status) {
    case OK: return "OK";
    case DISCONNECTED: return "disconnected";
    case NODATA: return "no data";
    case NOSPACE: return "no space";
    case TOO_LARGE_DATA: return "data too large";
    case INPROGRESS: return "in progress";
    case INVALIDDATA: return "invalid data";
    case END_OF_STREAM: return "unexpected end of stream";
    case READONLY: return "read only";
    case WRITEONLY: return "write only";
    case NOTEXIST: return "does not exist";
    case CORRUPT: return "corrupt data";
    default: return "I/O error";
  }
}

// ---- input ---------------------------------------------------------------------------------

DataInputStream::DataInputStream(const char* data, int size, bool copy)
    : type_(ARRAY_STREAM), size_(size < 0 ? 0 : size), requestSize_(0) {
  if (copy && size_ > 0) {
    owned_ = static_cast<char*>(memory_budget::allocate(static_cast<size_t>(size_)));
    std::memcpy(owned_, data, static_cast<size_t>(size_));
    memory_ = owned_;
  } else {
    // memory_ must be non-null even for an empty stream, because readBytes, readInPlace and
    // remaining take a null memory_ to mean a hook stream.
    memory_ = size_ > 0 ? data : "";
  }
}

DataInputStream::DataInputStream(STREAM_TYPE type, int bufferSize)
    : type_(type), requestSize_(bufferSize > 0 ? static_cast<size_t>(bufferSize) : 2048) {}

// owned_ is set only by the copying constructor; bytes borrowed from the caller are not released
// here.
DataInputStream::~DataInputStream() { memory_budget::release(owned_); }

IO_ERR DataInputStream::read(char* buf, size_t length, size_t& actualLength) {
  actualLength = 0;
  return END_OF_STREAM;
}

IO_ERR DataInputStream::readBytes(char* buf, size_t length) {
  if (memory_) {
    size_t available = static_cast<size_t>(size_ - position_);
    size_t n = std::min(length, available);
    std::memcpy(buf, memory_ + position_, n);
    position_ += static_cast<long long>(n);
    return n == length ? OK : END_OF_STREAM;
  }
  size_t done = 0;
  while (done < length) {
    // With a request size of 2048, a 10000-byte read asks for 2048 bytes four times and then 1808,
    // provided the hook fills each request. A short delivery just leads to another request.
    size_t want = std::min(length - done, requestSize_);
    size_t got = 0;
    IO_ERR status = read(buf + done, want, got);
    got = std::min(got, want);  // a hook never delivers more than was asked for
    done += got;
    // Counted before the status is looked at, so bytes delivered together with an error still move
    // the position.
    position_ += static_cast<long long>(got);
    if (status != OK) return status;
    if (got == 0) return END_OF_STREAM;
  }
  return OK;
}

IO_ERR DataInputStream::readString(std::string& value) {
  int length;
  IO_ERR status = readInt(length);
  if (status != OK) return status;
  if (length < 0) return INVALIDDATA;
  // Grow as bytes arrive, so a corrupted length cannot demand a huge allocation.
  value.clear();
  constexpr size_t kChunk = 1 << 16;
  size_t left = static_cast<size_t>(length);
  // A memory stream knows at once that the text can't be complete, so it fails before growing the
  // string.
  if (memory_ && static_cast<long long>(left) > size_ - position_) return END_OF_STREAM;
  while (left > 0) {
    // A length of 200000 grows the string three times by 65536 and once by 3392, each step only
    // after the previous bytes have arrived.
    size_t n = std::min(left, kChunk);
    size_t old = value.size();
    value.resize(old + n);
    status = readBytes(value.data() + old, n);
    if (status != OK) return status;
    left -= n;
  }
  return OK;
}

// ---- output --------------------------------------------------------------------------------

DataOutputStream::DataOutputStream(size_t capacity) : type_(ARRAY_STREAM), inMemory_(true) {
  capacity_ = capacity > 0 ? capacity : 64;
  buffer_ = static_cast<char*>(memory_budget::allocate(capacity_));
}

// The buffer is fetched at the first write and not here, since a virtual call in a base
// constructor can't reach the subclass's getBuffer.
DataOutputStream::DataOutputStream(STREAM_TYPE type) : type_(type), inMemory_(false) {}

DataOutputStream::~DataOutputStream() {
  // A hook buffer belongs to the subclass. Bytes still waiting in it are not sent here, so flush
  // has to come first.
  if (inMemory_) memory_budget::release(buffer_);
}

IO_ERR DataOutputStream::grow(size_t needed) {
  // With capacity 64, 60 bytes used and 100 needed, doubling gives 128, which is too little, so
  // the buffer grows to 160.
  size_t wanted = std::max(capacity_ * 2, used_ + needed);
  char* bigger = static_cast<char*>(memory_budget::reallocateOrNull(buffer_, wanted));
  // The members stay unchanged on failure, so the bytes written so far remain reachable.
  if (!bigger) return NOSPACE;
  buffer_ = bigger;
  capacity_ = wanted;
  return OK;
}

IO_ERR DataOutputStream::writeBytes(const char* buf, size_t length) {
  if (inMemory_) {
    // Subtracting avoids the overflow that used_ + length could have with a huge length.
    if (capacity_ - used_ < length) {
      IO_ERR status = grow(length);
      if (status != OK) return status;
    }
    std::memcpy(buffer_ + used_, buf, length);
    used_ += length;
    return OK;
  }
  while (length > 0) {
    if (!buffer_) {
      buffer_ = getBuffer(capacity_);
      if (!buffer_ || capacity_ == 0) {
        buffer_ = nullptr;
        return NOSPACE;
      }
    }
    // A full buffer is sent only when more bytes are waiting, after which filling starts again at
    // its beginning.
    if (used_ == capacity_) {
      IO_ERR status = flush();
      if (status != OK) return status;
    }
    size_t n = std::min(length, capacity_ - used_);
    std::memcpy(buffer_ + used_, buf, n);
    used_ += n;
    buf += n;
    length -= n;
  }
  return OK;
}

IO_ERR DataOutputStream::writeString(std::string_view value) {
  // Checked before the length goes out, so a refused text leaves nothing in the stream.
  if (value.size() > static_cast<size_t>(INT_MAX)) return TOO_LARGE_DATA;
  IO_ERR status = writeInt(static_cast<int>(value.size()));
  return status == OK ? writeBytes(value.data(), value.size()) : status;
}

IO_ERR DataOutputStream::flush() {
  if (inMemory_ || used_ == 0) return OK;
  IO_ERR status = write(used_);
  // After a failed write the bytes stay counted in used_, and the next flush offers them again.
  if (status == OK) {
    sent_ += static_cast<long long>(used_);
    used_ = 0;
  }
  return status;
}

}  // namespace vlm
