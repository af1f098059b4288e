// The operators as function objects, registered in the builtin function registry
// so that the interpreter and the module find them by name:
//
// - by operator name (kind OPERATORFUNC; the suffix is the operand count): "+_2"
//   add, "-_2" sub, "*_2" mul, "\_2" ratio (true division), "/_2" div (floor
//   division), "%_2" mod, "<_2", "<=_2", "==_2", "!=_2", ">_2", ">=_2", "&_2" bitAnd,
//   "|_2" bitOr, "^_2" bitXor, "<<_2" and ">>_2" shifts, ":_2" pair, ".._2" seq,
//   "-_1" neg, "!_1" not;
// - by builtin name (kind SYSFUNC): add, sub, mul, ratio, div, mod, pow, neg, not, and,
//   or, bitAnd, bitOr, bitXor, eq, ne, lt, le, gt, ge, in, between, seq, at, cast, copy,
//   deepCopy, pair, matrix, arrayVector, version, and the conversions named after their target type (bool, char,
//   short, int, long, float, double, string, symbol, blob, the temporal types,
//   decimal32/64/128 with a scale, uuid, ipaddr, int128), and DECIMAL32/64/128
//   (scale) for the packed type-and-scale value of a decimal type.
#include <climits>
#include <string>
#include <vector>

#include "engine/functions/registry.h"
#include "engine/ops/elementwise.h"
#include "engine/ops/operator_imp.h"
#include "engine/util/util.h"
#include "engine/values/decimal_math.h"

namespace vlm {

namespace operator_functions_detail {

using OperatorBody = ConstantPtr (*)(Heap*, const ConstantPtr&, const ConstantPtr&);

class OperatorFunction : public FunctionDef {
 public:
  OperatorFunction(const std::string& name, int operands, OperatorBody body)
      : FunctionDef(OPERATORFUNC, name, makeParams(operands), true, false, false), body_(body) {
    setTemporary(false);
    setStatic(true);
  }

 protected:
  ConstantPtr callImpl(Heap* heap, std::vector<ConstantPtr>& args) const override {
    return body_(heap, args[0], args.size() > 1 ? args[1] : Util::voidConstant());
  }

 private:
  static std::vector<ParamPtr> makeParams(int operands) {
    std::vector<ParamPtr> params{ParamPtr(new Param("X"))};
    if (operands == 2) params.emplace_back(new Param("Y"));
    return params;
  }
  OperatorBody body_;
};

struct OperatorEntry {
  const char* name;
  int operands;
  OperatorBody body;
};

const OperatorEntry kOperators[] = {
    {"+_2", 2, &OperatorImp::add},       {"-_2", 2, &OperatorImp::sub},         {"*_2", 2, &OperatorImp::multiply},
    {"\\_2", 2, &OperatorImp::ratio},    {"/_2", 2, &OperatorImp::divide},      {"%_2", 2, &OperatorImp::mod},
    {"<_2", 2, &OperatorImp::lt},        {"<=_2", 2, &OperatorImp::le},         {"==_2", 2, &OperatorImp::equal},
    {"!=_2", 2, &OperatorImp::ne},       {">_2", 2, &OperatorImp::gt},          {">=_2", 2, &OperatorImp::ge},
    {"&_2", 2, &OperatorImp::bitAnd},    {"|_2", 2, &OperatorImp::bitOr},       {"^_2", 2, &OperatorImp::bitXor},
    {"<<_2", 2, &OperatorImp::shiftLeft}, {">>_2", 2, &OperatorImp::shiftRight}, {":_2", 2, &OperatorImp::pair},
    {".._2", 2, &OperatorImp::seq},      {"-_1", 1, &OperatorImp::neg},         {"!_1", 1, &OperatorImp::logicalNot},
};

// Registers the operator-named functions before main runs.
const bool kOperatorsRegistered = [] {
  for (const OperatorEntry& e : kOperators)
    FunctionRegistry::instance().add(e.name, FunctionDefPtr(new OperatorFunction(e.name, e.operands, e.body)));
  return true;
}();

template <OperatorBody body>
ConstantPtr binary(Heap* heap, std::vector<ConstantPtr>& args) {
  return body(heap, args[0], args[1]);
}

template <OperatorBody body>
ConstantPtr unary(Heap* heap, std::vector<ConstantPtr>& args) {
  return body(heap, args[0], Util::voidConstant());
}

template <int type>
ConstantPtr convertTo(Heap*, std::vector<ConstantPtr>& args) {
  return ops::castValue(args[0], ops::ElemType{type, 0});
}

template <int type>
ConstantPtr decimalOf(Heap*, std::vector<ConstantPtr>& args) {
  const ConstantPtr& scale = args[1];
  if (!scale || !scale->isScalar() || !ops::isIntegralType(scale->getType()) || scale->isNull())
    throw RuntimeException("The scale of " + getDataTypeName(type) + " must be an integer");
  return ops::castValue(args[0], ops::ElemType{type, scale->getInt()});
}

// DECIMAL32(scale) ...: the packed type-and-scale value that cast and the typed
// constructors take for a decimal type.
template <int type>
ConstantPtr decimalTypeOf(Heap*, std::vector<ConstantPtr>& args) {
  const ConstantPtr& scale = args[0];
  if (!scale || !scale->isScalar() || !ops::isIntegralType(scale->getType()) || scale->isNull())
    throw RuntimeException("The scale of " + getDataTypeName(type) + " must be an integer");
  long long s = scale->getLong();
  decimal::checkScale(type, s < INT_MIN || s > INT_MAX ? -1 : static_cast<int>(s));
  return Util::createInt(packTypeAndScale(type, static_cast<int>(s)));
}

ConstantPtr atFunction(Heap* heap, std::vector<ConstantPtr>& args) {
  if (args.size() == 1) return OperatorImp::at(args[0], Util::voidConstant());
  return OperatorImp::at(heap, args[0], args[1]);
}

ConstantPtr versionFunction(Heap* heap, std::vector<ConstantPtr>&) {
  return OperatorImp::version(heap, ConstantPtr(), ConstantPtr());
}

ConstantPtr matrixFunction(Heap* heap, std::vector<ConstantPtr>& args) { return OperatorImp::matrix(heap, args); }

const FunctionRegistrar kBuiltins[] = {
    {"add", binary<&OperatorImp::add>, 2, 2, {"X", "Y"}},
    {"sub", binary<&OperatorImp::sub>, 2, 2, {"X", "Y"}},
    {"mul", binary<&OperatorImp::multiply>, 2, 2, {"X", "Y"}},
    {"ratio", binary<&OperatorImp::ratio>, 2, 2, {"X", "Y"}},
    {"div", binary<&OperatorImp::divide>, 2, 2, {"X", "Y"}},
    {"mod", binary<&OperatorImp::mod>, 2, 2, {"X", "Y"}},
    {"pow", binary<&OperatorImp::power>, 2, 2, {"X", "Y"}},
    {"neg", unary<&OperatorImp::neg>, 1, 1, {"X"}},
    {"not", unary<&OperatorImp::logicalNot>, 1, 1, {"X"}},
    {"and", binary<&OperatorImp::logicalAnd>, 2, 2, {"X", "Y"}},
    {"or", binary<&OperatorImp::logicalOr>, 2, 2, {"X", "Y"}},
    {"bitAnd", binary<&OperatorImp::bitAnd>, 2, 2, {"X", "Y"}},
    {"bitOr", binary<&OperatorImp::bitOr>, 2, 2, {"X", "Y"}},
    {"bitXor", binary<&OperatorImp::bitXor>, 2, 2, {"X", "Y"}},
    {"eq", binary<&OperatorImp::equal>, 2, 2, {"X", "Y"}},
    {"ne", binary<&OperatorImp::ne>, 2, 2, {"X", "Y"}},
    {"lt", binary<&OperatorImp::lt>, 2, 2, {"X", "Y"}},
    {"le", binary<&OperatorImp::le>, 2, 2, {"X", "Y"}},
    {"gt", binary<&OperatorImp::gt>, 2, 2, {"X", "Y"}},
    {"ge", binary<&OperatorImp::ge>, 2, 2, {"X", "Y"}},
    {"in", binary<&OperatorImp::in>, 2, 2, {"X", "Y"}},
    {"between", binary<&OperatorImp::between>, 2, 2, {"X", "Y"}},
    {"seq", binary<&OperatorImp::seq>, 2, 2, {"start", "end"}, FunctionFlags::sequentialFn()},
    {"at", atFunction, 1, 2, {"X", "index"}},
    {"cast", binary<&OperatorImp::cast>, 2, 2, {"X", "type"}},
    {"copy", unary<&OperatorImp::copy>, 1, 1, {"X"}},
    {"deepCopy", unary<&OperatorImp::deepCopy>, 1, 1, {"X"}},
    {"pair", binary<&OperatorImp::pair>, 2, 2, {"X", "Y"}},
    {"matrix", matrixFunction, 1, INT32_MAX, {"X"}},
    {"arrayVector", binary<&OperatorImp::arrayVector>, 2, 2, {"index", "value"}},
    {"version", versionFunction, 0, 0, {}},
    {"bool", convertTo<DT_BOOL>, 1, 1, {"X"}},
    {"char", convertTo<DT_CHAR>, 1, 1, {"X"}},
    {"short", convertTo<DT_SHORT>, 1, 1, {"X"}},
    {"int", convertTo<DT_INT>, 1, 1, {"X"}},
    {"long", convertTo<DT_LONG>, 1, 1, {"X"}},
    {"float", convertTo<DT_FLOAT>, 1, 1, {"X"}},
    {"double", convertTo<DT_DOUBLE>, 1, 1, {"X"}},
    {"string", convertTo<DT_STRING>, 1, 1, {"X"}},
    {"symbol", convertTo<DT_SYMBOL>, 1, 1, {"X"}},
    {"blob", convertTo<DT_BLOB>, 1, 1, {"X"}},
    {"date", convertTo<DT_DATE>, 1, 1, {"X"}},
    {"month", convertTo<DT_MONTH>, 1, 1, {"X"}},
    {"time", convertTo<DT_TIME>, 1, 1, {"X"}},
    {"minute", convertTo<DT_MINUTE>, 1, 1, {"X"}},
    {"second", convertTo<DT_SECOND>, 1, 1, {"X"}},
    {"datetime", convertTo<DT_DATETIME>, 1, 1, {"X"}},
    {"timestamp", convertTo<DT_TIMESTAMP>, 1, 1, {"X"}},
    {"nanotime", convertTo<DT_NANOTIME>, 1, 1, {"X"}},
    {"nanotimestamp", convertTo<DT_NANOTIMESTAMP>, 1, 1, {"X"}},
    {"datehour", convertTo<DT_DATEHOUR>, 1, 1, {"X"}},
    {"uuid", convertTo<DT_UUID>, 1, 1, {"X"}},
    {"ipaddr", convertTo<DT_IP>, 1, 1, {"X"}},
    {"int128", convertTo<DT_INT128>, 1, 1, {"X"}},
    {"decimal32", decimalOf<DT_DECIMAL32>, 2, 2, {"X", "scale"}},
    {"decimal64", decimalOf<DT_DECIMAL64>, 2, 2, {"X", "scale"}},
    {"decimal128", decimalOf<DT_DECIMAL128>, 2, 2, {"X", "scale"}},
    {"DECIMAL32", decimalTypeOf<DT_DECIMAL32>, 1, 1, {"scale"}},
    {"DECIMAL64", decimalTypeOf<DT_DECIMAL64>, 1, 1, {"scale"}},
    {"DECIMAL128", decimalTypeOf<DT_DECIMAL128>, 1, 1, {"scale"}},
};

}  // namespace operator_functions_detail

}  // namespace vlm
