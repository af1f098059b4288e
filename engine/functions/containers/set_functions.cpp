// Builtin set algebra: union, intersection, difference and symmetricDifference of two
// sets (giving a set) or two vectors (giving the distinct elements in order of first
// appearance), and member (members of dictionaries, tables and tuples of them).
#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/functions/support/tuple_support.h"
#include "engine/ops/operator_imp.h"
#include "engine/tables/table.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"

namespace vlm::set_functions {

using namespace fnargs;

enum class SetOp { UNION, INTERSECTION, DIFFERENCE, SYMMETRIC };

ConstantPtr callBuiltin(Heap* heap, const char* name, std::vector<ConstantPtr> args) {
  return FunctionRegistry::instance().find(name)->call(heap, args);
}

// The elements of a set (its keys) or vector.
ConstantPtr elementsOf(const char* name, const ConstantPtr& x) {
  if (x->isSet()) return x->keys();
  if (x->isVector() && x->getType() != DT_ANY) return x;
  if (x->isScalar()) {
    VectorPtr v = Util::createVector(x->getType(), 0, 1, true, x->getExtraParamForType());
    if (v && v->append(x)) return v;
  }
  throwArgument(name, std::string(name) + " expects two sets or two vectors.");
}

// The elements of x where mask is true.
ConstantPtr select(const ConstantPtr& x, const ConstantPtr& mask) {
  ConstantPtr positions = OperatorImp::at(mask, Util::voidConstant());
  return static_cast<Vector*>(x.get())->getByIndices(static_cast<const int*>(static_cast<Vector*>(positions.get())->getDataArray()),
                                                       positions->size());
}

ConstantPtr setOperation(Heap* heap, const char* name, SetOp op, const ConstantPtr& a, const ConstantPtr& b) {
  bool sets = a->isSet() && b->isSet();
  if (a->isSet() != b->isSet()) throwArgument(name, std::string(name) + " expects two sets or two vectors.");
  ConstantPtr x = elementsOf(name, a), y = elementsOf(name, b);
  ConstantPtr result;
  switch (op) {
    case SetOp::UNION: result = callBuiltin(heap, "join", {x, y}); break;
    case SetOp::INTERSECTION: result = select(x, OperatorImp::in(x, y)); break;
    case SetOp::DIFFERENCE: result = select(x, OperatorImp::logicalNot(OperatorImp::in(x, y), Util::voidConstant())); break;
    case SetOp::SYMMETRIC: {
      ConstantPtr left = select(x, OperatorImp::logicalNot(OperatorImp::in(x, y), Util::voidConstant()));
      ConstantPtr right = select(y, OperatorImp::logicalNot(OperatorImp::in(y, x), Util::voidConstant()));
      result = callBuiltin(heap, "join", {left, right});
      break;
    }
  }
  result = callBuiltin(heap, "distinct", {result});
  if (!sets) return result;
  SetPtr out = Util::createSet(result->getType(), SymbolBasePtr(), result->size(), result->getExtraParamForType());
  if (!out || !out->append(result)) throwArgument(name, std::string(name) + " can't make a set of " + getDataTypeName(result->getType()) + ".");
  return out;
}

template <SetOp Op>
ConstantPtr setFn(Heap* heap, std::vector<ConstantPtr>& a) {
  static const char* names[] = {"union", "intersection", "difference", "symmetricDifference"};
  return setOperation(heap, names[static_cast<int>(Op)], Op, a[0], a[1]);
}

// The member `key` of one object: a dictionary's value, a table's column, or the
// object's own member (an attribute of a class instance).
ConstantPtr memberOf(const ConstantPtr& obj, const ConstantPtr& key) {
  if (obj->isTable()) {
    if (!key->isScalar() || key->getCategory() != LITERAL) throwArgument("member", "member: a table's member is a column name.");
    ConstantPtr column = static_cast<Table*>(obj.get())->getColumn(key->getString());
    if (!column) throwArgument("member", "member: the table has no column " + key->getString() + ".");
    return column;
  }
  return obj->getMember(key);
}

// member(obj, key): the member `key` of obj, or of every member of the tuple obj.
ConstantPtr memberFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr &obj = a[0], &key = a[1];
  if (!(obj->isVector() && obj->getType() == DT_ANY)) return memberOf(obj, key);
  std::vector<ConstantPtr> members;
  for (INDEX i = 0; i < obj->size(); ++i) members.push_back(memberOf(obj->get(i), key));
  return tuple_support::tupleOf(members);
}

const FunctionRegistrar registrars[] = {
    {"difference", setFn<SetOp::DIFFERENCE>, 2, 2, {"X", "Y"}, FunctionFlags::sequentialFn()},
    {"intersection", setFn<SetOp::INTERSECTION>, 2, 2, {"X", "Y"}},
    {"member", memberFn, 2, 2, {"obj", "key"}},
    {"symmetricDifference", setFn<SetOp::SYMMETRIC>, 2, 2, {"X", "Y"}},
    {"union", setFn<SetOp::UNION>, 2, 2, {"X", "Y"}},
};

}  // namespace vlm::set_functions
