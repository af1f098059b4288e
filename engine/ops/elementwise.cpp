#include "engine/ops/elementwise.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/ops/binary_kernels.h"
#include "engine/ops/operand.h"
#include "engine/ops/raw_convert.h"
#include "engine/ops/raw_convert_numbers.h"
#include "engine/ops/symbol_match.h"
#include "engine/ops/text_convert.h"
#include "engine/util/util.h"
#include "engine/values/array_vector.h"
#include "engine/values/decimal_math.h"
#include "engine/values/containers.h"
#include "engine/util/stack_room.h"
#include "engine_support/cancellation.h"
#include "engine_support/exceptions.h"

namespace vlm::ops {

namespace elementwise_detail {

bool isAnyVector(const Constant& value) { return !value.isScalar() && value.getType() == DT_ANY; }
bool isArrayVector(const Constant& value) { return value.isArray() && isArrayType(value.getType()); }

// An array vector with the rows of `model` over new flat values.
ConstantPtr withRowsOf(const ArrayVector& model, const ConstantPtr& values) {
  if (!values->isArray()) throw RuntimeException("The values of an array vector must be a vector");
  VectorPtr flat = values.as<Vector>();
  if (flat->isMatrix() || flat->isPair()) flat->setForm(DF_VECTOR);
  return new ArrayVector(model.getIndexVector()->getValue().cast<Vector>(), flat);
}

// The row of each flat value of `av`: a plain operand with one element per row is
// spread over its row's values.
ConstantPtr spreadOverRows(const ArrayVector& av, const ConstantPtr& perRow) {
  if (perRow->size() != av.size())
    throw RuntimeException("A vector meets an array vector with one element per row: the vector has " +
                           std::to_string(perRow->size()) + " elements, the array vector " + std::to_string(av.size()) +
                           " rows");
  std::vector<INDEX> rowOfValue;
  rowOfValue.reserve(static_cast<size_t>(av.getValueVector()->size()));
  for (INDEX r = 0; r < av.size(); ++r) rowOfValue.insert(rowOfValue.end(), static_cast<size_t>(av.rowLength(r)), r);
  return static_cast<const Vector&>(*perRow).getByIndices(rowOfValue.data(), static_cast<INDEX>(rowOfValue.size()));
}

// The flat operand an array vector meets in an elementwise operation with `av`.
ConstantPtr flatOperandFor(const ArrayVector& av, const ConstantPtr& other) {
  if (other->isScalar()) return other;
  if (isArrayVector(*other)) {
    const auto& o = static_cast<const ArrayVector&>(*other);
    if (!o.getIndexVector()->equal(av.getIndexVector()))
      throw RuntimeException("The rows of two array vectors in one operation must have the same lengths");
    return o.getValueVector();
  }
  if (!other->isArray()) throw IncompatibleTypeException("An array vector can't meet a " + getDataFormName(other->getForm()));
  return spreadOverRows(av, other);
}

ConstantPtr binaryOnArrayVectors(BinaryOp op, const ConstantPtr& a, const ConstantPtr& b) {
  const auto& model = static_cast<const ArrayVector&>(isArrayVector(*a) ? *a : *b);
  auto flat = [&](const ConstantPtr& v) { return v.get() == &model ? model.getValueVector() : flatOperandFor(model, v); };
  return withRowsOf(model, applyBinary(op, flat(a), flat(b)));
}

// An ANY vector of the results of `f` on the elements at each position.
template <class F>
ConstantPtr eachElement(const ResultShape& shape, F f) {
  std::vector<ConstantPtr> results;
  results.reserve(static_cast<size_t>(shape.size));
  for (INDEX i = 0; i < shape.size; ++i) results.push_back(f(i));
  if (shape.scalar) return results.front();
  return Util::createVectorFrom(DT_ANY, results);
}

ConstantPtr elementAt(const ConstantPtr& value, INDEX i) { return value->isScalar() ? value : value->get(i); }

// The null scalar that a VOID operand stands for next to `other`.
ConstantPtr nullLike(const Constant& other) {
  ElemType t = elemTypeOf(other);
  ConstantPtr null = Util::createNullConstant(t.type, t.scale);
  if (!null) throw IncompatibleTypeException("There is no null of type " + getDataTypeName(t.type));
  return null;
}

// The scalar result of type `type` that compute(out) writes as one raw element (a
// std::string for text): no result buffer is allocated nor any block loop run, which
// would cost a scalar operation more than its work.
template <class Compute>
ConstantPtr scalarResult(const ElemType& type, Compute&& compute) {
  if (rawKindOf(type.type) == RawKind::STR) {
    std::string text;
    compute(static_cast<void*>(&text));
    std::string_view view = text;
    return scalarFromRaw(type, &view);
  }
  alignas(16) unsigned char raw[16];
  compute(static_cast<void*>(raw));
  return scalarFromRaw(type, raw);
}

ConstantPtr binaryOnArrays(BinaryOp op, const Constant& a, const Constant& b) {
  OperandReader left(a), right(b);
  BinaryPlan plan = planBinary(op, left.type(), right.type());
  if (left.isScalar() && right.isScalar())
    return scalarResult(plan.result, [&](void* out) {
      computeBinary(plan, RawOperand{left.type(), left.scalarElement(), true},
                    RawOperand{right.type(), right.scalarElement(), true}, out, 1);
    });
  ResultShape shape = combineShapes(binaryOpName(op), a, b);
  ResultBuffer out(plan.result, shape.size);
  char* results = static_cast<char*>(out.data());
  const size_t width = static_cast<size_t>(resultWidth(plan));
  forEachBlock<2>(shape.size, left.isContiguous() && right.isContiguous(), [&](INDEX start, INDEX len, BlockBuffer* buffers) {
    computeBinary(plan, RawOperand{left.type(), left.block(start, len, buffers[0]), left.isScalar()},
                  RawOperand{right.type(), right.block(start, len, buffers[1]), right.isScalar()},
                  results + static_cast<size_t>(start) * width, len);
  });
  // Comparisons never give null; any other result may hold one.
  return finishResult(out, shape, !isComparison(op));
}

// Whether `target`, an operand of op, can take the result in place: a plain vector of
// fixed-width elements that owns its storage, of the result's type, and the other
// operand a scalar or a plain vector of the same length.
bool canTakeResult(const BinaryPlan& plan, const Vector& target, const Constant& other) {
  if (target.getForm() != DF_VECTOR || target.isView() || target.isStatic() || !target.getDataArray()) return false;
  if (!(elemTypeOf(target) == plan.result) || rawKindOf(plan.result.type) == RawKind::STR) return false;
  if (other.isScalar()) return true;
  return other.getForm() == DF_VECTOR && other.size() == target.size();
}

ConstantPtr binaryOnDictionaries(BinaryOp op, const ConstantPtr& a, const ConstantPtr& b) {
  const ConstantPtr& dict = a->isDictionary() ? a : b;
  ConstantPtr keys = dict->keys();
  ConstantPtr left = a->isDictionary() ? a->values() : a;
  ConstantPtr right = b->isDictionary() ? (a->isDictionary() ? b->getMember(keys) : b->values()) : b;
  return dictionaryWithValues(static_cast<const Dictionary&>(*dict), keys, applyBinary(op, left, right));
}

// Converts `n` elements between any two types with elements: fixed-width raw
// elements, string_view for a text source, std::string for a text target.
void convertElements(const ElemType& from, const void* src, const ElemType& to, void* dst, INDEX n) {
  bool textFrom = rawKindOf(from.type) == RawKind::STR, textTo = rawKindOf(to.type) == RawKind::STR;
  if (textFrom && textTo) {
    const auto* s = static_cast<const std::string_view*>(src);
    auto* d = static_cast<std::string*>(dst);
    for (INDEX i = 0; i < n; ++i) d[i].assign(s[i]);
  } else if (textFrom) {
    parseTexts(static_cast<const std::string_view*>(src), to, dst, n);
  } else if (textTo) {
    formatRaw(from, src, static_cast<std::string*>(dst), n);
  } else {
    convertRaw(from, src, to, dst, n);
  }
}

// A plain INT, LONG, DOUBLE or temporal scalar cast to another of these types, the cast
// of script code (long(round(x)), time(tradeTime)): the conversion of convertRaw without
// the general reader and result machinery. Empty for any other value or type.
ConstantPtr castNumberScalar(const Constant& value, const ElemType& to) {
  auto plain = [](int type) { return type == DT_INT || type == DT_LONG || type == DT_DOUBLE || isTemporalType(type); };
  const int from = value.getType();
  if (value.getForm() != DF_SCALAR || to.scale != 0 || from == to.type || !plain(from) || !plain(to.type))
    return ConstantPtr();
  union Raw {
    int i;
    long long l;
    double d;
  } in{}, out{};
  // Every temporal type keeps a 32- or 64-bit count of its unit.
  const RawKind kind = rawKindOf(from);
  if (kind == RawKind::I32) in.i = value.getInt();
  else if (kind == RawKind::I64) in.l = value.getLong();
  else in.d = value.getDouble();
  if (!convertNumberRaw(from, &in, to.type, &out)) convertRaw(ElemType{from, 0}, &in, to, &out, 1);
  if (to.type == DT_INT) return Util::createInt(out.i);
  if (to.type == DT_LONG) return Util::createLong(out.l);
  if (to.type == DT_DOUBLE) return Util::createDouble(out.d);
  return scalarFromRaw(to, &out);
}

}  // namespace elementwise_detail

ConstantPtr dictionaryWithValues(const Dictionary& model, const ConstantPtr& keys, const ConstantPtr& values) {
  DictionaryPtr out = Util::createDictionary(model.getKeyType(), model.getSymbolBase(), values->getType(), SymbolBasePtr(),
                                             keys->getExtraParamForType(), values->getExtraParamForType(), model.isOrdered());
  if (!out || !out->set(keys, values))
    throw RuntimeException("Can't build a dictionary of " + getDataTypeName(values->getType()) + " values");
  return out;
}

void checkElementwiseOperand(const char* what, const ConstantPtr& value) {
  if (!value) throw RuntimeException(std::string("An operand of ") + what + " is missing");
  // ANY vectors and dictionaries are taken element by element, nesting a level each.
  checkNestingRoom("operate on");
  if (value->isTable()) throw IncompatibleTypeException(std::string(what) + " doesn't support a table operand");
  if (value->isSet()) throw IncompatibleTypeException(std::string(what) + " doesn't support a set operand");
}

ConstantPtr applyBinary(BinaryOp op, const ConstantPtr& a, const ConstantPtr& b) {
  using namespace elementwise_detail;
  const char* name = binaryOpName(op);
  checkElementwiseOperand(name, a);
  checkElementwiseOperand(name, b);
  if (a->isDictionary() || b->isDictionary()) return binaryOnDictionaries(op, a, b);
  if (isArrayVector(*a) || isArrayVector(*b)) return binaryOnArrayVectors(op, a, b);
  if (isAnyVector(*a) || isAnyVector(*b))
    return eachElement(combineShapes(name, *a, *b), [&](INDEX i) { return applyBinary(op, elementAt(a, i), elementAt(b, i)); });
  if (a->getType() == DT_DURATION || b->getType() == DT_DURATION) return applyDuration(op, a, b);
  bool voidA = a->getType() == DT_VOID, voidB = b->getType() == DT_VOID;
  if (voidA && voidB) {
    // Two nulls: comparisons follow the null rule, anything else is null.
    if (!isComparison(op)) return Util::createNullConstant(DT_VOID);
    ConstantPtr null = Util::createNullConstant(DT_INT);
    return binaryOnArrays(op, *null, *null);
  }
  if (voidA) return binaryOnArrays(op, *nullLike(*b), *b);
  if (voidB) return binaryOnArrays(op, *a, *nullLike(*a));
  if ((op == BinaryOp::EQ || op == BinaryOp::NE) && a->isScalar() != b->isScalar()) {
    // A SYMBOL vector against one text compares symbol ids.
    if (ConstantPtr r = symbolsAmong(a->isScalar() ? *b : *a, a->isScalar() ? *a : *b, op == BinaryOp::NE)) return r;
  }
  return binaryOnArrays(op, *a, *b);
}

bool applyBinaryInPlace(BinaryOp op, Vector& target, const ConstantPtr& a, const ConstantPtr& b) {
  using namespace elementwise_detail;
  const bool targetLeft = a.get() == &target;
  const Constant& other = targetLeft ? *b : *a;
  if (!targetLeft && b.get() != &target) return false;
  if (other.isDictionary() || isAnyVector(other) || isArrayVector(other) || isAnyVector(target)) return false;
  if (other.getType() == DT_VOID || other.getType() == DT_DURATION || target.getType() == DT_DURATION) return false;
  if (rawKindOf(target.getType()) == RawKind::NONE || rawKindOf(other.getType()) == RawKind::NONE) return false;
  OperandReader left(*a), right(*b);
  BinaryPlan plan = planBinary(op, left.type(), right.type());
  if (!canTakeResult(plan, target, other)) return false;
  char* results = static_cast<char*>(target.getDataArray());
  const size_t width = static_cast<size_t>(resultWidth(plan));
  const size_t targetWidth = static_cast<size_t>(rawWidthOf(elemTypeOf(target).type));
  // The target's elements are copied block by block before the kernel overwrites
  // them, so that no kernel reads and writes the same memory.
  forEachBlock<2>(target.size(), false, [&](INDEX start, INDEX len, BlockBuffer* buffers) {
    std::memcpy(buffers[0].data(), results + static_cast<size_t>(start) * targetWidth, static_cast<size_t>(len) * targetWidth);
    const OperandReader& otherReader = targetLeft ? right : left;
    RawOperand mine{elemTypeOf(target), buffers[0].data(), false};
    RawOperand theirs{otherReader.type(), otherReader.block(start, len, buffers[1]), otherReader.isScalar()};
    computeBinary(plan, targetLeft ? mine : theirs, targetLeft ? theirs : mine, results + static_cast<size_t>(start) * width, len);
  });
  // Comparisons never give null; any other result may hold one.
  if (!isComparison(op)) target.setNullFlag(true);
  return true;
}

ConstantPtr applyUnary(UnaryOp op, const ConstantPtr& a) {
  using namespace elementwise_detail;
  const char* name = unaryOpName(op);
  checkElementwiseOperand(name, a);
  if (a->isDictionary()) return dictionaryWithValues(static_cast<const Dictionary&>(*a), a->keys(), applyUnary(op, a->values()));
  if (isArrayVector(*a)) {
    const auto& av = static_cast<const ArrayVector&>(*a);
    return withRowsOf(av, applyUnary(op, av.getValueVector()));
  }
  if (isAnyVector(*a)) return eachElement(shapeOf(*a), [&](INDEX i) { return applyUnary(op, a->get(i)); });
  if (a->getType() == DT_VOID) return op == UnaryOp::NOT ? Util::createNullConstant(DT_BOOL) : Util::createNullConstant(DT_VOID);
  OperandReader in(*a);
  ElemType resultType = unaryResultType(op, in.type());
  if (in.isScalar())
    return scalarResult(resultType, [&](void* out) { computeUnary(op, in.type(), in.scalarElement(), out, 1); });
  ResultShape shape = shapeOf(*a);
  ResultBuffer out(resultType, shape.size);
  char* results = static_cast<char*>(out.data());
  const size_t width = static_cast<size_t>(rawWidthOf(resultType.type));
  forEachBlock<1>(shape.size, in.isContiguous(), [&](INDEX start, INDEX len, BlockBuffer* buffer) {
    computeUnary(op, in.type(), in.block(start, len, *buffer), results + static_cast<size_t>(start) * width, len);
  });
  return finishResult(out, shape, true);
}

ConstantPtr castValue(const ConstantPtr& value, const ElemType& to) {
  using namespace elementwise_detail;
  checkElementwiseOperand("cast", value);
  if (ConstantPtr quick = castNumberScalar(*value, to)) return quick;
  if (value->isDictionary())
    return dictionaryWithValues(static_cast<const Dictionary&>(*value), value->keys(), castValue(value->values(), to));
  if (isArrayVector(*value)) {
    const auto& av = static_cast<const ArrayVector&>(*value);
    return withRowsOf(av, castValue(av.getValueVector(), ElemType{elementType(to.type), to.scale}));
  }
  if (isAnyVector(*value)) {
    std::vector<ConstantPtr> elements;
    for (INDEX i = 0; i < value->size(); ++i) elements.push_back(castValue(value->get(i), to));
    VectorPtr out = Util::createVectorFrom(to.type, elements, to.scale);
    if (!out || out->getType() != to.type) throw IncompatibleTypeException("Can't convert ANY to " + elemTypeName(to));
    return out;
  }
  if (value->getType() == DT_VOID) {
    ConstantPtr null = Util::createNullConstant(to.type, to.scale);
    if (!null) throw IncompatibleTypeException("Can't convert VOID to " + elemTypeName(to));
    return null;
  }
  if (value->getType() == DT_DURATION || to.type == DT_DURATION) return castDuration(value, to);
  OperandReader in(*value);
  if (in.type() == to) return value;
  if (rawKindOf(to.type) == RawKind::NONE) throwCannotConvert(in.type(), to);
  if (isDecimalType(to.type)) decimal::checkScale(to.type, to.scale);
  if (in.isScalar())
    return scalarResult(to, [&](void* out) { convertElements(in.type(), in.scalarElement(), to, out, 1); });
  ResultShape shape = shapeOf(*value);
  ResultBuffer out(to, shape.size);
  char* results = static_cast<char*>(out.data());
  const size_t width = rawKindOf(to.type) == RawKind::STR ? sizeof(std::string) : static_cast<size_t>(rawWidthOf(to.type));
  forEachBlock<1>(shape.size, in.isContiguous(), [&](INDEX start, INDEX len, BlockBuffer* buffer) {
    convertElements(in.type(), in.block(start, len, *buffer), to, results + static_cast<size_t>(start) * width, len);
  });
  return finishResult(out, shape, true);
}

}  // namespace vlm::ops
