#include "functions/serialization.h"

#include <climits>
#include <string>

#include "convert/wrapper_factory.h"
#include "engine/marshal/constant_marshal.h"
#include "engine/values/function_def.h"
#include "functions/python_file_streams.h"
#include "module/exceptions.h"
#include "module/thread_context.h"
#include "values/value_object.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace serialization_detail {

constexpr const char* SERIALIZE_FAILED = "Failed to serialize pybind_velmora Constant.";
constexpr const char* DESERIALIZE_FAILED = "Failed to deserialize pybind_velmora Constant.";
// The largest flag a form of the format has an unmarshaller for (form 11, type 255).
constexpr short LARGEST_FLAG = vlm::MARSHAL_FORM_COUNT * 256 - 1;

// The engine value a `dump` or `dumps` argument holds.
const vlm::ConstantPtr& heldValue(const py::handle& obj) {
  CorvalithConstant* object = asValueObject(obj);
  if (!object) throw py::type_error("Parameter obj must be a Constant.");
  return object->checked();
}

// Functions that call Python callables cannot be written: they refuse with their own
// message, wherever they sit in the value (ANY vectors, dictionary values, columns).
// Looked for only once the marshaller has failed, so that a value that can be written
// costs nothing.
void refusePythonFunctions(const vlm::ConstantPtr& value, int depth) {
  if (!value || depth > vlm::MARSHAL_MAX_DEPTH) return;
  if (value->isScalar()) {
    if (value->getType() != vlm::DT_FUNCTIONDEF) return;
    auto* function = dynamic_cast<const vlm::FunctionDef*>(value.get());
    if (function && function->getFunctionKind() == vlm::EXTERNALFUNC) {
      int elements = 0, partial = 0;
      function->serialize(nullptr, 0, 0, 0, elements, partial);  // throws the function's refusal
    }
    return;
  }
  if (value->isTable()) {
    for (vlm::INDEX i = 0; i < value->columns(); ++i) refusePythonFunctions(value->getColumn(i), depth + 1);
  } else if (value->isDictionary()) {
    refusePythonFunctions(value->values(), depth + 1);
  } else if (value->getType() == vlm::DT_ANY && (value->isVector() || value->isPair())) {
    for (vlm::INDEX i = 0; i < value->size(); ++i) refusePythonFunctions(value->get(i), depth + 1);
  }
}

// Writes `value`, flag included, through the marshaller of its form.
void marshalValue(const vlm::ConstantPtr& value, const vlm::DataOutputStreamSP& out) {
  if (value->getForm() == vlm::DF_TENSOR)
    throw BindDataException(std::string(SERIALIZE_FAILED) + " A tensor has no encoding: dump its shape and flat elements.");
  vlm::ConstantMarshalFactory factory(out);
  vlm::ConstantMarshal* marshal = factory.getConstantMarshal(value->getForm());
  if (!marshal) throw BindDataException(SERIALIZE_FAILED);
  vlm::IO_ERR status = vlm::OK;
  if (!marshal->start(value, true, status) || status != vlm::OK) {
    refusePythonFunctions(value, 0);
    throw BindDataException(SERIALIZE_FAILED);
  }
  marshal->flush();
}

// Reads one value: the flag here, the body by the unmarshaller of the flag's form.
py::object unmarshalValue(const vlm::DataInputStreamSP& in) {
  vlm::Session* session = getCurrentSession();
  vlm::ConstantUnmarshalFactory factory(in, session);
  short flag = 0;
  if (in->readShort(flag) != vlm::OK) throw BindDataException("Failed to read flag.");
  if (flag < 0 || flag > LARGEST_FLAG) throw BindDataException(DESERIALIZE_FAILED);
  vlm::ConstantUnmarshal* unmarshal = factory.getConstantUnmarshal(flag >> 8);
  vlm::IO_ERR status = vlm::OK;
  if (!unmarshal || !unmarshal->start(flag, true, status) || status != vlm::OK)
    throw BindDataException(DESERIALIZE_FAILED);
  return wrapConstant(unmarshal->getConstant());
}

void dump(const py::object& obj, const py::object& file) {
  const vlm::ConstantPtr& value = heldValue(obj);
  vlm::DataOutputStreamSP out(new PyOutputStream(file));
  marshalValue(value, out);
}

py::bytes dumps(const py::object& obj) {
  const vlm::ConstantPtr& value = heldValue(obj);
  vlm::DataOutputStreamSP out(new vlm::DataOutputStream(static_cast<size_t>(PYTHON_FILE_STREAM_BUFFER)));
  marshalValue(value, out);
  return py::bytes(out->data(), static_cast<py::ssize_t>(out->size()));
}

py::object load(const py::object& file) {
  auto* stream = new PyInputStream(file);
  vlm::DataInputStreamSP in(stream);
  py::object value;
  try {
    value = unmarshalValue(in);
  } catch (...) {
    // The file is left after the bytes the failed read took, as on success; a failing
    // seek gives way to the error that ended the read.
    try {
      stream->giveBackUnread();
    } catch (const std::exception&) {
    }
    throw;
  }
  stream->giveBackUnread();
  return value;
}

py::object loads(const py::bytes& data) {
  Py_ssize_t length = PyBytes_Size(data.ptr());
  if (length < 0) throw py::error_already_set();
  // The in-memory stream counts in 32 bits; larger data goes through load and a file.
  if (length > INT_MAX)
    throw BindDataException("Failed to deserialize pybind_velmora Constant: loads takes less than 2^31 bytes, got " +
                            std::to_string(length) + "; use load with a file instead.");
  // The stream reads the bytes object's own storage, which `data` keeps alive.
  vlm::DataInputStreamSP in(new vlm::DataInputStream(PyBytes_AS_STRING(data.ptr()), static_cast<int>(length), false));
  return unmarshalValue(in);
}

}  // namespace serialization_detail

void registerSerialization(py::module_& m) {
  using namespace serialization_detail;
  m.def("dump", &dump, py::arg("obj"), py::arg("file"),
        "Writes a value in the marshal format to a file object (its write method). Raises\n"
        "DataError for a value the format cannot hold.");
  m.def("load", &load, py::arg("file"),
        "Reads the next value from a file object, taking only that value's bytes. Raises DataError\n"
        "for bytes that hold no value (\"Failed to read flag.\" at the end).");
  m.def("dumps", &dumps, py::arg("obj"),
        "A value in the marshal format, as bytes. Raises DataError for a value the format cannot hold.");
  m.def("loads", &loads, py::arg("data"), "The value that bytes in the marshal format hold. Raises DataError.");
}

}  // namespace pybind_velmora
