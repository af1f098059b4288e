#include "functions/python_file_streams.h"

#include <cstring>
#include <string>

namespace py = pybind11;

namespace pybind_velmora {

PyOutputStream::PyOutputStream(py::object file)
    : vlm::DataOutputStream(vlm::CUSTOM_STREAM), file_(std::move(file)) {}

vlm::IO_ERR PyOutputStream::write(size_t length) {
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

vlm::IO_ERR PyInputStream::read(char* buf, size_t length, size_t& actualLength) {
  actualLength = 0;
  py::object piece = file_.attr("read")(py::int_(length));
  const char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_Check(piece.ptr())) {
    data = PyBytes_AS_STRING(piece.ptr());
    size = PyBytes_GET_SIZE(piece.ptr());
  } else if (PyByteArray_Check(piece.ptr())) {
    data = PyByteArray_AS_STRING(piece.ptr());
    size = PyByteArray_GET_SIZE(piece.ptr());
  } else if (PyUnicode_Check(piece.ptr())) {
    data = PyUnicode_AsUTF8AndSize(piece.ptr(), &size);
    if (!data) throw py::error_already_set();
  } else {
    throw py::type_error("The file's read() must return bytes, bytearray or str, not " +
                         py::str(py::type::of(piece).attr("__name__")).cast<std::string>() + ".");
  }
  if (static_cast<size_t>(size) > length)
    throw py::value_error("The file's read(" + std::to_string(length) + ") returned " + std::to_string(size) +
                          " bytes: more than were asked for.");
  std::memcpy(buf, data, static_cast<size_t>(size));
  actualLength = static_cast<size_t>(size);
  return vlm::OK;
}

}  // namespace pybind_velmora
