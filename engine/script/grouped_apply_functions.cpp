// Higher-order builtins that apply a function to parts of vectors: moving (sliding
// windows), contextby (groups of equal keys) and segmentby (runs of equal keys), and
// their parallel-named forms ploop and pcall, which run on the calling thread.
#include <string>
#include <unordered_map>

#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/script/code_nodes.h"
#include "engine/script/value_convert.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::script::grouped_apply {

const FunctionDef* functionArg(const char* name, const ConstantPtr& v) {
  if (!v || v->getType() != DT_FUNCTIONDEF || !v->isScalar())
    fnargs::throwArgument(name, std::string(name) + " expects a function as its first argument.");
  return static_cast<const FunctionDef*>(v.get());
}

// The argument vectors: one vector, or an ANY vector of vectors of one length.
std::vector<ConstantPtr> argumentVectors(const char* name, const ConstantPtr& funcArgs, INDEX& length) {
  std::vector<ConstantPtr> vectors;
  if (funcArgs->isVector() && funcArgs->getType() == DT_ANY) {
    for (INDEX i = 0; i < funcArgs->size(); ++i) vectors.push_back(funcArgs->get(i));
  } else {
    vectors.push_back(funcArgs);
  }
  length = -1;
  for (const ConstantPtr& v : vectors) {
    if (!v->isVector())
      fnargs::throwArgument(name, std::string(name) + " expects vectors (or an ANY vector of vectors) to apply the function to.");
    if (length >= 0 && v->size() != length)
      fnargs::throwArgument(name, std::string(name) + ": the argument vectors have different lengths.");
    length = v->size();
  }
  if (vectors.empty()) fnargs::throwArgument(name, std::string(name) + " needs at least one argument vector.");
  return vectors;
}

ConstantPtr callOn(Heap* heap, const FunctionDef* f, std::vector<ConstantPtr>& args) {
  return callFunction(heap, f, args.data(), static_cast<int>(args.size()));
}

// moving(func, funcArgs, window, [minPeriods]): func over each window of `window`
// items ending at every position; null while fewer than minPeriods (default window)
// items are available.
ConstantPtr moving(Heap* heap, std::vector<ConstantPtr>& a) {
  const FunctionDef* f = functionArg("moving", a[0]);
  INDEX n;
  std::vector<ConstantPtr> vectors = argumentVectors("moving", a[1], n);
  long long window = fnargs::integerParam("moving", "window", a[2]);
  if (window <= 0) fnargs::throwArgument("moving", "moving: window must be a positive integer.");
  long long minPeriods = a.size() > 3 ? fnargs::integerParam("moving", "minPeriods", a[3]) : window;
  if (minPeriods <= 0 || minPeriods > window)
    fnargs::throwArgument("moving", "moving: minPeriods must be between 1 and window.");
  std::vector<ConstantPtr> results(n), args(vectors.size());
  for (INDEX i = 0; i < n; ++i) {
    INDEX start = i + 1 >= window ? static_cast<INDEX>(i + 1 - window) : 0;
    if (i - start + 1 < minPeriods) {
      results[i] = Util::nullConstant();
      continue;
    }
    for (size_t k = 0; k < vectors.size(); ++k)
      args[k] = static_cast<Vector*>(vectors[k].get())->getSubVector(start, i - start + 1);
    results[i] = callOn(heap, f, args);
    if (!results[i]->isScalar()) fnargs::throwArgument("moving", "moving: the function must give a scalar for each window.");
  }
  return makeVector(results);
}

// Applies func to each group of rows and lays the results out by row: a scalar
// result fills its group's rows, a vector result of the group's length gives one
// value per row.
ConstantPtr applyByGroups(const char* name, Heap* heap, const FunctionDef* f, const std::vector<ConstantPtr>& vectors,
                          INDEX n, const std::vector<std::vector<INDEX>>& groups) {
  std::vector<ConstantPtr> results;
  std::vector<ConstantPtr> args(vectors.size());
  for (const auto& rows : groups) {
    for (size_t k = 0; k < vectors.size(); ++k)
      args[k] = static_cast<Vector*>(vectors[k].get())->getByIndices(rows.data(), static_cast<INDEX>(rows.size()));
    ConstantPtr r = callOn(heap, f, args);
    if (!r->isScalar() && (!r->isVector() || r->size() != static_cast<INDEX>(rows.size())))
      fnargs::throwArgument(name, std::string(name) + ": the function must give a scalar or a vector as long as its group.");
    results.push_back(r);
  }
  std::vector<ConstantPtr> perRow(n);
  for (size_t g = 0; g < groups.size(); ++g)
    for (size_t k = 0; k < groups[g].size(); ++k)
      perRow[groups[g][k]] = results[g]->isScalar() ? results[g] : results[g]->get(static_cast<INDEX>(k));
  return makeVector(perRow);
}

// Groups the rows by their keys (a[2]): equal keys anywhere, in order of first
// appearance, or runs of equal consecutive keys; applies func to each group.
ConstantPtr applyByKeys(const char* name, Heap* heap, std::vector<ConstantPtr>& a, bool consecutive) {
  const FunctionDef* f = functionArg(name, a[0]);
  INDEX n;
  std::vector<ConstantPtr> vectors = argumentVectors(name, a[1], n);
  if (!a[2]->isVector() || a[2]->size() != n)
    fnargs::throwArgument(name, std::string(name) + ": the key column must be a vector as long as the arguments.");
  std::vector<std::vector<INDEX>> groups;
  std::unordered_map<std::string, size_t> index;
  std::string previous;
  for (INDEX i = 0; i < n; ++i) {
    std::string key = a[2]->getString(i);
    if (consecutive) {
      if (i == 0 || key != previous) groups.emplace_back();
      groups.back().push_back(i);
      previous = std::move(key);
      continue;
    }
    auto [it, added] = index.emplace(std::move(key), groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  return applyByGroups(name, heap, f, vectors, n, groups);
}

// contextby(func, funcArgs, groupingCol): groups of equal keys.
ConstantPtr contextby(Heap* heap, std::vector<ConstantPtr>& a) { return applyByKeys("contextby", heap, a, false); }
// segmentby(func, funcArgs, segment): runs of equal consecutive keys.
ConstantPtr segmentby(Heap* heap, std::vector<ConstantPtr>& a) { return applyByKeys("segmentby", heap, a, true); }

// pcall(func, args...) gives what func(args...) gives; ploop is loop.
ConstantPtr pcall(Heap* heap, std::vector<ConstantPtr>& a) {
  const FunctionDef* f = functionArg("pcall", a[0]);
  return callFunction(heap, f, a.data() + 1, static_cast<int>(a.size()) - 1);
}

ConstantPtr ploop(Heap* heap, std::vector<ConstantPtr>& a) {
  static const FunctionDefPtr loop = FunctionRegistry::instance().find("loop");
  return loop->call(heap, a);
}

const FunctionRegistrar registrars[] = {
    {"moving", moving, 3, 4, {"func", "funcArgs", "window", "minPeriods"}, FunctionFlags::sequentialFn()},
    {"contextby", contextby, 3, 3, {"func", "funcArgs", "groupingCol"}},
    {"segmentby", segmentby, 3, 3, {"func", "funcArgs", "segment"}, FunctionFlags::sequentialFn()},
    {"pcall", pcall, 1, INT32_MAX, {"func", "args"}},
    {"ploop", ploop, 2, INT32_MAX, {"func", "args"}},
};

}  // namespace vlm::script::grouped_apply
