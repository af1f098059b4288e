/*
 * Turns Python operators on engine code into calls of the engine's expression builders. An
 * operator method hands the held code and the resolved operator function to expr or binaryExpr on
 * the current heap, and wraps the expression that comes back, which can be an operand again.
 * Evaluation happens in eval alone, which may run on another connection's heap.
 */
#include "values/meta_code_class.h"

#include "convert/converter.h"
#include "convert/wrapper_factory.h"
#include "module/connection.h"
#include "module/exceptions.h"
#include "module/thread_context.h"
#include "values/meta_code_builders.h"

namespace py = pybind11;

namespace pybind_velmora {

namespace meta_code_class_detail {

// -x and abs(x): [operator, code].
py::object unaryExpression(const vlm::ConstantPtr& holder, const char* op) {
  vlm::ConstantPtr code = CorvalithConstant::checkedConstant(holder);
  // The operator goes in as a function object, not as its name, so an unknown one raises here,
  // before expr is looked up.
  std::vector<vlm::ConstantPtr> args{engineFunction(op), code};
  return wrapConstant(callEngineFunction("expr", args));
}

// code op x: [code, operator, x] to expr; x op code: [x, code, operator] to binaryExpr.
py::object binaryExpression(const vlm::ConstantPtr& holder, const char* op, const py::object& other, bool reflected) {
  vlm::ConstantPtr code = CorvalithConstant::checkedConstant(holder);
  vlm::ConstantPtr function = engineFunction(op);
  vlm::ConstantPtr operand = converter::Converter::toConstant(other);
  // Operand order matters for operators such as minus: with code a, a - 1 becomes expr(a, -_2, 1),
  // while 1 - a becomes binaryExpr(1, a, -_2).
  if (!reflected) {
    std::vector<vlm::ConstantPtr> args{code, function, operand};
    return wrapConstant(callEngineFunction("expr", args));
  }
  std::vector<vlm::ConstantPtr> args{operand, code, function};
  return wrapConstant(callEngineFunction("binaryExpr", args));
}

// The heap of the connection an object names with __cv_connection__.
vlm::Heap* connectionHeap(const py::object& conn) {
  py::object connection = conn.attr("__cv_connection__");
  // Tested before the cast, so None or an object of another class raises this exception and not
  // pybind11's cast error. An object without the attribute has already failed with AttributeError.
  if (connection.is_none() || !py::isinstance<CorvalithConnection>(connection))
    throw BindProgrammingException("Invalid Connection.");
  vlm::Heap* heap = connection.cast<CorvalithConnection&>().getHeap();
  if (!heap) throw BindProgrammingException("Invalid Connection.");
  // A plain pointer that keeps nothing alive: the local reference to the connection ends with this
  // return.
  return heap;
}

}  // namespace meta_code_class_detail

std::string CorvalithMetaCode::OperatorRepr() {
  if (checked()->isNull()) return "MetaCode(null)";
  return "MetaCode(" + getString() + ")";
}

py::object CorvalithMetaCode::toPython() {
  throw BindNotSupportedException("Cannot convert a MetaCode to python object.");
}

py::object CorvalithMetaCode::eval(const py::object& conn) {
  vlm::ConstantPtr code = checked();
  vlm::Heap* heap = conn.is_none() ? getCurrentHeap() : meta_code_class_detail::connectionHeap(conn);
  // Called directly because callEngineFunction always uses the current heap, and the one chosen
  // here may be the connection's.
  vlm::FunctionDefPtr evaluate = engineFunction("eval");
  std::vector<vlm::ConstantPtr> args{code};
  return wrapConstant(evaluate->call(heap, args));
}

// The suffix tells negation, -_1, from the two-operand subtraction, -_2.
py::object CorvalithMetaCode::OperatorNeg() { return meta_code_class_detail::unaryExpression(constant, "-_1"); }
py::object CorvalithMetaCode::OperatorAbs() { return meta_code_class_detail::unaryExpression(constant, "abs"); }

#define CORVALITH_META_CODE_OPERATOR(method, op, reflected)                         \
  py::object CorvalithMetaCode::method(const py::object& other) {                  \
    return meta_code_class_detail::binaryExpression(constant, op, other, reflected); \
  }

// True division maps to the engine's backslash operator (escaped in the literal) and floor
// division to its slash, so a slash here is not Python's slash. Comparisons need no reflected
// form, since Python turns 1 < code into code > 1. Equality builds an expression too, and does not
// tell whether two codes are the same.
CORVALITH_META_CODE_OPERATOR(OperatorAdd, "+_2", false)
CORVALITH_META_CODE_OPERATOR(OperatorAddR, "+_2", true)
CORVALITH_META_CODE_OPERATOR(OperatorSub, "-_2", false)
CORVALITH_META_CODE_OPERATOR(OperatorSubR, "-_2", true)
CORVALITH_META_CODE_OPERATOR(OperatorMul, "*_2", false)
CORVALITH_META_CODE_OPERATOR(OperatorMulR, "*_2", true)
CORVALITH_META_CODE_OPERATOR(OperatorTrueDiv, "\\_2", false)
CORVALITH_META_CODE_OPERATOR(OperatorTrueDivR, "\\_2", true)
CORVALITH_META_CODE_OPERATOR(OperatorFloorDiv, "/_2", false)
CORVALITH_META_CODE_OPERATOR(OperatorFloorDivR, "/_2", true)
CORVALITH_META_CODE_OPERATOR(OperatorMod, "%_2", false)
CORVALITH_META_CODE_OPERATOR(OperatorModR, "%_2", true)
CORVALITH_META_CODE_OPERATOR(OperatorPow, "pow", false)
CORVALITH_META_CODE_OPERATOR(OperatorPowR, "pow", true)
CORVALITH_META_CODE_OPERATOR(OperatorLT, "<_2", false)
CORVALITH_META_CODE_OPERATOR(OperatorLE, "<=_2", false)
CORVALITH_META_CODE_OPERATOR(OperatorEQ, "==_2", false)
CORVALITH_META_CODE_OPERATOR(OperatorNE, "!=_2", false)
CORVALITH_META_CODE_OPERATOR(OperatorGT, ">_2", false)
CORVALITH_META_CODE_OPERATOR(OperatorGE, ">=_2", false)
CORVALITH_META_CODE_OPERATOR(OperatorAnd, "&_2", false)
CORVALITH_META_CODE_OPERATOR(OperatorAndR, "&_2", true)
CORVALITH_META_CODE_OPERATOR(OperatorOr, "|_2", false)
CORVALITH_META_CODE_OPERATOR(OperatorOrR, "|_2", true)
CORVALITH_META_CODE_OPERATOR(OperatorXor, "^_2", false)
CORVALITH_META_CODE_OPERATOR(OperatorXorR, "^_2", true)

#undef CORVALITH_META_CODE_OPERATOR

void registerMetaCodeClass(py::module_& m) {
  // pybind11 needs the base class CorvalithScalar registered before this runs.
  py::class_<CorvalithMetaCode, CorvalithScalar>(m, "MetaCode", "Unevaluated engine code, built by a MetaCode context.")
      .def("eval", &CorvalithMetaCode::eval, py::arg("conn") = py::none(),
           "Evaluates the code in the session of `conn`, or of the current connection; returns its value.");
  // Each call of the factory makes a new object over the value, and the unique_ptr passes its
  // ownership to Python.
  registerWrapperFactory(WrapperClass::MetaCode,
                         [](const vlm::ConstantPtr& value) { return py::cast(std::make_unique<CorvalithMetaCode>(value)); });
}

}  // namespace pybind_velmora
