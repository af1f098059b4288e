// The operators, membership and item access every value class shares: each converts
// its Python operands to engine values, calls one engine operator on the current heap
// and wraps the result in a new value object.
#include "values/engine_operators.h"

#include "convert/converter.h"
#include "convert/wrapper_factory.h"
#include "engine/ops/operator_imp.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "module/exceptions.h"
#include "module/thread_context.h"
#include "values/column_to_change.h"
#include "values/shared_table_lock.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace engine_operators_detail {

vlm::ConstantPtr voidValue() { return vlm::Util::voidConstant(); }

// Engine text of an exception for the index messages; empty for a foreign one.
[[noreturn]] void raiseInvalidIndex(const char* method, const char* detail) {
  std::string message = std::string("Invalid Index for method ") + method + ".";
  if (detail && *detail) message += std::string(" ") + detail;
  throw BindProgrammingException(message);
}

// Runs an item operation and reports every failure of the engine (or of wrapping its
// result) as an invalid index of `method`, with the cause when there is one; a refusal
// of the memory limit stays itself (MemoryError), as everywhere else.
template <class F>
auto asIndexOperation(const char* method, F&& operation) -> decltype(operation()) {
  try {
    return operation();
  } catch (const py::error_already_set&) {
    throw;
  } catch (const vlm::MemoryException&) {
    throw;
  } catch (const vlm::RuntimeException& e) {
    raiseInvalidIndex(method, e.what());
  } catch (const vlm::TraceableException& e) {
    raiseInvalidIndex(method, e.what());
  } catch (const std::exception&) {
    raiseInvalidIndex(method, nullptr);
  }
}

// The length of the axis an index element addresses: the columns of a matrix at the
// top level, else the value's size; inside a tuple, rows first, then columns.
vlm::INDEX axisLength(const vlm::Constant& value, int axis) {
  if (axis < 0) return value.isMatrix() ? value.columns() : value.size();
  return axis == 0 ? value.rows() : value.columns();
}

bool isPlainStep(py::handle slice) {
  py::object step = slice.attr("step");
  if (step.is_none()) return true;
  return PyLong_Check(step.ptr()) && PyLong_AsLongLong(step.ptr()) == 1 && !PyErr_Occurred();
}

// A slice with a step other than 1: the positions Python's own slicing would visit,
// as an INT vector.
vlm::ConstantPtr steppedPositions(py::handle slice, vlm::INDEX length) {
  Py_ssize_t start = 0, stop = 0, step = 0;
  if (PySlice_Unpack(slice.ptr(), &start, &stop, &step) < 0) throw py::error_already_set();
  Py_ssize_t count = PySlice_AdjustIndices(length, &start, &stop, step);
  vlm::VectorPtr positions = vlm::Util::createVector(vlm::DT_INT, 0, static_cast<vlm::INDEX>(count));
  std::vector<int> values;
  values.reserve(static_cast<size_t>(count));
  for (Py_ssize_t i = 0, p = start; i < count; ++i, p += step) values.push_back(static_cast<int>(p));
  positions->appendInt(values.data(), static_cast<int>(values.size()));
  return positions;
}

vlm::ConstantPtr sliceBound(py::handle bound) {
  return converter::Converter::toScalar(bound, TypeDescriptor(vlm::DT_LONG), true);
}

// A strategy reads the same few fields of every message (bar["close"]) through str
// constants of its code. The text scalar of such a str is kept with the str, held so
// that its address names it while it is kept, and given again for the next read of a
// dictionary while nothing else holds the scalar (a look-up only reads its key). The
// interpreter lock guards the slots.
struct TextKey {
  PyObject* text = nullptr;  // a counted reference
  vlm::ConstantPtr key;
};
constexpr unsigned kTextKeys = 4;
// (Never freed: the process's exit must not give scalars back to engine pools that
// may be gone by then.)
TextKey* const textKeys = new TextKey[kTextKeys];
unsigned nextTextKey = 0;

vlm::ConstantPtr dictionaryTextKey(py::handle text) {
  for (unsigned i = 0; i < kTextKeys; ++i)
    if (textKeys[i].text == text.ptr() && textKeys[i].key->refCount() == 1) return textKeys[i].key;
  vlm::ConstantPtr key = converter::Converter::toScalar(text, TypeDescriptor(), false);
  key->setTemporary(false);
  TextKey& slot = textKeys[nextTextKey++ % kTextKeys];
  PyObject* dropped = slot.text;
  slot.text = Py_NewRef(text.ptr());
  slot.key = key;
  Py_XDECREF(dropped);
  return key;
}

}  // namespace engine_operators_detail

py::object invokeHeldOperator(EngineOperator op, const vlm::ConstantPtr& holder, const py::object& other,
                              OperandOrder order) {
  const vlm::ConstantPtr& held = CorvalithConstant::checkedConstant(holder);
  SharedTableLock lock(held);
  return invokeEngineOperator(op, held, other, order);
}

py::object invokeEngineUnary(EngineOperator op, const vlm::ConstantPtr& holder) {
  vlm::ConstantPtr held = CorvalithConstant::checkedConstant(holder);
  SharedTableLock lock(held);
  return wrapConstant(op(getCurrentHeap(), held, engine_operators_detail::voidValue()));
}

vlm::ConstantPtr sliceToPair(py::handle element, const vlm::Constant& indexed, int axis) {
  using namespace engine_operators_detail;
  if (!PySlice_Check(element.ptr())) return converter::Converter::toConstant(element);
  if (!isPlainStep(element)) return steppedPositions(element, axisLength(indexed, axis));
  vlm::ConstantPtr start = sliceBound(element.attr("start"));
  vlm::ConstantPtr stop = sliceBound(element.attr("stop"));
  return vlm::OperatorImp::pair(start, stop);
}

vlm::ConstantPtr indexToConstant(py::handle index, const vlm::Constant& indexed) {
  // A str, the key of a field read (bar["close"]): its text scalar, as the general
  // conversion below makes it.
  if (PyUnicode_CheckExact(index.ptr())) return converter::Converter::toScalar(index, TypeDescriptor(), false);
  if (!PyTuple_Check(index.ptr())) return sliceToPair(index, indexed, -1);
  py::tuple items = py::reinterpret_borrow<py::tuple>(index);
  vlm::INDEX n = static_cast<vlm::INDEX>(items.size());
  vlm::VectorPtr vector = vlm::Util::createVector(vlm::DT_ANY, n, n);
  for (vlm::INDEX i = 0; i < n; ++i) vector->set(i, sliceToPair(items[static_cast<size_t>(i)], indexed, i));
  return vector;
}

// ---- the operations of CorvalithConstant ------------------------------------------------

#define CORVALITH_BINARY_OPERATOR(method, engineName, order)                                              \
  py::object CorvalithConstant::method(const py::object& other) {                                          \
    return invokeHeldOperator(                                                                             \
        [](vlm::Heap* h, const vlm::ConstantPtr& a, const vlm::ConstantPtr& b) {                           \
          return vlm::OperatorImp::engineName(h, a, b);                                                    \
        },                                                                                                 \
        constant, other, OperandOrder::order);                                                             \
  }

CORVALITH_BINARY_OPERATOR(OperatorAdd, add, Normal)
CORVALITH_BINARY_OPERATOR(OperatorAddR, add, Reflected)
CORVALITH_BINARY_OPERATOR(OperatorSub, sub, Normal)
CORVALITH_BINARY_OPERATOR(OperatorSubR, sub, Reflected)
CORVALITH_BINARY_OPERATOR(OperatorMul, multiply, Normal)
CORVALITH_BINARY_OPERATOR(OperatorMulR, multiply, Reflected)
CORVALITH_BINARY_OPERATOR(OperatorTrueDiv, ratio, Normal)
CORVALITH_BINARY_OPERATOR(OperatorTrueDivR, ratio, Reflected)
CORVALITH_BINARY_OPERATOR(OperatorFloorDiv, divide, Normal)
CORVALITH_BINARY_OPERATOR(OperatorFloorDivR, divide, Reflected)
CORVALITH_BINARY_OPERATOR(OperatorMod, mod, Normal)
CORVALITH_BINARY_OPERATOR(OperatorModR, mod, Reflected)
CORVALITH_BINARY_OPERATOR(OperatorPow, power, Normal)
CORVALITH_BINARY_OPERATOR(OperatorPowR, power, Reflected)
CORVALITH_BINARY_OPERATOR(OperatorLT, lt, Normal)
CORVALITH_BINARY_OPERATOR(OperatorLE, le, Normal)
CORVALITH_BINARY_OPERATOR(OperatorEQ, equal, Normal)
CORVALITH_BINARY_OPERATOR(OperatorNE, ne, Normal)
CORVALITH_BINARY_OPERATOR(OperatorGT, gt, Normal)
CORVALITH_BINARY_OPERATOR(OperatorGE, ge, Normal)
CORVALITH_BINARY_OPERATOR(OperatorAnd, bitAnd, Normal)
CORVALITH_BINARY_OPERATOR(OperatorAndR, bitAnd, Reflected)
CORVALITH_BINARY_OPERATOR(OperatorOr, bitOr, Normal)
CORVALITH_BINARY_OPERATOR(OperatorOrR, bitOr, Reflected)
CORVALITH_BINARY_OPERATOR(OperatorXor, bitXor, Normal)
CORVALITH_BINARY_OPERATOR(OperatorXorR, bitXor, Reflected)

#undef CORVALITH_BINARY_OPERATOR

py::object CorvalithConstant::OperatorNeg() {
  return invokeEngineUnary(
      [](vlm::Heap* h, const vlm::ConstantPtr& a, const vlm::ConstantPtr& b) { return vlm::OperatorImp::neg(h, a, b); },
      constant);
}

py::object CorvalithConstant::OperatorAbs() {
  return invokeEngineUnary(
      [](vlm::Heap* h, const vlm::ConstantPtr& a, const vlm::ConstantPtr& b) { return vlm::OperatorImp::abs(h, a, b); },
      constant);
}

py::object CorvalithConstant::OperatorContains(const py::object& item) {
  vlm::ConstantPtr converted = converter::Converter::toConstant(item);
  vlm::ConstantPtr held = checked();
  SharedTableLock lock(held);
  return wrapConstant(vlm::OperatorImp::in(getCurrentHeap(), converted, held));
}

py::object CorvalithConstant::OperatorGetItem(const py::object& index) {
  vlm::ConstantPtr held = checked();
  vlm::ConstantPtr engineIndex = held->isDictionary() && PyUnicode_CheckExact(index.ptr())
                                     ? engine_operators_detail::dictionaryTextKey(index)
                                     : indexToConstant(index, *held);
  SharedTableLock lock(held);
  if (held->isTable() && engineIndex->isScalar() && engineIndex->getCategory() == vlm::LITERAL) {
    // t["x"] is the column itself, which the caller may change in place (t["x"][i] = v):
    // a column shared with another table becomes this table's own first.
    auto& table = static_cast<vlm::Table&>(*held);
    vlm::INDEX column = table.getColumnIndex(engineIndex->getString());
    if (column >= 0) return wrapConstant(columnToChangeFromPython(table, column));
  }
  return engine_operators_detail::asIndexOperation("__getitem__", [&] {
    return wrapConstant(vlm::OperatorImp::at(getCurrentHeap(), held, engineIndex));
  });
}

void CorvalithConstant::OperatorSetItem(const py::object& index, const py::object& value) {
  vlm::ConstantPtr held = checked();
  if (held->isVector() && static_cast<const vlm::Vector&>(*held).sharedByTables()) {
    // A column that tables share, reached other than through its table (the result of
    // a query): this object changes a copy of its own, which no table sees.
    held = held->getValue();
    constant = held;
  }
  vlm::ConstantPtr engineIndex = indexToConstant(index, *held);
  vlm::ConstantPtr engineValue = converter::Converter::toConstant(value);
  SharedTableLock lock(held);
  // A BOOL index is a mask; the engine takes masks as they are (a mask of a matrix's
  // size selects its cells), so the mask needs no other path than positions do. Any
  // other table's column is changed as its table lets it: the engine's assignment checks
  // that first, and its refusal is reported as the assignment's failure, with its cause.
  engine_operators_detail::asIndexOperation("__setitem__", [&] {
    std::vector<vlm::ConstantPtr> args{held, engineIndex, engineValue};
    vlm::OperatorImp::fillInPlace(getCurrentHeap(), args);
    return 0;
  });
}

py::object copyValue(const vlm::ConstantPtr& holder, bool deep) {
  vlm::ConstantPtr held = CorvalithConstant::checkedConstant(holder);
  SharedTableLock lock(held);
  vlm::Heap* heap = getCurrentHeap();
  vlm::ConstantPtr copy = deep ? vlm::OperatorImp::deepCopy(heap, held, engine_operators_detail::voidValue())
                               : vlm::OperatorImp::copy(heap, held, engine_operators_detail::voidValue());
  // A shallow copy of a message shares its live values: it is kept as the message is.
  if (!deep && held->isPooled() && !held->isScalar() && copy.get() != held.get()) copy->setPooled(true);
  return wrapConstant(copy);
}

}  // namespace pybind_velmora
