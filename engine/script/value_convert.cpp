/*
 * Turns interpreter scalars into other types and lists of scalars into vectors. commonScalarType
 * folds the element types into one; typedVector then picks a scale, converts the elements that
 * differ with convertToType and appends them, and a refusal at any of these steps makes it return
 * null. makeVector and makeVectorOf take that null as the sign to build an ANY vector, so a list
 * that fits no single type is not an error.
 */
#include "engine/script/value_convert.h"

#include "engine/script/code.h"
#include "engine/util/util.h"
#include "engine/values/any_vector.h"
#include "engine/values/vector.h"

namespace vlm::script {

namespace value_convert_detail {

bool isNumberType(int type) {
  DATA_CATEGORY c = getCategoryOf(type);
  return c == LOGICAL || c == INTEGRAL || c == FLOATING;
}

// Rank of a numeric type in the promotion order BOOL < CHAR < SHORT < INT < LONG <
// FLOAT < DOUBLE.
int numberRank(int type) {
  // Ranks are compared only once isNumberType held for both types, so DOUBLE can fall to the
  // default.
  switch (type) {
    case DT_BOOL: return 0;
    case DT_CHAR: return 1;
    case DT_SHORT: return 2;
    case DT_INT: return 3;
    case DT_LONG: return 4;
    case DT_FLOAT: return 5;
    default: return 6;
  }
}

}  // namespace value_convert_detail

ConstantPtr convertToType(const ConstantPtr& value, int type, int scale) {
  using namespace value_convert_detail;
  if (!value->isScalar()) return ConstantPtr();
  if (value->getType() == type && value->getScale() == scale) return value;
  // Tested before the categories below, so that a VOID can also become the null of a type that is
  // no number, such as STRING.
  if (value->getType() == DT_VOID) return Util::createNullConstant(type, scale);
  if (type == DT_STRING && getCategoryOf(value->getType()) == LITERAL) return Util::createString(value->getString());
  // From here both sides must be numbers: a value that differs only in scale is refused, not
  // rescaled, when its type is none.
  if (!isNumberType(value->getType()) || !isNumberType(type)) return ConstantPtr();
  if (value->isNull()) return Util::createNullConstant(type, scale);
  switch (type) {
    case DT_BOOL: return Util::createBool(value->getBool());
    case DT_CHAR: return Util::createChar(value->getChar());
    case DT_SHORT: return Util::createShort(value->getShort());
    case DT_INT: return Util::createInt(value->getInt());
    case DT_LONG: return Util::createLong(value->getLong());
    case DT_FLOAT: return Util::createFloat(value->getFloat());
    case DT_DOUBLE: return Util::createDouble(value->getDouble());
    default: return ConstantPtr();
  }
}

int commonScalarType(std::span<const ConstantPtr> values) {
  using namespace value_convert_detail;
  int type = DT_VOID;
  for (const ConstantPtr& v : values) {
    if (!v->isScalar()) return DT_ANY;
    int t = v->getType();
    // For INT, VOID, DOUBLE the INT is taken first, the VOID is skipped, and DOUBLE wins with rank
    // 6 over 3.
    if (t == DT_VOID || t == type) continue;
    if (type == DT_VOID) {
      type = t;
    } else if (isNumberType(type) && isNumberType(t)) {
      if (numberRank(t) > numberRank(type)) type = t;
    } else if ((type == DT_STRING || type == DT_SYMBOL) && (t == DT_STRING || t == DT_SYMBOL)) {
      type = DT_STRING;
    } else {
      return DT_ANY;
    }
  }
  return type;
}

namespace value_convert_detail {

// The vector of `values` when they share a scalar type; null otherwise (an ANY vector).
VectorPtr typedVector(std::span<const ConstantPtr> values) {
  int type = commonScalarType(values);
  // VOIDs alone become a DOUBLE vector of nulls; an empty list has no type to go by and ends as an
  // empty ANY vector.
  if (type == DT_VOID) type = values.empty() ? DT_ANY : DT_DOUBLE;
  if (type == DT_ANY) return VectorPtr();
  int scale = 0;
  for (const ConstantPtr& v : values)
    if (v->getType() == type && v->getScale() > scale) scale = v->getScale();
  VectorPtr vec = Util::createVector(type, 0, static_cast<INDEX>(values.size()), true, scale);
  bool ok = static_cast<bool>(vec);
  for (size_t i = 0; ok && i < values.size(); ++i) {
    const ConstantPtr& value = values[i];
    // An element of the vector's type already is appended as it is.
    if (value->getType() == type && value->getScale() == scale) {
      ok = vec->append(value);
      continue;
    }
    ConstantPtr element = convertToType(value, type, scale);
    ok = element && vec->append(element);
  }
  return ok ? vec : VectorPtr();
}

}  // namespace value_convert_detail

ConstantPtr makeVector(const std::vector<ConstantPtr>& values) {
  if (VectorPtr vec = value_convert_detail::typedVector(values)) return vec;
  // One member per element: a tuple member that is itself a tuple stays one member.
  return new AnyVector(AnyVector::Items(values.begin(), values.end()));
}

ConstantPtr makeVectorOf(std::span<ConstantPtr> values) {
  if (VectorPtr vec = value_convert_detail::typedVector(values)) return vec;
  // typedVector only reads the values, so they are still whole when moved out here; afterwards the
  // caller must not rely on its entries.
  return new AnyVector(AnyVector::Items(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end())));
}

}  // namespace vlm::script
