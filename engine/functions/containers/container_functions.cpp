// Builtin container functions: dictionaries, sets, grouping, cutting and flattening,
// element-wise choice, and the type of a value (in and between are the operator
// layer's).
#include <algorithm>
#include <cmath>
#include <string_view>

#include "engine/functions/support/function_args.h"
#include "engine/functions/support/group_ids.h"
#include "engine/functions/registry.h"
#include "engine/ops/elem_type.h"
#include "engine/ops/select_kernels.h"
#include "engine/values/containers.h"
#include "engine/values/tensor.h"

namespace vlm::container_functions {

using namespace fnargs;

// dict(keyObj, valueObj, [ordered=false]): a dictionary of the keys and values (one
// value per key, or one scalar value for every key); dict(keyType, valueType,
// [ordered]) with two INT type codes: an empty dictionary of those types.
ConstantPtr dictFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr &keys = a[0], &values = a[1];
  ConstantPtr orderedArg = optionalArg(a, 2);
  bool ordered = orderedArg ? boolParam("dict", "ordered", orderedArg) : false;
  bool typeCodes = keys->isScalar() && values->isScalar() && keys->getType() == DT_INT && values->getType() == DT_INT;
  int keyScale = typeCodes ? 0 : keys->getExtraParamForType();
  int valueScale = typeCodes ? 0 : values->getExtraParamForType();
  int keyType = typeCodes ? typeCodeParam(keys, keyScale, "dict") : keys->getType();
  int valueType = typeCodes ? typeCodeParam(values, valueScale, "dict") : values->getType();
  if (!typeCodes && !values->isScalar() && values->size() != keys->size())
    throwArgument("dict", "The keys and values of dict must have the same length.");
  DictionaryPtr d = Util::createDictionary(keyType, SymbolBasePtr(), valueType, SymbolBasePtr(), keyScale, valueScale, ordered);
  if (!d) throwArgument("dict", "dict can't make a dictionary with " + getDataTypeName(keyType) + " keys and " + getDataTypeName(valueType) + " values.");
  if (!typeCodes && keys->size() > 0 && !d->set(keys, values)) throwArgument("dict", "dict can't store these keys and values.");
  return ConstantPtr(d);
}

// set(X): a set of the distinct elements of X.
ConstantPtr setFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  if (!(x->isScalar() || x->isVector())) throwArgument("set", "set expects a scalar or a vector.");
  SetPtr s = Util::createSet(x->getType(), SymbolBasePtr(), x->size(), x->getExtraParamForType());
  if (!s || !s->append(x)) throwArgument("set", "set can't hold values of type " + getDataTypeName(x->getType()) + ".");
  return ConstantPtr(s);
}

ConstantPtr keysFn(Heap*, std::vector<ConstantPtr>& a) {
  if (!(a[0]->isDictionary() || a[0]->isSet() || a[0]->isTable())) throwArgument("keys", "keys expects a dictionary, set or table.");
  return a[0]->keys();
}

ConstantPtr valuesFn(Heap*, std::vector<ConstantPtr>& a) {
  if (!(a[0]->isDictionary() || a[0]->isTable())) throwArgument("values", "values expects a dictionary or table.");
  return a[0]->values();
}

// The positions of every element of X grouped by value, groups in the order their
// values first appear: calls f(firstPositions, groups).
template <class F>
ConstantPtr withGroups(const char* name, const ConstantPtr& x, F f) {
  if (!x->isVector()) throwArgument(name, std::string(name) + " expects a vector.");
  INDEX n = x->size();
  std::vector<INDEX> firsts;
  std::vector<std::vector<INDEX>> groups;
  auto collect = [&](const auto* keys) {
    std::vector<int> ids(n);
    groups.resize(kernels::numberDistinct(keys, n, ids.data(), &firsts));
    for (INDEX i = 0; i < n; ++i) groups[ids[i]].push_back(i);
  };
  if (ops::isLiteralType(x->getType())) {
    std::vector<std::string_view> views(n);
    collect(n ? x->getStringConst(0, n, views.data()) : views.data());
  } else {
    withStorage(x->getType(), name, [&](auto tag) {
      using T = decltype(tag);
      TypedArray<T> in(x);
      // NaN is null: one group for every null.
      std::vector<T> keys(in.data(), in.data() + n);
      for (T& k : keys)
        if (isNullValue(k)) k = nullValueOf<T>();
      collect(keys.data());
      return 0;
    });
  }
  return f(firsts, groups);
}

ConstantPtr positionsVector(const std::vector<INDEX>& p) {
  VectorPtr v = newVector(DT_INT, static_cast<INDEX>(p.size()));
  std::copy(p.begin(), p.end(), dataOf<int>(v));
  return v;
}

// groups(X): a dictionary from each distinct value of X to the INT positions holding it.
ConstantPtr groupsFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  return withGroups("groups", x, [&](const std::vector<INDEX>& firsts, const std::vector<std::vector<INDEX>>& groups) {
    std::vector<ConstantPtr> members;
    for (const auto& g : groups) members.push_back(positionsVector(g));
    DictionaryPtr d = Util::createDictionary(x->getType(), SymbolBasePtr(), DT_ANY, SymbolBasePtr(), x->getExtraParamForType());
    if (!d) throwArgument("groups", "groups can't key a dictionary by " + getDataTypeName(x->getType()) + ".");
    if (!firsts.empty()) {
      VectorPtr keys = static_cast<Vector*>(x.get())->getByIndices(firsts.data(), static_cast<INDEX>(firsts.size()));
      if (!d->set(keys, Util::createVectorFrom(DT_ANY, members))) throwArgument("groups", "groups can't store its groups.");
    }
    return ConstantPtr(d);
  });
}

// cut(X, size): X in pieces of `size` elements (the last may be shorter); cut(X,
// positions): the pieces that start at each of the ascending positions.
ConstantPtr cutFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr &x = a[0], &by = a[1];
  if (!x->isVector()) throwArgument("cut", "cut expects a vector.");
  auto* vec = static_cast<Vector*>(x.get());
  INDEX n = vec->size();
  std::vector<long long> starts;
  if (by->isScalar()) {
    long long size = integerParam("cut", "size", by);
    if (size < 1) throwArgument("cut", "The piece size of cut must be a positive integer.");
    for (long long s = 0; s < n; s += size) starts.push_back(s);
  } else {
    if (by->getCategory() != INTEGRAL) throwArgument("cut", "The cut positions must be integral.");
    TypedArray<long long> p(by);
    starts.assign(p.data(), p.data() + p.size());
    for (size_t i = 0; i < starts.size(); ++i)
      if (starts[i] < 0 || starts[i] > n || (i > 0 && starts[i] < starts[i - 1]))
        throwArgument("cut", "The cut positions must be ascending positions within the vector.");
  }
  std::vector<ConstantPtr> pieces;
  for (size_t i = 0; i < starts.size(); ++i) {
    long long end = i + 1 < starts.size() ? starts[i + 1] : n;
    pieces.push_back(vec->getSubVector(static_cast<INDEX>(starts[i]), static_cast<INDEX>(end - starts[i])));
  }
  return Util::createVectorFrom(DT_ANY, pieces);
}

// flatten(X): the elements of the vectors and scalars in the ANY vector X, in one
// vector of the first element's type (an ANY vector for values that have no typed
// vector, such as MetaCode).
ConstantPtr flattenFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  if (x->getForm() == DF_TENSOR) return static_cast<const Tensor&>(*x).data()->getValue();  // row-major elements
  if (!x->isVector() || x->getType() != DT_ANY) return x->getValue();
  INDEX n = x->size();
  if (n == 0) return Util::createVector(DT_DOUBLE, 0);
  ConstantPtr first = x->get(0);
  VectorPtr out = Util::createVector(first->getType(), 0, n, true, first->getExtraParamForType());
  bool untyped = !out && first->isScalar();
  if (untyped) out = Util::createVector(DT_ANY, 0, n);
  if (!out) throwArgument("flatten", "flatten can't make a vector of " + getDataTypeName(first->getType()) + ".");
  for (INDEX i = 0; i < n; ++i) {
    ConstantPtr item = x->get(i);
    if (untyped && item->isVector()) {
      for (INDEX k = 0; k < item->size(); ++k) out->append(item->get(k));
      continue;
    }
    if (!out->append(item))
      throwArgument("flatten", "flatten can't put a " + getDataTypeName(item->getType()) + " value in a " +
                                   getDataTypeName(out->getType()) + " vector.");
  }
  return out;
}

// iif(cond, trueResult, falseResult): element-wise choice. The results (scalars or
// vectors as long as cond) meet in the wider numeric type, the finer temporal type of
// one family, or STRING for text; a null condition gives null.
ConstantPtr iifFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr &cond = a[0], &yes = a[1], &no = a[2];
  if (cond->getType() != DT_BOOL || !(cond->isScalar() || cond->isVector()))
    throwArgument("iif", "The condition of iif must be a BOOL scalar or vector.");
  INDEX n = cond->size();
  for (const auto& r : {yes, no})
    if (!r->isScalar() && (!r->isVector() || r->size() != n))
      throwArgument("iif", "The results of iif must be scalars or vectors as long as the condition.");
  int ty = yes->getType() == DT_VOID ? no->getType() : yes->getType();
  int tn = no->getType() == DT_VOID ? ty : no->getType();
  int type;
  if (ty == tn) type = ty;
  else if (ops::isNumericType(ty) && ops::isNumericType(tn)) type = ops::widerNumeric(ty, tn);
  else if (ops::temporalFamily(ty) != ops::TemporalFamily::NONE && ops::temporalFamily(ty) == ops::temporalFamily(tn)) type = ops::finerTemporal(ty, tn);
  else if (ops::isLiteralType(ty) && ops::isLiteralType(tn)) type = DT_STRING;
  else throw IncompatibleTypeException("iif can't choose between " + getDataTypeName(ty) + " and " + getDataTypeName(tn) + " values.");
  if (type == DT_VOID) type = DT_DOUBLE;
  // One condition, true or false, between two scalars: the chosen one, when it has the
  // result's type already (no vector of one element built and read back).
  if (cond->isScalar() && yes->isScalar() && no->isScalar() && !isDecimalType(type)) {
    const char c = cond->getBool();
    const ConstantPtr& chosen = c == 1 ? yes : no;
    if ((c == 0 || c == 1) && chosen->getType() == type) return chosen;
  }
  const int extra = std::max(yes->getExtraParamForType(), no->getExtraParamForType());
  if (ConstantPtr chosen = ops::selectByCondition(cond, yes, no, ops::ElemType{type, isDecimalType(type) ? extra : 0}))
    return chosen;
  // Texts: each side converted to `type`, then the chosen elements written in place.
  TypedArray<char> c(cond);
  std::vector<INDEX> fromYes, fromNo;
  for (INDEX i = 0; i < n; ++i) (c.data()[i] == 1 ? fromYes : fromNo).push_back(i);
  VectorPtr out = Util::createVector(type, n, n, true, extra);
  if (!out) throwArgument("iif", "iif can't make a vector of " + getDataTypeName(type) + ".");
  auto place = [&](const ConstantPtr& side, const std::vector<INDEX>& rows) {
    for (INDEX i : rows) {
      ConstantPtr v = side->isScalar() ? side : side->get(i);
      if (!out->set(i, v)) throwArgument("iif", "iif can't put a " + getDataTypeName(v->getType()) + " value in a " + getDataTypeName(type) + " vector.");
    }
  };
  place(yes, fromYes);
  place(no, fromNo);
  for (INDEX i = 0; i < n; ++i)
    if (c.data()[i] != 0 && c.data()[i] != 1) out->setNull(i);
  return cond->isScalar() ? out->get(0) : ConstantPtr(out);
}

// type(X): the type code; form(X): the form code; typestr(X): the type name, with the
// form for anything but a scalar ("INT VECTOR").
ConstantPtr typeFn(Heap*, std::vector<ConstantPtr>& a) { return intScalar(a[0]->getType()); }
ConstantPtr formFn(Heap*, std::vector<ConstantPtr>& a) { return intScalar(a[0]->getForm()); }
ConstantPtr typestrFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  std::string name = getDataTypeName(x->getType());
  if (x->isTable()) return Util::createString("IN-MEMORY TABLE");
  if (!x->isScalar()) name += " " + getDataFormName(x->getForm());
  return Util::createString(name);
}

const FunctionRegistrar registrars[] = {
    {"cut", cutFn, 2, 2, {"X", "size"}},
    {"dict", dictFn, 2, 3, {"keyObj", "valueObj", "ordered"}},
    {"flatten", flattenFn, 1, 1, {"X"}},
    {"form", formFn, 1, 1, {"X"}},
    {"groups", groupsFn, 1, 1, {"X"}},
    {"iif", iifFn, 3, 3, {"cond", "trueResult", "falseResult"}},
    {"keys", keysFn, 1, 1, {"obj"}},
    {"set", setFn, 1, 1, {"X"}},
    {"type", typeFn, 1, 1, {"X"}},
    {"typestr", typestrFn, 1, 1, {"X"}},
    {"values", valuesFn, 1, 1, {"obj"}},
};

}  // namespace vlm::container_functions
