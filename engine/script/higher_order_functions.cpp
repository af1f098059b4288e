// The higher-order builtins: each, eachLeft, eachRight, eachPre, eachPost, cross,
// reduce, accumulate, loop, call, unifiedCall and partial. Each calls function values
// through the interpreter's call path, so script functions run without copies of
// their arguments.
#include <climits>
#include <cstdint>

#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/script/code_nodes.h"
#include "engine/script/partial_function.h"
#include "engine/script/value_convert.h"
#include "engine/tables/shared_table_reads.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::script::higher_order {

const FunctionDef* functionArg(const char* name, const ConstantPtr& v) {
  if (!v || v->getType() != DT_FUNCTIONDEF || !v->isScalar())
    fnargs::throwArgument(name, std::string(name) + " expects a function as its first argument.");
  return static_cast<const FunctionDef*>(v.get());
}

// How many items a template iterates over in `v` (vector elements, matrix columns,
// table rows, dictionary values); -1 for a scalar, which stands for every item.
INDEX itemCount(const ConstantPtr& v) {
  if (v->isScalar()) return -1;
  if (v->isMatrix()) return v->columns();
  if (v->isTable()) return v->rows();
  return v->size();
}

ConstantPtr itemOf(const ConstantPtr& v, INDEX i) {
  if (i < 0 || v->isScalar()) return v;
  if (v->isMatrix()) return v->getColumn(i);
  if (v->isDictionary()) return v->values()->get(i);
  return v->get(i);
}

// Results of a template: a typed vector when they are scalars of one type, else an
// ANY vector of the results.
ConstantPtr collect(const std::vector<ConstantPtr>& results) { return makeVector(results); }

ConstantPtr call2(Heap* heap, const FunctionDef* f, const ConstantPtr& a, const ConstantPtr& b) {
  ConstantPtr args[2] = {a, b};
  return callFunction(heap, f, args, 2);
}

// The values a template iterates: a shared table is read as one consistent view, which
// another session's change does not alter while the function runs on its rows.
// Arguments [from, to) are iterated; the others are passed as they are.
std::vector<ConstantPtr> iterated(const std::vector<ConstantPtr>& a, size_t from, size_t to = SIZE_MAX) {
  std::vector<ConstantPtr> out(a.begin(), a.end());
  for (size_t k = from; k < out.size() && k < to; ++k) out[k] = consistentRead(out[k]);
  return out;
}

// f applied to the i-th items of every argument (scalars broadcast).
ConstantPtr eachImpl(const char* name, Heap* heap, std::vector<ConstantPtr>& given, bool tuple) {
  const FunctionDef* f = functionArg(name, given[0]);
  std::vector<ConstantPtr> a = iterated(given, 1);
  INDEX n = -1;
  for (size_t k = 1; k < a.size(); ++k) {
    INDEX c = itemCount(a[k]);
    if (c < 0) continue;
    if (n >= 0 && c != n)
      fnargs::throwArgument(name, std::string(name) + ": the arguments have different lengths (" + std::to_string(n) +
                                      " and " + std::to_string(c) + ").");
    n = c;
  }
  int argc = static_cast<int>(a.size()) - 1;
  std::vector<ConstantPtr> args(argc), results;
  if (n < 0) {
    for (int k = 0; k < argc; ++k) args[k] = a[k + 1];
    return callFunction(heap, f, args.data(), argc);
  }
  results.reserve(n);
  for (INDEX i = 0; i < n; ++i) {
    for (int k = 0; k < argc; ++k) args[k] = itemOf(a[k + 1], i);
    results.push_back(callFunction(heap, f, args.data(), argc));
  }
  if (!tuple) return collect(results);
  VectorPtr any = Util::createVector(DT_ANY, 0, n);
  for (const ConstantPtr& r : results) any->append(r);
  return any;
}

ConstantPtr each(Heap* heap, std::vector<ConstantPtr>& a) { return eachImpl("each", heap, a, false); }
ConstantPtr loop(Heap* heap, std::vector<ConstantPtr>& a) { return eachImpl("loop", heap, a, true); }

// f(x_i, y) or f(x, y_i).
ConstantPtr eachSide(const char* name, Heap* heap, std::vector<ConstantPtr>& a, bool left) {
  const FunctionDef* f = functionArg(name, a[0]);
  const ConstantPtr items = consistentRead(left ? a[1] : a[2]);
  INDEX n = itemCount(items);
  if (n < 0) return call2(heap, f, a[1], a[2]);
  std::vector<ConstantPtr> results;
  results.reserve(n);
  for (INDEX i = 0; i < n; ++i)
    results.push_back(left ? call2(heap, f, itemOf(items, i), a[2]) : call2(heap, f, a[1], itemOf(items, i)));
  return collect(results);
}

ConstantPtr eachLeft(Heap* heap, std::vector<ConstantPtr>& a) { return eachSide("eachLeft", heap, a, true); }
ConstantPtr eachRight(Heap* heap, std::vector<ConstantPtr>& a) { return eachSide("eachRight", heap, a, false); }

// f(x_i, x_{i-1}) (pre) or f(x_i, x_{i+1}) (post); the end without a neighbour takes
// the optional third argument, or gives null.
ConstantPtr eachNeighbour(const char* name, Heap* heap, std::vector<ConstantPtr>& given, bool pre) {
  const FunctionDef* f = functionArg(name, given[0]);
  std::vector<ConstantPtr> a = iterated(given, 1, 2);
  INDEX n = itemCount(a[1]);
  if (n < 0) fnargs::throwArgument(name, std::string(name) + " expects a vector.");
  bool hasEdge = a.size() > 2;
  std::vector<ConstantPtr> results(n);
  for (INDEX i = 0; i < n; ++i) {
    INDEX other = pre ? i - 1 : i + 1;
    if (other < 0 || other >= n)
      results[i] = hasEdge ? call2(heap, f, itemOf(a[1], i), a[2]) : Util::nullConstant();
    else
      results[i] = call2(heap, f, itemOf(a[1], i), itemOf(a[1], other));
  }
  return collect(results);
}

ConstantPtr eachPre(Heap* heap, std::vector<ConstantPtr>& a) { return eachNeighbour("eachPre", heap, a, true); }
ConstantPtr eachPost(Heap* heap, std::vector<ConstantPtr>& a) { return eachNeighbour("eachPost", heap, a, false); }

// f(x_i, y_j) for every pair: a matrix with a row per x and a column per y when the
// results are scalars of one type, else an ANY vector in row order.
ConstantPtr cross(Heap* heap, std::vector<ConstantPtr>& given) {
  const FunctionDef* f = functionArg("cross", given[0]);
  std::vector<ConstantPtr> a = iterated(given, 1);
  INDEX nx = std::max<INDEX>(itemCount(a[1]), 1), ny = std::max<INDEX>(itemCount(a[2]), 1);
  std::vector<ConstantPtr> results;
  results.reserve(static_cast<size_t>(nx) * ny);
  for (INDEX j = 0; j < ny; ++j)
    for (INDEX i = 0; i < nx; ++i)
      results.push_back(call2(heap, f, itemOf(a[1], a[1]->isScalar() ? -1 : i), itemOf(a[2], a[2]->isScalar() ? -1 : j)));
  int type = commonScalarType(results);
  if (type == DT_ANY || type == DT_VOID) return collect(results);
  // The results are in column-major order already: one typed vector (decimal scales
  // kept), shaped as the matrix.
  ConstantPtr m = collect(results);
  if (m->getType() != DT_ANY) static_cast<Vector*>(m.get())->reshape(ny, nx);
  return m;
}

// reduce and accumulate: acc = f(acc, x_i), from the optional initial value or the
// first item.
ConstantPtr fold(const char* name, Heap* heap, std::vector<ConstantPtr>& given, bool keepSteps) {
  const FunctionDef* f = functionArg(name, given[0]);
  std::vector<ConstantPtr> a = iterated(given, 1, 2);
  INDEX n = itemCount(a[1]);
  if (n < 0) return a.size() > 2 ? call2(heap, f, a[2], a[1]) : a[1];
  std::vector<ConstantPtr> steps;
  INDEX start = 0;
  ConstantPtr acc;
  if (a.size() > 2) {
    acc = a[2];
  } else {
    if (n == 0) fnargs::throwArgument(name, std::string(name) + " of an empty vector needs an initial value.");
    acc = itemOf(a[1], 0);
    start = 1;
    if (keepSteps) steps.push_back(acc);
  }
  for (INDEX i = start; i < n; ++i) {
    acc = call2(heap, f, acc, itemOf(a[1], i));
    if (keepSteps) steps.push_back(acc);
  }
  return keepSteps ? collect(steps) : acc;
}

ConstantPtr reduce(Heap* heap, std::vector<ConstantPtr>& a) { return fold("reduce", heap, a, false); }
ConstantPtr accumulate(Heap* heap, std::vector<ConstantPtr>& a) { return fold("accumulate", heap, a, true); }

ConstantPtr call(Heap* heap, std::vector<ConstantPtr>& a) {
  const FunctionDef* f = functionArg("call", a[0]);
  return callFunction(heap, f, a.data() + 1, static_cast<int>(a.size()) - 1);
}

// unifiedCall(f, args): the arguments come as one vector (ANY for mixed values).
ConstantPtr unifiedCall(Heap* heap, std::vector<ConstantPtr>& a) {
  const FunctionDef* f = functionArg("unifiedCall", a[0]);
  std::vector<ConstantPtr> args;
  if (a[1]->isScalar()) {
    args.push_back(a[1]);
  } else {
    for (INDEX i = 0; i < a[1]->size(); ++i) args.push_back(a[1]->get(i));
  }
  return callFunction(heap, f, args.data(), static_cast<int>(args.size()));
}

ConstantPtr partial(Heap* heap, std::vector<ConstantPtr>& a) {
  functionArg("partial", a[0]);
  std::vector<ConstantPtr> fixed(a.begin() + 1, a.end());
  return ConstantPtr(new PartialFunction(a[0].as<FunctionDef>(), std::move(fixed)));
}

// Order-dependent: a value depends on other rows.
const FunctionFlags SEQ = FunctionFlags::sequentialFn();

const FunctionRegistrar registrars[] = {
    {"each", each, 2, INT32_MAX, {"func", "args"}},
    {"loop", loop, 2, INT32_MAX, {"func", "args"}},
    {"eachLeft", eachLeft, 3, 3, {"func", "X", "Y"}},
    {"eachRight", eachRight, 3, 3, {"func", "X", "Y"}},
    {"eachPre", eachPre, 2, 3, {"func", "X", "pre"}, SEQ},
    {"eachPost", eachPost, 2, 3, {"func", "X", "post"}, SEQ},
    {"cross", cross, 3, 3, {"func", "X", "Y"}},
    {"reduce", reduce, 2, 3, {"func", "X", "init"}, SEQ},
    {"accumulate", accumulate, 2, 3, {"func", "X", "init"}, SEQ},
    {"call", call, 1, INT32_MAX, {"func", "args"}},
    {"unifiedCall", unifiedCall, 2, 2, {"func", "args"}},
    {"partial", partial, 1, INT32_MAX, {"func", "args"}},
};

}  // namespace vlm::script::higher_order
