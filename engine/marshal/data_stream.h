// Byte streams of the marshal format. Numbers are little-endian.
//
// DataInputStream reads either from memory or, in a subclass, through the `read` hook
// (a file, a socket, a Python file object). Hook streams never read ahead: each
// request asks for at most the bytes still needed, so a stream positioned at the start
// of a value is left exactly at its end, and several values in a row read one after
// another. DataOutputStream writes either into a growing memory buffer or, in a
// subclass, into a buffer from the `getBuffer` hook that is sent with the `write` hook
// whenever it fills and on flush. Exceptions thrown by hooks pass through unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/types/data_type.h"
#include "engine_support/exceptions.h"

namespace vlm {

// I/O statuses; OK is 0.
enum IO_ERR : int {
  OK = 0,
  DISCONNECTED = 1,
  NODATA = 2,
  NOSPACE = 3,
  TOO_LARGE_DATA = 4,
  INPROGRESS = 5,
  INVALIDDATA = 6,
  END_OF_STREAM = 7,
  READONLY = 8,
  WRITEONLY = 9,
  NOTEXIST = 10,
  CORRUPT = 11,
  OTHERERR = 12,
};

// What backs a stream; subclasses pick their own code (custom streams use 999).
enum STREAM_TYPE : int {
  SOCKET_STREAM = 0,
  FILE_STREAM = 1,
  ARRAY_STREAM = 2,
  CUSTOM_STREAM = 999,
};

// Text of a status, for error messages.
const char* ioErrorText(IO_ERR status);

class DataInputStream {
 public:
  // Reads the `size` bytes at `data`; with `copy` the stream keeps its own copy,
  // otherwise `data` must outlive the stream.
  DataInputStream(const char* data, int size, bool copy = false);
  // A stream fed by the `read` hook; `bufferSize` is the largest request made at once.
  DataInputStream(STREAM_TYPE type, int bufferSize);
  virtual ~DataInputStream();
  DataInputStream(const DataInputStream&) = delete;
  DataInputStream& operator=(const DataInputStream&) = delete;

  STREAM_TYPE getStreamType() const noexcept { return type_; }
  // Bytes consumed so far.
  long long getPosition() const noexcept { return position_; }
  // Bytes known to be left: the rest of an in-memory stream, -1 for a hook stream.
  long long remaining() const noexcept { return memory_ ? size_ - position_ : -1; }

  // Exactly `length` bytes, or END_OF_STREAM when the stream ends first (the bytes
  // that did arrive are consumed).
  IO_ERR readBytes(char* buf, size_t length);
  IO_ERR readBool(char& value) { return readBytes(&value, 1); }
  IO_ERR readChar(char& value) { return readBytes(&value, 1); }
  IO_ERR readShort(short& value) { return readNumber(value); }
  IO_ERR readInt(int& value) { return readNumber(value); }
  IO_ERR readLong(long long& value) { return readNumber(value); }
  IO_ERR readFloat(float& value) { return readNumber(value); }
  IO_ERR readDouble(double& value) { return readNumber(value); }
  IO_ERR readIndex(INDEX& value) { return readNumber(value); }
  // A 32-bit length and that many bytes.
  IO_ERR readString(std::string& value);
  // In-memory streams: the next `length` bytes where they lie in memory, consumed.
  // nullptr (nothing consumed) for hook streams and when fewer bytes are left.
  const char* readInPlace(size_t length) {
    if (!memory_ || static_cast<long long>(length) > size_ - position_) return nullptr;
    const char* bytes = memory_ + position_;
    position_ += static_cast<long long>(length);
    return bytes;
  }

 protected:
  // Hook of subclass streams: up to `length` bytes into `buf`, their count into
  // `actualLength`. Delivering 0 bytes means the stream has ended.
  virtual IO_ERR read(char* buf, size_t length, size_t& actualLength);
  // Hooks answered with OK by streams that have nothing to do.
  virtual IO_ERR internalClose() { return OK; }
  virtual IO_ERR internalReset() { return OK; }

 private:
  template <class T>
  IO_ERR readNumber(T& value) {
    char bytes[sizeof(T)];
    IO_ERR status = readBytes(bytes, sizeof(T));
    if (status == OK) std::memcpy(&value, bytes, sizeof(T));
    return status;
  }

  STREAM_TYPE type_;
  const char* memory_ = nullptr;  // in-memory streams only
  char* owned_ = nullptr;
  long long size_ = 0;
  long long position_ = 0;
  size_t requestSize_;
};

class DataOutputStream {
 public:
  // An in-memory stream that grows from `capacity` bytes.
  explicit DataOutputStream(size_t capacity = 2048);
  // A stream that writes through the `getBuffer` and `write` hooks.
  explicit DataOutputStream(STREAM_TYPE type);
  virtual ~DataOutputStream();
  DataOutputStream(const DataOutputStream&) = delete;
  DataOutputStream& operator=(const DataOutputStream&) = delete;

  STREAM_TYPE getStreamType() const noexcept { return type_; }
  // In-memory streams: the bytes written so far.
  const char* data() const noexcept { return buffer_; }
  size_t size() const noexcept { return used_; }
  // Bytes written in total (sent or still buffered).
  long long getPosition() const noexcept { return sent_ + static_cast<long long>(used_); }

  IO_ERR writeBytes(const char* buf, size_t length);
  IO_ERR writeBool(char value) { return writeBytes(&value, 1); }
  IO_ERR writeChar(char value) { return writeBytes(&value, 1); }
  IO_ERR writeShort(short value) { return writeNumber(value); }
  IO_ERR writeInt(int value) { return writeNumber(value); }
  IO_ERR writeLong(long long value) { return writeNumber(value); }
  IO_ERR writeFloat(float value) { return writeNumber(value); }
  IO_ERR writeDouble(double value) { return writeNumber(value); }
  IO_ERR writeIndex(INDEX value) { return writeNumber(value); }
  // A 32-bit length and the bytes; TOO_LARGE_DATA beyond 2^31 - 1 bytes.
  IO_ERR writeString(std::string_view value);
  // Hook streams: sends the buffered bytes. In-memory streams: nothing to do.
  IO_ERR flush();

 protected:
  // Hook of subclass streams: sends the first `length` bytes of the hook buffer.
  virtual IO_ERR write(size_t length) { return OTHERERR; }
  virtual IO_ERR internalClose() { return OK; }
  // Hook of subclass streams: the buffer to fill and its capacity.
  virtual char* getBuffer(size_t& capacity) {
    capacity = 0;
    return nullptr;
  }

 private:
  template <class T>
  IO_ERR writeNumber(T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    return writeBytes(bytes, sizeof(T));
  }
  IO_ERR grow(size_t needed);

  STREAM_TYPE type_;
  bool inMemory_;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
  size_t used_ = 0;
  long long sent_ = 0;
};

}  // namespace vlm
