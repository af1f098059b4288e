/*
 * Carries engine byte streams over the write and read methods of a Python file object. Input takes
 * one of two paths, settled on the first read: one file.read per request, or through ahead_,
 * refilled once it is used up. After reading ahead, giveBackUnread must run, or the file stays
 * positioned past the value.
 */
#include "functions/python_file_streams.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace py = pybind11;

namespace pybind_velmora {

PyOutputStream::PyOutputStream(py::object file)
    : vlm::DataOutputStream(vlm::CUSTOM_STREAM), file_(std::move(file)) {}

vlm::IO_ERR PyOutputStream::write(size_t length) {
  // The bytes object copies the piece, so buffer_ can be refilled even if the file keeps what it
  // was given.
  py::bytes piece(buffer_, static_cast<py::ssize_t>(length));
  file_.attr("write")(piece);
  return vlm::OK;
}

char* PyOutputStream::getBuffer(size_t& capacity) {
  capacity = sizeof(buffer_);
  return buffer_;
}

PyInputStream::PyInputStream(py::object file)
    : vlm::DataInputStream(vlm::CUSTOM_STREAM, PYTHON_FILE_STREAM_BUFFER), file_(std::move(file)) {}

bool PyInputStream::readsAhead() {
  if (readsAhead_ < 0) {
    py::module_ io = py::module_::import("io");
    bool binary = py::isinstance(file_, io.attr("BufferedIOBase")) || py::isinstance(file_, io.attr("RawIOBase"));
    readsAhead_ = binary && py::bool_(file_.attr("seekable")()) ? 1 : 0;
  }
  return readsAhead_ == 1;
}

void PyInputStream::readPiece(size_t length, std::string& piece) {
  py::object result = file_.attr("read")(py::int_(length));
  const char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_Check(result.ptr())) {
    data = PyBytes_AS_STRING(result.ptr());
    size = PyBytes_GET_SIZE(result.ptr());
  } else if (PyByteArray_Check(result.ptr())) {
    data = PyByteArray_AS_STRING(result.ptr());
    size = PyByteArray_GET_SIZE(result.ptr());
  } else if (PyUnicode_Check(result.ptr())) {
    data = PyUnicode_AsUTF8AndSize(result.ptr(), &size);
    if (!data) throw py::error_already_set();
  } else {
    throw py::type_error("The file's read() must return bytes, bytearray or str, not " +
                         py::str(py::type::of(result).attr("__name__")).cast<std::string>() + ".");
  }
  // Also keeps the memcpy in read within buf. Text files count characters: read(4) returning four
  // two-byte characters gives 8 bytes and is refused.
  if (static_cast<size_t>(size) > length)
    throw py::value_error("The file's read(" + std::to_string(length) + ") returned " + std::to_string(size) +
                          " bytes: more than were asked for.");
  piece.assign(data, static_cast<size_t>(size));
}

vlm::IO_ERR PyInputStream::read(char* buf, size_t length, size_t& actualLength) {
  actualLength = 0;
  if (!readsAhead()) {
    std::string piece;
    readPiece(length, piece);
    std::memcpy(buf, piece.data(), piece.size());
    actualLength = piece.size();
    return vlm::OK;
  }
  if (aheadUsed_ == ahead_.size()) {
    readPiece(PYTHON_FILE_STREAM_BUFFER, ahead_);
    aheadUsed_ = 0;
  }
  // With 2048 bytes ahead and 2000 used, a request for 100 gets 48; the next call refills.
  actualLength = std::min(length, ahead_.size() - aheadUsed_);
  std::memcpy(buf, ahead_.data() + aheadUsed_, actualLength);
  aheadUsed_ += actualLength;
  return vlm::OK;
}

void PyInputStream::giveBackUnread() {
  size_t unread = ahead_.size() - aheadUsed_;
  if (unread == 0) return;
  // Relative to the current position: 2048 read and 300 used seeks by -1748.
  file_.attr("seek")(-static_cast<long long>(unread), 1);
  ahead_.clear();
  aheadUsed_ = 0;
}

}  // namespace pybind_velmora
