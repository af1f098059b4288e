#include "values/collected_references.h"

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/script/partial_function.h"
#include "values/python_function_def.h"

namespace py = pybind11;

namespace pybind_velmora::collected_references {

namespace {

// The collector node of one engine function.
struct FunctionNode {
  PyObject_HEAD
  // The function, with a reference of the node's own.
  vlm::ConstantPtr function;
  // The nodes of the functions a partial application holds, once for each place it holds
  // one (owned references).
  std::vector<PyObject*> parts;
  // The function's engine references when the last traversal showed what it holds; 0
  // when it did not.
  int shownAtReferences;
};

FunctionNode* nodeAt(PyObject* self) { return reinterpret_cast<FunctionNode*>(self); }

// The node of each function that has one (borrowed: a node leaves when it dies).
std::unordered_map<const vlm::Constant*, FunctionNode*>& nodes() {
  static auto* map = new std::unordered_map<const vlm::Constant*, FunctionNode*>();
  return *map;
}

// Whether the function `value` holds a Python callable, itself or through the functions
// a partial application holds.
bool reachesPython(const vlm::Constant* value) {
  if (!value || !value->isScalar() || value->getType() != vlm::DT_FUNCTIONDEF) return false;
  if (dynamic_cast<const PythonFunctionDef*>(value)) return true;
  auto* partial = dynamic_cast<const vlm::script::PartialFunction*>(value);
  if (!partial) return false;
  if (reachesPython(partial->target().get())) return true;
  for (const vlm::ConstantPtr& fixed : partial->fixedArguments())
    if (reachesPython(fixed.get())) return true;
  return false;
}

// Every engine reference to the function but the node's own is a holder's that
// references the node: the function lives exactly as long as they do.
bool heldByNodeHoldersAlone(PyObject* self) {
  return nodeAt(self)->function->refCount() == Py_REFCNT(self) + 1;
}

int traverseNode(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  FunctionNode* node = nodeAt(self);
  node->shownAtReferences = 0;
  if (!heldByNodeHoldersAlone(self)) return 0;
  node->shownAtReferences = node->function->refCount();
  for (PyObject* part : node->parts) Py_VISIT(part);
  auto* python = dynamic_cast<const PythonFunctionDef*>(node->function.get());
  return python ? python->traversePython(visit, arg) : 0;
}

// Breaks a cycle the collector found: drops the Python objects of a Python function that
// the last traversal showed, unless the engine took the function since. (The collector
// holds a reference of its own to the node while it clears it, so the references are
// compared with those the traversal saw.)
int clearNode(PyObject* self) {
  FunctionNode* node = nodeAt(self);
  const int shown = std::exchange(node->shownAtReferences, 0);
  if (shown == 0 || node->function->refCount() > shown) return 0;
  if (auto* python = dynamic_cast<PythonFunctionDef*>(node->function.get())) python->clearPython();
  return 0;
}

void deallocNode(PyObject* self) {
  PyObject_GC_UnTrack(self);
  FunctionNode* node = nodeAt(self);
  auto known = nodes().find(node->function.get());
  if (known != nodes().end() && known->second == node) nodes().erase(known);
  // Taken out before the object goes: dropping them may run Python code.
  std::vector<PyObject*> parts = std::move(node->parts);
  vlm::ConstantPtr function = std::move(node->function);
  std::destroy_at(&node->parts);
  std::destroy_at(&node->function);
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_Del(self);
  Py_DECREF(type);
  for (PyObject* part : parts) Py_DECREF(part);
}

PyTypeObject* nodeType() {
  static PyTypeObject* type = [] {
    static PyType_Slot slots[] = {
        {Py_tp_traverse, reinterpret_cast<void*>(&traverseNode)},
        {Py_tp_clear, reinterpret_cast<void*>(&clearNode)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&deallocNode)},
        {Py_tp_doc, const_cast<char*>("What the garbage collector sees of an engine function held by Python objects.")},
        {0, nullptr},
    };
    static PyType_Spec spec = {"_corvalithcpp.FunctionNode", sizeof(FunctionNode), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    PyObject* made = PyType_FromSpec(&spec);
    if (!made) throw py::error_already_set();
    return reinterpret_cast<PyTypeObject*>(made);  // kept for the life of the process
  }();
  return type;
}

py::object knownNode(const vlm::Constant* function) {
  auto known = nodes().find(function);
  if (known == nodes().end()) return py::object();
  return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(known->second));
}

}  // namespace

py::object nodeOf(const vlm::ConstantPtr& value) {
  if (!reachesPython(value.get()) || !PyGILState_Check()) return py::object();
  if (py::object known = knownNode(value.get())) return known;
  std::vector<py::object> parts;
  if (auto* partial = dynamic_cast<const vlm::script::PartialFunction*>(value.get())) {
    auto add = [&parts](const vlm::ConstantPtr& part) {
      if (py::object node = nodeOf(part)) parts.push_back(std::move(node));
    };
    add(partial->target());
    for (const vlm::ConstantPtr& fixed : partial->fixedArguments()) add(fixed);
  }
  // Making the parts may have run the collector, and a finalizer made this node meanwhile.
  if (py::object known = knownNode(value.get())) return known;
  PyTypeObject* type = nodeType();
  FunctionNode* node = PyObject_GC_New(FunctionNode, type);
  if (!node) throw py::error_already_set();
  new (&node->function) vlm::ConstantPtr(value);
  new (&node->parts) std::vector<PyObject*>();
  node->shownAtReferences = 0;
  py::object object = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(node));
  node->parts.reserve(parts.size());
  for (py::object& part : parts) node->parts.push_back(part.release().ptr());
  nodes()[value.get()] = node;
  PyObject_GC_Track(node);
  return object;
}

int visit(const vlm::ConstantPtr& value, const py::object& node, visitproc visitor, void* arg) {
  if (!node || nodeAt(node.ptr())->function.get() != value.get()) return 0;
  return visitor(node.ptr(), arg);
}

}  // namespace pybind_velmora::collected_references
