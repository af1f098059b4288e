// Engine byte streams backed by a Python file object, so that the marshal factories
// can write values to, and read them from, anything with `write` or `read`.
//
// Both move data in pieces of at most 2048 bytes. The output stream fills one reused
// buffer and hands each full buffer (and the rest on flush) to `file.write` as bytes.
// The input stream leaves a file positioned at the start of a value exactly at its
// end: it asks `file.read(n)` for no more than the value still needs, except from a
// seekable binary file (an io.BufferedIOBase or io.RawIOBase whose seekable() is
// true), which it reads in whole pieces and then seeks back over what the value did
// not take (giveBackUnread). Errors raised by the file's methods pass through the
// streams and the marshallers unchanged. The file is never closed or flushed here.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "engine/marshal/data_stream.h"

namespace pybind_velmora {

// Size of the pieces both streams move at once.
constexpr int PYTHON_FILE_STREAM_BUFFER = 2048;

class PyOutputStream : public vlm::DataOutputStream {
 public:
  explicit PyOutputStream(pybind11::object file);

 protected:
  // Sends the first `length` bytes of the buffer through one `file.write` call.
  vlm::IO_ERR write(size_t length) override;
  char* getBuffer(size_t& capacity) override;

 private:
  pybind11::object file_;
  char buffer_[PYTHON_FILE_STREAM_BUFFER];
};

class PyInputStream : public vlm::DataInputStream {
 public:
  explicit PyInputStream(pybind11::object file);

  // Seeks a file that was read ahead back over the bytes the value did not take.
  void giveBackUnread();

 protected:
  // Up to `length` bytes: from what was read ahead, else from one `file.read` call
  // (bytes and bytearray as they are, str as its UTF-8 encoding). A short or empty
  // result is passed on; a longer one is refused, because bytes read past the value
  // could not be given back to a file that cannot seek.
  vlm::IO_ERR read(char* buf, size_t length, size_t& actualLength) override;

 private:
  bool readsAhead();
  // One `file.read(length)` call, checked, into `piece`.
  void readPiece(size_t length, std::string& piece);

  pybind11::object file_;
  int readsAhead_ = -1;  // -1 not yet known
  std::string ahead_;    // bytes read ahead; those from aheadUsed_ on are not taken yet
  size_t aheadUsed_ = 0;
};

}  // namespace pybind_velmora
