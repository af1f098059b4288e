// Builtins that change containers in place (the "!" functions): erase!, clear!, pop!,
// push!, removeHead!, removeTail!, replace! (and its copying form replace),
// memberModify!, dictUpdate!, appendTuple!, isort!, sortBy!; and isortTop.
#include <algorithm>
#include <vector>

#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/ops/operator_imp.h"
#include "engine/script/code_nodes.h"
#include "engine/tables/basic_table.h"
#include "engine/tables/row_positions.h"
#include "engine/tables/table.h"
#include "engine/values/containers.h"
#include "engine/values/vector.h"
#include "engine_support/memory_budget.h"

namespace vlm::mutation_functions {

using namespace fnargs;

void checkChangeable(const char* name, const ConstantPtr& x) {
  if (!x || x->isStatic()) throwArgument(name, std::string(name) + " can't change a constant value.");
}

ConstantPtr callBuiltin(Heap* heap, const char* name, std::vector<ConstantPtr> args) {
  FunctionDefPtr f = FunctionRegistry::instance().find(name);
  if (!f) throw RuntimeException(std::string("The builtin ") + name + " is missing.");
  return f->call(heap, args);
}

const FunctionDef* functionArg(const char* name, const ConstantPtr& v, const char* what) {
  if (!v || v->getType() != DT_FUNCTIONDEF || !v->isScalar())
    throwArgument(name, std::string(name) + ": " + what + " must be a function.");
  return static_cast<const FunctionDef*>(v.get());
}

ConstantPtr callOn(Heap* heap, const FunctionDef* f, std::vector<ConstantPtr> args) {
  return script::callFunction(heap, f, args.data(), static_cast<int>(args.size()));
}

// Positions of the rows of a table (or elements of a vector) from integral positions or
// a BOOL mask.
ConstantPtr rowPositions(const ConstantPtr& index) {
  return index->getType() == DT_BOOL ? OperatorImp::at(index, Util::voidConstant()) : index;
}

// Removes rows of a table given as positions or as ranges (which need no room).
template <class Rows>
void removeTableRows(const char* name, Table* t, const Rows& rows) {
  std::string error;
  if (!t->remove(rows, error)) throwArgument(name, std::string(name) + ": " + error);
}

// erase!(obj, keys): removes keys from a dictionary or set, the elements at the given
// positions (or where a BOOL mask is true) from a vector, or such rows from a table.
ConstantPtr eraseFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr &x = a[0], &keys = a[1];
  checkChangeable("erase!", x);
  if (x->isDictionary()) {
    if (!static_cast<Dictionary*>(x.get())->remove(keys)) throwArgument("erase!", "erase! can't remove these keys from the dictionary.");
  } else if (x->isSet()) {
    if (!static_cast<Set*>(x.get())->remove(keys)) throwArgument("erase!", "erase! can't remove these keys from the set.");
  } else if (x->isTable()) {
    auto* t = static_cast<Table*>(x.get());
    // A mask is read as the ranges of its true rows, without a list of their positions.
    if (keys->getType() == DT_BOOL && keys->isVector()) removeTableRows("erase!", t, row_positions::trueRows(*keys, t->rows()));
    else removeTableRows("erase!", t, rowPositions(keys));
  } else if (x->isVector()) {
    if (!static_cast<Vector*>(x.get())->remove(rowPositions(keys)))
      throwArgument("erase!", "erase!: the positions must be integers within the vector or a BOOL mask of its length.");
  } else {
    throwArgument("erase!", "erase! expects a dictionary, set, vector or table.");
  }
  return x;
}

// clear!(obj): removes every element of a vector, dictionary or set, every row of a table.
ConstantPtr clearFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  checkChangeable("clear!", x);
  if (x->isDictionary()) static_cast<Dictionary*>(x.get())->clear();
  else if (x->isSet()) static_cast<Set*>(x.get())->clear();
  else if (x->isTable()) {
    if (!static_cast<Table*>(x.get())->clear()) throwArgument("clear!", "clear! can't clear this table.");
  } else if (x->isVector()) static_cast<Vector*>(x.get())->clear();
  else throwArgument("clear!", "clear! expects a vector, dictionary, set or table.");
  return x;
}

// pop!(X): removes the last element of a vector and gives it.
ConstantPtr popFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  checkChangeable("pop!", x);
  if (!x->isVector()) throwArgument("pop!", "pop! expects a vector.");
  if (x->size() == 0) throwArgument("pop!", "pop! can't take an element from an empty vector.");
  ConstantPtr last = x->get(x->size() - 1);
  static_cast<Vector*>(x.get())->remove(1);
  return last;
}

// push!(X, obj): appends obj to X, as append! does.
ConstantPtr pushFn(Heap* heap, std::vector<ConstantPtr>& a) {
  checkChangeable("push!", a[0]);
  return callBuiltin(heap, "append!", {a[0], a[1]});
}

// removeHead!(obj, n) / removeTail!(obj, n): removes the first / last n elements of a
// vector or rows of a table (all of them when there are fewer).
template <bool Head>
ConstantPtr removeEndFn(Heap*, std::vector<ConstantPtr>& a) {
  // Named once: a window drops its oldest element on every step.
  static const std::string name = Head ? "removeHead!" : "removeTail!", param = "n";
  const ConstantPtr& x = a[0];
  checkChangeable(name.c_str(), x);
  long long n = integerParam(name, param, a[1]);
  if (n < 0) throwArgument(name, name + ": n must not be negative.");
  INDEX size = x->isTable() ? x->rows() : x->size();
  INDEX count = static_cast<INDEX>(std::min<long long>(n, size));
  const INDEX first = Head ? 0 : size - count;
  if (x->isTable()) {
    removeTableRows(name.c_str(), static_cast<Table*>(x.get()), RemovedElements::range(first, count));
  } else if (x->isVector()) {
    // One position goes as a scalar, which a vector removes as the list of it.
    auto* v = static_cast<Vector*>(x.get());
    if (count == 1) v->remove(ConstantPtr(Util::createInt(first)));
    else v->remove(Util::createIndexVector(first, count));
  } else {
    throwArgument(name, name + " expects a vector or a table.");
  }
  return x;
}

// Refuses an array vector, whose rows replace would have to compare as values.
void checkNotArrayVector(const char* name, const ConstantPtr& x) {
  if (isArrayType(x->getType()))
    throwArgument(name, std::string(name) + " does not support an argument of type " + getDataTypeName(x->getType()) + ".");
}

// replace(X, oldValue, newValue): X with every element equal to oldValue replaced by
// newValue (a null oldValue replaces the nulls). replace! changes X in place.
ConstantPtr replaceFn(Heap* heap, std::vector<ConstantPtr>& a) {
  checkNotArrayVector("replace", a[0]);
  if (!a[1]->isScalar() || !a[2]->isScalar()) throwArgument("replace", "replace: oldValue and newValue must be scalars.");
  return callBuiltin(heap, "iif", {OperatorImp::equal(a[0], a[1]), a[2], a[0]});
}

ConstantPtr replaceInPlaceFn(Heap* heap, std::vector<ConstantPtr>& a) {
  checkChangeable("replace!", a[0]);
  if (!a[0]->isArray()) throwArgument("replace!", "replace! expects a vector.");
  checkNotArrayVector("replace!", a[0]);
  if (!a[1]->isScalar() || !a[2]->isScalar()) throwArgument("replace!", "replace!: oldValue and newValue must be scalars.");
  std::vector<ConstantPtr> args{a[0], OperatorImp::equal(a[0], a[1]), a[2]};
  return OperatorImp::fillInPlace(heap, args);
}

// memberModify!(obj, func, index, [parameters]): for each position i of index, the
// tuple member obj[i] becomes func(obj[i], parameters...); parameters is one argument
// or a tuple of them.
ConstantPtr memberModifyFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const ConstantPtr& x = a[0];
  checkChangeable("memberModify!", x);
  if (!x->isVector() || x->getType() != DT_ANY) throwArgument("memberModify!", "memberModify! expects a tuple (an ANY vector).");
  const FunctionDef* f = functionArg("memberModify!", a[1], "func");
  if (a[2]->getCategory() != INTEGRAL) throwArgument("memberModify!", "memberModify!: index must hold integers.");
  TypedArray<long long> positions(a[2]);
  std::vector<ConstantPtr> extra;
  if (ConstantPtr params = optionalArg(a, 3)) {
    if (params->isVector() && params->getType() == DT_ANY)
      for (INDEX i = 0; i < params->size(); ++i) extra.push_back(params->get(i));
    else extra.push_back(params);
  }
  for (INDEX k = 0; k < positions.size(); ++k) {
    long long i = positions.data()[k];
    if (i < 0 || i >= x->size()) throwArgument("memberModify!", "memberModify!: position " + std::to_string(i) + " is outside the tuple.");
    std::vector<ConstantPtr> args{x->get(static_cast<INDEX>(i))};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!x->set(static_cast<INDEX>(i), callOn(heap, f, args))) throwArgument("memberModify!", "memberModify! can't store the result.");
  }
  return x;
}

// The keys a change of a dictionary set one by one, with what each held before: a change
// stopped part of the way (the memory limit, an error of a function it calls) takes them
// back, so that the dictionary is changed whole or not at all.
class DictionaryUndo {
 public:
  // For a change of up to `count` keys.
  DictionaryUndo(Dictionary& dict, INDEX count) : dict_(dict) { noted_.reserve(std::min<INDEX>(count, 1024)); }
  // Before `key` (at `position` of the keys given) is set: `old` is its value, null when
  // the key is new.
  void note(INDEX position, const ConstantPtr& key, const ConstantPtr& old) { noted_.push_back({position, key, old}); }
  // Sets back every value noted and removes the keys added (`keys`: the keys given),
  // without a refusal of the limit: the dictionary held all of it before.
  void takeBack(const ConstantPtr& keys) noexcept {
    memory_budget::CountOnly unrefused;
    try {
      std::vector<INDEX> added;
      for (auto it = noted_.rbegin(); it != noted_.rend(); ++it) {
        if (it->old) dict_.set(it->key, it->old);
        else added.push_back(it->position);
      }
      if (!added.empty())
        dict_.remove(static_cast<const Vector&>(*keys).getByIndices(added.data(), static_cast<INDEX>(added.size())));
    } catch (...) {
      // Nothing else to take back with: what the system refused stays.
    }
  }

 private:
  struct Noted {
    INDEX position;
    ConstantPtr key, old;
  };
  Dictionary& dict_;
  std::vector<Noted> noted_;
};

// dictUpdate!(dict, func, keys, parameters, [initFunc]): for each key and parameter,
// dict[key] = func(dict[key], parameter) when the key is present, else initFunc(parameter)
// (the parameter itself without initFunc). Keys are taken in order (a key given twice
// sees the value the first gave it); the dictionary is changed whole or not at all.
ConstantPtr dictUpdateFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const ConstantPtr& d = a[0];
  checkChangeable("dictUpdate!", d);
  if (!d->isDictionary()) throwArgument("dictUpdate!", "dictUpdate! expects a dictionary.");
  const FunctionDef* f = functionArg("dictUpdate!", a[1], "func");
  ConstantPtr initArg = optionalArg(a, 4);
  const FunctionDef* init = initArg ? functionArg("dictUpdate!", initArg, "initFunc") : nullptr;
  const ConstantPtr &keys = a[2], &params = a[3];
  INDEX n = keys->isScalar() ? 1 : keys->size();
  if (!params->isScalar() && params->size() != n && !(keys->isScalar()))
    throwArgument("dictUpdate!", "dictUpdate!: keys and parameters must have the same length.");
  auto* dict = static_cast<Dictionary*>(d.get());
  DictionaryUndo undo(*dict, keys->isScalar() ? 0 : n);
  try {
    for (INDEX i = 0; i < n; ++i) {
      ConstantPtr key = keys->isScalar() ? keys : keys->get(i);
      ConstantPtr p = keys->isScalar() || params->isScalar() ? params : params->get(i);
      ConstantPtr old = dict->hasKey(key) ? dict->getMember(key) : ConstantPtr();
      ConstantPtr value = old ? callOn(heap, f, {old, p}) : init ? callOn(heap, init, {p}) : p;
      if (!dict->set(key, value)) throwArgument("dictUpdate!", "dictUpdate! can't store a " + getDataTypeName(value->getType()) + " value.");
      if (n > 1) undo.note(i, key, old);
    }
  } catch (...) {
    undo.takeBack(keys);
    throw;
  }
  return d;
}

// appendTuple!(tupA, tupB, [wholistic=false]): appends tupB's members to the tuple tupA
// (wholistic: tupB as one member).
ConstantPtr appendTupleFn(Heap*, std::vector<ConstantPtr>& a) {
  const ConstantPtr &x = a[0], &y = a[1];
  checkChangeable("appendTuple!", x);
  if (!x->isVector() || x->getType() != DT_ANY) throwArgument("appendTuple!", "appendTuple! expects a tuple (an ANY vector) first.");
  ConstantPtr wholeArg = optionalArg(a, 2);
  bool whole = wholeArg ? boolParam("appendTuple!", "wholistic", wholeArg) : false;
  auto* v = static_cast<Vector*>(x.get());
  if (whole) {
    v->appendRepeat(y, 1);
  } else {
    if (!(y->isVector() && y->getType() == DT_ANY)) throwArgument("appendTuple!", "appendTuple!: tupB must be a tuple.");
    v->append(y);
  }
  return x;
}

// ---- ordering ----------------------------------------------------------------------------------

// isort!(X, ascending, indices): indices (an INT vector as long as X) becomes the
// positions that sort X.
ConstantPtr isortInPlaceFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const ConstantPtr& indices = a[2];
  checkChangeable("isort!", indices);
  if (!indices->isVector() || indices->getType() != DT_INT || indices->size() != a[0]->size())
    throwArgument("isort!", "isort!: indices must be an INT vector as long as X.");
  ConstantPtr order = callBuiltin(heap, "isort", {a[0], a[1]});
  static_cast<Vector*>(indices.get())->fill(0, order->size(), order);
  return indices;
}

// isortTop(X, top, [ascending=true]): the first `top` positions of isort(X).
ConstantPtr isortTopFn(Heap* heap, std::vector<ConstantPtr>& a) {
  long long top = integerParam("isortTop", "top", a[1]);
  if (top < 0) throwArgument("isortTop", "isortTop: top must not be negative.");
  ConstantPtr ascending = optionalArg(a, 2);
  ConstantPtr order = callBuiltin(heap, "isort", ascending ? std::vector<ConstantPtr>{a[0], ascending} : std::vector<ConstantPtr>{a[0]});
  INDEX k = static_cast<INDEX>(std::min<long long>(top, order->size()));
  return static_cast<Vector*>(order.get())->getSubVector(0, k);
}

// A table whose rows are not sorted in place, as its refusal names it.
std::string unsortedKind(const Table& t) {
  switch (t.getTableType()) {
    case REALTIMETBL: return "a stream table";
    case DFSTBL: return "a database table";
    case OLTPTBL: return "a store table";
    case STREAMENGINETBL: return "a stream engine";
    case SUBTBL: return "a sub table";
    default: return "this table";
  }
}

// sortBy!(table, sortColumns, [sortDirections]): sorts a table's rows in place by
// columns (names) ascending, or by the directions given (true ascending, one per
// column or one for all).
ConstantPtr sortByFn(Heap* heap, std::vector<ConstantPtr>& a) {
  const ConstantPtr& t = a[0];
  checkChangeable("sortBy!", t);
  if (!t->isTable()) throwArgument("sortBy!", "sortBy! expects a table.");
  // In-memory tables (plain and keyed) sort their rows in place; other tables keep them
  // where they are (a stream table's rows are its messages, a database's its files).
  if (!dynamic_cast<const BasicTable*>(t.get()))
    throwArgument("sortBy!", "sortBy!: the rows of " + unsortedKind(static_cast<const Table&>(*t)) +
                                 " can't be sorted in place.");
  ConstantPtr directions = optionalArg(a, 2);
  static_cast<Table*>(t.get())->sortBy(heap, a[1], directions ? directions : Util::createBool(1));
  return t;
}

const FunctionFlags FIRST_CHANGES = FunctionFlags::mutatingFn({0});
const FunctionFlags FIRST_VALUES_CHANGE = FunctionFlags::valueMutatingFn({0});

const FunctionRegistrar registrars[] = {
    {"appendTuple!", appendTupleFn, 2, 3, {"tupA", "tupB", "wholistic"}, FIRST_CHANGES},
    {"clear!", clearFn, 1, 1, {"obj"}, FIRST_CHANGES},
    {"dictUpdate!", dictUpdateFn, 4, 5, {"dictionary", "function", "keys", "parameters", "initFunc"}, FIRST_CHANGES},
    {"erase!", eraseFn, 2, 2, {"obj", "key"}, FIRST_CHANGES},
    {"isort!", isortInPlaceFn, 3, 3, {"X", "ascending", "indices"}, FunctionFlags::valueMutatingFn({2})},
    {"isortTop", isortTopFn, 2, 3, {"X", "top", "ascending"}, FunctionFlags::sequentialFn()},
    {"memberModify!", memberModifyFn, 3, 4, {"obj", "function", "index", "parameters"}, FIRST_VALUES_CHANGE},
    {"pop!", popFn, 1, 1, {"X"}, FIRST_CHANGES},
    {"push!", pushFn, 2, 2, {"X", "obj"}, FIRST_CHANGES},
    {"removeHead!", removeEndFn<true>, 2, 2, {"obj", "n"}, FIRST_CHANGES},
    {"removeTail!", removeEndFn<false>, 2, 2, {"obj", "n"}, FIRST_CHANGES},
    {"replace", replaceFn, 3, 3, {"X", "oldValue", "newValue"}},
    {"replace!", replaceInPlaceFn, 3, 3, {"X", "oldValue", "newValue"}, FIRST_VALUES_CHANGE},
    {"sortBy!", sortByFn, 2, 3, {"table", "sortColumns", "sortDirections"}, FIRST_CHANGES},
};

}  // namespace vlm::mutation_functions
